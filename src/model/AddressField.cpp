#include "model/AddressField.h"

#include "platform/ErrorReporter.h"
#include "platform/HostAddress.h"
#include "platform/StrToInt.h"

#include <QStringList>

#include <algorithm>

namespace {

// Refuses Connect before anything starts: the window stays as it was, with Connect enabled.
[[noreturn]] void RefuseField(const QString& why) {
    throw EMessageError(why);
}

// Text of ASCII digits and dots only is never a host name (no top-level domain is all
// digits), so it can only be meant as an IPv4 address. It must then be four decimal numbers
// from 0 to 255: anything else (999.1.1.1, 1.2.3.4.5) would go to the resolver and from there
// to the network's name server. The short forms (127.1) and leading zeros are refused too:
// the address parser reads 010 as octal 8, which is not what a dotted-decimal 010 says.
bool LooksLikeIPv4(const QString& text) {
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return c == QLatin1Char('.') || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
    });
}

bool IsDottedDecimal(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    return parts.size() == 4 && std::all_of(parts.cbegin(), parts.cend(), [](const QString& p) {
               return !p.isEmpty() && p.size() <= 3 && p.toInt() <= 255 &&
                      (p.size() == 1 || p.front() != QLatin1Char('0'));
           });
}

} // namespace

int PortFromText(const QString& text, const QString& field) {
    const std::string latin1 = text.toLatin1().toStdString();
    try {
        const int port = StrToInt(latin1);
        if (port >= 1 && port <= 65535)
            return port;
    } catch (const EConvertError&) {
        throw EMessageError(
            QStringLiteral("The %1 field: '%2' is not a valid integer value").arg(field, text));
    }
    throw EMessageError(QStringLiteral("The %1 field: '%2' is not a valid port number (1 to "
                                       "65535)")
                            .arg(field, text));
}

QString HostFromAddress(const QString& address) {
    if (LooksLikeIPv4(address) && !IsDottedDecimal(address))
        RefuseField(QStringLiteral("'%1' is not a valid IPv4 address (four numbers from 0 to "
                                   "255 separated by dots, without leading zeros)")
                        .arg(address));
    const auto refusePort = [&](const QString& host) {
        RefuseField(QStringLiteral("'%1' holds a port: the IP Address field takes the address "
                                   "alone (%2), and the ports go in the Data Port and Control "
                                   "Port fields")
                        .arg(address, host));
    };
    const auto isPort = [](QStringView text) {
        return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
    };
    const auto isIPv6 = [](const QString& text) {
        return HostAddress::FromText(text).GetFamily() == HostAddress::Family::IPv6;
    };
    const QString notIPv6 =
        QStringLiteral("'%1' is not a valid IPv6 address (eight groups of hex digits separated "
                       "by colons, '::' for one run of zero groups, in brackets or without)")
            .arg(address);
    if (address.startsWith(QLatin1Char('['))) {
        const qsizetype close = address.indexOf(QLatin1Char(']'));
        const QString inner = close < 0 ? QString() : address.mid(1, close - 1);
        const QStringView after = close < 0 ? QStringView() : QStringView(address).mid(close + 1);
        if (close < 0 || !isIPv6(inner))
            RefuseField(notIPv6);
        if (after.startsWith(QLatin1Char(':')) && isPort(after.mid(1)))
            refusePort(address.left(close + 1));
        if (!after.isEmpty())
            RefuseField(notIPv6);
        return inner;
    }
    if (!address.contains(QLatin1Char(':')))
        return address;
    if (isIPv6(address))
        return address;
    const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    if (address.count(QLatin1Char(':')) == 1 && isPort(QStringView(address).mid(colon + 1)) &&
        colon > 0)
        refusePort(address.left(colon));
    RefuseField(address.count(QLatin1Char(':')) == 1
                    ? QStringLiteral("'%1' is not a valid address or host name (a host name "
                                     "holds no colon)")
                          .arg(address)
                    : notIPv6);
}
