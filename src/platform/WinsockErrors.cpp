/*
 * Turns a Windows Sockets error number into a short lower-case phrase by scanning a constant table
 * of number and text pairs; a number the table lacks comes back as "system error N".
 */
#include "platform/WinsockErrors.h"

namespace {

struct TTextEntry {
    int code;
    const char* text;
};

// The lookup scans every entry, so the order here is only for reading; no number appears twice, so
// each code has exactly one text.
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

QString WinsockErrorText(int code) {
    // Example: 10061 finds "connection refused"; 10067, which has no entry, and 0 both reach the
    // fallback, giving "system error 10067" and "system error 0".
    for (const auto& e : textTable) {
        if (e.code == code)
            return QString::fromLatin1(e.text);
    }
    return QStringLiteral("system error %1").arg(code);
}
