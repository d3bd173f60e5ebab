// The main window as laid out: controls, texts, states, items, tab order, fonts that fit, and
// what a screen reader says for each control; where the focus goes and what the keys do.
#include "app/Unit1.h"
#include "app/WindowPlacement.h"
#include "model/ReceiveRenderer.h"
#include "support/FakeDeviceServer.h"
#include "widgets/CaretRest.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QFontInfo>
#include <QGlyphRun>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRawFont>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyleHints>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

const QStringList baudrates{"230400", "153600", "115200", "57600", "38400", "19200", "9600", "4800",
                            "2400",   "1200",   "600",    "300",   "150",   "110",   "75",   "50"};

QString textOf(const TForm1& form, QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    if (auto* c = qobject_cast<QComboBox*>(w))
        return c->currentText();
    if (auto* m = qobject_cast<QPlainTextEdit*>(w))
        return m->toPlainText();
    if (qobject_cast<QStatusBar*>(w))
        return form.StatusText();
    return {};
}

// The glyphs that draw text in font (after Qt's fall-back to other fonts), each as family and
// glyph index; index 0 is the font's empty box for a missing character.
QStringList glyphsOf(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList glyphs;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        for (quint32 index : run.glyphIndexes())
            glyphs << QStringLiteral("%1/%2").arg(run.rawFont().familyName()).arg(index);
    }
    return glyphs;
}

// What disables a focused button.
enum class Disabler { ConnectPressed, DisconnectPressed, DataClosed, ControlClosed, ControlReset };

} // namespace

Q_DECLARE_METATYPE(Disabler)

class TestWindow : public QObject {
    Q_OBJECT
private slots:
    void init() {
        form = std::make_unique<TForm1>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    void cleanup() { form.reset(); }

    void controls_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QStringList>("items");
        auto row = [](const char* name, const char* kind, QRect geometry, const char* text,
                      bool enabled = true, QStringList items = {}) {
            QTest::newRow(name) << QString::fromLatin1(kind) << geometry
                                << QString::fromLatin1(text) << enabled << items;
        };
        row("Label1", "QLabel", {8, 8, 51, 13}, "IP Address");
        row("Label2", "QLabel", {104, 8, 45, 13}, "Data Port");
        row("Label3", "QLabel", {488, 104, 43, 13}, "Baudrate");
        row("Label4", "QLabel", {488, 144, 26, 13}, "Parity");
        row("Label5", "QLabel", {488, 184, 39, 13}, "Databits");
        row("Label6", "QLabel", {488, 224, 38, 13}, "Stopbits");
        row("Label7", "QLabel", {488, 264, 55, 13}, "Handshake");
        row("Label8", "QLabel", {8, 56, 51, 13}, "Send Data");
        row("Label9", "QLabel", {8, 104, 66, 13}, "Receive Data");
        row("Label10", "QLabel", {168, 8, 55, 13}, "Control Port");
        row("ed_ip", "QLineEdit", {8, 24, 89, 21}, "127.0.0.1");
        row("ed_dataport", "QLineEdit", {104, 24, 57, 21}, "8000");
        row("bt_connect", "QPushButton", {408, 24, 73, 25}, "Connect", true);
        row("bt_set", "QPushButton", {488, 312, 73, 25}, "Set ", false);
        row("bt_disconnect", "QPushButton", {488, 24, 73, 25}, "Disconnect", false);
        row("StatusBar1", "QStatusBar", {0, 352, 573, 17}, "No Connection");
        row("co_baudrate", "QComboBox", {488, 120, 73, 21}, "?", true, baudrates);
        row("co_parity", "QComboBox", {488, 160, 73, 21}, "?", true, {"none", "odd", "even"});
        row("co_databits", "QComboBox", {488, 200, 73, 21}, "?", true, {"8", "7"});
        row("co_stopbits", "QComboBox", {488, 240, 73, 21}, "?", true, {"2", "1"});
        row("co_handshake", "QComboBox", {488, 280, 73, 21}, "?", true,
            {"none", "RTS/CTS", "XON/XOFF"});
        row("bt_send", "QPushButton", {488, 72, 73, 25}, "Send", false);
        row("ed_send", "QLineEdit", {8, 72, 385, 21}, "");
        row("mm_receive", "QPlainTextEdit", {8, 120, 465, 217}, "");
        row("cb_CRLF", "QCheckBox", {400, 80, 73, 17}, "add CRLF");
        row("ed_controlport", "QLineEdit", {168, 24, 57, 21}, "9094");
    }

