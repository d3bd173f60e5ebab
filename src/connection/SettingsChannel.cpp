// The settings channel: asks the device server for its serial settings when the control
// connection comes up, shows the whole records it sends, and writes the boxes' settings back
// on Set.

#include "app/Unit1.h"

#include "platform/ErrorReporter.h"
#include "platform/StrToInt.h"
#include "protocol/PortSettings.h"

#include <QComboBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace {

// What one pass of the event loop takes from the control connection at most, in receives of
// PieceBytes. A device server that sends without pause must not hold the event loop: 4 MiB
// are about 3 ms of work here, and reading goes on at the next pass (what is not read stays
// with TCP, which holds the device server back). Less would make the backlog that TCP holds at
// the end of a flood take longer to drain while the receive area takes its share of each pass.
constexpr int PieceBytes = 64 * 1024;
constexpr int ReadBytes = 64 * PieceBytes;
// After the boxes have been written, records wait this long to be shown together: a flood
// writes the boxes once in this time, not once per record.
constexpr std::chrono::milliseconds ShowInterval{20};

// Shows a setting; picks the matching item so the drop-down list opens on it.
void showSetting(QComboBox* box, const std::string& text) {
    const QString value = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    const int index = box->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        box->setCurrentIndex(index);
    box->setEditText(value);
}

std::string settingText(const QComboBox* box) {
    return box->currentText().toLatin1().toStdString();
}

// A rate the device server has no code for would go out as code 0, which sets 57600: refuse
// it, naming the rates there are.
void checkBaudRate(int rate, const std::string& text) {
    if (BaudCodeOfRate(rate))
        return;
    std::vector<int> rates;
    for (int known : BaudCodeTable) {
        if (known != 0)
            rates.push_back(known);
    }
    std::sort(rates.begin(), rates.end());
    std::string list;
    for (int known : rates)
        list += (list.empty() ? "" : ", ") + std::to_string(known);
    throw EConvertError("'" + text + "' is not a baud rate the device server knows (" + list +
                        "); nothing was sent");
}

// The record carries exactly the settings the box lists: any other text would go out as one of
// them ("None" as even parity, "9" data bits as 8, "rts/cts" as no flow control at all), so it
// is refused, naming the box and what it takes. The message is whole text, not 8-bit, so that
// a character typed from outside the code page shows as itself.
QString refusedSetting(const QComboBox* box, const char* name) {
    const QString text = box->currentText();
    if (box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0)
        return {};
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return QStringLiteral("'%1' is not a %2 setting the device server knows (%3); nothing was "
                          "sent")
        .arg(text, QLatin1String(name), items.join(QStringLiteral(", ")));
}

} // namespace

void TForm1::ClientSocket2Connect(QObject* /*Sender*/, TCustomWinSocket* Socket) {
    bt_set->setEnabled(true);
    controlUp_ = true;
    RecordEvent(TrafficEvent::Connected, QStringLiteral("Control connection up"));
    PairUp();
    // Bytes of a record left unfinished by an earlier connection belong to no record.
    settingsAssembler_.Clear();
    // The opening request: one zero byte.
    Socket->SendText(QByteArray(1, '\0'));
}

// Every whole record read is taken in order; they are shown together (ShowSettings), so the
// cost of a flood is reading it, not writing the boxes once per record.
void TForm1::ClientSocket2Read(QObject* /*Sender*/, TCustomWinSocket* Socket) {
    std::array<char, PieceBytes> piece;
    bool whole = false;
    for (int taken = 0; taken < ReadBytes;) {
        const int n = Socket->ReceiveBuf(piece.data(), PieceBytes);
        if (n <= 0)
            break;
        taken += n;
        trafficRecord_->Add(TrafficDirection::ControlReceived, QByteArrayView(piece.data(), n));
        const auto records = settingsAssembler_.Feed(
            reinterpret_cast<const std::uint8_t*>(piece.data()), static_cast<std::size_t>(n));
        if (!records.empty()) {
            whole = true;
            settingsToShow_.Newest = records.back();
            const auto withRate =
                std::find_if(records.rbegin(), records.rend(), [](const TPortSettingsRecord& r) {
                    return BaudRateOfCode(r.BaudCode() & BaudCodeMask).has_value();
                });
            if (withRate != records.rend())
                settingsToShow_.NewestWithRate = *withRate;
        }
        if (n < PieceBytes)
            break; // nothing more was waiting
    }
    ReadControlAgainNextPass();
    if (!whole || settingsHoldOff_)
        return;
    ShowSettings();
    HoldOffSettings();
}

