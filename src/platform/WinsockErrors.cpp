#include "platform/WinsockErrors.h"

#include <cerrno>
#include <netdb.h>

namespace {

struct TErrnoEntry {
    int err;
    int code;
};

// EAGAIN and EWOULDBLOCK (and ENOTSUP and EOPNOTSUPP) may share a value, so this is a table
// searched in order rather than a switch.
constexpr TErrnoEntry errnoTable[] = {
    {EINTR, 10004},
    {EBADF, 10009},
    {EACCES, 10013},
    {EFAULT, 10014},
    {EINVAL, 10022},
    {EMFILE, 10024},
    {ENFILE, 10024},
    {EWOULDBLOCK, 10035},
    {EAGAIN, 10035},
    {EINPROGRESS, 10036},
    {EALREADY, 10037},
    {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},
    {ENOTSUP, 10045},
    {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},
    {ENETUNREACH, 10051},
    {ENETRESET, 10052},
    {ECONNABORTED, 10053},
    {ECONNRESET, 10054},
    // We never shut our own sending side down, so a broken pipe means the peer has gone:
    // the system we stand in for reports a reset then.
    {EPIPE, 10054},
    {ENOBUFS, 10055},
    {EISCONN, 10056},
    {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},
    {ETOOMANYREFS, 10059},
    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},
    {ELOOP, 10062},
    {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},
    {ENOTEMPTY, 10066},
    {EUSERS, 10068},
    {EDQUOT, 10069},
    {ESTALE, 10070},
    {EREMOTE, 10071},
};

struct TTextEntry {
    int code;
    const char* text;
};

constexpr TTextEntry textTable[] = {
    {10004, "interrupted function call"},
    {10009, "bad file descriptor"},
    {10013, "permission denied"},
    {10014, "bad address"},
    {10022, "invalid argument"},
    {10024, "too many open sockets"},
    {10035, "resource temporarily unavailable"},
    {10036, "operation now in progress"},
    {10037, "operation already in progress"},
    {10038, "socket operation on non-socket"},
    {10039, "destination address required"},
    {10040, "message too long"},
    {10041, "protocol wrong type for socket"},
    {10042, "bad protocol option"},
    {10043, "protocol not supported"},
    {10044, "socket type not supported"},
    {10045, "operation not supported"},
    {10046, "protocol family not supported"},
    {10047, "address family not supported"},
    {10048, "address already in use"},
    {10049, "cannot assign requested address"},
    {10050, "network is down"},
    {10051, "network is unreachable"},
    {10052, "network dropped connection on reset"},
    {10053, "connection aborted"},
    {10054, "connection reset by peer"},
    {10055, "no buffer space available"},
    {10056, "socket is already connected"},
    {10057, "socket is not connected"},
    {10058, "cannot send after socket shutdown"},
    {10059, "too many references"},
    {10060, "connection timed out"},
    {10061, "connection refused"},
    {10062, "too many levels of symbolic links"},
    {10063, "name too long"},
    {10064, "host is down"},
    {10065, "no route to host"},
    {10066, "directory not empty"},
    {10068, "too many users"},
    {10069, "disk quota exceeded"},
    {10070, "stale file handle"},
    {10071, "item is remote"},
    {11001, "host not found"},
    {11002, "host not found, try again"},
    {11003, "non-recoverable name server error"},
    {11004, "no address for this name"},
};

} // namespace

int WinsockErrorFromErrno(int err) {
    for (const auto& e : errnoTable) {
        if (e.err == err)
            return e.code;
    }
    return err;
}

int WinsockErrorFromLookup(QHostInfo::HostInfoError error, const QString& errorText) {
    switch (error) {
    case QHostInfo::NoError:
        return 0;
    case QHostInfo::HostNotFound:
        return WsaHostNotFound;
    case QHostInfo::UnknownError:
        break;
    }
    // Qt folds every other resolver failure into UnknownError and keeps only the resolver's
    // own text; a temporary failure is told apart by that text.
    if (errorText.compare(QString::fromLocal8Bit(gai_strerror(EAI_AGAIN)), Qt::CaseInsensitive) ==
        0)
        return WsaTryAgain;
    return WsaNoRecovery;
}

QString WinsockErrorText(int code) {
    for (const auto& e : textTable) {
        if (e.code == code)
            return QString::fromLatin1(e.text);
    }
    return QStringLiteral("system error %1").arg(code);
}