    void controls() {
        QFETCH(QString, kind);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        QFETCH(QStringList, items);
        const QString name = QString::fromLatin1(QTest::currentDataTag());
        auto* w = form->findChild<QWidget*>(name);
        QVERIFY2(w, qPrintable(name));
        QCOMPARE(w->parentWidget(), form.get());
        // Of that kind (the receive area is a QPlainTextEdit of its own class).
        QVERIFY2(w->inherits(qPrintable(kind)), w->metaObject()->className());
        // A caption wider than its designed size in the window's font widens its label or
        // check box.
        if (qobject_cast<QLabel*>(w))
            geometry.setWidth(std::max(geometry.width(), w->fontMetrics().horizontalAdvance(text)));
        else if (qobject_cast<QCheckBox*>(w))
            geometry.setWidth(std::max(geometry.width(), w->sizeHint().width()));
        QCOMPARE(w->geometry(), geometry);
        QCOMPARE(textOf(*form, w), text);
        QCOMPARE(w->isEnabled(), enabled);
        if (auto* c = qobject_cast<QComboBox*>(w)) {
            QStringList shown;
            for (int i = 0; i < c->count(); ++i)
                shown << c->itemText(i);
            QCOMPARE(shown, items);
            // "?" is shown but is none of the items.
            QCOMPARE(c->currentIndex(), -1);
            QVERIFY(c->isEditable());
            QCOMPARE(c->view()->sizeHintForRow(0), 13);
        }
    }

    // The members point at the controls that carry their names.
    void membersAreTheNamedControls() {
        const std::pair<const char*, QWidget*> members[] = {
            {"ed_ip", form->ed_ip},
            {"ed_dataport", form->ed_dataport},
            {"ed_controlport", form->ed_controlport},
            {"ed_send", form->ed_send},
            {"bt_connect", form->bt_connect},
            {"bt_disconnect", form->bt_disconnect},
            {"bt_send", form->bt_send},
            {"bt_set", form->bt_set},
            {"co_baudrate", form->co_baudrate},
            {"co_parity", form->co_parity},
            {"co_databits", form->co_databits},
            {"co_stopbits", form->co_stopbits},
            {"co_handshake", form->co_handshake},
            {"mm_receive", form->mm_receive},
            {"cb_CRLF", form->cb_CRLF},
            {"StatusBar1", form->StatusBar1},
            {"Label1", form->Label1},
            {"Label10", form->Label10},
        };
        for (const auto& [name, widget] : members) {
            QVERIFY2(widget, name);
            QCOMPARE(widget->objectName(), QString::fromLatin1(name));
        }
    }

    void window() {
        QCOMPARE(form->windowTitle(), QStringLiteral("Ostrel Terminal Client"));
        QCOMPARE(form->pos(), QPoint(277, 191));
        QCOMPARE(form->size(), QSize(573, 369));
        QCOMPARE(form->palette().color(QPalette::Window), form->palette().color(QPalette::Button));
        QVERIFY(form->autoFillBackground());
    }

