/*
 * Builds the traffic window's send line: an edit whose text MakeSendBytes turns into bytes, with
 * the mode, ending and checksum chosen, previewed on each change and handed to the
 * TrafficSendTarget on Send. A send either goes once, telling how many bytes still wait in the
 * target's queue, or starts a repeat that a precise timer drives through Turn, which skips a turn
 * while anything is queued. The flags up_ and repeating_ are the shared state; ConnectionUp,
 * ConnectionDown, EndRepeat and the hide event change them. A failed send can reach ConnectionDown
 * from inside target_.send, so Send and Turn look at the state again after it returns. Up and Down
 * in the edit walk the history of lines sent.
 */
#include "widgets/traffic/TrafficSendLine.h"

#include "model/CountText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>

namespace {

// Only a count of exactly 1 is singular; 0 and every other count read as "N bytes", with N as
// CountText writes it.
QString bytesText(qint64 n) {
    return n == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(CountText(n));
}

// Sets both names and returns the widget, so a widget is made, named and assigned in one
// expression; the object name lets findChild find it.
template <class W> W* named(W* widget, const char* objectName, const QString& accessibleName) {
    widget->setObjectName(QLatin1String(objectName));
    widget->setAccessibleName(accessibleName);
    return widget;
}

// Where the 1-based character (a pair of surrogates is one) starts in the line's UTF-16 text.
int cursorAt(const QString& line, qsizetype character) {
    // Counts UTF-16 units up to the character: for "a", an emoji (two surrogates) and "b",
    // character 3 gives i = 1 after "a", then i = 3 after the pair, so 3. Character 0 or 1 gives
    // 0, a character past the end stops at the line's size, and a lone surrogate counts as one
    // unit.
    qsizetype i = 0;
    for (qsizetype c = 1; c < character && i < line.size(); ++c)
        i += line.at(i).isHighSurrogate() && i + 1 < line.size() && line.at(i + 1).isLowSurrogate()
                 ? 2
                 : 1;
    return int(i);
}

// Shared by the constructor, SetTarget and Send whenever there is no connection.
const QString NotConnected =
    QStringLiteral("Not connected: nothing is sent until the data connection is up (Connect in "
                   "the main window).");

} // namespace

