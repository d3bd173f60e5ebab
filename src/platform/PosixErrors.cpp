#include "platform/PosixErrors.h"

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

} // namespace

int WinsockErrorFromErrno(int err) {
    for (const auto& e : errnoTable) {
        if (e.err == err)
            return e.code;
    }
    return err;
}

int WinsockErrorFromAddrInfo(int gaiCode, int err) {
    switch (gaiCode) {
    case 0:
        return 0;
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        return WsaHostNotFound;
    case EAI_AGAIN:
        return WsaTryAgain;
    case EAI_SYSTEM:
        if (err != 0)
            return WinsockErrorFromErrno(err);
        break;
    default:
        break;
    }
    return WsaNoRecovery;
}