    // The designed position where the whole window fits, else the least move that makes it fit;
    // a window larger than the area starts at its top-left corner. Frame 581 x 396 is the
    // designed window; a 1280 x 800 screen is 640 x 400 at scale 2 and 426 x 266 at scale 3.
    void fitOnScreen_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QPoint>("placed");
        const QSize designed(581, 396);
        QTest::newRow("1280 x 800") << QRect(0, 0, 1280, 800) << designed << QPoint(277, 191);
        QTest::newRow("exactly fits") << QRect(0, 0, 858, 587) << designed << QPoint(277, 191);
        QTest::newRow("a pixel short each way")
            << QRect(0, 0, 857, 586) << designed << QPoint(276, 190);
        QTest::newRow("1280 x 800 at scale 2")
            << QRect(0, 0, 640, 400) << designed << QPoint(59, 4);
        QTest::newRow("scale 2, panel at the top")
            << QRect(0, 16, 640, 384) << designed << QPoint(59, 16);
        QTest::newRow("1280 x 800 at scale 3") << QRect(0, 0, 426, 266) << designed << QPoint(0, 0);
        QTest::newRow("too tall only") << QRect(0, 0, 1280, 300) << designed << QPoint(277, 0);
        QTest::newRow("too wide, panel at the left")
            << QRect(48, 0, 500, 800) << designed << QPoint(48, 191);
        QTest::newRow("area right of the position")
            << QRect(1280, 0, 1920, 1080) << designed << QPoint(1280, 191);
        QTest::newRow("area left and above")
            << QRect(-1920, -200, 1920, 1080) << designed << QPoint(-581, 191);
        QTest::newRow("larger frame of a window manager")
            << QRect(0, 0, 640, 400) << QSize(583, 401) << QPoint(57, 0);
    }

    void fitOnScreen() {
        QFETCH(QRect, available);
        QFETCH(QSize, frame);
        QFETCH(QPoint, placed);
        QCOMPARE(FitOnScreen(available, frame, QPoint(277, 191)), placed);
    }

    // The real window on the test's screen (800 x 600, or 400 x 300 at scale 2): the designed
    // position leaves its right edge off it, so it is moved until the whole frame is on it.
    void placedWholeOnScreen() {
        const QRect available = form->screen()->availableGeometry();
        QVERIFY(!available.contains(QRect(QPoint(277, 191), QSize(581, 396))));
        PlaceWindowOnScreen(*form);
        const QRect frame(form->pos(), form->frameGeometry().size().expandedTo(QSize(581, 396)));
        if (frame.width() <= available.width())
            QVERIFY2(frame.left() >= available.left() && frame.right() <= available.right(),
                     qPrintable(QStringLiteral("%1 %2").arg(frame.left()).arg(frame.right())));
        else
            QCOMPARE(frame.left(), available.left());
        if (frame.height() <= available.height())
            QVERIFY(frame.top() >= available.top() && frame.bottom() <= available.bottom());
        else
            QCOMPARE(frame.top(), available.top());
        // Along an axis that fits at the designed position, the window stays there.
        if (available.height() >= 191 + frame.height())
            QCOMPARE(form->pos().y(), 191);
    }

    void connectionsStartInactive() {
        for (TClientSocket* socket : {form->ClientSocket1, form->ClientSocket2}) {
            QVERIFY(socket);
            QCOMPARE(socket->parent(), form.get());
            QCOMPARE(socket->ClientType(), ctNonBlocking);
            QVERIFY(!socket->Active());
            QCOMPARE(socket->Port(), 0);
        }
        QCOMPARE(form->ClientSocket1->objectName(), QStringLiteral("ClientSocket1"));
        QCOMPARE(form->ClientSocket2->objectName(), QStringLiteral("ClientSocket2"));
    }

    // Tab goes through the controls in the layout's order; labels and the status bar are
    // not in it.
    void tabOrder() {
        const QList<QWidget*> expected{
            form->ed_ip,         form->ed_dataport,  form->bt_connect,    form->bt_set,
            form->bt_disconnect, form->co_baudrate,  form->co_parity,     form->co_databits,
            form->co_stopbits,   form->co_handshake, form->bt_send,       form->ed_send,
            form->mm_receive,    form->cb_CRLF,      form->ed_controlport};
        QList<QWidget*> chain;
        QWidget* w = form->ed_ip;
        do {
            if (expected.contains(w) && !chain.contains(w))
                chain << w;
            w = w->nextInFocusChain();
        } while (w != form->ed_ip);
        QCOMPARE(chain, expected);

        for (QLabel* label : form->findChildren<QLabel*>())
            QCOMPARE(label->focusPolicy(), Qt::NoFocus);
        QCOMPARE(form->StatusBar1->focusPolicy(), Qt::NoFocus);
        for (QWidget* control : expected)
            QVERIFY2(control->focusPolicy() & Qt::TabFocus, qPrintable(control->objectName()));
        QVERIFY(form->mm_receive->tabChangesFocus());
    }

    void receiveArea() {
        QPlainTextEdit* m = form->mm_receive;
        QCOMPARE(m->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(m->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(m->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(!m->isReadOnly());
        QVERIFY(!m->isUndoRedoEnabled());

        // Return makes a new line, and a long line wraps at the widget's width.
        m->setFocus();
        QTest::keyClicks(m, "one");
        QTest::keyClick(m, Qt::Key_Return);
        QTest::keyClicks(m, "two");
        QCOMPARE(m->toPlainText(), QStringLiteral("one\ntwo"));
        m->setPlainText(QString(400, QLatin1Char('x')));
        QTRY_VERIFY(m->document()->firstBlock().layout()->lineCount() > 1);
    }

    // Every byte's display form is drawn with real glyphs of the installed fonts, and no
    // control byte's form looks like another byte's: with no font for a character, Qt draws
    // the same empty box (glyph 0) for all of them.
    void receiveAreaDrawsEveryDisplayForm() {
        const QFont font = form->mm_receive->font();
        QHash<QStringList, int> byGlyphs;
        for (int b = 0; b <= 0xFF; ++b) {
            if (b == '\t' || b == '\n' || b == '\r')
                continue;
            const char byte = char(b);
            const QString shown = ReceiveRenderer().Render(QByteArrayView(&byte, 1));
            const QStringList glyphs = glyphsOf(shown, font);
            const QString what = QStringLiteral("0x%1 shown as %2: %3")
                                     .arg(b, 2, 16, QLatin1Char('0'))
                                     .arg(shown, glyphs.join(QLatin1Char(' ')));
            QVERIFY2(!glyphs.isEmpty(), qPrintable(what));
            for (const QString& g : glyphs) {
                QVERIFY2(!g.endsWith(QLatin1String("/0")), qPrintable(what));
                // From the window's own fonts, not from whatever else is installed.
                QVERIFY2(font.families().contains(g.section(QLatin1Char('/'), 0, 0)),
                         qPrintable(what));
            }
            // Plain Latin-1 characters may share a glyph (a space and a no-break space);
            // every form made for a control byte must look like no other byte.
            if (shown.size() == 1 && shown.at(0).unicode() == char16_t(b))
                continue;
            QVERIFY2(!byGlyphs.contains(glyphs),
                     qPrintable(what + QStringLiteral(", as 0x%1")
                                           .arg(byGlyphs.value(glyphs), 2, 16, QLatin1Char('0'))));
            byGlyphs.insert(glyphs, b);
        }
    }

    // A typed text stays as typed: no inline completion to an item, nothing added on Return.
    void comboKeepsTypedText() {
        QComboBox* c = form->co_parity;
        c->lineEdit()->clear();
        QTest::keyClicks(c->lineEdit(), "n");
        QCOMPARE(c->currentText(), QStringLiteral("n"));
        QTest::keyClick(c->lineEdit(), Qt::Key_Return);
        QCOMPARE(c->currentText(), QStringLiteral("n"));
        QCOMPARE(c->count(), 3);
        QCOMPARE(c->insertPolicy(), QComboBox::NoInsert);
    }

    void statusBarIsDockedAtTheBottom() {
        QVERIFY(form->StatusBar1->isSizeGripEnabled());
        form->resize(700, 500);
        QTRY_COMPARE(form->StatusBar1->geometry(), QRect(0, 483, 700, 17));
        form->SetStatusText(QStringLiteral("Error 10061 on Data Connection"));
        QCOMPARE(form->StatusText(), QStringLiteral("Error 10061 on Data Connection"));
    }

    // Left alone, the cursor stops blinking; input of any kind brings the blinking back, and
    // the system's flash time is what it comes back to.
    void caretRestsWhenLeftAlone_data() {
        QTest::addColumn<int>("input");
        QTest::newRow("key") << 0;
        QTest::newRow("click") << 1;
        QTest::newRow("focus") << 2;
    }
    void caretRestsWhenLeftAlone() {
        QFETCH(int, input);
        QStyleHints* hints = QGuiApplication::styleHints();
        const int system = hints->cursorFlashTime();
        QVERIFY(system > 0);
        {
            CaretRest caret(std::chrono::milliseconds(50));
            QVERIFY(!caret.Resting());
            QTRY_VERIFY(caret.Resting());
            QCOMPARE(hints->cursorFlashTime(), 0);
            if (input == 0)
                QTest::keyClick(form->ed_send, Qt::Key_A);
            else if (input == 1)
                QTest::mouseClick(form->ed_send, Qt::LeftButton);
            else {
                QFocusEvent focus(QEvent::FocusIn);
                QApplication::sendEvent(form->ed_send, &focus);
            }
            QVERIFY(!caret.Resting());
            QCOMPARE(hints->cursorFlashTime(), system);
            QTRY_VERIFY(caret.Resting());
        }
        // Gone while resting, it leaves the system's blinking in place.
        QCOMPARE(hints->cursorFlashTime(), system);
    }

    // The window's text is drawn in a face the window names, not in one the system or Qt falls
    // back to (a serif one under Wine, where Tahoma is missing); on Windows a sans-serif face,
    // as the system describes its faces (FF_SWISS).
    void windowFontIsANamedSansSerifFace() {
        const QFontInfo info(form->font());
        QVERIFY2(form->font().families().contains(info.family()),
                 qPrintable(QStringLiteral("%1, not one of: %2")
                                .arg(info.family(), form->font().families().join(", "))));
        QCOMPARE(QFontInfo(form->co_handshake->font()).family(), info.family());
#ifdef Q_OS_WIN
        LOGFONTW wanted{};
        wanted.lfCharSet = DEFAULT_CHARSET;
        QVERIFY(info.family().size() < LF_FACESIZE);
        info.family().toWCharArray(wanted.lfFaceName);
        BYTE pitchAndFamily = 0xFF;
        HDC dc = ::GetDC(nullptr);
        ::EnumFontFamiliesExW(
            dc, &wanted,
            [](const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM found) -> int {
                *reinterpret_cast<BYTE*>(found) = font->lfPitchAndFamily;
                return 0;
            },
            reinterpret_cast<LPARAM>(&pitchAndFamily), 0);
        ::ReleaseDC(nullptr, dc);
        QVERIFY2(pitchAndFamily != 0xFF, qPrintable(info.family() + " is no face of the system"));
        QCOMPARE(pitchAndFamily & 0xF0, FF_SWISS);
#endif
    }

    // Every caption fits the fixed size of its control in the window's font.
    void textsFit() {
        for (QLabel* label : form->findChildren<QLabel*>()) {
            if (label->parentWidget() != form.get())
                continue;
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
                     qPrintable(label->objectName()));
            QVERIFY2(label->fontMetrics().height() <= label->height(),
                     qPrintable(label->objectName()));
        }
        for (QPushButton* b : {form->bt_connect, form->bt_disconnect, form->bt_send, form->bt_set})
            QVERIFY2(b->fontMetrics().horizontalAdvance(b->text()) + 12 <= b->width(),
                     qPrintable(b->objectName()));
        QVERIFY(form->cb_CRLF->sizeHint().width() <= form->cb_CRLF->width());
        for (QComboBox* c : {form->co_baudrate, form->co_parity, form->co_databits,
                             form->co_stopbits, form->co_handshake}) {
            // The line edit keeps 2 pixels free on either side of its text.
            for (int i = 0; i < c->count(); ++i) {
                const int advance = c->lineEdit()->fontMetrics().horizontalAdvance(c->itemText(i));
                QVERIFY2(advance + 4 <= c->lineEdit()->width(),
                         qPrintable(QStringLiteral("%1: %2 pixels in a field of %3")
                                        .arg(c->itemText(i))
                                        .arg(advance)
                                        .arg(c->lineEdit()->width())));
            }
        }
    }

    // What a screen reader says for each control: its role, name and description, and the
    // label that labels it. A combo box's own name is its text on this platform; the reader
    // takes its name from the labelled-by relation, and its edit field carries the same name.
    void accessibleNames_data() {
        QTest::addColumn<QAccessible::Role>("role");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("label");
        auto row = [](const char* control, QAccessible::Role role, const char* name,
                      const char* label, const char* description = "") {
            QTest::newRow(control)
                << role << QString::fromLatin1(name) << QString::fromLatin1(description)
                << QString::fromLatin1(label);
        };
        row("Form1", QAccessible::Client, "Ostrel Terminal Client", "");
        row("ed_ip", QAccessible::EditableText, "IP Address", "Label1");
        row("ed_dataport", QAccessible::EditableText, "Data Port", "Label2");
        row("ed_controlport", QAccessible::EditableText, "Control Port", "Label10");
        row("bt_connect", QAccessible::Button, "Connect", "",
            "Open the data and control connections to the device server");
        row("bt_disconnect", QAccessible::Button, "Disconnect", "", "Close both connections");
        row("ed_send", QAccessible::EditableText, "Send Data", "Label8");
        row("cb_CRLF", QAccessible::CheckBox, "add CRLF", "", "End each line sent with CR LF");
        row("bt_send", QAccessible::Button, "Send", "",
            "Send the Send Data line to the serial device");
        row("mm_receive", QAccessible::EditableText, "Receive Data", "Label9");
        row("co_baudrate", QAccessible::ComboBox, "Baudrate", "Label3");
        row("co_parity", QAccessible::ComboBox, "Parity", "Label4");
        row("co_databits", QAccessible::ComboBox, "Databits", "Label5");
        row("co_stopbits", QAccessible::ComboBox, "Stopbits", "Label6");
        row("co_handshake", QAccessible::ComboBox, "Handshake", "Label7");
        row("bt_set", QAccessible::Button, "Set", "",
            "Write the five line settings to the device server");
        row("StatusBar1", QAccessible::StatusBar, "Connection status", "");
        row("StatusText", QAccessible::StaticText, "No Connection", "");
    }

    void accessibleNames() {
        QFETCH(QAccessible::Role, role);
        QFETCH(QString, name);
        QFETCH(QString, description);
        QFETCH(QString, label);
        const QString control = QString::fromLatin1(QTest::currentDataTag());
        QWidget* w =
            control == form->objectName() ? form.get() : form->findChild<QWidget*>(control);
        QVERIFY2(w, qPrintable(control));
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        QVERIFY(iface);
        QCOMPARE(iface->role(), role);
        QCOMPARE(iface->text(QAccessible::Description), description);

        QString spoken = iface->text(QAccessible::Name);
        const auto labelledBy = iface->relations(QAccessible::Label);
        if (label.isEmpty()) {
            QVERIFY(labelledBy.isEmpty());
        } else {
            auto* l = form->findChild<QLabel*>(label);
            QVERIFY(l);
            QCOMPARE(l->buddy(), w);
            QCOMPARE(labelledBy.size(), 1);
            QCOMPARE(labelledBy.first().first->object(), l);
            if (auto* c = qobject_cast<QComboBox*>(w)) {
                QCOMPARE(
                    QAccessible::queryAccessibleInterface(c->lineEdit())->text(QAccessible::Name),
                    name);
                spoken = labelledBy.first().first->text(QAccessible::Name);
            }
        }
        QCOMPARE(spoken, name);
    }

    // No control of the window is left without a name, labelled or its own.
    void everyControlHasAName() {
        for (QWidget* w : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (qobject_cast<QLabel*>(w))
                continue;
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
            QVERIFY(iface);
            const auto labelledBy = iface->relations(QAccessible::Label);
            const QString spoken = qobject_cast<QComboBox*>(w) && !labelledBy.isEmpty()
                                       ? labelledBy.first().first->text(QAccessible::Name)
                                       : iface->text(QAccessible::Name);
            QVERIFY2(!spoken.trimmed().isEmpty() && spoken == spoken.trimmed(),
                     qPrintable(w->objectName()));
        }
    }

    // A button that is disabled while it has the focus (by its own click or by a connection's
    // event) hands the focus to Send Data, not to the next control in the tab order (a settings
    // box, where what the user types next would land); Send Data keeps its text and caret.
    void disabledButtonHandsFocusToSendData_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<Disabler>("disabler");
        QTest::newRow("Connect, Connect pressed")
            << QStringLiteral("bt_connect") << Disabler::ConnectPressed;
        QTest::newRow("Disconnect, Disconnect pressed")
            << QStringLiteral("bt_disconnect") << Disabler::DisconnectPressed;
        QTest::newRow("Disconnect, data connection closed")
            << QStringLiteral("bt_disconnect") << Disabler::DataClosed;
        QTest::newRow("Send, data connection closed")
            << QStringLiteral("bt_send") << Disabler::DataClosed;
        QTest::newRow("Send, control connection closed")
            << QStringLiteral("bt_send") << Disabler::ControlClosed;
        QTest::newRow("Set, control connection closed")
            << QStringLiteral("bt_set") << Disabler::ControlClosed;
        QTest::newRow("Set, control connection error")
            << QStringLiteral("bt_set") << Disabler::ControlReset;
    }

    void disabledButtonHandsFocusToSendData() {
        QFETCH(QString, button);
        QFETCH(Disabler, disabler);
        FakeDeviceServer server;
        ErrorRecorder errors;
        aimAt(server);
        form->ed_send->setText(QStringLiteral("line"));
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        if (disabler != Disabler::ConnectPressed)
            connectBoth(server);
        if (QTest::currentTestFailed())
            return;
        auto* b = form->findChild<QPushButton*>(button);
        QVERIFY(b && b->isEnabled());
        b->setFocus(Qt::MouseFocusReason);
        QCOMPARE(QApplication::focusWidget(), b);

        switch (disabler) {
        case Disabler::ConnectPressed:
        case Disabler::DisconnectPressed:
            QTest::keyClick(b, Qt::Key_Space);
            break;
        case Disabler::DataClosed:
            server.close(FakeDeviceServer::Data);
            break;
        case Disabler::ControlClosed:
            server.close(FakeDeviceServer::Control);
            break;
        case Disabler::ControlReset:
            server.reset(FakeDeviceServer::Control);
            break;
        }
        QTRY_VERIFY(!b->isEnabled());
        QCOMPARE(QApplication::focusWidget(), form->ed_send);
        QTest::keyClicks(QApplication::focusWidget(), "hello");
        QCOMPARE(form->ed_send->text(), QStringLiteral("linehello"));
        for (QComboBox* c : {form->co_baudrate, form->co_parity, form->co_databits,
                             form->co_stopbits, form->co_handshake})
            QCOMPARE(c->currentText(), QStringLiteral("?"));
    }

    // Return and Enter (keypad) on a focused button press it, as Space does.
    void returnPressesFocusedButton_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        for (const char* button : {"bt_connect", "bt_disconnect", "bt_send", "bt_set"}) {
            QTest::addRow("%s, Return", button)
                << QString::fromLatin1(button) << int(Qt::Key_Return);
            QTest::addRow("%s, Enter", button) << QString::fromLatin1(button) << int(Qt::Key_Enter);
        }
    }

    void returnPressesFocusedButton() {
        QFETCH(QString, button);
        QFETCH(int, key);
        FakeDeviceServer server;
        ErrorRecorder errors;
        aimAt(server);
        auto* b = form->findChild<QPushButton*>(button);
        QVERIFY(b);
        if (b != form->bt_connect)
            connectBoth(server);
        if (QTest::currentTestFailed())
            return;
        form->ed_send->setText(QStringLiteral("ping"));
        const std::pair<QComboBox*, const char*> settings[] = {{form->co_baudrate, "9600"},
                                                               {form->co_parity, "none"},
                                                               {form->co_databits, "8"},
                                                               {form->co_stopbits, "1"},
                                                               {form->co_handshake, "none"}};
        for (const auto& [box, text] : settings)
            box->setEditText(QString::fromLatin1(text));
        server.clearReceived(FakeDeviceServer::Data);
        server.clearReceived(FakeDeviceServer::Control);
        b->setFocus();
        QVERIFY(b->isEnabled());
        const Qt::KeyboardModifiers modifiers =
            key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        QTest::keyClick(b, Qt::Key(key), modifiers);

        if (b == form->bt_connect) {
            QVERIFY(!form->bt_connect->isEnabled());
            QTRY_COMPARE(seen(*form), seen(false, true, true, true, "Connected"));
        } else if (b == form->bt_disconnect) {
            QCOMPARE(seen(*form), seen(true, false, false, false, "No Connection"));
        } else if (b == form->bt_send) {
            QTRY_COMPARE(server.dataReceived(), QByteArray("ping"));
        } else {
            QTRY_COMPARE(server.controlReceived().size(), 30);
        }
        flushPosted();
        QCOMPARE(errors.boxes, QStringList());
    }

    // Shift+F10 opens the focused control's context menu, as the Menu key does: the window's own
    // menus of Send Data and Receive Data, the standard one of every other text field.
    void shiftF10OpensContextMenu_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("entry");
        const QString selectAll = QCoreApplication::translate("QLineEdit", "Select All");
        QTest::newRow("ed_send") << QStringLiteral("ed_send") << QStringLiteral(u"Send File\u2026");
        QTest::newRow("mm_receive")
            << QStringLiteral("mm_receive") << QStringLiteral(u"Save Received Data\u2026");
        for (const char* edit : {"ed_ip", "ed_dataport", "ed_controlport"})
            QTest::newRow(edit) << QString::fromLatin1(edit) << selectAll;
        for (const char* box :
             {"co_baudrate", "co_parity", "co_databits", "co_stopbits", "co_handshake"})
            QTest::newRow(box) << QString::fromLatin1(box) << selectAll;
    }

    void shiftF10OpensContextMenu() {
        QFETCH(QString, control);
        QFETCH(QString, entry);
        auto* w = form->findChild<QWidget*>(control);
        QVERIFY(w);
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        w->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), w);

        // The window's own menus run a nested event loop: the menu is looked for and closed
        // from a timer, while the key is still being handled.
        QStringList entries;
        QTimer closer;
        connect(&closer, &QTimer::timeout, &closer, [&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* menu = qobject_cast<QMenu*>(top);
                if (!menu || !menu->isVisible())
                    continue;
                for (const QAction* a : menu->actions())
                    entries << a->text().section(QLatin1Char('\t'), 0, 0);
                menu->close();
                closer.stop();
            }
        });
        closer.start(10);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY(!entries.isEmpty());
        QVERIFY2(entries.contains(entry), qPrintable(entries.join(QLatin1Char('|'))));
    }

    // A status text longer than the line is shown cut with an ellipsis; the whole text is in the
    // tooltip and in what a screen reader reads. A text that fits has no tooltip.
    void longStatusTextIsReachable() {
        const QString text = QStringLiteral(
            "Error 10054 on Data Connection; Send File stopped at 1,234,567 of 5,678,901 bytes "
            "(21%) of measurements-2024.bin; 1,234,566 more bytes still queued were not sent");
        auto* line = form->findChild<QLabel*>(QStringLiteral("StatusText"));
        QVERIFY(line);
        QVERIFY(line->fontMetrics().horizontalAdvance(text) > line->contentsRect().width());
        form->SetStatusText(text);
        QCOMPARE(form->StatusText(), text);
        QCOMPARE(line->toolTip(), text);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(line);
        QVERIFY(iface);
        QCOMPARE(iface->text(QAccessible::Name), text);

        form->SetStatusText(QStringLiteral("No Connection"));
        QCOMPARE(line->toolTip(), QString());
        form->SetStatusText(text);
        QCOMPARE(line->toolTip(), text);
        // Wide enough for the whole text, the tooltip goes.
        form->resize(line->fontMetrics().horizontalAdvance(text) + 100, form->height());
        QTRY_COMPARE(line->toolTip(), QString());
        QCOMPARE(iface->text(QAccessible::Name), text);
    }

    void form1IsClearedWithTheWindow() {
        Form1 = form.get();
        form.reset();
        QCOMPARE(Form1, nullptr);
    }

private:
    // The address and port fields aimed at server.
    void aimAt(const FakeDeviceServer& server) {
        form->ed_ip->setText(QStringLiteral("127.0.0.1"));
        form->ed_dataport->setText(QString::number(server.dataPort()));
        form->ed_controlport->setText(QString::number(server.controlPort()));
    }

    // Connect pressed, and both connections up at the server, the opening request received.
    void connectBoth(const FakeDeviceServer& server) {
        click(form->bt_connect);
        QTRY_COMPARE(seen(*form), seen(false, true, true, true, "Connected"));
        QTRY_VERIFY(server.isConnected(FakeDeviceServer::Data));
        QTRY_COMPARE(server.controlReceived(), QByteArray(1, '\0'));
    }

    std::unique_ptr<TForm1> form;
};

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