TrafficSendLine::TrafficSendLine(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("TrafficSendLine"));
    ed_line = named(new QLineEdit(this), "ed_line", QStringLiteral("Bytes to send"));
    ed_line->setPlaceholderText(QStringLiteral(u"Text with escapes (\\r \\n \\t \\0 \\\\ \\xHH) "
                                               u"or hex bytes (01 03 00 0A)"));
    // Typing and pasting stop at the longest line (the rest is not taken, and the user is told:
    // inputRejected).
    ed_line->setMaxLength(SendLineMaxCharacters);
    // The filter is installed on ed_line only, and eventFilter also checks watched, so plain Up
    // and Down are taken from the line alone.
    ed_line->installEventFilter(this);
    co_mode = named(new QComboBox(this), "co_mode", QStringLiteral("Mode"));
    // Each item's data is its enum value as an int, which Options casts back, so items may be
    // reordered as long as their data stays right.
    co_mode->addItem(QStringLiteral("Text with escapes"), int(SendMode::TextWithEscapes));
    co_mode->addItem(QStringLiteral("Hex"), int(SendMode::Hex));
    co_ending = named(new QComboBox(this), "co_ending", QStringLiteral("Ending"));
    co_ending->addItem(QStringLiteral("None"), int(SendEnding::None));
    co_ending->addItem(QStringLiteral("CR"), int(SendEnding::CR));
    co_ending->addItem(QStringLiteral("LF"), int(SendEnding::LF));
    co_ending->addItem(QStringLiteral("CR LF"), int(SendEnding::CRLF));
    co_checksum = named(new QComboBox(this), "co_checksum", QStringLiteral("Checksum"));
    co_checksum->addItem(QStringLiteral("None"), int(SendChecksum::None));
    co_checksum->addItem(QStringLiteral("Modbus CRC-16"), int(SendChecksum::ModbusCrc16));
    co_checksum->addItem(QStringLiteral("LRC (Modbus ASCII)"), int(SendChecksum::ModbusAsciiLrc));
    co_checksum->addItem(QStringLiteral("XOR"), int(SendChecksum::Xor));
    co_checksum->addItem(QStringLiteral("8-bit sum"), int(SendChecksum::Sum8));
    co_checksum->addItem(QStringLiteral("CRC-16/CCITT-FALSE"), int(SendChecksum::Crc16CcittFalse));
    co_checksum->setToolTip(QStringLiteral("Appended after the line's bytes, before the ending. "
                                           "Modbus CRC-16 goes low byte first, CRC-16/CCITT-FALSE "
                                           "high byte first; the LRC as two hex characters"));
    bt_send =
        named(new QPushButton(QStringLiteral("Sen&d"), this), "bt_send", QStringLiteral("Send"));
    bt_send->setToolTip(QStringLiteral("Send the bytes shown below (Return in the line)"));
    // Not auto-default, so that in a dialog Return in the line is not also taken as a press of
    // this button; Return reaches Send through returnPressed.
    bt_send->setAutoDefault(false);
    cb_repeat = named(new QCheckBox(QStringLiteral("Repeat ever&y"), this), "cb_repeat",
                      QStringLiteral("Repeat"));
    cb_repeat->setToolTip(QStringLiteral("Send sends the same bytes again at this interval until "
                                         "stopped"));
    sp_repeat = named(new QSpinBox(this), "sp_repeat", QStringLiteral("Repeat interval"));
    // The spin box takes shorter intervals than the repeat does, so that a refusal says why.
    sp_repeat->setRange(1, int(MaxRepeat.count()));
    sp_repeat->setValue(int(DefaultRepeat.count()));
    sp_repeat->setSuffix(QStringLiteral(" ms"));
    sp_repeat->setToolTip(QStringLiteral("At least %1 ms").arg(QString::number(MinRepeat.count())));
    bt_stop = named(new QPushButton(QStringLiteral("Stop Repeat"), this), "bt_stop",
                    QStringLiteral("Stop repeating"));
    bt_stop->setAutoDefault(false);
    // Disabled until a repeat starts; Send and EndRepeat switch Send, Stop Repeat and the interval
    // box together.
    bt_stop->setEnabled(false);
    lb_preview = named(new QLabel(this), "lb_preview", QStringLiteral("Bytes that will be sent"));
    lb_preview->setTextFormat(Qt::PlainText);
    // Plain and selectable, so the bytes shown can be copied as they are.
    lb_preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lb_preview->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    lb_state = named(new QLabel(this), "lb_state", QStringLiteral("Send state"));
    lb_state->setTextFormat(Qt::PlainText);
    lb_state->setWordWrap(true);

    auto* lineLabel = new QLabel(QStringLiteral("&Bytes to send:"), this);
    // The label's mnemonic moves the focus to its buddy, here Alt+B to the line.
    lineLabel->setBuddy(ed_line);
    auto* modeLabel = new QLabel(QStringLiteral("&Mode:"), this);
    modeLabel->setBuddy(co_mode);
    auto* endingLabel = new QLabel(QStringLiteral("End&ing:"), this);
    endingLabel->setBuddy(co_ending);
    auto* checksumLabel = new QLabel(QStringLiteral("Chec&ksum:"), this);
    checksumLabel->setBuddy(co_checksum);

    auto* line = new QHBoxLayout;
    line->addWidget(lineLabel);
    line->addWidget(ed_line, 1);
    line->addWidget(bt_send);
    auto* options = new QHBoxLayout;
    for (QWidget* w :
         std::initializer_list<QWidget*>{modeLabel, co_mode, endingLabel, co_ending, checksumLabel,
                                         co_checksum, cb_repeat, sp_repeat, bt_stop})
        options->addWidget(w);
    options->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(line);
    layout->addLayout(options);
    layout->addWidget(lb_preview);
    layout->addWidget(lb_state);

    repeat_ = new QTimer(this);
    // A precise timer keeps the interval to the millisecond, where the default coarse timer may
    // let each interval drift by a few percent.
    repeat_->setTimerType(Qt::PreciseTimer);
    connect(repeat_, &QTimer::timeout, this, &TrafficSendLine::Turn);
    // The preview is made again on every change of the text or of any of the three options.
    connect(ed_line, &QLineEdit::textChanged, this, &TrafficSendLine::UpdatePreview);
    for (QComboBox* box : {co_mode, co_ending, co_checksum})
        connect(box, &QComboBox::currentIndexChanged, this, &TrafficSendLine::UpdatePreview);
    connect(ed_line, &QLineEdit::returnPressed, this, &TrafficSendLine::Send);
    // Emitted when typing or pasting goes past setMaxLength.
    connect(ed_line, &QLineEdit::inputRejected, this, [this] {
        SetState(QStringLiteral("The line is full: a send line takes at most %1 characters, and "
                                "what went past them was not taken.")
                     .arg(CountText(SendLineMaxCharacters)));
    });
    connect(bt_send, &QPushButton::clicked, this, &TrafficSendLine::Send);
    connect(bt_stop, &QPushButton::clicked, this, &TrafficSendLine::StopRepeat);
    // Only unticking acts at once; ticking while idle waits for the next Send.
    connect(cb_repeat, &QCheckBox::toggled, this, [this](bool on) {
        if (!on && repeating_)
            EndRepeat(QStringLiteral("Repeat was unticked"));
    });
    // The preview starts right for the empty line, and the state says not connected, as no target
    // is set yet.
    UpdatePreview();
    SetState(NotConnected);
}

