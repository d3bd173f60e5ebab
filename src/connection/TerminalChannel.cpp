#include "app/Unit1.h"

#include "connection/ReceiveAppender.h"
#include "platform/StrToInt.h"

#include <QCheckBox>
#include <QLineEdit>

#include <string>

namespace {

// The bytes of text, one per character. Latin-1 is the only code page, and a character
// outside it must not go out as '?' (what QString::toLatin1 would make of it).
QByteArray toWireBytes(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).unicode() <= 0xFF)
            continue;
        char32_t code = text.at(i).unicode();
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            code = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
        // The message is 8-bit text too, so it names the character by its code.
        throw EConvertError(
            "The text to send holds a character that has no 8-bit form (U+" +
            QString::number(code, 16).toUpper().rightJustified(4, '0').toStdString() +
            "); nothing was sent");
    }
    return text.toLatin1();
}

} // namespace

void TForm1::bt_sendClick(QObject*) {
    QString payload = ed_send->text();
    if (cb_CRLF->isChecked())
        payload += QStringLiteral("\r\n");
    const QByteArray bytes = toWireBytes(payload);
    if (bytes.isEmpty())
        return;
    ClientSocket1->Socket()->SendText(bytes);
}

void TForm1::ClientSocket1Read(QObject*, TCustomWinSocket* Socket) {
    receiveAppender_->Append(Socket->ReceiveText());
}
