#include "app/Unit1.h"

#include "connection/ReceiveAppender.h"
#include "connection/ReceiveCapture.h"
#include "platform/ErrorReporter.h"
#include "platform/SaveFileChooser.h"
#include "platform/StrToInt.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>

#include <string>

namespace {

// The most one read notification takes from the data connection.
constexpr qsizetype ReadBytes = 256 * 1024;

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

// Reads at most ReadBytes, and no more than the receive area's queue has room for. Once the
// queue is full, reading pauses until it has drained (ReceiveBacklogDrained): the bytes wait
// in the system, and TCP holds the device back.
void TForm1::ClientSocket1Read(QObject*, TCustomWinSocket* Socket) {
    const qsizetype room = std::min(ReadBytes, receiveAppender_->Room());
    if (room > 0) {
        QByteArray bytes(room, Qt::Uninitialized);
        bytes.truncate(Socket->ReceiveBuf(bytes.data(), int(room)));
        receiveCapture_->Append(bytes);
        receiveAppender_->Append(bytes);
    }
    if (receiveAppender_->Full())
        ClientSocket1->SetReadPaused(true);
}

void TForm1::ReceiveBacklogDrained() {
    ClientSocket1->SetReadPaused(false);
}

QMenu* TForm1::CreateReceiveContextMenu() {
    QMenu* menu = mm_receive->createStandardContextMenu();
    menu->addSeparator();
    menu->addAction(ac_saveReceivedData);
    return menu;
}

// Writes what the capture keeps of the bytes received since the data connection came up to a
// file the user chooses: all of them, or the newest once the capture's bound was passed, which
// the user is then told with the number of bytes missing at the start.
void TForm1::ac_saveReceivedDataClick(QObject*) {
    const QString path = ChooseSaveFile(this, QStringLiteral("Save Received Data"));
    if (path.isEmpty())
        return;
    QString reason;
    if (!receiveCapture_->SaveTo(path, &reason)) {
        ShowError(QStringLiteral("Cannot save the received data to \"%1\": %2. The received "
                                 "data is still kept and can be saved again.")
                      .arg(QDir::toNativeSeparators(path), reason));
        return;
    }
    if (receiveCapture_->Dropped() > 0)
        ShowError(QStringLiteral("Saved the last %1 of %2 bytes received to \"%3\". The first %4 "
                                 "bytes were no longer kept: only the newest received data is "
                                 "kept, up to %5 MiB (%6 MiB while no temporary file can be "
                                 "written).")
                      .arg(QString::number(receiveCapture_->Size()),
                           QString::number(receiveCapture_->Received()),
                           QDir::toNativeSeparators(path),
                           QString::number(receiveCapture_->Dropped()),
                           QString::number(ReceiveCapture::FileBytes / (1024 * 1024)),
                           QString::number(ReceiveCapture::FallbackMemoryBytes / (1024 * 1024))));
}
