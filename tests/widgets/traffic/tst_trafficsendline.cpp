// The send line of the traffic window, through the real main window against a fake device
// server: what the device receives for each mode, ending and checksum, the preview as typed,
// refusals, Return and the line's own history, not being connected, and the repeat.
#include "app/Unit1.h"
#include "model/traffic/SendLineBytes.h"
#include "model/traffic/TrafficRecord.h"
#include "support/FakeDeviceServer.h"
#include "support/TestSockets.h"
#include "widgets/traffic/TrafficSendLine.h"
#include "widgets/traffic/TrafficView.h"
#include "widgets/traffic/TrafficWindow.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

using Side = FakeDeviceServer::Side;

// Selects the entry whose text matches exactly. A text the box lacks fails the check, with that
// text as the message, and leaves the current choice unchanged.
void choose(QComboBox* box, const QString& text) {
    const int index = box->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    box->setCurrentIndex(index);
}

} // namespace

// Each test and each data row gets a fresh fake server, error recorder and main window from init,
// so no test sees the history, queue or repeat state of another.
class TestTrafficSendLine : public QObject {
    Q_OBJECT
private slots:
    // Triggering the traffic action opens the traffic window; the send line is then reached
    // through it, and both pointers are checked before any test uses them.
    void init() {
        server = std::make_unique<FakeDeviceServer>();
        errors = std::make_unique<ErrorRecorder>();
        window = makeTestWindow(*server);
        window->show();
        window->ac_traffic->trigger();
        traffic = window->GetTrafficWindow();
        QVERIFY(traffic);
        line = traffic->sendLine;
        QVERIFY(line);
    }

    // The window goes first, while the fake server it was built against and the error recorder
    // still exist.
    void cleanup() {
        window.reset();
        errors.reset();
        server.reset();
    }

    // At the bottom of the window, under the packets, each control named by what it is.
    void placedAndNamed() {
        QVERIFY(line->isVisible());
        // Both origins are mapped into the traffic window's coordinates, so a larger y means the
        // send line sits lower than the packet view.
        QVERIFY(line->mapTo(traffic, QPoint()).y() > traffic->view->mapTo(traffic, QPoint()).y());
        QCOMPARE(line->ed_line->accessibleName(), QStringLiteral("Bytes to send"));
        QCOMPARE(line->co_mode->accessibleName(), QStringLiteral("Mode"));
        QCOMPARE(line->co_ending->accessibleName(), QStringLiteral("Ending"));
        QCOMPARE(line->co_checksum->accessibleName(), QStringLiteral("Checksum"));
        QCOMPARE(line->bt_send->accessibleName(), QStringLiteral("Send"));
        QCOMPARE(line->cb_repeat->accessibleName(), QStringLiteral("Repeat"));
        QCOMPARE(line->sp_repeat->accessibleName(), QStringLiteral("Repeat interval"));
        QCOMPARE(line->bt_stop->accessibleName(), QStringLiteral("Stop repeating"));
        QVERIFY(!line->lb_preview->accessibleName().isEmpty());
        QVERIFY(!line->lb_state->accessibleName().isEmpty());
        // Four endings (None, CR, LF, CR LF) and six checksums (None plus the five named in the
        // send data rows).
        QCOMPARE(line->co_ending->count(), 4);
        QCOMPARE(line->co_checksum->count(), 6);
    }

