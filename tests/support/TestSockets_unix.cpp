/*
 * POSIX versions of the test helpers: process figures read from /proc, error text from errno
 * codes, an abortive close through SO_LINGER, and a loopback listener whose accept queue is filled
 * until one more connect stays pending. UnansweredListener owns raw descriptors and closes them in
 * its destructor.
 */
#include "support/TestSockets.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

bool RunningUnderWine() {
    return false;
}

QString MissingFolderReason() {
    return qt_error_string(ENOENT);
}

int OpenHandles() {
    // Each entry in /proc/self/fd names one open descriptor of this process.
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot).size());
}

qint64 ResidentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    // The second field of statm is the resident size in pages: "1000 250 ..." with 4096-byte pages
    // gives 250 × 4096 = 1,024,000 bytes.
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : -1;
}

void ResetConnection(QTcpSocket* socket) {
    // A linger of {on, 0 seconds} makes the close send a reset instead of a FIN, so it has to be
    // set before abort() closes the descriptor.
    const linger hard{1, 0};
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    socket->abort();
}

UnansweredListener::UnansweredListener() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    listener_ = listener;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 0) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        qFatal("UnansweredListener: cannot listen on loopback");
    port_ = ntohs(address.sin_port);
    // Fill the queue until a handshake is left unanswered.
    for (int i = 0; i < 16 && !valid_; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        fillers_.push_back(c);
        ::connect(c, reinterpret_cast<sockaddr*>(&address), sizeof address);
        pollfd p{c, POLLOUT, 0};
        // A poll result of 0 means the non-blocking connect neither completed nor failed within
        // 200 ms, so its handshake went unanswered; at most 16 fillers are tried.
        valid_ = ::poll(&p, 1, 200) == 0;
    }
}

UnansweredListener::~UnansweredListener() {
    for (qintptr c : fillers_)
        ::close(int(c));
    if (listener_ >= 0)
        ::close(int(listener_));
}
