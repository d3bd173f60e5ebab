/*
 * Windows versions of the test helpers: Wine detection through ntdll, process figures from the
 * process handle, system text for a missing path, an abortive close through SO_LINGER, and the
 * filled loopback listener. UnansweredListener brackets its Winsock use with WSAStartup in the
 * constructor and WSACleanup in the destructor, and closes its sockets before the cleanup.
 */
#include "support/TestSockets.h"

#include <QTcpSocket>

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come before windows.h.
#include <psapi.h>

bool RunningUnderWine() {
    // Wine's ntdll exports its version; Windows' does not.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    // True only when ntdll is loaded and exports that symbol; a null module handle gives false.
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

QString MissingFolderReason() {
    QString text = qt_error_string(ERROR_PATH_NOT_FOUND).trimmed();
    // The system text ends in a period and may end in whitespace; both are removed so the reason
    // can sit inside a longer sentence.
    text.chop(text.endsWith(QLatin1Char('.')) ? 1 : 0); // as it stands in a sentence
    return text;
}

int OpenHandles() {
    DWORD count = 0;
    // Gives -1 when the handle count cannot be read.
    return ::GetProcessHandleCount(::GetCurrentProcess(), &count) ? int(count) : -1;
}

qint64 ResidentBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters))
        return -1;
    return qint64(counters.WorkingSetSize);
}

void ResetConnection(QTcpSocket* socket) {
    const linger hard{1, 0};
    ::setsockopt(SOCKET(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER,
                 reinterpret_cast<const char*>(&hard), sizeof hard);
    socket->abort();
}

UnansweredListener::UnansweredListener() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    listener_ = qintptr(listener);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (listener == INVALID_SOCKET ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 0) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        qFatal("UnansweredListener: cannot listen on loopback");
    port_ = ntohs(address.sin_port);
    // Fill the queue until a handshake is left unanswered. Windows itself refuses connects
    // beyond a full backlog; under Wine the host's TCP decides.
    for (int i = 0; i < 16 && !valid_; ++i) {
        const SOCKET c = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        u_long nonBlocking = 1;
        ::ioctlsocket(c, FIONBIO, &nonBlocking);
        fillers_.push_back(qintptr(c));
        ::connect(c, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(c, &writable);
        FD_SET(c, &failed);
        timeval wait{0, 200 * 1000};
        // select ignores its first argument on Windows; a failed connect shows in the failed set
        // and a completed one in the writable set, so only a result of 0 after 200 ms means the
        // handshake is still pending.
        valid_ = ::select(0, nullptr, &writable, &failed, &wait) == 0;
    }
}

UnansweredListener::~UnansweredListener() {
    for (qintptr c : fillers_)
        ::closesocket(SOCKET(c));
    if (SOCKET(listener_) != INVALID_SOCKET)
        ::closesocket(SOCKET(listener_));
    ::WSACleanup();
}
