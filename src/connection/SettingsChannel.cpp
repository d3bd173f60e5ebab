// The settings channel: asks the device server for its serial settings when the control
// connection comes up, shows every whole record it sends, and writes the boxes' settings back
// on Set.

#include "app/Unit1.h"

#include "platform/StrToInt.h"
#include "protocol/PortSettings.h"

#include <QComboBox>
#include <QPushButton>

#include <algorithm>
#include <string>
#include <vector>

namespace {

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
// it, naming the rates there are. Text that is no integer is left to the encoding's own error.
void checkBaudRate(const std::string& text) {
    int rate = 0;
    try {
        rate = StrToInt(text);
    } catch (const EConvertError&) {
        return;
    }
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

} // namespace

void TForm1::ClientSocket2Connect(QObject* /*Sender*/, TCustomWinSocket* Socket) {
    bt_set->setEnabled(true);
    // Bytes of a record left unfinished by an earlier connection belong to no record.
    settingsAssembler_.Clear();
    // The opening request: one zero byte.
    Socket->SendText(QByteArray(1, '\0'));
}

void TForm1::ClientSocket2Read(QObject* /*Sender*/, TCustomWinSocket* Socket) {
    const QByteArray received = Socket->ReceiveText();
    const auto records =
        settingsAssembler_.Feed(reinterpret_cast<const std::uint8_t*>(received.constData()),
                                static_cast<std::size_t>(received.size()));
    for (const TPortSettingsRecord& record : records) {
        PortSettings = record;
        const TPortSettingsTexts texts = DecodePortSettings(PortSettings);
        if (texts.Baudrate)
            showSetting(co_baudrate, *texts.Baudrate);
        showSetting(co_parity, texts.Parity);
        showSetting(co_databits, texts.Databits);
        showSetting(co_stopbits, texts.Stopbits);
        showSetting(co_handshake, texts.Handshake);
    }
}

void TForm1::bt_setClick(QObject* /*Sender*/) {
    TPortSettingsTexts texts;
    texts.Baudrate = settingText(co_baudrate);
    texts.Parity = settingText(co_parity);
    texts.Databits = settingText(co_databits);
    texts.Stopbits = settingText(co_stopbits);
    texts.Handshake = settingText(co_handshake);
    // Both throw EConvertError, and then nothing is sent: the first for a rate the table does
    // not have (PortSettings untouched), the second for a rate that is no integer.
    checkBaudRate(*texts.Baudrate);
    EncodePortSettings(PortSettings, texts);
    ClientSocket2->Socket()->SendBuf(PortSettings.Bytes.data(),
                                     static_cast<int>(PortSettings.Bytes.size()));
}
