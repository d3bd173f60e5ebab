#include "platform/HostAddress.h"

#include <charconv>
#include <cstring>
#include <optional>
#include <string>

namespace {

bool isAsciiSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The text as 7-bit characters; none when it holds a character from 0x7f up. A NUL inside ends
// the text for the readers below, which work on C strings.
std::optional<std::string> asciiText(QStringView text) {
    std::string ascii;
    ascii.reserve(std::size_t(text.size()));
    for (QChar c : text) {
        if (c.unicode() >= 0x7f)
            return std::nullopt;
        ascii.push_back(char(c.unicode()));
    }
    return ascii;
}

struct Number {
    quint64 value = 0;
    // Just after the digits; null when there was no number.
    const char* end = nullptr;
};

// An unsigned number at p, before stop: white space, an optional '+', then digits in base, or
// with base 0 in the base its prefix says (0x hexadecimal, 0b binary, 0 octal, else decimal).
// Base 16 also skips a 0x.
Number readNumber(const char* p, const char* stop, int base) {
    while (p < stop && isAsciiSpace(*p))
        ++p;
    if (p >= stop || *p == '-')
        return {};
    if (*p == '+')
        ++p;
    if (p < stop && *p >= '0' && *p <= '9') {
        const char next = p + 1 < stop ? p[1] : '\0';
        if (*p == '0' && (next == 'b' || next == 'B')) {
            if (base == 0)
                base = 2;
            if (base == 2)
                p += 2;
        } else if (*p == '0' && (next == 'x' || next == 'X')) {
            if (base == 0)
                base = 16;
            if (base == 16)
                p += 2;
        } else if (base == 0) {
            base = *p == '0' ? 8 : 10;
        }
    }
    if (base == 0 || p >= stop)
        return {};
    Number n;
    const auto [end, error] = std::from_chars(p, stop, n.value, base);
    if (error != std::errc{})
        return {};
    n.end = end;
    return n;
}

// One to four numbers separated by dots, the last filling the bytes that are left. Inside an
// IPv6 address (strict) a number must not start with a 0 followed by more digits.
std::optional<quint32> readIPv4(const char* p, bool strict) {
    const char* const stop = p + std::strlen(p);
    quint32 address = 0;
    for (int dots = 0; dots < 4; ++dots) {
        if (strict && p[0] == '0' && p[1] != '.' && p[1] != '\0')
            return std::nullopt;
        const Number n = readNumber(p, stop, 0);
        const auto part = quint32(n.value);
        if (!n.end || n.end == p || n.value != part)
            return std::nullopt;
        if (*n.end == '.' || dots == 3) {
            if (part > 0xff)
                return std::nullopt;
            address <<= 8;
        } else if (dots == 2) {
            if (part > 0xffff)
                return std::nullopt;
            address <<= 16;
        } else if (dots == 1) {
            if (part > 0xffffff)
                return std::nullopt;
            address <<= 24;
        }
        address |= part;
        if (dots == 3 || *n.end == '\0') {
            if (*n.end != '\0')
                return std::nullopt;
            return address;
        }
        if (*n.end != '.')
            return std::nullopt;
        p = n.end + 1;
    }
    return std::nullopt;
}

std::optional<HostAddress::IPv6Bytes> readIPv6(QStringView text) {
    const std::optional<std::string> ascii = asciiText(text);
    if (!ascii)
        return std::nullopt;
    const char* const begin = ascii->c_str();
    // As far as the terminating NUL, which ends every number.
    const char* const stop = begin + ascii->size() + 1;
    const auto length = qsizetype(ascii->size());

    int colons = 0;
    int dots = 0;
    for (const char* p = begin; *p; ++p) {
        colons += *p == ':';
        dots += *p == '.';
    }
    // An IPv4 tail has exactly three dots.
    if (dots != 0 && dots != 3)
        return std::nullopt;

    HostAddress::IPv6Bytes address{};
    if (colons == 2 && length == 2)
        return address;

    // How many zero groups a "::" stands for. A "::" at either end allows one more colon.
    int zeroGroups = 0;
    const bool atStart = begin[0] == ':' && begin[1] == ':';
    const bool atEnd = length >= 2 && begin[length - 2] == ':' && begin[length - 1] == ':';
    if (atStart || atEnd)
        zeroGroups = 9 - colons;
    else if (colons < 2 || colons > 7)
        return std::nullopt;
    else
        zeroGroups = 8 - colons;
    if (dots)
        --zeroGroups;

    const char* p = begin;
    int pos = 0;
    while (pos < 15) {
        if (*p == ':') {
            // An empty group: it must be the one "::".
            if (zeroGroups < 1)
                return std::nullopt;
            if (pos == 0 || pos == colons * 2) {
                if (p[0] == '\0' || p[1] != ':')
                    return std::nullopt;
                ++p;
            }
            pos += zeroGroups * 2;
            zeroGroups = 0;
            ++p;
            continue;
        }
        const Number n = readNumber(p, stop, 16);
        if (!n.end || n.end > p + 4)
            return std::nullopt;
        if (*n.end == '.') {
            // Dotted decimal only as the last two groups.
            if (pos != 12)
                return std::nullopt;
            const std::optional<quint32> ipv4 = readIPv4(p, true);
            if (!ipv4)
                return std::nullopt;
            address[12] = quint8(*ipv4 >> 24);
            address[13] = quint8(*ipv4 >> 16);
            address[14] = quint8(*ipv4 >> 8);
            address[15] = quint8(*ipv4);
            return address;
        }
        const auto group = quint16(n.value);
        address[std::size_t(pos++)] = quint8(group >> 8);
        address[std::size_t(pos++)] = quint8(group & 0xff);
        if (*n.end == '\0')
            break;
        if (*n.end != ':')
            return std::nullopt;
        p = n.end + 1;
    }
    if (pos != 16)
        return std::nullopt;
    return address;
}

} // namespace

HostAddress HostAddress::FromIPv4(quint32 ipv4) {
    HostAddress a;
    a.family_ = Family::IPv4;
    a.ipv4_ = ipv4;
    return a;
}

HostAddress HostAddress::FromIPv6(const IPv6Bytes& bytes, const QString& scopeId) {
    HostAddress a;
    a.family_ = Family::IPv6;
    a.ipv6_ = bytes;
    a.scopeId_ = scopeId;
    return a;
}

HostAddress HostAddress::FromText(const QString& text) {
    const QString simplified = text.simplified();
    if (simplified.isEmpty())
        return {};
    // Only an IPv6 address has a ':'; the scope follows the last '%', and may be empty. (A text
    // with a ':' that is no IPv6 address is no IPv4 address either, unless a NUL came before.)
    if (simplified.contains(QLatin1Char(':'))) {
        QStringView address(simplified);
        QString scope;
        const qsizetype percent = address.lastIndexOf(QLatin1Char('%'));
        if (percent >= 0) {
            scope = address.mid(percent + 1).toString();
            address.truncate(percent);
        }
        if (const std::optional<IPv6Bytes> bytes = readIPv6(address))
            return FromIPv6(*bytes, scope);
    }
    const std::optional<std::string> ascii = asciiText(simplified);
    if (!ascii)
        return {};
    if (const std::optional<quint32> ipv4 = readIPv4(ascii->c_str(), false))
        return FromIPv4(*ipv4);
    return {};
}
