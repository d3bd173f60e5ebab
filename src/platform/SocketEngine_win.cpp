// SIO_TCP_INFO and TCP_INFO_v0 are declared from Windows 10 1703 (NTDDI_WIN10_RS2) on; Qt 6
// needs a later Windows anyway.
#ifndef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000003
#endif

#include "platform/SocketEngine.h"

#include <QUrl>

#include <algorithm>
#include <cstring>
#include <string>
#include <winsock2.h>
#include <ws2tcpip.h>
// After the Windows Sockets headers.
#include <iphlpapi.h>
#include <mstcpip.h>

namespace SocketEngine {

namespace {

// Windows Sockets is started once for the process, at the first use, and cleaned up at exit.
class WinsockSession {
public:
    // Asks for Windows Sockets 2.2 and keeps the result, so each later user can return it.
    WinsockSession() {
        WSADATA data;
        startError_ = ::WSAStartup(MAKEWORD(2, 2), &data);
    }
    // WSACleanup runs only after a start that succeeded, at static destruction when the process
    // exits.
    ~WinsockSession() {
        if (startError_ == 0)
            ::WSACleanup();
    }
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
    int startError() const { return startError_; }

private:
    int startError_ = 0;
};

// The local static is built once, on the first call from StartConnect or Resolve, even with
// threads racing; a failed start is not retried, so every later call returns the same number.
int startWinsock() {
    static WinsockSession session;
    return session.startError();
}

SOCKET native(Handle socket) {
    return SOCKET(socket);
}

// As on POSIX: WSAEINTR and WSAEWOULDBLOCK read as would block, anything else is the failure's own
// number.
Transfer lastFailure() {
    const int err = ::WSAGetLastError();
    Transfer t;
    if (err == WSAEWOULDBLOCK || err == WSAEINTR)
        t.wouldBlock = true;
    else
        t.error = err;
    return t;
}

// Returns the length connect needs: sockaddr_in6 for IPv6, sockaddr_in for every other family.
int socketAddress(const HostAddress& address, quint16 port, sockaddr_storage* storage) {
    *storage = {};
    if (address.GetFamily() == HostAddress::Family::IPv6) {
        auto* sa = reinterpret_cast<sockaddr_in6*>(storage);
        sa->sin6_family = AF_INET6;
        sa->sin6_port = htons(port);
        const HostAddress::IPv6Bytes& a = address.ToIPv6();
        std::memcpy(&sa->sin6_addr, a.data(), a.size());
        const QString scope = address.ScopeId();
        if (!scope.isEmpty())
            sa->sin6_scope_id = ULONG(InterfaceIndex(scope));
        return int(sizeof(sockaddr_in6));
    }
    auto* sa = reinterpret_cast<sockaddr_in*>(storage);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(port);
    sa->sin_addr.s_addr = htonl(address.ToIPv4());
    return int(sizeof(sockaddr_in));
}

// The resolver's address without its scope; null for a family other than IPv4 and IPv6.
HostAddress fromSocketAddress(const sockaddr* sa) {
    if (sa->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(sa);
        return HostAddress::FromIPv4(ntohl(v4->sin_addr.s_addr));
    }
    if (sa->sa_family == AF_INET6) {
        HostAddress::IPv6Bytes bytes;
        std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr,
                    bytes.size());
        return HostAddress::FromIPv6(bytes);
    }
    return {};
}

} // namespace

// A scope that parses as a number is the index as it stands; a name goes through its LUID to an
// index, and 0 comes back should either step fail.
quint32 InterfaceIndex(const QString& scope) {
    bool numeric = false;
    const uint index = scope.toUInt(&numeric);
    if (numeric)
        return index;
    // The interface's name as the IP Helper knows it ("ethernet_32777").
    const std::wstring name = scope.toStdWString();
    NET_LUID luid;
    NET_IFINDEX interfaceIndex = 0;
    if (::ConvertInterfaceNameToLuidW(name.c_str(), &luid) == NO_ERROR &&
        ::ConvertInterfaceLuidToIndex(&luid, &interfaceIndex) == NO_ERROR)
        return quint32(interfaceIndex);
    return 0;
}

Handle StartConnect(const HostAddress& address, quint16 port, int* error) {
    if (const int err = startWinsock(); err != 0) {
        *error = err;
        return InvalidHandle;
    }
    sockaddr_storage storage;
    const int length = socketAddress(address, port, &storage);
    // WSA_FLAG_NO_HANDLE_INHERIT keeps the socket out of processes this one starts.
    const SOCKET s = ::WSASocketW(storage.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        *error = ::WSAGetLastError();
        return InvalidHandle;
    }
    u_long nonBlocking = 1;
    // Without this, connect below would wait; with it, connect answers WSAEWOULDBLOCK and the rest
    // is left to PollConnect.
    if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        *error = ::WSAGetLastError();
        ::closesocket(s);
        return InvalidHandle;
    }
    if (::connect(s, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
        const int err = ::WSAGetLastError();
        if (err != WSAEWOULDBLOCK && err != WSAEINPROGRESS) {
            *error = err;
            ::closesocket(s);
            return InvalidHandle;
        }
    }
    return Handle(s);
}

