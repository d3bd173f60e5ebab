// The connection manager against a fake device server: the window's buttons and status line
// after each situation, the error boxes, and a new connection after each of them.
#include "app/Unit1.h"
#include "support/FakeDeviceServer.h"
#include "support/HeldResolver.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

using namespace std::chrono_literals;

// The name the held resolver is asked for. Each row expects two requests for it, one per socket,
// and the unknown-host boxes must contain it. emptyField also sets it so that only the cleared
// field is empty.
const char* const deviceName = "device.test";

// The window's resting state. Each row starts here (checked before Connect) and must come back to
// it after Disconnect, both in the rows and in reconnect.
const QString idle = seen(true, false, false, false, "No Connection");
// The state reconnect waits for once both connections are up; the only rows that end in it are the
// two "both up" ones.
const QString bothUp = seen(false, true, true, true, "Connected");

// Each value fixes four things: which look-up is answered first, whether with loopback or with an
// error, which port field points at the refused port, and what happens once the pair has settled.
// situations_data pairs each value with its outcome.
enum class Situation {
    BothUpDataFirst,
    BothUpControlFirst,
    DisconnectPressed,
    PeerClosesData,
    PeerClosesControl,
    DataReset,
    ControlResetWhileDataUp,
    DataRefusedWhileControlUp,
    ControlRefusedWhileDataUp,
    ControlRefusedWhileDataPending,
    UnknownHost,
    UnknownHostControlFirst,
};

} // namespace

// Lets QTest::addColumn and QFETCH carry the enum through QVariant; without it the data table
// would not compile.
Q_DECLARE_METATYPE(Situation)

