#pragma once

// Socket tricks and process figures the tests need that Qt doesn't offer, one file per system
// (TestSockets_unix.cpp, TestSockets_win.cpp).

#include <QString>
#include <QtGlobal>

#include <vector>

class QTcpSocket;

// True when the test runs under Wine rather than on Windows or a POSIX system: where Wine's
// sockets differ from what Windows documents, a test says so with this.
bool RunningUnderWine();
// What a test says where a peer's reset meets Wine's difference.
inline constexpr char WineReadsResetAsClose[] =
    "Wine reports a peer's reset as an orderly close (recv gives 0); Windows documents "
    "WSAECONNRESET, 10054";

// Open descriptors (POSIX) or handles (Windows) of this process: a leak shows as growth.
int OpenHandles();
// Resident memory of this process in bytes (the working set on Windows); -1 if unknown.
qint64 ResidentBytes();

// The system's own text for a path whose folder does not exist, as a file error names it.
QString MissingFolderReason();

// Closes the connection abortively (SO_LINGER {1, 0}, then close): the peer sees a reset.
void ResetConnection(QTcpSocket* socket);

// A loopback listener with a backlog of 0 that never accepts, filled until a handshake is left
// unanswered: a connect to its port then neither succeeds nor fails until it times out.
// valid() is false where the system refuses on a full backlog instead (Windows does).
class UnansweredListener {
public:
    UnansweredListener();
    ~UnansweredListener();
    UnansweredListener(const UnansweredListener&) = delete;
    UnansweredListener& operator=(const UnansweredListener&) = delete;

    bool valid() const { return valid_; }
    quint16 port() const { return port_; }

private:
    qintptr listener_ = -1;
    std::vector<qintptr> fillers_;
    quint16 port_ = 0;
    bool valid_ = false;
};