TrafficSendLine::~TrafficSendLine() = default;

void TrafficSendLine::SetTarget(TrafficSendTarget target) {
    target_ = std::move(target);
    // An unset connected function counts as not connected, as Connected checks it before calling
    // it.
    up_ = Connected();
    SetState(up_ ? QString() : NotConnected);
}

bool TrafficSendLine::Connected() const {
    return target_.connected && target_.connected();
}

void TrafficSendLine::ConnectionUp() {
    up_ = true;
    // While a repeat runs, the state line shows its counts and is not overwritten.
    if (!repeating_)
        SetState(QStringLiteral("Connected."));
}

// The first word of the connection's end is the one said: closing one connection closes the
// other inside the call, which tells again.
void TrafficSendLine::ConnectionDown(const QString& why) {
    // After the first call up_ is false, so a second one with no repeat returns here and the first
    // reason stays shown.
    if (!up_ && !repeating_)
        return;
    up_ = false;
    // EndRepeat tells why, together with the counts of the repeat that ended.
    if (repeating_)
        EndRepeat(why);
    else
        SetState(QStringLiteral("Not connected: %1.").arg(why));
}

SendLineOptions TrafficSendLine::Options() const {
    SendLineOptions options;
    // The combo boxes' item data cast back into the option enums.
    options.mode = SendMode(co_mode->currentData().toInt());
    options.ending = SendEnding(co_ending->currentData().toInt());
    options.checksum = SendChecksum(co_checksum->currentData().toInt());
    return options;
}

QString TrafficSendLine::PreviewText() const {
    return lb_preview->text();
}

QString TrafficSendLine::StateText() const {
    return lb_state->text();
}

void TrafficSendLine::SetState(const QString& text) {
    lb_state->setText(text);
}

void TrafficSendLine::UpdatePreview() {
    const SendBytes made = MakeSendBytes(ed_line->text(), Options());
    // A line that cannot be made shows its error in place of the bytes.
    lb_preview->setText(made.Ok() ? SendPreview(made.bytes) : made.ErrorText());
}

// A refused line sends nothing and puts the cursor where the fault is. A line that went is
// kept for Up and Down, a refused one is not.
void TrafficSendLine::Send() {
    // The Send button is disabled during a repeat, but Return in the line still reaches here, so
    // it is refused too.
    if (repeating_)
        return;
    const QString line = ed_line->text();
    const SendBytes made = MakeSendBytes(line, Options());
    if (!made.Ok()) {
        SetState(QStringLiteral("Nothing was sent. ") + made.ErrorText());
        ed_line->setFocus(Qt::OtherFocusReason);
        // errorPosition counts characters from 1; cursorAt turns it into the UTF-16 position the
        // line edit takes.
        ed_line->setCursorPosition(cursorAt(line, made.errorPosition));
        return;
    }
    // Checked before the connection, so an empty result is reported even while not connected.
    if (made.bytes.isEmpty()) {
        SetState(QStringLiteral("Nothing to send: the line, its checksum and its ending make no "
                                "bytes."));
        return;
    }
    // Checked only after the line is made, so faults in the line are told first.
    if (!Connected()) {
        SetState(NotConnected);
        return;
    }
    if (cb_repeat->isChecked()) {
        const std::chrono::milliseconds interval{sp_repeat->value()};
        if (interval < MinRepeat) {
            SetState(
                QStringLiteral("Repeat refused, nothing was sent: every %1 ms is below the "
                               "shortest interval, %2 ms. Timers on the window's thread do "
                               "not keep a shorter time, and a device behind a serial line "
                               "cannot answer that often.")
                    .arg(QString::number(interval.count()), QString::number(MinRepeat.count())));
            return;
        }
        // The line joins the history and the counts start from zero for each repeat.
        history_.Add(line);
        repeatBytes_ = made.bytes;
        repeatInterval_ = interval;
        sent_ = 0;
        skipped_ = 0;
        repeating_ = true;
        bt_send->setEnabled(false);
        bt_stop->setEnabled(true);
        sp_repeat->setEnabled(false);
        // Turn is called at once as well, so the first send does not wait a whole interval.
        repeat_->start(interval);
        Turn();
        return;
    }
    // An empty result means the target took the bytes; otherwise it is the reason they were
    // refused.
    const QString refused = target_.send(made.bytes);
    // A failed send closes the connection inside the call, which says so (ConnectionDown).
    if (!Connected())
        return;
    if (!refused.isEmpty()) {
        SetState(refused);
        return;
    }
    history_.Add(line);
    // Bytes handed over and not yet taken by the device server, these among them.
    const qint64 waiting = target_.queued();
    SetState(waiting > 0 ? QStringLiteral("Sent %1; %2 wait for the device server to take them.")
                               .arg(bytesText(made.bytes.size()), bytesText(waiting))
                         : QStringLiteral("Sent %1.").arg(bytesText(made.bytes.size())));
}