class TestConnectionManager : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test function and every data row, so accepted counts, recorded boxes and
    // the window's state never carry over between rows. The server is made before the window
    // because makeTestWindow takes it.
    void init() {
        server = std::make_unique<FakeDeviceServer>();
        errors = std::make_unique<ErrorRecorder>();
        form = makeTestWindow(*server);
    }

    // The window goes first, so its sockets close while the server and the box recorder still
    // exist; the server goes last.
    void cleanup() {
        form.reset();
        errors.reset();
        server.reset();
    }

    // Columns: the window state after the situation, a substring each recorded box must hold in
    // order (its length is also the exact box count), and whether each connection is still open,
    // checked both on the server and on the window's sockets.
    void situations_data() {
        QTest::addColumn<Situation>("situation");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("boxesNaming");
        QTest::addColumn<bool>("dataOpen");
        QTest::addColumn<bool>("controlOpen");

        // An empty list, which means the row must raise no box at all.
        const QStringList none;
        QTest::newRow("both up, data first")
            << Situation::BothUpDataFirst << bothUp << none << true << true;
        QTest::newRow("both up, control first")
            << Situation::BothUpControlFirst << bothUp << none << true << true;
        QTest::newRow("Disconnect pressed")
            << Situation::DisconnectPressed << idle << none << false << false;
        QTest::newRow("peer closes data")
            << Situation::PeerClosesData << idle << none << false << false;
        QTest::newRow("peer closes control")
            << Situation::PeerClosesControl << idle << none << false << false;
        // Losing the data connection to a reset takes the control connection down too (both end
        // closed), with one box naming the code.
        QTest::newRow("data reset")
            << Situation::DataReset
            << seen(true, false, false, false, "Error 10054 on Data Connection")
            << QStringList{"10054"} << false << false;
        // Unlike the data reset, the control's reset shows only in the status line: no box. Both
        // connections still end closed.
        QTest::newRow("control reset while data up")
            << Situation::ControlResetWhileDataUp << seen(true, false, false, false, "Error: 10054")
            << none << false << false;
        // The same split holds for a refusal: a refused data connection raises a box, a refused
        // control connection (next row) only changes the status line.
        QTest::newRow("data refused while control up")
            << Situation::DataRefusedWhileControlUp
            << seen(true, false, false, false, "Error 10061 on Data Connection")
            << QStringList{"10061"} << false << false;
        QTest::newRow("control refused while data up")
            << Situation::ControlRefusedWhileDataUp
            << seen(true, false, false, false, "Error: 10061") << none << false << false;
        // The data attempt goes on and then comes up; Set stays off.
        QTest::newRow("control refused while data attempt under way")
            << Situation::ControlRefusedWhileDataPending
            << seen(false, true, true, false, "Connected") << none << true << false;
        // The data connection's failed look-up closes the pair, which abandons the control's
        // look-up: one box, naming the name and its code.
        QTest::newRow("unknown host")
            << Situation::UnknownHost << idle << QStringList{"11001"} << false << false;
        // The control's look-up fails first and leaves the data's going on: a box for each.
        QTest::newRow("unknown host, control look-up first")
            << Situation::UnknownHostControlFirst << idle << QStringList{"11001", "11001"} << false
            << false;
    }

    // Each situation, what the window shows after it, and a fresh connection afterwards.
    void situations() {
        QFETCH(Situation, situation);
        QFETCH(QString, expected);
        QFETCH(QStringList, boxesNaming);
        QFETCH(bool, dataOpen);
        QFETCH(bool, controlOpen);

        // Precondition for every row: a fresh window from init is idle.
        QCOMPARE(seen(*form), idle);
        {
            // The resolver is scoped to this block, so it holds only this attempt's look-ups;
            // reconnect later uses a literal address, which is never looked up.
            HeldResolver resolver;
            form->ed_ip->setText(QString::fromLatin1(deviceName));
            // Only the refused rows touch the port fields. The rest keep the ports the test window
            // was made with, which lead to the server, as the connected rows show.
            if (situation == Situation::DataRefusedWhileControlUp)
                form->ed_dataport->setText(QString::number(FakeDeviceServer::refusedPort()));
            if (situation == Situation::ControlRefusedWhileDataUp ||
                situation == Situation::ControlRefusedWhileDataPending)
                form->ed_controlport->setText(QString::number(FakeDeviceServer::refusedPort()));

            // Both look-ups are held, so nothing has connected yet: the all-off "No Connection"
            // state, exactly two requests, and both for the name.
            click(form->bt_connect);
            QCOMPARE(seen(*form), seen(false, false, false, false, "No Connection"));
            QCOMPARE(resolver.requests(), 2);
            QCOMPARE(resolver.hosts, QStringList({deviceName, deviceName}));

            // Answers the held look-ups in the order the situation needs; index 0 is the data
            // connection's, index 1 the control's.
            switch (situation) {
            case Situation::BothUpDataFirst:
            case Situation::DisconnectPressed:
            case Situation::PeerClosesData:
            case Situation::PeerClosesControl:
            case Situation::DataReset:
            case Situation::ControlResetWhileDataUp:
                // The control look-up is answered only after the data side shows up, so the order
                // in which the two arrive is fixed.
                resolver.answerLoopback(0);
                QTRY_COMPARE(seen(*form), seen(false, true, true, false, "Connected"));
                resolver.answerLoopback(1);
                QTRY_COMPARE(seen(*form), bothUp);
                QTRY_VERIFY(server->isConnected(FakeDeviceServer::Data));
                QTRY_VERIFY(server->isConnected(FakeDeviceServer::Control));
                break;
            case Situation::BothUpControlFirst:
            case Situation::DataRefusedWhileControlUp:
                // Control first: the status line still reads "No Connection" while only the
                // control socket is open.
                resolver.answerLoopback(1);
                QTRY_VERIFY(form->ClientSocket2->Active());
                QTRY_VERIFY(server->isConnected(FakeDeviceServer::Control));
                QCOMPARE(seen(*form), seen(false, false, false, true, "No Connection"));
                // In the data-refused row the data port is the refused one, so this answer
                // produces the refusal while control is up.
                resolver.answerLoopback(0);
                break;
            case Situation::ControlRefusedWhileDataUp:
                resolver.answerLoopback(0);
                QTRY_COMPARE(seen(*form), seen(false, true, true, false, "Connected"));
                QTRY_VERIFY(server->isConnected(FakeDeviceServer::Data));
                // The control look-up is answered only once the server has accepted the data
                // connection, so the refusal lands with data fully up.
                resolver.answerLoopback(1);
                break;
            case Situation::ControlRefusedWhileDataPending:
                // The control refusal shows in the status line while the data look-up is still
                // held; answering it afterwards lets the data connection come up regardless.
                resolver.answerLoopback(1);
                QTRY_COMPARE(seen(*form), seen(false, false, false, false, "Error: 10061"));
                resolver.answerLoopback(0);
                break;
            case Situation::UnknownHost:
                // The second answer arrives after the pair has already been closed; the single
                // expected box shows that this late failure adds nothing.
                resolver.answerError(0, 11001);
                resolver.answerError(1, 11001);
                break;
            case Situation::UnknownHostControlFirst:
                // Compared at once rather than with QTRY: the control's failed look-up leaves the
                // window in its pending state, with no error shown yet.
                resolver.answerError(1, 11001);
                QCOMPARE(seen(*form), seen(false, false, false, false, "No Connection"));
                resolver.answerError(0, 11001);
                break;
            }

            // The action taken once the pair, or its failure, has settled; the default covers the
            // rows that need none.
            switch (situation) {
            case Situation::DisconnectPressed:
                // QCOMPARE rather than QTRY, because the click must close both connections before
                // it returns.
                click(form->bt_disconnect);
                // Both closed inside the click.
                QCOMPARE(seen(*form), idle);
                QVERIFY(!form->ClientSocket1->Active());
                QVERIFY(!form->ClientSocket2->Active());
                break;
            case Situation::PeerClosesData:
                // A clean end of stream from the peer is no error: the row expects idle and no
                // box.
                server->close(FakeDeviceServer::Data);
                break;
            case Situation::PeerClosesControl:
                // Closed with the opening request still unread, the peer's socket would send a
                // reset instead of its end of stream.
                QTRY_VERIFY(!server->received(FakeDeviceServer::Control).isEmpty());
                server->close(FakeDeviceServer::Control);
                break;
            case Situation::DataReset:
                server->reset(FakeDeviceServer::Data);
                break;
            case Situation::ControlResetWhileDataUp:
                server->reset(FakeDeviceServer::Control);
                break;
            default:
                break;
            }
        }

        // Under Wine, if the next comparison fails, the row ends there as an expected failure and
        // reconnect does not run for it.
        if (RunningUnderWine() &&
            (situation == Situation::DataReset || situation == Situation::ControlResetWhileDataUp))
            QEXPECT_FAIL("", WineReadsResetAsClose, Abort);
        QTRY_COMPARE(seen(*form), expected);
        // The server's view must agree with the window, so neither side is left half open.
        QTRY_COMPARE(server->isConnected(FakeDeviceServer::Data), dataOpen);
        QTRY_COMPARE(server->isConnected(FakeDeviceServer::Control), controlOpen);
        QCOMPARE(form->ClientSocket1->Active(), dataOpen);
        QCOMPARE(form->ClientSocket2->Active(), controlOpen);
        // The count is awaited first, then checked again after flushPosted, so a box that arrives
        // late through the event queue still fails the row.
        QTRY_COMPARE(errors->boxes.size(), boxesNaming.size());
        flushPosted();
        QCOMPARE(errors->boxes.size(), boxesNaming.size());
        // Boxes are matched in order by substring, so an extra or reordered box fails even when
        // the count is right.
        for (int i = 0; i < boxesNaming.size(); ++i) {
            QVERIFY2(errors->boxes[i].contains(boxesNaming[i]), qPrintable(errors->boxes[i]));
            if (situation == Situation::UnknownHost ||
                situation == Situation::UnknownHostControlFirst)
                QVERIFY2(errors->boxes[i].contains(QLatin1String(deviceName)),
                         qPrintable(errors->boxes[i]));
        }
        // Checked again after flushing, so nothing delivered late has changed the window.
        QCOMPARE(seen(*form), expected);

        // Proves the window can still make a full connection after this situation.
        reconnect();
    }

    // A field left empty: one box naming the field, and nothing is started.
    void emptyField_data() {
        // field is the line edit's object name, used with findChild; named is how the box refers
        // to it.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("named");
        QTest::newRow("address") << QStringLiteral("ed_ip") << QStringLiteral("IP Address");
        QTest::newRow("data port") << QStringLiteral("ed_dataport") << QStringLiteral("Data Port");
        QTest::newRow("control port")
            << QStringLiteral("ed_controlport") << QStringLiteral("Control Port");
    }

    void emptyField() {
        QFETCH(QString, field);
        QFETCH(QString, named);
        HeldResolver resolver;
        form->ed_ip->setText(QString::fromLatin1(deviceName));
        // For the address row this clears the name just set. The port rows rely on the ports the
        // test window was made with being filled.
        form->findChild<QLineEdit*>(field)->clear();
        click(form->bt_connect);
        QCOMPARE(seen(*form), idle);
        // No request and an empty Host on both sockets: the empty field is caught before either
        // socket is given anything.
        QCOMPARE(resolver.requests(), 0);
        QCOMPARE(form->ClientSocket1->Host(), QString());
        QCOMPARE(form->ClientSocket2->Host(), QString());
        // Exactly one box, with the exact text, and still one after posted events run.
        QTRY_COMPARE(errors->boxes.size(), 1);
        QCOMPARE(errors->boxes[0], QStringLiteral("The %1 field is empty.").arg(named));
        flushPosted();
        QCOMPARE(errors->boxes.size(), 1);
    }

    // Digits and dots that are no dotted-decimal IPv4 address: refused at once with a box
    // naming the text, before anything is looked up or connected; Connect stays usable.
    void addressThatIsNoIPv4_data() {
        QTest::addColumn<QString>("address");
        QTest::newRow("number too large") << QStringLiteral("999.1.1.1");
        QTest::newRow("256") << QStringLiteral("256.0.0.1");
        QTest::newRow("last number 256") << QStringLiteral("127.0.0.256");
        QTest::newRow("five numbers") << QStringLiteral("1.2.3.4.5");
        QTest::newRow("three numbers") << QStringLiteral("1.2.3");
        QTest::newRow("short form") << QStringLiteral("127.1");
        QTest::newRow("empty part") << QStringLiteral("1..2.3");
        QTest::newRow("trailing dot") << QStringLiteral("1.2.3.4.");
        QTest::newRow("leading dot") << QStringLiteral(".1.2.3");
        // Values in range are still refused when written with leading zeros; the next row has a
        // four-digit part.
        QTest::newRow("leading zero") << QStringLiteral("127.000.000.001");
        QTest::newRow("four digits") << QStringLiteral("0127.0.0.1");
        // A single bare number is refused too, not read as an address.
        QTest::newRow("one number") << QStringLiteral("2130706433");
        QTest::newRow("dots only") << QStringLiteral("...");
    }

    // The expected box quotes the text exactly as it was typed.
    void addressThatIsNoIPv4() {
        QFETCH(QString, address);
        addressIsRefused(address, QStringLiteral("'%1' is not a valid IPv4 address (four numbers "
                                                 "from 0 to 255 separated by dots, without "
                                                 "leading zeros)")
                                      .arg(address));
    }

    // A host name never holds a colon: an address with a port, or text with colons that is no
    // IPv6 address, is refused at once, and nothing is looked up.
    void addressWithAColon_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("box");
        // Two arguments: the whole text, then the address part alone. For the bracketed IPv6 form
        // the brackets stay in that part.
        const QString port = QStringLiteral(
            "'%1' holds a port: the IP Address field takes the address alone (%2), and the "
            "ports go in the Data Port and Control Port fields");
        const QString notIPv6 = QStringLiteral(
            "'%1' is not a valid IPv6 address (eight groups of hex digits separated by colons, "
            "'::' for one run of zero groups, in brackets or without)");
        QTest::newRow("IPv4 with a port")
            << QStringLiteral("127.0.0.1:8000") << port.arg("127.0.0.1:8000", "127.0.0.1");
        QTest::newRow("name with a port")
            << QStringLiteral("device.test:9094") << port.arg("device.test:9094", "device.test");
        QTest::newRow("IPv6 in brackets with a port")
            << QStringLiteral("[::1]:8000") << port.arg("[::1]:8000", "[::1]");
        // A colon followed by something other than a number is not read as a port, so it gets the
        // host-name message instead.
        QTest::newRow("name and a word")
            << QStringLiteral("device.test:data")
            << QStringLiteral("'device.test:data' is not a valid address or host name (a host "
                              "name holds no colon)");
        QTest::newRow("colon only, no host")
            << QStringLiteral(":8000")
            << QStringLiteral("':8000' is not a valid address or host name (a host name holds "
                              "no colon)");
        // The remaining rows are text shaped like IPv6 (several colons, or brackets) that fails to
        // parse as IPv6.
        QTest::newRow("three colons") << QStringLiteral(":::") << notIPv6.arg(":::");
        QTest::newRow("two runs of zeros") << QStringLiteral("1::2::3") << notIPv6.arg("1::2::3");
        QTest::newRow("brackets not closed") << QStringLiteral("[::1") << notIPv6.arg("[::1");
        QTest::newRow("IPv4 in brackets")
            << QStringLiteral("[127.0.0.1]") << notIPv6.arg("[127.0.0.1]");
        QTest::newRow("name in brackets")
            << QStringLiteral("[device.test]") << notIPv6.arg("[device.test]");
        QTest::newRow("text after the brackets")
            << QStringLiteral("[::1]x") << notIPv6.arg("[::1]x");
    }

    void addressWithAColon() {
        QFETCH(QString, address);
        QFETCH(QString, box);
        addressIsRefused(address, box);
    }

    // What is not refused: a dotted-decimal address and an IPv6 literal are used as they are,
    // anything with a letter is a name for the resolver. Either way the attempt starts.
    void addressThatGoesThrough_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("lookedUp");
        // Rows built here expect the sockets to receive the typed text unchanged; the bracketed
        // rows below are added by hand because their Host drops the brackets.
        const auto row = [](const char* name, const QString& address, bool lookedUp) {
            QTest::newRow(name) << address << address << lookedUp;
        };
        row("loopback", QStringLiteral("127.0.0.1"), false);
        row("IPv6 loopback", QStringLiteral("::1"), false);
        row("IPv6 mapped", QStringLiteral("::ffff:127.0.0.1"), false);
        row("name", QString::fromLatin1(deviceName), true);
        row("name with digits", QStringLiteral("999.1.1.1a"), true);
        // Passed to both sockets unchanged and not looked up, although it holds a letter.
        row("hex form", QStringLiteral("0x7f.0.0.1"), false);
        // Brackets are stripped before the address reaches the sockets, and there is no look-up.
        QTest::newRow("IPv6 in brackets")
            << QStringLiteral("[::1]") << QStringLiteral("::1") << false;
        QTest::newRow("IPv6 mapped in brackets")
            << QStringLiteral("[::ffff:127.0.0.1]") << QStringLiteral("::ffff:127.0.0.1") << false;
    }

    // Connect is disabled and both hosts are set within the click itself. Only boxes from the
    // address check are ruled out; a box from the attempt itself may still appear.
    void addressThatGoesThrough() {
        QFETCH(QString, address);
        QFETCH(QString, host);
        QFETCH(bool, lookedUp);
        HeldResolver resolver;
        form->ed_ip->setText(address);
        click(form->bt_connect);
        QVERIFY(!form->bt_connect->isEnabled());
        QCOMPARE(form->ClientSocket1->Host(), host);
        QCOMPARE(form->ClientSocket2->Host(), host);
        const QStringList names = lookedUp ? QStringList{address, address} : QStringList();
        QCOMPARE(resolver.hosts, names);
        // Ends the attempt, which may still be waiting on the held resolver or already under way.
        click(form->bt_disconnect);
        flushPosted();
        for (const QString& box : std::as_const(errors->boxes))
            QVERIFY2(!box.contains(QStringLiteral("IPv4")), qPrintable(box));
    }

    // A port that is no integer or out of range: one box naming the text, and the window is
    // ready for a new attempt.
    void badPort_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("box");
        // Two messages: text that is no integer at all, and an integer outside 1 to 65535.
        const QString integer = QStringLiteral("The %1 field: '%2' is not a valid integer value");
        const QString range =
            QStringLiteral("The %1 field: '%2' is not a valid port number (1 to 65535)");
        QTest::newRow("data, not a number")
            << QStringLiteral("ed_dataport") << QStringLiteral("80x0")
            << integer.arg("Data Port", "80x0");
        QTest::newRow("data, zero")
            << QStringLiteral("ed_dataport") << QStringLiteral("0") << range.arg("Data Port", "0");
        QTest::newRow("data, too large") << QStringLiteral("ed_dataport") << QStringLiteral("65536")
                                         << range.arg("Data Port", "65536");
        QTest::newRow("data, negative") << QStringLiteral("ed_dataport") << QStringLiteral("-1")
                                        << range.arg("Data Port", "-1");
        // A non-ASCII character gets the integer message, not the range one.
        QTest::newRow("data, outside the code page")
            << QStringLiteral("ed_dataport") << QString(QChar(0x20AC))
            << integer.arg("Data Port", QString(QChar(0x20AC)));
        QTest::newRow("control, not a number")
            << QStringLiteral("ed_controlport") << QStringLiteral("port")
            << integer.arg("Control Port", "port");
        QTest::newRow("control, too large")
            << QStringLiteral("ed_controlport") << QStringLiteral("99999")
            << range.arg("Control Port", "99999");
    }

    // Exactly one box with the exact text, whichever port is wrong.
    void badPort() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, box);
        form->findChild<QLineEdit*>(field)->setText(text);
        click(form->bt_connect);
        QTRY_COMPARE(errors->boxes.size(), 1);
        QCOMPARE(errors->boxes[0], box);

        // The data port is checked before anything starts, but the control port only after the
        // data connection has been started; hence the two branches.
        if (field == QLatin1String("ed_dataport")) {
            // Nothing was started, so Connect is back at once.
            QCOMPARE(seen(*form), idle);
            flushPosted();
            QCOMPARE(server->acceptedCount(FakeDeviceServer::Data), 0);
        } else {
            // The data connection was already started and goes on; Disconnect ends it.
            QTRY_COMPARE(seen(*form), seen(false, true, true, false, "Connected"));
            QVERIFY(!form->ClientSocket2->Active());
            QCOMPARE(server->acceptedCount(FakeDeviceServer::Control), 0);
            click(form->bt_disconnect);
            QCOMPARE(seen(*form), idle);
        }
        flushPosted();
        QCOMPARE(errors->boxes.size(), 1);

        // Puts a working port back in the field that was broken, before reconnect runs.
        form->findChild<QLineEdit*>(field)->setText(QString::number(
            field == QLatin1String("ed_dataport") ? server->dataPort() : server->controlPort()));
        reconnect();
    }

    // Closing the window closes both connections with no handler running and no box.
    void destroyWhileConnected() {
        // Uses the address and ports the test window was made with. No resolver is held here, so
        // the connection goes straight through.
        click(form->bt_connect);
        QTRY_COMPARE(seen(*form), bothUp);
        QTRY_VERIFY(server->isConnected(FakeDeviceServer::Control));
        // Destroys the window while both connections are open; cleanup then resets a pointer that
        // is already empty.
        form.reset();
        QTRY_VERIFY(!server->isConnected(FakeDeviceServer::Data));
        QTRY_VERIFY(!server->isConnected(FakeDeviceServer::Control));
        flushPosted();
        QVERIFY(errors->boxes.isEmpty());
    }