ConnectState PollConnect(Handle socket, int* error) {
    // A finished connect makes the socket writable; a failed one puts it in the except set.
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(native(socket), &writable);
    FD_SET(native(socket), &failed);
    timeval now{0, 0};
    // Windows ignores the first argument; the zero timeout makes select only look, and an error or
    // no event reads as Pending.
    if (::select(0, nullptr, &writable, &failed, &now) <= 0)
        return ConnectState::Pending;
    int err = 0;
    int length = sizeof err;
    if (::getsockopt(native(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err),
                     &length) != 0)
        err = ::WSAGetLastError();
    // A socket in the except set with SO_ERROR still 0 is taken as refused, so such a connect ends
    // as Failed rather than Connected.
    if (err == 0 && FD_ISSET(native(socket), &failed))
        err = WSAECONNREFUSED;
    if (err != 0) {
        *error = err;
        return ConnectState::Failed;
    }
    return ConnectState::Connected;
}

Transfer Send(Handle socket, const char* data, qint64 size) {
    // send and recv take an int length, so one call moves at most 1 << 30 bytes (1073741824):
    // asked for 3 GiB, it returns a short count of at most 1 GiB.
    const int chunk = int(std::min<qint64>(size, 1 << 30));
    const int n = ::send(native(socket), data, chunk, 0);
    if (n == SOCKET_ERROR)
        return lastFailure();
    return {qint64(n), false, 0};
}

Transfer Receive(Handle socket, char* data, qint64 size) {
    const int chunk = int(std::min<qint64>(size, 1 << 30));
    // Capped as in Send; a return of 0 is the end of the stream.
    const int n = ::recv(native(socket), data, chunk, 0);
    if (n == SOCKET_ERROR)
        return lastFailure();
    return {qint64(n), false, 0};
}

Transfer Peek(Handle socket) {
    char byte = 0;
    // No flag waits here because StartConnect made the socket non-blocking with FIONBIO.
    const int n = ::recv(native(socket), &byte, 1, MSG_PEEK);
    if (n == SOCKET_ERROR)
        return lastFailure();
    return {qint64(n), false, 0};
}

qint64 BytesWaiting(Handle socket, int* error) {
    u_long waiting = 0;
    if (::ioctlsocket(native(socket), FIONREAD, &waiting) != 0) {
        *error = ::WSAGetLastError();
        return -1;
    }
    return qint64(waiting);
}

SendBacklog HeldForSending(Handle socket, qint64 handed) {
    SendBacklog held;
    // Windows counts what went out and what is in flight, not what still waits: the bytes
    // handed over that never went out are the unsent ones. BytesOut counts a retransmitted byte
    // again; were it to leave retransmissions out, unsent would come out larger, never smaller.
    DWORD version = 0;
    TCP_INFO_v0 info{};
    DWORD returned = 0;
    if (::WSAIoctl(native(socket), SIO_TCP_INFO, &version, sizeof version, &info, sizeof info,
                   &returned, nullptr, nullptr) == 0) {
        // handed 10000, BytesOut 7000, BytesRetrans 1000: sentOnce 6000, unsent 4000; with 2000 in
        // flight, unacknowledged 6000. Both are clamped to 0..handed.
        const qint64 sentOnce = qint64(info.BytesOut) - qint64(info.BytesRetrans);
        held.unsent = std::clamp<qint64>(handed - sentOnce, 0, handed);
        held.unacknowledged =
            std::clamp<qint64>(held.unsent + qint64(info.BytesInFlight), 0, handed);
        held.known = true;
        return held;
    }
    // As on POSIX: with SO_SNDBUF 8192 and handed 20000, unacknowledged is 8192; known stays
    // false.
    int size = 0;
    int length = sizeof size;
    const bool sized = ::getsockopt(native(socket), SOL_SOCKET, SO_SNDBUF,
                                    reinterpret_cast<char*>(&size), &length) == 0;
    held.unacknowledged = sized ? std::clamp<qint64>(size, 0, handed) : handed;
    return held;
}

void ResetOnClose(Handle socket) {
    // SO_LINGER {1, 0} makes closesocket abortive, as Windows documents it.
    const linger abortive{1, 0};
    ::setsockopt(native(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive),
                 sizeof abortive);
}

int Close(Handle socket) {
    if (::closesocket(native(socket)) != 0)
        return ::WSAGetLastError();
    return 0;
}

int Resolve(const QString& host, QList<HostAddress>* addresses, QString* errorText) {
    // Resolve may be the first use of Windows Sockets in the process, so it is started here as
    // well.
    if (const int err = startWinsock(); err != 0)
        return err;
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* result = nullptr;
    // An empty name would be the local host.
    const QString ace = QString::fromLatin1(QUrl::toAce(host));
    if (ace.isEmpty())
        return WSAHOST_NOT_FOUND;
    // getaddrinfo gives the Windows Sockets number itself: 11001 for an unknown host.
    const int rc =
        ::GetAddrInfoW(reinterpret_cast<const wchar_t*>(ace.utf16()), nullptr, &hints, &result);
    if (rc != 0) {
        *errorText = QString::fromWCharArray(::gai_strerrorW(rc));
        return rc;
    }
    // The same address can come back more than once; only its first place is kept, after what
    // addresses already held.
    for (const ADDRINFOW* a = result; a; a = a->ai_next) {
        const HostAddress address = fromSocketAddress(a->ai_addr);
        if (!address.IsNull() && !addresses->contains(address))
            addresses->append(address);
    }
    ::FreeAddrInfoW(result);
    return 0;
}

} // namespace SocketEngine
