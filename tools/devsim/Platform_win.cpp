#include "Platform.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <winsock2.h>
// After winsock2.h, which must come before windows.h.
#include <windows.h>

namespace {

QCoreApplication* stopApp = nullptr;
TDevSimLog stopLog;
HANDLE stopDone = nullptr;

QString Why(DWORD type) {
    switch (type) {
    case CTRL_C_EVENT:
        return QStringLiteral("stopping on Ctrl+C");
    case CTRL_BREAK_EVENT:
        return QStringLiteral("stopping on Ctrl+Break");
    case CTRL_CLOSE_EVENT:
        return QStringLiteral("stopping: the console is closing");
    case CTRL_LOGOFF_EVENT:
        return QStringLiteral("stopping: the user is logging off");
    default:
        return QStringLiteral("stopping: Windows is shutting down");
    }
}

// Runs on a thread of its own that the system starts for each event. The loop is ended from
// the main thread; for the console closing, the system ends the process as soon as this returns
// (or after five seconds), so it waits for the last log line first.
BOOL WINAPI OnConsoleControl(DWORD type) {
    const QString why = Why(type);
    QMetaObject::invokeMethod(
        stopApp,
        [why] {
            stopLog(why);
            QCoreApplication::quit();
        },
        Qt::QueuedConnection);
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
        ::WaitForSingleObject(stopDone, 4000);
    return TRUE;
}

QString SystemText(DWORD code) {
    return qt_error_string(int(code)).trimmed();
}

} // namespace

void PrepareProcess() {}

bool WatchStopRequests(QCoreApplication& app, const TDevSimLog& log, QString& error) {
    stopApp = &app;
    stopLog = log;
    stopDone = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!stopDone || !::SetConsoleCtrlHandler(OnConsoleControl, TRUE)) {
        const DWORD code = ::GetLastError();
        error = QStringLiteral("cannot watch for Ctrl+C and the console closing: %1 (error %2)")
                    .arg(SystemText(code))
                    .arg(code);
        return false;
    }
    return true;
}

void StopRequestsDone() {
    // From here on the loop and its objects are gone: a later event takes the system's default.
    ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    if (stopDone)
        ::SetEvent(stopDone);
}

QString SerialPortExample() {
    return QStringLiteral("e.g. COM3, COM12 or \\\\.\\COM12");
}

QString PtyNote() {
    return QStringLiteral(" Linux only.");
}

QString SerialPortPath(const QString& name) {
    static const QRegularExpression comPort(QStringLiteral("^COM[0-9]+$"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (comPort.match(name).hasMatch())
        return QStringLiteral("\\\\.\\") + name;
    return name;
}

void SetAbortiveClose(qintptr socketDescriptor) {
    const linger hard{1, 0};
    ::setsockopt(static_cast<SOCKET>(socketDescriptor), SOL_SOCKET, SO_LINGER,
                 reinterpret_cast<const char*>(&hard), sizeof hard);
}

bool PeerHasGone(qintptr socketDescriptor) {
    // Qt's sockets are non-blocking: with nothing to read yet the peek fails with WSAEWOULDBLOCK.
    char byte = 0;
    const int n = ::recv(static_cast<SOCKET>(socketDescriptor), &byte, 1, MSG_PEEK);
    if (n != SOCKET_ERROR)
        return n == 0;
    const int error = ::WSAGetLastError();
    return error != WSAEWOULDBLOCK && error != WSAEINTR && error != WSAEINPROGRESS;
}

std::chrono::milliseconds ClientCheckInterval() {
    // Soon enough that a client that disconnects and connects again finds the port free
    // before its refusal is due (100 ms on the data port).
    return std::chrono::milliseconds(50);
}

QString ListenFailureDetail(QAbstractSocket::SocketError error) {
    int code = 0;
    switch (error) {
    case QAbstractSocket::AddressInUseError:
        code = WSAEADDRINUSE;
        break;
    case QAbstractSocket::SocketAccessError:
        code = WSAEACCES;
        break;
    case QAbstractSocket::SocketAddressNotAvailableError:
        code = WSAEADDRNOTAVAIL;
        break;
    default:
        return {};
    }
    return QStringLiteral("Windows Sockets error %1: %2").arg(code).arg(SystemText(DWORD(code)));
}
