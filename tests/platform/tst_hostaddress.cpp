// Literal addresses as the socket layer reads them, and the interface index of an IPv6 scope,
// held to what QtNetwork's QHostAddress and QNetworkInterface make of the same text: an address
// typed into the window means what it means to Qt's own socket classes.
#include "platform/HostAddress.h"
#include "platform/SocketEngine.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

namespace {

// An address as family, bytes and scope, readable in a failure message.
QString describe(const HostAddress& a) {
    switch (a.GetFamily()) {
    case HostAddress::Family::None:
        return QStringLiteral("none");
    case HostAddress::Family::IPv4:
        return QStringLiteral("IPv4 %1").arg(a.ToIPv4(), 8, 16, QLatin1Char('0'));
    case HostAddress::Family::IPv6:
        break;
    }
    QString hex;
    // The 16 bytes are printed as 32 hex digits with the scope quoted, so an empty scope shows as
    // ''.
    for (quint8 b : a.ToIPv6())
        hex += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0'));
    return QStringLiteral("IPv6 %1 scope '%2'").arg(hex, a.ScopeId());
}

// Qt's reading is turned into a HostAddress and printed by the same function, so the two readings
// compare as plain strings.
QString describe(const QHostAddress& q) {
    switch (q.protocol()) {
    case QAbstractSocket::IPv4Protocol:
        return describe(HostAddress::FromIPv4(q.toIPv4Address()));
    case QAbstractSocket::IPv6Protocol: {
        const Q_IPV6ADDR a = q.toIPv6Address();
        HostAddress::IPv6Bytes bytes;
        // Q_IPV6ADDR holds the 16 bytes in its array c, in the same order as
        // HostAddress::IPv6Bytes.
        std::copy(std::begin(a.c), std::end(a.c), bytes.begin());
        return describe(HostAddress::FromIPv6(bytes, q.scopeId()));
    }
    // Any other protocol, including the unknown protocol of an address Qt failed to read, counts
    // as no address.
    default:
        return QStringLiteral("none");
    }
}

QString qtReading(const QString& text) {
    QHostAddress q;
    // The result of setAddress is not needed: a text Qt refuses leaves q without a protocol, which
    // describe prints as "none".
    q.setAddress(text);
    return describe(q);
}

// Pieces that literals, near-literals and their mistakes are made of.
const char* const pieces[] = {
    "0",     "1",        "7",        "9",          "00",         "01",      "08",   "010",
    "12",    "127",      "255",      "256",        "377",        "400",     "0377", "65535",
    "65536", "16777215", "16777216", "4294967295", "4294967296", "0x",      "0x7f", "0X1F",
    "0xff",  "0x100",    "0b",       "0b1",        "0B11",       "0b2",     "a",    "f",
    "ff",    "ffff",     "FFFF",     "fffff",      "abc",        "g",       "1234", "12345",
    "0012",  ".",        ".",        ".",          ":",          ":",       ":",    "::",
    ":::",   "%",        "%eth0",    "%lo",        "%1",         "%",       " ",    "\t",
    "+",     "-",        "[",        "]",          "x",          "::ffff:", "\xe9",
};

QString randomText(QRandomGenerator& random) {
    QString text;
    // bounded has an exclusive upper end, so each text joins 1 to 11 pieces.
    const int count = int(random.bounded(1, 12));
    for (int i = 0; i < count; ++i)
        text += QString::fromLatin1(pieces[random.bounded(int(std::size(pieces)))]);
    return text;
}

} // namespace

class TestHostAddress : public QObject {
    Q_OBJECT
private slots:
    void readsLiterals_data();
    void readsLiterals();
    void agreesWithQtOnTexts_data();
    void agreesWithQtOnTexts();
    void agreesWithQtOnGeneratedTexts();
    void interfaceIndexOfScope_data();
    void interfaceIndexOfScope();
};

