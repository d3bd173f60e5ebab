/*
 * Puts SocketEngine on POSIX sockets: each call works on the descriptor alone, keeps nothing
 * between calls, turns errno into a Windows Sockets number through WinsockErrorFromErrno and
 * reports EAGAIN, EWOULDBLOCK and EINTR as wouldBlock, not as failures. StartConnect builds the
 * socket address from a HostAddress and leaves the connect running; PollConnect then reads its
 * outcome from SO_ERROR once poll sees the socket writable. Send, Receive and Peek return at once.
 * Resolve is the only call that blocks.
 */
#include "platform/SocketEngine.h"

#include "platform/PosixErrors.h"

#include <QUrl>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/sockios.h>
#endif

namespace SocketEngine {

namespace {

// EINTR counts here too, so an interrupted call comes back as "try again" rather than as a
// failure.
bool wouldBlock(int err) {
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

// Gives 0 bytes with either wouldBlock set or the mapped Windows Sockets number, never both.
Transfer failed(int err) {
    Transfer t;
    if (wouldBlock(err))
        t.wouldBlock = true;
    else
        t.error = WinsockErrorFromErrno(err);
    return t;
}

socklen_t socketAddress(const HostAddress& address, quint16 port, sockaddr_storage* storage) {
    *storage = {};
    if (address.GetFamily() == HostAddress::Family::IPv6) {
        auto* sa = reinterpret_cast<sockaddr_in6*>(storage);
        sa->sin6_family = AF_INET6;
        sa->sin6_port = htons(port);
        const HostAddress::IPv6Bytes& a = address.ToIPv6();
        std::memcpy(&sa->sin6_addr, a.data(), a.size());
        const QString scope = address.ScopeId();
        // Without a scope, sin6_scope_id stays 0 from the zeroed storage; a name InterfaceIndex
        // does not know also gives 0.
        if (!scope.isEmpty())
            sa->sin6_scope_id = InterfaceIndex(scope);
        return sizeof(sockaddr_in6);
    }
    auto* sa = reinterpret_cast<sockaddr_in*>(storage);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(port);
    sa->sin_addr.s_addr = htonl(address.ToIPv4());
    return sizeof(sockaddr_in);
}

// The resolver's address without its scope; null for a family other than IPv4 and IPv6.
HostAddress fromSocketAddress(const sockaddr* sa) {
    if (sa->sa_family == AF_INET)
        return HostAddress::FromIPv4(
            ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr));
    if (sa->sa_family == AF_INET6) {
        HostAddress::IPv6Bytes bytes;
        std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr,
                    bytes.size());
        return HostAddress::FromIPv6(bytes);
    }
    return {};
}

} // namespace

// A scope that parses as a number, such as "3", is used as the index as it stands; anything else
// is looked up as an interface name, and if_nametoindex gives 0 for an unknown one.
quint32 InterfaceIndex(const QString& scope) {
    bool numeric = false;
    const uint index = scope.toUInt(&numeric);
    return numeric ? index : ::if_nametoindex(scope.toLatin1().constData());
}

Handle StartConnect(const HostAddress& address, quint16 port, int* error) {
    sockaddr_storage storage;
    const socklen_t length = socketAddress(address, port, &storage);
    // SOCK_NONBLOCK makes the connect below return at once; SOCK_CLOEXEC keeps the descriptor out
    // of programs this process starts.
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = WinsockErrorFromErrno(errno);
        return InvalidHandle;
    }
    // EINPROGRESS is what a non-blocking connect normally answers, and an interrupted connect goes
    // on by itself, so both leave the socket to PollConnect; any other failure closes the
    // descriptor before returning.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 && errno != EINPROGRESS &&
        errno != EINTR) {
        *error = WinsockErrorFromErrno(errno);
        ::close(fd);
        return InvalidHandle;
    }
    return fd;
}

ConnectState PollConnect(Handle socket, int* error) {
    // A timeout of 0 makes poll only look; a poll error or no event reads as Pending.
    pollfd p{int(socket), POLLOUT, 0};
    if (::poll(&p, 1, 0) <= 0)
        return ConnectState::Pending;
    int err = 0;
    socklen_t length = sizeof err;
    // Should getsockopt itself fail, its errno is taken as the connect's outcome.
    if (::getsockopt(int(socket), SOL_SOCKET, SO_ERROR, &err, &length) != 0)
        err = errno;
    if (err == EINPROGRESS || err == EALREADY || err == EINTR)
        return ConnectState::Pending;
    if (err != 0) {
        *error = WinsockErrorFromErrno(err);
        return ConnectState::Failed;
    }
    return ConnectState::Connected;
}