    // Each row names the mode, ending and checksum by their combo-box text, the characters typed,
    // and the exact bytes the device must receive.
    void deviceReceives_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("checksum");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("expected");
        const QString text = QStringLiteral("Text with escapes");
        const QString hex = QStringLiteral("Hex");
        const QString none = QStringLiteral("None");
        QTest::newRow("text and bytes")
            << text << none << none << "\\x02QPW\\x03" << QByteArray("\x02QPW\x03");
        // The typed text holds every escape, with mixed-case hex digits in \xfF. The expected
        // bytes pass the length 8 because the embedded NUL would otherwise end the array early.
        // "b" is a separate literal so the \xFF escape does not swallow it.
        QTest::newRow("every escape") << text << none << none << "a\\r\\n\\t\\0\\\\\\xfFb"
                                      << QByteArray("a\r\n\t\0\\\xFF"
                                                    "b",
                                                    8);
        QTest::newRow("CR") << text << "CR" << none << "AT" << QByteArray("AT\r");
        QTest::newRow("LF") << text << "LF" << none << "AT" << QByteArray("AT\n");
        QTest::newRow("CR LF") << text << "CR LF" << none << "AT" << QByteArray("AT\r\n");
        // An empty line with an ending still sends the ending alone: one byte, which the state
        // text reports in the singular.
        QTest::newRow("an ending alone") << text << "CR" << none << "" << QByteArray("\r");
        QTest::newRow("hex, Modbus CRC-16")
            << hex << none << "Modbus CRC-16"
            << "01 03 00 00 00 0A" << QByteArray::fromHex("0103000000 0AC5CD");
        // The checksum is computed over the typed bytes and placed before CR LF, so the ending is
        // not part of the sum.
        QTest::newRow("the checksum before the ending")
            << hex << "CR LF"
            << "Modbus CRC-16"
            << "01 03 00 00 00 0A" << QByteArray::fromHex("01030000000AC5CD0D0A");
        QTest::newRow("hex without blanks, either case")
            << hex << none << none << "0aFf00" << QByteArray::fromHex("0AFF00");
        // 7E is the two's complement of the sum of the hex pairs after the colon:
        // 0x11+0x03+0x6B+0x03 = 0x82, and 0x100-0x82 = 0x7E.
        QTest::newRow("LRC as Modbus ASCII")
            << text << "CR LF"
            << "LRC (Modbus ASCII)"
            << ":1103006B0003" << QByteArray(":1103006B00037E\r\n");
        // 01^02^04^80 = 87, appended as one byte.
        QTest::newRow("XOR") << hex << none << "XOR"
                             << "01 02 04 80" << QByteArray::fromHex("01020480 87");
        // FF+02 = 0x101, kept to its low byte, 01.
        QTest::newRow("8-bit sum") << hex << none << "8-bit sum"
                                   << "FF 02" << QByteArray::fromHex("FF0201");
        QTest::newRow("CRC-16/CCITT-FALSE") << text << none << "CRC-16/CCITT-FALSE"
                                            << "123456789" << QByteArray("123456789\x29\xB1");
    }

    // The preview shows exactly what then reaches the device, and the traffic record has it as
    // sent; Send Data's own line and ending play no part.
    void deviceReceives() {
        QFETCH(QString, mode);
        QFETCH(QString, ending);
        QFETCH(QString, checksum);
        QFETCH(QString, typed);
        QFETCH(QByteArray, expected);
        connectWindow();
        // Send Data's own line and its CR LF box are set so that any leak of them into the send
        // line's bytes would show in what the server receives.
        window->ed_send->setText(QStringLiteral("main"));
        window->cb_CRLF->setChecked(true);
        choose(line->co_mode, mode);
        choose(line->co_ending, ending);
        choose(line->co_checksum, checksum);
        QTest::keyClicks(line->ed_line, typed);
        QCOMPARE(line->ed_line->text(), typed);
        // The preview is compared with SendPreview of the expected bytes, so it must describe
        // exactly what will be sent before Send is pressed.
        QCOMPARE(line->PreviewText(), SendPreview(expected));
        click(line->bt_send);
        // QTRY waits for the bytes to cross the socket, because sending is asynchronous.
        QTRY_COMPARE(server->dataReceived(), expected);
        QTRY_COMPARE(window->GetTrafficRecord().RunCount(TrafficDirection::DataSent).bytes,
                     expected.size());
        // The byte count decides the plural: 1 gives "Sent 1 byte.", 3 gives "Sent 3 bytes.".
        QCOMPARE(line->StateText(), QStringLiteral("Sent %1 byte%2.")
                                        .arg(expected.size())
                                        .arg(expected.size() == 1 ? "" : "s"));
        // The line stays for sending again.
        QCOMPARE(line->ed_line->text(), typed);
        // None of the rows may raise an error box.
        QVERIFY(errors->boxes.isEmpty());
    }

    // The preview follows each key and each choice.
    void previewAsTyped() {
        choose(line->co_mode, QStringLiteral("Hex"));
        // An empty hex line is valid and previews as zero bytes.
        QCOMPARE(line->PreviewText(), QStringLiteral("0 bytes"));
        QTest::keyClicks(line->ed_line, QStringLiteral("01 0"));
        // "01 0" has three hex digits, so the refusal points at character 4, the unpaired 0.
        QVERIFY2(line->PreviewText().startsWith(
                     QStringLiteral(u"Character 4: an odd number of hex digits")),
                 qPrintable(line->PreviewText()));
        QTest::keyClicks(line->ed_line, QStringLiteral("3"));
        // Typing 3 completes the pair, and the preview turns from a refusal into the bytes.
        QCOMPARE(line->PreviewText(), QStringLiteral("2 bytes: 01 03"));
        choose(line->co_checksum, QStringLiteral("Modbus CRC-16"));
        // Each combo-box change recomputes the preview: the two checksum bytes follow the data
        // here, and CR LF follows them on the next line.
        QCOMPARE(line->PreviewText(), QStringLiteral("4 bytes: 01 03 40 21"));
        choose(line->co_ending, QStringLiteral("CR LF"));
        QCOMPARE(line->PreviewText(), QStringLiteral("6 bytes: 01 03 40 21 0D 0A"));
        choose(line->co_mode, QStringLiteral("Text with escapes"));
        // In text mode the same five typed characters become their own bytes, so the checksum is
        // recomputed over "01 03" as text.
        QCOMPARE(line->PreviewText(),
                 SendPreview(QByteArray("01 03") + QByteArray::fromHex("3F27") + "\r\n"));
        // Backspace removes the 3 and a lone backslash takes its place at character 5, an escape
        // with nothing after it.
        QTest::keyClick(line->ed_line, Qt::Key_Backspace);
        QTest::keyClicks(line->ed_line, QStringLiteral("\\"));
        QVERIFY2(line->PreviewText().startsWith(QStringLiteral(u"Character 5: \u201c\\\u201d")),
                 qPrintable(line->PreviewText()));
    }

    // cursor is zero-based while the message counts characters from 1, so "Character 5" puts the
    // cursor at 4.
    void refusedWithWhere_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<int>("cursor");
        QTest::newRow("not a hex digit")
            << "Hex"
            << "01 0G" << QStringLiteral(u"Character 5: \u201cG\u201d is not a hex digit") << 4;
        QTest::newRow("odd hex digits") << "Hex"
                                        << "01 020"
                                        << "Character 6: an odd number of hex digits" << 5;
        QTest::newRow("unknown escape") << "Text with escapes"
                                        << "ab\\q"
                                        << QStringLiteral(u"Character 3: \u201c\\q\u201d is not "
                                                          u"an escape")
                                        << 2;
        QTest::newRow("\\x with one digit") << "Text with escapes"
                                            << "\\x4"
                                            << QStringLiteral(u"Character 1: \u201c\\x4\u201d: "
                                                              u"\\x takes exactly two hex digits")
                                            << 0;
        // The emoji is a surrogate pair in UTF-16 but counts as one character in the message, with
        // its code point shown.
        QTest::newRow("no 8-bit form")
            << "Text with escapes" << QStringLiteral(u"\U0001F600x\u4E2D")
            << QStringLiteral(u"Character 1: \u201c\U0001F600\u201d "
                              u"(U+1F600) has no 8-bit form")
            << 0;
        // Here the message is matched only up to the quoted character, and the cursor lands at 2,
        // before the emoji.
        QTest::newRow("no 8-bit form, later")
            << "Text with escapes" << QStringLiteral(u"ab\U0001F600")
            << QStringLiteral(u"Character 3: \u201c\U0001F600\u201d") << 2;
    }

    // A refused line sends nothing, says where and why, and puts the cursor there; it is not
    // kept for Up.
    void refusedWithWhere() {
        QFETCH(QString, mode);
        QFETCH(QString, typed);
        QFETCH(QString, refusal);
        QFETCH(int, cursor);
        connectWindow();
        choose(line->co_mode, mode);
        // setText rather than typed keys, so the whole line is present at once and the refusal
        // comes from Return.
        line->ed_line->setText(typed);
        QVERIFY2(line->PreviewText().startsWith(refusal), qPrintable(line->PreviewText()));
        QTest::keyClick(line->ed_line, Qt::Key_Return);
        QVERIFY2(line->StateText().startsWith(QStringLiteral("Nothing was sent. ") + refusal),
                 qPrintable(line->StateText()));
        QCOMPARE(line->ed_line->cursorPosition(), cursor);
        // Nothing was queued on the data socket for the device.
        QCOMPARE(window->ClientSocket1->Socket()->PendingOutput(), 0);

        // The next line is the first thing the device gets; the refused one was not stored.
        choose(line->co_mode, QStringLiteral("Hex"));
        // Only this valid line reaches the device, so "OK" is all the server holds.
        line->ed_line->setText(QStringLiteral("4F 4B"));
        QTest::keyClick(line->ed_line, Qt::Key_Return);
        QTRY_COMPARE(server->dataReceived(), QByteArray("OK"));
        line->ed_line->clear();
        // Two presses of Up both give the same line, which shows the history holds one entry: the
        // refused line was not stored.
        QTest::keyClick(line->ed_line, Qt::Key_Up);
        QCOMPARE(line->ed_line->text(), QStringLiteral("4F 4B"));
        QTest::keyClick(line->ed_line, Qt::Key_Up);
        QCOMPARE(line->ed_line->text(), QStringLiteral("4F 4B"));
        QVERIFY(errors->boxes.isEmpty());
    }

    // The line stops at Send Data's bound, and says so when typing or a paste goes past it.
    void fullLineSaysSo() {
        // The line is set two characters short of its bound. Typing "bb" reaches the bound exactly
        // without the full message, as the still-current "Not connected" state shows.
        line->ed_line->setText(QString(SendLineMaxCharacters - 2, QLatin1Char('a')));
        QTest::keyClicks(line->ed_line, QStringLiteral("bb"));
        QVERIFY2(line->StateText().startsWith(QStringLiteral("Not connected")),
                 qPrintable(line->StateText()));
        // Only this third character goes past the bound. It is dropped, the length stays at the
        // bound, and the full message replaces the state.
        QTest::keyClicks(line->ed_line, QStringLiteral("c"));
        QCOMPARE(line->ed_line->text().size(), SendLineMaxCharacters);
        QCOMPARE(line->StateText(),
                 QStringLiteral("The line is full: a send line takes at most 50,000 characters, "
                                "and what went past them was not taken."));
        // The preview still covers all 50,000 'a' bytes, 0x61 each.
        QVERIFY(line->PreviewText().startsWith(QStringLiteral("50,000 bytes: 61 61")));

        line->ed_line->setText(QString(SendLineMaxCharacters - 2, QLatin1Char('a')));
        // The state is cleared so that the next message can only come from the paste.
        line->lb_state->clear();
        QGuiApplication::clipboard()->setText(QStringLiteral("xyz"));
        // Of the three pasted characters, two fit, and the overflow reports the full line.
        line->ed_line->paste();
        QCOMPARE(line->ed_line->text().size(), SendLineMaxCharacters);
        QVERIFY2(line->StateText().startsWith(QStringLiteral("The line is full")),
                 qPrintable(line->StateText()));
    }

    // Return sends; Up and Down go through the lines sent from here, newest first, and back to
    // the line being typed. Send Data keeps its own lines, and the send line its own.
    void returnAndHistory() {
        connectWindow();
        QTest::keyClicks(line->ed_line, QStringLiteral("one"));
        QTest::keyClick(line->ed_line, Qt::Key_Return);
        // Return sends the line without the Send button; the server accumulates, so each check
        // includes what came before.
        QTRY_COMPARE(server->dataReceived(), QByteArray("one"));
        line->ed_line->setText(QStringLiteral("two"));
        QTest::keyClick(line->ed_line, Qt::Key_Return);
        QTRY_COMPARE(server->dataReceived(), QByteArray("onetwo"));
        window->ed_send->setText(QStringLiteral("main"));
        // Send Data is used once so the test can show that its line enters only its own history.
        click(window->bt_send);
        QTRY_COMPARE(server->dataReceived(), QByteArray("onetwomain"));

        line->ed_line->setText(QStringLiteral("thr"));
        // Presses a key in the send line and returns the text it then shows.
        const auto key = [&](Qt::Key k) {
            QTest::keyClick(line->ed_line, k);
            return line->ed_line->text();
        };
        QCOMPARE(key(Qt::Key_Up), QStringLiteral("two"));
        QCOMPARE(key(Qt::Key_Up), QStringLiteral("one"));
        // Up at the oldest entry stays there.
        QCOMPARE(key(Qt::Key_Up), QStringLiteral("one"));
        QCOMPARE(key(Qt::Key_Down), QStringLiteral("two"));
        // Down past the newest entry returns the line being typed before the history was entered,
        // and further Downs stay on it.
        QCOMPARE(key(Qt::Key_Down), QStringLiteral("thr"));
        QCOMPARE(key(Qt::Key_Down), QStringLiteral("thr"));
        // A recalled line goes again with Return.
        key(Qt::Key_Up);
        key(Qt::Key_Up);
        // Two Ups from the typed line recall "one", which Return sends as a new line.
        QTest::keyClick(line->ed_line, Qt::Key_Return);
        QTRY_COMPARE(server->dataReceived(), QByteArray("onetwomainone"));

        window->ed_send->clear();
        // Send Data's history holds only "main": the send line's three sends never entered it.
        QTest::keyClick(window->ed_send, Qt::Key_Up);
        QCOMPARE(window->ed_send->text(), QStringLiteral("main"));
        QTest::keyClick(window->ed_send, Qt::Key_Up);
        QCOMPARE(window->ed_send->text(), QStringLiteral("main"));
    }

    // Without the data connection the send line says so and queues nothing, a repeat included;
    // it says when the connection comes and goes.
    void notConnected() {
        // The state starts as "Not connected" because init does not connect.
        QVERIFY2(line->StateText().startsWith(QStringLiteral("Not connected")),
                 qPrintable(line->StateText()));
        line->ed_line->setText(QStringLiteral("AT"));
        click(line->bt_send);
        QVERIFY2(line->StateText().startsWith(QStringLiteral("Not connected")),
                 qPrintable(line->StateText()));
        // A repeat asked for while disconnected must not start either.
        line->cb_repeat->setChecked(true);
        line->sp_repeat->setValue(10);
        click(line->bt_send);
        QVERIFY(!line->Repeating());
        QVERIFY2(line->StateText().startsWith(QStringLiteral("Not connected")),
                 qPrintable(line->StateText()));
        // Nothing was recorded as sent and nothing was queued on the socket.
        QCOMPARE(window->GetTrafficRecord().RunCount(TrafficDirection::DataSent).bytes, 0);
        QCOMPARE(window->ClientSocket1->Socket()->PendingOutput(), 0);

        line->cb_repeat->setChecked(false);
        connectWindow();
        // Connecting replaces the state with "Connected." on its own, without a send.
        QCOMPARE(line->StateText(), QStringLiteral("Connected."));
        click(line->bt_send);
        QTRY_COMPARE(server->dataReceived(), QByteArray("AT"));
        click(window->bt_disconnect);
        // Disconnect is reported with its reason as soon as it is pressed.
        QCOMPARE(line->StateText(), QStringLiteral("Not connected: Disconnect was pressed."));
        click(line->bt_send);
        QVERIFY2(line->StateText().startsWith(QStringLiteral("Not connected")),
                 qPrintable(line->StateText()));
        // Only the two bytes of "AT" sent while connected count; the sends after Disconnect added
        // none.
        QCOMPARE(window->GetTrafficRecord().RunCount(TrafficDirection::DataSent).bytes, 2);
        QVERIFY(errors->boxes.isEmpty());
    }

    // Below the shortest interval the repeat is refused, saying why, and nothing goes.
    void repeatBelowTheBoundRefused() {
        connectWindow();
        line->ed_line->setText(QStringLiteral("P"));
        line->cb_repeat->setChecked(true);
        // One millisecond under MinRepeat; the message shows that bound as 10 ms, so 9 ms is
        // refused.
        line->sp_repeat->setValue(int(TrafficSendLine::MinRepeat.count()) - 1);
        click(line->bt_send);
        QVERIFY(!line->Repeating());
        QVERIFY2(line->StateText().startsWith(
                     QStringLiteral("Repeat refused, nothing was sent: every 9 ms is below the "
                                    "shortest interval, 10 ms.")),
                 qPrintable(line->StateText()));
        line->cb_repeat->setChecked(false);
        line->ed_line->setText(QStringLiteral("X"));
        click(line->bt_send);
        // A plain send right after the refusal shows that the refused repeat queued nothing ahead
        // of "X".
        QTRY_COMPARE(server->dataReceived(), QByteArray("X"));

        line->cb_repeat->setChecked(true);
        // Exactly MinRepeat is allowed, and the repeat runs until Stop.
        line->sp_repeat->setValue(int(TrafficSendLine::MinRepeat.count()));
        click(line->bt_send);
        QVERIFY(line->Repeating());
        QTRY_VERIFY(line->RepeatSent() >= 2);
        click(line->bt_stop);
        QVERIFY(!line->Repeating());
    }

    // With a device that reads nothing, the repeat never lets the queue grow past one turn:
    // once the system holds no more, turns are skipped and counted. Every turn counted as sent
    // arrives whole once the device reads again, and nothing else.
    void repeatKeepsTheQueueBounded() {
        connectWindow();
        TCustomWinSocket* socket = window->ClientSocket1->Socket();
        // Each turn is the longest line the send line takes, so that a few turns fill the system's
        // socket buffers.
        const QByteArray turn(SendLineMaxCharacters, 'r');
        line->ed_line->setText(QString::fromLatin1(turn));
        line->cb_repeat->setChecked(true);
        line->sp_repeat->setValue(int(TrafficSendLine::MinRepeat.count()));
        // The server stops reading the data connection, so bytes pile up in the socket's queue.
        server->pause(Side::Data);
        qint64 mostQueued = 0;
        // A 1 ms timer samples the socket's pending output while the repeat runs and keeps the
        // largest value seen.
        QTimer sample;
        sample.setInterval(1);
        connect(&sample, &QTimer::timeout, this,
                [&] { mostQueued = std::max(mostQueued, socket->PendingOutput()); });
        sample.start();
        click(line->bt_send);
        QVERIFY(line->Repeating());
        QVERIFY(!line->bt_send->isEnabled());
        // The wait ends after five skipped turns, or early if the repeat stops, which the next
        // checks then report with the state text.
        QTRY_VERIFY_WITH_TIMEOUT(line->RepeatSkipped() >= 5 || !line->Repeating(), 60000);
        sample.stop();
        QVERIFY(mostQueued > 0);
        QVERIFY2(line->Repeating(), qPrintable(line->StateText()));
        // The queue never held more than one turn's bytes.
        QVERIFY2(mostQueued <= turn.size(), qPrintable(QString::number(mostQueued)));
        QVERIFY2(line->StateText().contains(
                     QStringLiteral("sent, %1 skipped").arg(line->RepeatSkipped())),
                 qPrintable(line->StateText()));

        click(line->bt_stop);
        QVERIFY(!line->Repeating());
        QVERIFY(line->bt_send->isEnabled());
        const qint64 sent = line->RepeatSent();
        QVERIFY(sent >= 1);
        // The sent count is formatted with English group separators (1,234), and both counts
        // appear in the stopped state.
        QVERIFY2(
            line->StateText().startsWith(QStringLiteral("Repeat stopped: Stop Repeat was pressed. "
                                                        "%1 sent, %2 skipped.")
                                             .arg(QLocale(QLocale::English).toString(sent))
                                             .arg(line->RepeatSkipped())),
            qPrintable(line->StateText()));
        server->resume(Side::Data);
        // Once the device reads again, exactly sent × turn bytes arrive: every counted turn whole,
        // and no skipped one.
        QTRY_COMPARE_WITH_TIMEOUT(server->dataReceived().size(), sent * turn.size(), 30000);
        QVERIFY(server->dataReceived() == turn.repeated(sent));
        // No turn went out after Stop.
        QCOMPARE(line->RepeatSent(), sent);
        QVERIFY(errors->boxes.isEmpty());
    }

    void repeatStops_data() {
        QTest::addColumn<QString>("how");
        // why is a regular-expression pattern matched right after "Repeat stopped: ", so
        // alternatives can be given in parentheses.
        QTest::addColumn<QString>("why");
        QTest::newRow("Stop") << "stop"
                              << "Stop Repeat was pressed";
        QTest::newRow("Repeat unticked") << "untick"
                                         << "Repeat was unticked";
        QTest::newRow("the window closed") << "close"
                                           << "the traffic window was closed";
        QTest::newRow("Disconnect") << "disconnect"
                                    << "Disconnect was pressed";
        // A turn sent after the device server's close may meet its reset before the close is
        // read: either is the loss of the connection.
        QTest::newRow("the device server closes the data connection")
            << "close data"
            << "(the device server closed the data connection|the data connection failed: "
               "Socket error 100[0-9][0-9])";
        // Under Wine a reset may be read as an orderly close (see WineReadsResetAsClose),
        // unless a turn's send meets it first.
        QTest::newRow("the device server resets the data connection")
            << "reset data"
            << (RunningUnderWine() ? "(the data connection failed: Socket error 10054|the "
                                     "device server closed the data connection)"
                                   : "the data connection failed: Socket error 10054");
        QTest::newRow("the device server closes the control connection")
            << "close control"
            << "the device server closed the control connection";
    }

    // A repeat runs until stopped, Disconnect, or the loss of either connection, and then says
    // which it was.
    void repeatStops() {
        QFETCH(QString, how);
        QFETCH(QString, why);
        connectWindow();
        line->ed_line->setText(QStringLiteral("poll"));
        line->cb_repeat->setChecked(true);
        line->sp_repeat->setValue(int(TrafficSendLine::MinRepeat.count()));
        click(line->bt_send);
        // At least three turns must go out before the stop, so the stop interrupts a running
        // repeat.
        QTRY_VERIFY(line->RepeatSent() >= 3);
        QVERIFY(line->bt_stop->isEnabled());
        // The interval cannot be changed while a repeat runs, and it is enabled again afterwards.
        QVERIFY(!line->sp_repeat->isEnabled());

        if (how == "stop") {
            click(line->bt_stop);
        } else if (how == "untick") {
            line->cb_repeat->setChecked(false);
        } else if (how == "close") {
            traffic->close();
        } else if (how == "disconnect") {
            click(window->bt_disconnect);
        } else if (how == "close data") {
            server->close(Side::Data);
        } else if (how == "reset data") {
            server->reset(Side::Data);
        } else {
            server->close(Side::Control);
        }
        // Only the server-side cases have a space in their names. Their loss reaches the window
        // through the sockets, so the test waits until Connect is enabled again before it checks
        // the state.
        if (how.contains(' '))
            QTRY_VERIFY(window->bt_connect->isEnabled());
        QVERIFY(!line->Repeating());
        QVERIFY2(QRegularExpression(QStringLiteral("^Repeat stopped: ") + why)
                     .match(line->StateText())
                     .hasMatch(),
                 qPrintable(line->StateText()));
        QVERIFY(!line->bt_stop->isEnabled());
        QVERIFY(line->bt_send->isEnabled());
        QVERIFY(line->sp_repeat->isEnabled());
        const qint64 sent = line->RepeatSent();
        // Only when the connection survived (stop, untick, window closed) can the server be
        // drained and checked for exactly the counted turns.
        if (window->ClientSocket1->Active())
            QTRY_COMPARE(server->dataReceived(), QByteArray("poll").repeated(sent));
        // The count stays the same once stopped.
        QCOMPARE(line->RepeatSent(), sent);
        flushPosted();
        // A failure, and only a failure, is followed by the error box.
        QCOMPARE(errors->boxes.size(),
                 line->StateText().contains(QStringLiteral("failed")) ? 1 : 0);
    }

    // The send line's bytes share the data connection's queue and its bound with Send Data: at
    // the bound a line is refused whole, in Send Data's words, said in the send line.
    void refusedAtTheQueueBound() {
        connectWindow();
        TCustomWinSocket* socket = window->ClientSocket1->Socket();
        // With the server paused, Send Data's lines stay queued on the socket.
        server->pause(Side::Data);
        const QString long_(TForm1::SendLineCharacters, QLatin1Char('q'));
        window->ed_send->setText(long_);
        // The loop stops once one more line of that length would take the queue past
        // SendQueueBytes, so the send line's line must be refused.
        while (socket->PendingOutput() <= TForm1::SendQueueBytes - TForm1::SendLineCharacters)
            window->bt_send->click();
        // The queued amount is kept for the refusal message, in English grouping, and for checking
        // that nothing was added.
        const qint64 waiting = socket->PendingOutput();
        line->ed_line->setText(long_);
        line->bt_send->click();
        QVERIFY2(line->StateText().startsWith(
                     QStringLiteral("Nothing of this line was sent: %1 bytes are still waiting "
                                    "for the device server")
                         .arg(QLocale(QLocale::English).toString(waiting))),
                 qPrintable(line->StateText()));
        // The refusal is whole: not a single byte of the send line's line joined the queue.
        QCOMPARE(socket->PendingOutput(), waiting);
        flushPosted();
        // The refusal appears only in the send line's state, with no error box.
        QVERIFY(errors->boxes.isEmpty());
    }

private:
    // Presses Connect and waits until the window shows the connected state.
    void connectWindow() {
        click(window->bt_connect);
        QTRY_COMPARE(seen(*window), seen(false, true, true, true, "Connected"));
    }

    std::unique_ptr<FakeDeviceServer> server;
    std::unique_ptr<ErrorRecorder> errors;
    std::unique_ptr<TForm1> window;
    // This pointer and the send line's below belong to the window and are set again in each init.
    TrafficWindow* traffic = nullptr;
    TrafficSendLine* line = nullptr;
};

// QTEST_MAIN creates the application and runs every private slot, with init before and cleanup
// after each test function and each of its data rows.
QTEST_MAIN(TestTrafficSendLine)
#include "tst_trafficsendline.moc"