void TestHostAddress::readsLiterals_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("read");
    const QString none = QStringLiteral("none");
    const QString loopback = QStringLiteral("IPv4 7f000001");
    QTest::newRow("IPv4") << QStringLiteral("127.0.0.1") << loopback;
    QTest::newRow("white space around") << QStringLiteral(" \t127.0.0.1 ") << loopback;
    // With fewer than four numbers, the last one fills the remaining bytes. In 1.2.3, the 3 takes
    // two bytes, giving 01 02 0003.
    QTest::newRow("short form") << QStringLiteral("127.1") << loopback;
    QTest::newRow("three numbers") << QStringLiteral("1.2.3") << QStringLiteral("IPv4 01020003");
    QTest::newRow("hexadecimal") << QStringLiteral("0x7f.0.0.1") << loopback;
    // A leading 0 means octal, so 010 reads as 8.
    QTest::newRow("octal") << QStringLiteral("010.0.0.1") << QStringLiteral("IPv4 08000001");
    // 2130706433 is 0x7F000001, so a single number fills all four bytes.
    QTest::newRow("one number") << QStringLiteral("2130706433") << loopback;
    QTest::newRow("256") << QStringLiteral("1.2.3.256") << none;
    QTest::newRow("five numbers") << QStringLiteral("1.2.3.4.5") << none;
    QTest::newRow("trailing dot") << QStringLiteral("1.2.3.4.") << none;
    QTest::newRow("name") << QStringLiteral("device.test") << none;
    QTest::newRow("empty") << QString() << none;
    QTest::newRow("IPv6 loopback")
        << QStringLiteral("::1")
        << QStringLiteral("IPv6 00000000000000000000000000000001 scope ''");
    QTest::newRow("IPv6 any") << QStringLiteral("::")
                              << QStringLiteral("IPv6 00000000000000000000000000000000 scope ''");
    // The mapped form is kept as an IPv6 address and not turned into IPv4.
    QTest::newRow("IPv4-mapped stays IPv6")
        << QStringLiteral("::ffff:127.0.0.1")
        << QStringLiteral("IPv6 00000000000000000000ffff7f000001 scope ''");
    QTest::newRow("eight groups") << QStringLiteral("1:2:3:4:5:6:7:8")
                                  << QStringLiteral(
                                         "IPv6 00010002000300040005000600070008 scope ''");
    QTest::newRow("scope by name")
        << QStringLiteral("fe80::1%eth0")
        << QStringLiteral("IPv6 fe800000000000000000000000000001 scope 'eth0'");
    // Hex digits are read in either case, and the scope is kept as the text after %, not as a
    // number.
    QTest::newRow("scope by number")
        << QStringLiteral("FE80::A%2")
        << QStringLiteral("IPv6 fe80000000000000000000000000000a scope '2'");
    QTest::newRow("nine groups") << QStringLiteral("1:2:3:4:5:6:7:8:9") << none;
    QTest::newRow("two ::") << QStringLiteral("1::2::3") << none;
    QTest::newRow("five hex digits") << QStringLiteral("12345::") << none;
    QTest::newRow("brackets") << QStringLiteral("[::1]") << none;
    // Octal is taken in a plain IPv4 address, but an IPv4 tail inside IPv6 refuses the leading
    // zero.
    QTest::newRow("leading zero in IPv4 tail") << QStringLiteral("::ffff:127.0.0.01") << none;
}

void TestHostAddress::readsLiterals() {
    QFETCH(QString, text);
    QFETCH(QString, read);
    QCOMPARE(describe(HostAddress::FromText(text)), read);
}

// Texts at the edges of what the reader takes, each read as QtNetwork reads it.
void TestHostAddress::agreesWithQtOnTexts_data() {
    QTest::addColumn<QString>("text");
    const char* const texts[] = {
        "127.0.0.1",
        " 127.0.0.1",
        "127.0.0.1 ",
        "1. 2.3.4",
        "1 .2.3.4",
        "+1.2.3.4",
        "-1.2.3.4",
        "1.2.3.+4",
        "0b101.0.0.1",
        "0B1.1",
        "0x.1.1.1",
        "0x",
        "08.1.1.1",
        "4294967295",
        "4294967296",
        "1.16777215",
        "1.16777216",
        "1.2.65535",
        "1.2.65536",
        "255.255.255.255",
        "0.0.0.0",
        "...",
        ".1.2.3",
        "1..2",
        "\xe9.1.1.1",
        "1.1.1.1\xe9",
        "::",
        ":::",
        ":",
        "::1",
        "1::",
        "1:",
        ":1",
        "::1:",
        "1::2:3:4:5:6:7:8",
        "1:2:3:4:5:6:7::",
        "::2:3:4:5:6:7:8",
        "1:2:3:4:5:6:7:8::",
        "::1.2.3.4",
        "::ffff:1.2.3.4",
        "1::1.2.3.4",
        "1:2:3:4:5:6:1.2.3.4",
        "1:2:3:4:5:6:7:1.2.3.4",
        "::1.2.3",
        "::1.2.3.4.5",
        "::0x1",
        "::0x12",
        "::0x123",
        "::+1",
        ":: 1",
        "::-1",
        "::1%",
        "::1%%",
        "::1%a%b",
        "%::1",
        "fe80::1%eth0",
        "fe80::1%\xe9",
        "fe80::1 %eth0",
        "fe80::1% eth0",
        "::00000",
        "::0000",
        "0:0:0:0:0:0:0:0",
        "a:b:c:d:e:f:0:1",
        "A:B:C:D:E:F:0:1",
        "::ffff:0127.0.0.1",
        "::ffff:0.0.0.0",
        "::ffff:00.0.0.0",
        "::0.1.2.3",
        "::01.2.3.4",
        "1:2:3:4:5:6:7:8:9",
        "1:2",
        "1:2:3",
        "1::2::3",
        "g::1",
    };
    // Each text is also its row name, so a failure names the text.
    for (const char* t : texts)
        QTest::newRow(t) << QString::fromLatin1(t);
    // An embedded NUL must be read as Qt reads it, not taken as the end of the text.
    QTest::newRow("NUL inside IPv4") << QStringLiteral("1.2.3.4") + QChar(0) + QStringLiteral("5");
    QTest::newRow("NUL before a colon")
        << QStringLiteral("1.2.3.4") + QChar(0) + QStringLiteral(":5");
    // The no-break space before and the em space after test white space beyond ASCII.
    QTest::newRow("no-break space around") << QStringLiteral(u"\u00a0::1\u2003");
}