Transfer Send(Handle socket, const char* data, qint64 size) {
    for (;;) {
        // MSG_NOSIGNAL keeps a send to a peer that is gone from raising SIGPIPE; the error comes
        // back as EPIPE instead. Only an interrupted send is retried; a short count goes back to
        // the caller as it is.
        const ssize_t n = ::send(int(socket), data, size_t(size), MSG_NOSIGNAL);
        if (n >= 0)
            return {qint64(n), false, 0};
        if (errno != EINTR)
            return failed(errno);
    }
}

Transfer Receive(Handle socket, char* data, qint64 size) {
    const ssize_t n = ::recv(int(socket), data, size_t(size), MSG_DONTWAIT);
    if (n >= 0)
        return {qint64(n), false, 0};
    return failed(errno);
}

Transfer Peek(Handle socket) {
    char byte = 0;
    // MSG_PEEK leaves the byte queued, so the next Receive still gets it.
    const ssize_t n = ::recv(int(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n >= 0)
        return {qint64(n), false, 0};
    return failed(errno);
}

qint64 BytesWaiting(Handle socket, int* error) {
    int waiting = 0;
    if (::ioctl(int(socket), FIONREAD, &waiting) != 0) {
        *error = WinsockErrorFromErrno(errno);
        return -1;
    }
    return waiting;
}

SendBacklog HeldForSending(Handle socket, qint64 handed) {
    SendBacklog held;
#if defined(SIOCOUTQ) && defined(SIOCOUTQNSD)
    // Linux counts both from the sequence numbers: written but not acknowledged, and written but
    // not sent. They stay readable after the connection was reset.
    int unacknowledged = 0;
    int unsent = 0;
    // Both counts must be read, or the bound below is used. Clamped to handed: with 5000
    // unacknowledged but 3000 handed, unacknowledged is 3000.
    if (::ioctl(int(socket), SIOCOUTQ, &unacknowledged) == 0 &&
        ::ioctl(int(socket), SIOCOUTQNSD, &unsent) == 0) {
        held.unacknowledged = std::clamp<qint64>(unacknowledged, 0, handed);
        // Unsent bytes are unacknowledged too, so unsent never exceeds unacknowledged.
        held.unsent = std::clamp<qint64>(unsent, 0, held.unacknowledged);
        held.known = true;
        return held;
    }
#endif
    int size = 0;
    socklen_t length = sizeof size;
    const bool sized = ::getsockopt(int(socket), SOL_SOCKET, SO_SNDBUF, &size, &length) == 0;
    // With SO_SNDBUF at 16384: handed 10000 gives 10000, handed 50000 gives 16384; unreadable, the
    // bound is handed itself. known stays false.
    held.unacknowledged = sized ? std::clamp<qint64>(size, 0, handed) : handed;
    return held;
}

void ResetOnClose(Handle socket) {
    // l_onoff 1 with l_linger 0; the setsockopt result is not looked at.
    const linger abortive{1, 0};
    ::setsockopt(int(socket), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

int Close(Handle socket) {
    // An interrupted close counts as done and is not retried.
    if (::close(int(socket)) != 0 && errno != EINTR)
        return WinsockErrorFromErrno(errno);
    return 0;
}

int Resolve(const QString& host, QList<HostAddress>* addresses, QString* errorText) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    // An empty ASCII form, as for an empty name, is answered as an unknown host without asking the
    // resolver.
    const QByteArray ace = QUrl::toAce(host);
    // An empty name would be the local host.
    if (ace.isEmpty())
        return WinsockErrorFromAddrInfo(EAI_NONAME, 0);
    const int rc = ::getaddrinfo(ace.constData(), nullptr, &hints, &result);
    // errno is read at once, before gai_strerror or anything else can change it.
    const int err = errno;
    if (rc != 0) {
        *errorText = QString::fromLocal8Bit(::gai_strerror(rc));
        return WinsockErrorFromAddrInfo(rc, err);
    }
    // The same address can come back more than once; contains keeps its first place only, after
    // whatever addresses already held.
    for (const addrinfo* a = result; a; a = a->ai_next) {
        const HostAddress address = fromSocketAddress(a->ai_addr);
        if (!address.IsNull() && !addresses->contains(address))
            addresses->append(address);
    }
    ::freeaddrinfo(result);
    return 0;
}

} // namespace SocketEngine
