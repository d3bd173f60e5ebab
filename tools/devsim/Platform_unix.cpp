/*
 * The POSIX side of the platform calls. Stop signals reach the Qt event loop through a
 * non-blocking pipe, an abortive close comes from SO_LINGER, and a peer that has gone is seen by
 * peeking without blocking. Serial port names pass through unchanged, and there is no client check
 * and no extra failure text.
 */
#include "Platform.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int signo) {
    // The handler can interrupt the main thread anywhere, so it does nothing but write one byte
    // and leaves errno as it found it.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void PrepareProcess() {
    std::signal(SIGPIPE, SIG_IGN);
}

// SIGINT and SIGTERM end the event loop from a handler that only writes to a pipe.
bool WatchStopRequests(QCoreApplication& app, const TDevSimLog& log, QString& error) {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = QStringLiteral("cannot watch for SIGINT and SIGTERM: %1")
                    .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes calls that the signal interrupts resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, nullptr) != 0 || ::sigaction(SIGTERM, &action, nullptr) != 0) {
        error = QStringLiteral("cannot watch for SIGINT and SIGTERM: %1")
                    .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, log] {
        unsigned char signo = 0;
        // The pipe is non-blocking, so this loop drains every signal that has arrived and stops at
        // EAGAIN instead of blocking the event loop.
        while (::read(signalPipe[0], &signo, 1) == 1) {
            log(QStringLiteral("stopping on %1").arg(signo == SIGINT ? "SIGINT" : "SIGTERM"));
            app.quit();
        }
    });
    return true;
}

void StopRequestsDone() {}

QString SerialPortExample() {
    return QStringLiteral("e.g. /dev/ttyUSB0");
}

QString PtyNote() {
    return {};
}

QString SerialPortPath(const QString& name) {
    return name;
}

void SetAbortiveClose(qintptr socketDescriptor) {
    // Lingering on with a zero timeout makes close send a reset and drop any unsent data.
    const linger hard{1, 0};
    ::setsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

bool PeerHasGone(qintptr socketDescriptor) {
    char byte = 0;
    // MSG_PEEK leaves the byte for Qt to read. A result of 0 is the peer's end of stream, and
    // EAGAIN means nothing has arrived yet, so the peer is still there.
    const ssize_t n = ::recv(static_cast<int>(socketDescriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

std::chrono::milliseconds ClientCheckInterval() {
    return std::chrono::milliseconds(0);
}

QString ListenFailureDetail(QAbstractSocket::SocketError) {
    return {};
}