private:
    // Shared by the address rows: the refusal must leave the window idle, with no look-up, no host
    // on either socket, exactly one box with the exact text, and nothing accepted by the server.
    // Then it puts back a working address and reconnects.
    void addressIsRefused(const QString& address, const QString& box) {
        HeldResolver resolver;
        form->ed_ip->setText(address);
        click(form->bt_connect);
        QCOMPARE(seen(*form), idle);
        QCOMPARE(resolver.requests(), 0);
        QCOMPARE(form->ClientSocket1->Host(), QString());
        QCOMPARE(form->ClientSocket2->Host(), QString());
        QTRY_COMPARE(errors->boxes.size(), 1);
        QCOMPARE(errors->boxes[0], box);
        flushPosted();
        QCOMPARE(errors->boxes.size(), 1);
        QCOMPARE(server->acceptedCount(FakeDeviceServer::Data), 0);
        QCOMPARE(server->acceptedCount(FakeDeviceServer::Control), 0);

        form->ed_ip->setText(QStringLiteral("127.0.0.1"));
        reconnect();
    }

    // From any state: end what is open, then connect both to the server again. The receive
    // area is cleared once the data connection is up.
    void reconnect() {
        // Disconnect is enabled only while something is open or pending, so the click is skipped
        // when the row already ended idle.
        if (form->bt_disconnect->isEnabled())
            click(form->bt_disconnect);
        QVERIFY(form->bt_connect->isEnabled());
        QVERIFY(!form->bt_disconnect->isEnabled());
        QTRY_VERIFY(!server->isConnected(FakeDeviceServer::Data));
        QTRY_VERIFY(!server->isConnected(FakeDeviceServer::Control));
        // Snapshots the current box count so that boxes from earlier in the row are ignored; the
        // fresh connection must add none.
        const int boxes = int(errors->boxes.size());
        // The accepted counts must each grow by exactly one, so an attempt left over from the row
        // that connected as well would show up here.
        const int dataBefore = server->acceptedCount(FakeDeviceServer::Data);
        const int controlBefore = server->acceptedCount(FakeDeviceServer::Control);
        form->ed_ip->setText(QStringLiteral("127.0.0.1"));
        form->ed_dataport->setText(QString::number(server->dataPort()));
        form->ed_controlport->setText(QString::number(server->controlPort()));
        // Leftover text that a successful connection must clear; it is checked as soon as both
        // connections are up.
        form->mm_receive->setPlainText(QStringLiteral("left over"));

        click(form->bt_connect);
        QTRY_COMPARE(seen(*form), bothUp);
        QVERIFY(form->mm_receive->toPlainText().isEmpty());
        QTRY_COMPARE(server->acceptedCount(FakeDeviceServer::Data), dataBefore + 1);
        QTRY_COMPARE(server->acceptedCount(FakeDeviceServer::Control), controlBefore + 1);

        click(form->bt_disconnect);
        QCOMPARE(seen(*form), idle);
        QTRY_VERIFY(!server->isConnected(FakeDeviceServer::Data));
        QTRY_VERIFY(!server->isConnected(FakeDeviceServer::Control));
        flushPosted();
        QCOMPARE(errors->boxes.size(), boxes);
    }

    // The order of destruction is fixed explicitly in cleanup, not left to the order of these
    // declarations.
    std::unique_ptr<FakeDeviceServer> server;
    std::unique_ptr<ErrorRecorder> errors;
    std::unique_ptr<TForm1> form;
};

// The moc include is needed because Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(TestConnectionManager)
#include "tst_connectionmanager.moc"
