#pragma once

// A stand-in for the device server in tests: two listeners on 127.0.0.1 with ephemeral ports,
// one for the data side and one for the control side. It records every byte it receives,
// sends bytes in chosen pieces, closes or resets a side, and can stop reading so that the
// client's sends back up. Wait on it with QTRY_* or the signals.

#include "support/TestSockets.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <memory>
#include <vector>

class QPushButton;
class QTcpServer;
class QTcpSocket;
class TForm1;

class FakeDeviceServer : public QObject {
    Q_OBJECT
public:
    enum Side { Data = 0, Control = 1 };
    Q_ENUM(Side)

    explicit FakeDeviceServer(QObject* parent = nullptr);
    ~FakeDeviceServer() override;

    quint16 dataPort() const { return port(Data); }
    quint16 controlPort() const { return port(Control); }
    quint16 port(Side side) const;

    // The connection most recently accepted on a side (null before the first one). It stays
    // available after the client went away, in unconnected state.
    QTcpSocket* dataSocket() const { return socket(Data); }
    QTcpSocket* controlSocket() const { return socket(Control); }
    QTcpSocket* socket(Side side) const;
    // True while the side's latest connection is open.
    bool isConnected(Side side) const;
    // Connections accepted on a side since the start.
    int acceptedCount(Side side) const;

    // Everything received on a side, over all its connections, in order.
    const QByteArray& dataReceived() const { return received(Data); }
    const QByteArray& controlReceived() const { return received(Control); }
    const QByteArray& received(Side side) const;
    void clearReceived(Side side);

    // Writes bytes on the side's connection and flushes them.
    void send(Side side, const QByteArray& bytes);
    // Writes each piece separately and flushes it. With a gap, each later piece goes out that
    // long after the previous one, from the event loop (so the client sees them apart);
    // piecesSent() is emitted after the last one.
    void sendPieces(Side side, const QList<QByteArray>& pieces,
                    std::chrono::milliseconds gap = std::chrono::milliseconds(0));

    // Orderly close: the client sees end of stream after anything already sent.
    void close(Side side);
    // Abortive close (SO_LINGER {1, 0}): the client sees a connection reset.
    void reset(Side side);
    // Stops listening on a side: later connection attempts to its port are refused.
    void stopListening(Side side);

    // Stops reading a side: the kernel buffers fill and the client's sends back up.
    void pause(Side side);
    // Reads again, recording what was held back.
    void resume(Side side);

    // A loopback port on which nothing listens (its listener was just closed), so a connect
    // attempt to it is refused.
    static quint16 refusedPort();

    // Bytes sent on each new control connection as soon as its first bytes (the opening
    // request) arrive; empty (the default) sends nothing.
    void setOpeningAnswer(const QByteArray& bytes) { openingAnswer_ = bytes; }

signals:
    void clientConnected(FakeDeviceServer::Side side);
    void clientDisconnected(FakeDeviceServer::Side side);
    void bytesReceived(FakeDeviceServer::Side side);
    void piecesSent(FakeDeviceServer::Side side);

private:
    struct SideState {
        QTcpServer* server = nullptr;
        QPointer<QTcpSocket> socket;
        QByteArray received;
        int accepted = 0;
        bool paused = false;
    };

    void accept(Side side);
    void readFrom(Side side);

    SideState sides_[2];
    QByteArray openingAnswer_;
    bool openingAnswered_ = false;
};

// Records the texts of the error boxes instead of showing them, while it exists.
class ErrorRecorder {
public:
    ErrorRecorder();
    ~ErrorRecorder();
    ErrorRecorder(const ErrorRecorder&) = delete;
    ErrorRecorder& operator=(const ErrorRecorder&) = delete;

    // Box texts in the order they were shown.
    QStringList boxes;
};

// A main window aimed at the fake server: ed_ip is 127.0.0.1 and the port fields hold the
// server's data and control ports.
std::unique_ptr<TForm1> makeTestWindow(const FakeDeviceServer& server);

// What the user sees of the connection state: the four buttons and the status text, as one
// comparable line.
QString seen(const TForm1& form);
QString seen(bool connect, bool disconnect, bool send, bool set, const QString& status);

// Runs the posted events, which is where error boxes are shown.
void flushPosted();

void click(QPushButton* button);

// size pseudo-random bytes, the same for the same seed.
QByteArray randomBytes(qsizetype size, quint32 seed);