void TestHostAddress::agreesWithQtOnTexts() {
    QFETCH(QString, text);
    QCOMPARE(describe(HostAddress::FromText(text)), qtReading(text));
}

// Texts put together at random from the pieces literals are made of (the same texts on every
// run): most are no address, enough of them are, and the rest fail in every way there is.
void TestHostAddress::agreesWithQtOnGeneratedTexts() {
    // The fixed seed gives the same texts on every run, so any mismatch can be reproduced.
    QRandomGenerator random(20261217);
    int ipv4 = 0;
    int ipv6 = 0;
    int mismatches = 0;
    QStringList failures;
    constexpr int count = 200000;
    for (int i = 0; i < count; ++i) {
        const QString text = randomText(random);
        const QString ours = describe(HostAddress::FromText(text));
        const QString qt = qtReading(text);
        if (ours != qt) {
            ++mismatches;
            // Only the first 10 mismatches are kept for the message, but all of them are counted.
            if (failures.size() < 10)
                failures << QStringLiteral("'%1': %2, Qt %3").arg(text, ours, qt);
        }
        // These counts use our reading, which equals Qt's whenever the test passes.
        ipv4 += ours.startsWith(QLatin1String("IPv4"));
        ipv6 += ours.startsWith(QLatin1String("IPv6"));
    }
    QVERIFY2(mismatches == 0, qPrintable(failures.join(QStringLiteral("; "))));
    // The texts reached the reader's accepting paths for both families, not only its refusals
    // (about 6 % are IPv4 addresses here and 1 % IPv6).
    QVERIFY2(ipv4 > count / 50, qPrintable(QString::number(ipv4)));
    // With 200000 texts, the limits are more than 4000 IPv4 and more than 1000 IPv6 readings.
    QVERIFY2(ipv6 > count / 200, qPrintable(QString::number(ipv6)));
}

// A scope names its interface by number or by the system's name for it.
void TestHostAddress::interfaceIndexOfScope_data() {
    // index is the interface number the scope should give, with 0 meaning no interface.
    QTest::addColumn<QString>("scope");
    QTest::addColumn<quint32>("index");
    QTest::newRow("number") << QStringLiteral("3") << 3u;
    QTest::newRow("number with spaces") << QStringLiteral(" 3 ") << 3u;
    QTest::newRow("largest number") << QStringLiteral("4294967295") << 4294967295u;
    // One past the largest 32-bit value must give 0 and must not wrap around to a small index.
    QTest::newRow("too large") << QStringLiteral("4294967296") << 0u;
    QTest::newRow("negative") << QStringLiteral("-1") << 0u;
    QTest::newRow("unknown name") << QStringLiteral("no-such-interface0") << 0u;
    int loopbacks = 0;
    // Names can only be checked against interfaces this machine has, so a row is added for each
    // loopback with a positive index.
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        if (i.type() == QNetworkInterface::Loopback && i.index() > 0) {
            // The interface name is put into the row name so each loopback row gets its own tag.
            QTest::newRow(qPrintable(QStringLiteral("loopback ") + i.name()))
                << i.name() << quint32(i.index());
            ++loopbacks;
        }
    }
    // With no such loopback, only the numeric rows run, and the warning says so.
    if (loopbacks == 0)
        qWarning("no loopback interface with an index: names are not checked");
}

void TestHostAddress::interfaceIndexOfScope() {
    QFETCH(QString, scope);
    QFETCH(quint32, index);
    // Checks the expected index first, then that QNetworkInterface gives the same index for the
    // same text.
    QCOMPARE(SocketEngine::InterfaceIndex(scope), index);
    // What QtNetwork made of the same scope.
    QCOMPARE(SocketEngine::InterfaceIndex(scope),
             quint32(QNetworkInterface::interfaceIndexFromName(scope)));
}

QTEST_GUILESS_MAIN(TestHostAddress)
#include "tst_hostaddress.moc"