// Reading pauses until the event loop has run its other work. On POSIX the socket would only be
// looked at again at the next pass anyway. Windows' event dispatcher goes on taking messages
// while there are any before it sends posted events (timers, paints, input, queued calls):
// under a flood each read would let the next notification in, and the window would stand
// still. A paused socket posts nothing, the queue runs dry, and the rest of the pass runs.
//
// The resume is a timer of 0 ms rather than a queued call: the event loop runs its other timers
// (the boxes' ShowInterval among them) between timers' turns, while a chain of queued calls
// would keep them waiting on POSIX.
void TForm1::ReadControlAgainNextPass() {
    ClientSocket2->SetReadPaused(true);
    controlReadResume_->start();
}

// Records read while shown ones are held off are shown together when the time is up.
void TForm1::HoldOffSettings() {
    settingsHoldOff_ = true;
    QTimer::singleShot(ShowInterval, this, [this] {
        settingsHoldOff_ = false;
        if (!settingsToShow_.Newest)
            return;
        RunGuarded([&] { ShowSettings(); });
        HoldOffSettings();
    });
}

// The boxes end as they would after showing each record in turn: the four line settings of
// the newest, the rate of the newest that has one (none: the baud box keeps its text).
void TForm1::ShowSettings() {
    if (!settingsToShow_.Newest)
        return;
    const TSettingsToShow records = std::exchange(settingsToShow_, {});
    PortSettings = *records.Newest;
    const TPortSettingsTexts texts = DecodePortSettings(PortSettings);
    if (records.NewestWithRate)
        showSetting(co_baudrate, *DecodePortSettings(*records.NewestWithRate).Baudrate);
    showSetting(co_parity, texts.Parity);
    showSetting(co_databits, texts.Databits);
    showSetting(co_stopbits, texts.Stopbits);
    showSetting(co_handshake, texts.Handshake);
}

void TForm1::bt_setClick(QObject* /*Sender*/) {
    // A record read before the click is shown before the click is taken, as if it had been
    // shown at once: Set starts from it.
    ShowSettings();
    TPortSettingsTexts texts;
    texts.Baudrate = settingText(co_baudrate);
    texts.Parity = settingText(co_parity);
    texts.Databits = settingText(co_databits);
    texts.Stopbits = settingText(co_stopbits);
    texts.Handshake = settingText(co_handshake);
    // A refusal shows one box and sends nothing; the boxes are checked from the top down. A rate
    // that is no integer gets the encoding's own error, which leaves the rate's code bits
    // cleared; every other refusal leaves PortSettings untouched.
    int rate = 0;
    try {
        rate = StrToInt(*texts.Baudrate);
    } catch (const EConvertError&) {
        EncodePortSettings(PortSettings, texts);
        throw;
    }
    checkBaudRate(rate, *texts.Baudrate);
    const std::pair<const QComboBox*, const char*> lineSettings[] = {{co_parity, "Parity"},
                                                                     {co_databits, "Databits"},
                                                                     {co_stopbits, "Stopbits"},
                                                                     {co_handshake, "Handshake"}};
    for (const auto& [box, name] : lineSettings) {
        const QString refused = refusedSetting(box, name);
        if (!refused.isEmpty()) {
            ShowError(refused);
            return;
        }
    }
    EncodePortSettings(PortSettings, texts);
    ClientSocket2->Socket()->SendBuf(PortSettings.Bytes.data(),
                                     static_cast<int>(PortSettings.Bytes.size()));
}