// One turn of a repeat. The queue never grows by it: while bytes handed over before (by this
// repeat or anything else on the connection) wait to be taken, the turn is skipped.
void TrafficSendLine::Turn() {
    // Guards against a call after the repeat has ended.
    if (!repeating_)
        return;
    if (!Connected()) {
        EndRepeat(QStringLiteral("the data connection is not up"));
        return;
    }
    // Skipping while anything waits keeps the queue from growing when the device server takes
    // bytes slower than the interval.
    if (target_.queued() > 0) {
        ++skipped_;
        ShowRepeatState();
        return;
    }
    const QString refused = target_.send(repeatBytes_);
    // A failed send closes the connection inside the call, which ends the repeat.
    if (!repeating_)
        return;
    if (!refused.isEmpty()) {
        EndRepeat(refused);
        return;
    }
    ++sent_;
    ShowRepeatState();
}

void TrafficSendLine::ShowRepeatState() {
    SetState(QStringLiteral("Repeating %1 every %2 ms: %3 sent, %4 skipped (the bytes before had "
                            "not left yet).")
                 .arg(bytesText(repeatBytes_.size()), QString::number(repeatInterval_.count()),
                      CountText(sent_), CountText(skipped_)));
}

void TrafficSendLine::StopRepeat() {
    if (repeating_)
        EndRepeat(QStringLiteral("Stop Repeat was pressed"));
}

void TrafficSendLine::EndRepeat(const QString& why) {
    // Stopping the timer first means no further turn is run. EndRepeat does not check repeating_,
    // so its callers do. The counts shown stay until the next repeat resets them.
    repeat_->stop();
    repeating_ = false;
    bt_send->setEnabled(true);
    bt_stop->setEnabled(false);
    sp_repeat->setEnabled(true);
    SetState(QStringLiteral("Repeat stopped: %1. %2 sent, %3 skipped.")
                 .arg(why, CountText(sent_), CountText(skipped_)));
}

// Up and Down recall the lines sent (a line edit has no use of its own for them).
bool TrafficSendLine::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ed_line && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The keypad modifier is masked off, so the arrows on the numeric keypad count as plain
        // keys too.
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (plain && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
            const QString shown = ed_line->text();
            const std::optional<QString> recalled =
                key->key() == Qt::Key_Up ? history_.Older(shown) : history_.Newer(shown);
            if (recalled)
                ed_line->setText(*recalled);
            // The key is taken even when nothing is recalled, so the line edit never sees a plain
            // Up or Down.
            return true;
        }
    }
    // Every other event, and every other key, goes on as usual.
    return QWidget::eventFilter(watched, event);
}

// Closing the window ends a repeat: nothing should go on polling the device unseen. A window
// minimised (hidden by the system) goes on.
void TrafficSendLine::hideEvent(QHideEvent* event) {
    // A hide the system makes, such as minimising, is spontaneous; a close or hide done by the
    // program is not, and only that ends the repeat.
    if (!event->spontaneous() && repeating_)
        EndRepeat(QStringLiteral("the traffic window was closed"));
    QWidget::hideEvent(event);
}
