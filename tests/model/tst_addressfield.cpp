// The address field's rules without a window: the host both connections go to, or the refusal
// Connect shows, and the port fields' numbers.
#include "model/AddressField.h"
#include "platform/ErrorReporter.h"

#include <QTest>

namespace {

// The host taken from text, or the refusal's message.
QString hostOrRefusal(const QString& address) {
    // HostFromAddress either returns the host or throws EMessageError. The "host " prefix keeps a
    // returned host apart from a refusal, so one expected string in host_data covers both
    // outcomes. Any other exception is not caught here and leaves the test.
    try {
        return QStringLiteral("host ") + HostFromAddress(address);
    } catch (const EMessageError& e) {
        return e.Message();
    }
}

// Returns the port as decimal text, or the refusal. The field name given here is the one the
// expected messages in port_data begin with ("The Data Port field: ...").
QString portOrRefusal(const QString& text) {
    try {
        return QString::number(PortFromText(text, QStringLiteral("Data Port")));
    } catch (const EMessageError& e) {
        return e.Message();
    }
}

} // namespace

// Data-driven tests: each _data slot builds a table, and Qt Test runs the slot of the same name
// once for each row, with QFETCH reading that row's columns.
class TestAddressField : public QObject {
    Q_OBJECT
private slots:
    void host_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected");
        // In each template %1 is the whole text as typed. In the port template %2 is that text
        // with the port taken off, brackets kept: "[::1]:8000" gives "[::1]".
        const QString notIPv6 = QStringLiteral(
            "'%1' is not a valid IPv6 address (eight groups of hex digits separated by colons, "
            "'::' for one run of zero groups, in brackets or without)");
        const QString ipv4 = QStringLiteral("'%1' is not a valid IPv4 address (four numbers from "
                                            "0 to 255 separated by dots, without leading zeros)");
        const QString port = QStringLiteral(
            "'%1' holds a port: the IP Address field takes the address alone (%2), and the ports "
            "go in the Data Port and Control Port fields");
        QTest::newRow("IPv4") << "127.0.0.1"
                              << "host 127.0.0.1";
        QTest::newRow("name") << "device.test"
                              << "host device.test";
        QTest::newRow("name with digits") << "999.1.1.1a"
                                          << "host 999.1.1.1a";
        QTest::newRow("IPv6") << "::1"
                              << "host ::1";
        QTest::newRow("IPv6 in brackets") << "[::1]"
                                          << "host ::1";
        QTest::newRow("IPv4 number too large") << "999.1.1.1" << ipv4.arg("999.1.1.1");
        QTest::newRow("IPv4 short form") << "127.1" << ipv4.arg("127.1");
        QTest::newRow("IPv4 leading zeros") << "127.000.000.001" << ipv4.arg("127.000.000.001");
        QTest::newRow("IPv4 five numbers") << "1.2.3.4.5" << ipv4.arg("1.2.3.4.5");
        QTest::newRow("IPv4 with port")
            << "127.0.0.1:8000" << port.arg("127.0.0.1:8000", "127.0.0.1");
        QTest::newRow("IPv6 with port") << "[::1]:8000" << port.arg("[::1]:8000", "[::1]");
        QTest::newRow("IPv6 unclosed") << "[::1" << notIPv6.arg("[::1");
        QTest::newRow("IPv6 followed by text") << "[::1]x" << notIPv6.arg("[::1]x");
        // Nine groups, one more than the eight the message allows.
        QTest::newRow("too many groups") << "1:2:3:4:5:6:7:8:9" << notIPv6.arg("1:2:3:4:5:6:7:8:9");
        // Unlike the colon-holding rows above, this one gets the host-name refusal rather than the
        // IPv6 one.
        QTest::newRow("name with colon")
            << "device.test:data"
            << "'device.test:data' is not a valid address or host name (a host name holds no "
               "colon)";
    }
    void host() {
        QFETCH(QString, address);
        QFETCH(QString, expected);
        QCOMPARE(hostOrRefusal(address), expected);
    }

    void port_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Text that does not parse as an integer gets the first message. A parsed value outside 1
        // to 65535 gets the second, so "-1" is a range refusal, not an integer one.
        const QString integer =
            QStringLiteral("The Data Port field: '%1' is not a valid integer value");
        const QString range =
            QStringLiteral("The Data Port field: '%1' is not a valid port number (1 to 65535)");
        QTest::newRow("lowest") << "1"
                                << "1";
        QTest::newRow("highest") << "65535"
                                 << "65535";
        QTest::newRow("zero") << "0" << range.arg("0");
        QTest::newRow("above the range") << "65536" << range.arg("65536");
        QTest::newRow("negative") << "-1" << range.arg("-1");
        QTest::newRow("not a number") << "80a" << integer.arg("80a");
        // 99999999999 is above 2147483647, the largest 32-bit int, so it counts as not an integer
        // rather than as out of range.
        QTest::newRow("beyond an int") << "99999999999" << integer.arg("99999999999");
    }
    void port() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(portOrRefusal(text), expected);
    }
};

QTEST_GUILESS_MAIN(TestAddressField)
#include "tst_addressfield.moc"
