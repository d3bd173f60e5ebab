#include "app/Unit1.h"

#include "model/CountText.h"
#include "model/FileSend.h"
#include "model/ReceiveCapture.h"
#include "model/SendDataText.h"
#include "platform/ErrorReporter.h"
#include "platform/ReasonText.h"
#include "platform/StrToInt.h"
#include "platform/SystemFile.h"
#include "widgets/ReceiveAppender.h"
#include "widgets/dialogs/FileDialogs.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTimer>

#include <optional>
#include <string>

namespace {

// The most one read notification takes from the data connection.
constexpr qsizetype ReadBytes = 256 * 1024;

// Send File reads this much at a time (below the allocator's threshold for fresh pages, so the
// queue's blocks reuse memory), and hands over at most FilePassBytes per pass of the event loop.
constexpr qsizetype FilePieceBytes = 64 * 1024;
constexpr qint64 FilePassBytes = 4 * 1024 * 1024;
// How often the status line shows the progress of a file being sent.
constexpr qint64 ProgressMs = 100;

int percent(qint64 part, qint64 total) {
    return total <= 0 ? 100 : int(part * 100 / total);
}

// The bytes of the line (SendDataText.h). A character with no byte must not go out as '?'
// (what QString::toLatin1 would make of it): it is refused, shown as itself with its code and
// where it stands in the line (counted in characters as the user sees them, a pair of
// surrogates as one).
QByteArray toWireBytes(const QString& text) {
    SendDataBytes wire = SendDataWire(text);
    if (wire.refusedAt < 0)
        return std::move(wire.bytes);
    const qsizetype i = wire.refusedAt;
    qsizetype position = 1;
    for (qsizetype k = 0; k < i; ++k) {
        if (!(text.at(k).isLowSurrogate() && k > 0 && text.at(k - 1).isHighSurrogate()))
            ++position;
    }
    char32_t code = text.at(i).unicode();
    qsizetype length = 1;
    if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        code = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
        length = 2;
    }
    throw EMessageError(
        QStringLiteral(u"The text to send holds \u201c%1\u201d (U+%2), character %3 of the "
                       u"line, which has no 8-bit form; nothing was sent")
            .arg(text.mid(i, length),
                 QString::number(code, 16).toUpper().rightJustified(4, QLatin1Char('0')))
            .arg(position));
}

// Why a line that would take the send queue past its bound is refused.
QString queueRefusal(qint64 waiting, qint64 bytes) {
    return QStringLiteral("Nothing of this line was sent: %1 bytes are still waiting for the "
                          "device server, and its %2 bytes would take them past the limit of %3 "
                          "bytes. Send it again once the device server has taken more.")
        .arg(CountText(waiting), CountText(bytes), CountText(TForm1::SendQueueBytes));
}

} // namespace

// A line goes out whole or not at all. While a file is being sent, the line is queued behind
// the piece of the file already waiting (at most FilePieceBytes), and the file goes on after
// it: the user can still talk to the device, a stop command for instance.
void TForm1::bt_sendClick(QObject*) {
    QString payload = ed_send->text();
    if (cb_CRLF->isChecked())
        payload += QStringLiteral("\r\n");
    const QByteArray bytes = toWireBytes(payload);
    if (bytes.isEmpty())
        return;
    TCustomWinSocket* socket = ClientSocket1->Socket();
    const qint64 waiting = socket->PendingOutput();
    if (waiting + bytes.size() > SendQueueBytes) {
        ShowError(queueRefusal(waiting, bytes.size()));
        return;
    }
    if (fileSend_)
        fileSend_->ledger.AddLine(bytes.size());
    sendHistory_.Add(ed_send->text());
    socket->SendText(bytes);
}

// The send line's bytes share the queue, its bound and a file being sent with Send Data's
// lines; a refusal is said in the send line, not in a box.
QString TForm1::SendFromTrafficWindow(const QByteArray& bytes) {
    if (!ClientSocket1->Active())
        return QStringLiteral("Not connected: nothing was sent.");
    TCustomWinSocket* socket = ClientSocket1->Socket();
    const qint64 waiting = socket->PendingOutput();
    if (waiting + bytes.size() > SendQueueBytes)
        return queueRefusal(waiting, bytes.size());
    if (fileSend_)
        fileSend_->ledger.AddLine(bytes.size());
    socket->SendText(bytes);
    return {};
}

// Every way text gets into Send Data besides typing (the paste keys, the middle button's
// selection, a drop, an input method) is checked before the line edit takes it: past
// SendLineCharacters it is refused whole. Typing stops at the line edit's maximum length.
// Up and Down recall the lines sent (a line edit has no use of its own for them).
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched != ed_send)
        return QWidget::eventFilter(watched, event);
    qsizetype inserted = -1;
    QString pasted; // the paste keys' text as the line shows it
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Paste)) {
            pasted = SendDataShown(QGuiApplication::clipboard()->text());
            inserted = pasted.size();
        }
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (plain && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
            const QString shown = ed_send->text();
            const std::optional<QString> line =
                key->key() == Qt::Key_Up ? sendHistory_.Older(shown) : sendHistory_.Newer(shown);
            if (line)
                ed_send->setText(*line);
            event->accept();
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton &&
            QGuiApplication::clipboard()->supportsSelection())
            inserted =
                SendDataShown(QGuiApplication::clipboard()->text(QClipboard::Selection)).size();
        break;
    case QEvent::Drop:
        if (const QMimeData* data = static_cast<QDropEvent*>(event)->mimeData())
            inserted = SendDataShown(data->text()).size();
        break;
    case QEvent::InputMethod:
        inserted = SendDataShown(static_cast<QInputMethodEvent*>(event)->commitString()).size();
        break;
    default:
        break;
    }
    if (inserted >= 0 && RefuseSendDataInsert(inserted)) {
        event->accept();
        return true;
    }
    // Pasted in the form the line shows, so that the line's own paste does not change it
    // afterwards (which would forget the line's undo steps).
    if (!pasted.isEmpty()) {
        ed_send->insert(pasted);
        event->accept();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

bool TForm1::RefuseSendDataInsert(qsizetype characters) {
    const qsizetype kept = ed_send->text().size() - ed_send->selectedText().size();
    if (kept + characters <= SendLineCharacters)
        return false;
    ShowError(QStringLiteral(u"Nothing was pasted: the text has %1 characters, and Send Data "
                             u"takes a line of at most %2. To send more, save it to a file "
                             u"and use Send File\u2026 in Send Data\u2019s context menu "
                             u"(right-click it).")
                  .arg(CountText(characters), CountText(SendLineCharacters)));
    return true;
}

void TForm1::ShowSendDataFull() {
    ShowError(QStringLiteral(u"Send Data is full: it takes a line of at most %1 characters. To "
                             u"send more, save it to a file and use Send File\u2026 in Send "
                             u"Data\u2019s context menu (right-click it).")
                  .arg(CountText(SendLineCharacters)));
}

QMenu* TForm1::CreateSendContextMenu() {
    QMenu* menu = ed_send->createStandardContextMenu();
    // The standard Paste goes through the same check as the paste keys. Qt names its entries
    // only by their (translated) texts.
    const QString pasteText = QCoreApplication::translate("QLineEdit", "&Paste");
    for (QAction* paste : menu->actions()) {
        if (paste->text().section(QLatin1Char('\t'), 0, 0) != pasteText)
            continue;
        paste->setObjectName(QStringLiteral("edit-paste"));
        disconnect(paste, &QAction::triggered, nullptr, nullptr);
        connect(paste, &QAction::triggered, this, [this] {
            RunGuarded([&] {
                const QString pasted = SendDataShown(QGuiApplication::clipboard()->text());
                if (!RefuseSendDataInsert(pasted.size()))
                    ed_send->insert(pasted);
            });
        });
        break;
    }
    menu->addSeparator();
    menu->addAction(ac_sendFile);
    ac_sendFile->setEnabled(ClientSocket1->Active() && !fileSend_);
    return menu;
}

// The file is read a piece at a time, and the next piece only once the queue is empty: never
// more than one piece of it waits in memory, and TCP holds the sender back as it holds the
// device. The system's own buffer keeps the connection busy meanwhile.
void TForm1::ac_sendFileClick(QObject*) {
    if (fileSend_ || !ClientSocket1->Active())
        return;
    const QString path = ChooseOpenFile(this, QStringLiteral("Send File"), {AllFiles});
    // The dialog runs its own event loop: the connection may have gone meanwhile.
    if (path.isEmpty() || fileSend_ || !ClientSocket1->Active())
        return;
    auto send = std::make_unique<TFileSend>();
    send->path = QDir::toNativeSeparators(path);
    send->name = QFileInfo(path).fileName();
    // A named pipe or a device is refused before anything could wait on it.
    QString reason;
    if (!OpenUserFile(send->file, path, QIODevice::ReadOnly, &reason)) {
        ShowError(
            QStringLiteral("Cannot send \"%1\": %2. Nothing was sent.").arg(send->path, reason));
        return;
    }
    send->total = send->file.size();
    send->piece.resize(FilePieceBytes);
    fileSend_ = std::move(send);
    ShowSendFileProgress();
    SendFilePump();
}

QString TForm1::SendingFilePath() const {
    return fileSend_ ? fileSend_->path : QString();
}

void TForm1::ClientSocket1OutputDrained(QObject*, TCustomWinSocket*) {
    if (fileSend_)
        SendFilePump();
}

void TForm1::SendFilePump() {
    TFileSend* send = fileSend_.get();
    if (!send)
        return;
    TCustomWinSocket* socket = ClientSocket1->Socket();
    qint64 budget = FilePassBytes;
    while (socket->PendingOutput() == 0 && send->ledger.FileHanded() < send->total) {
        if (budget <= 0) {
            // The system takes everything at once: let the window answer before going on.
            PostSendFilePump();
            return;
        }
        const qint64 want =
            std::min<qint64>(FilePieceBytes, send->total - send->ledger.FileHanded());
        const qint64 n = send->file.read(send->piece.data(), want);
        if (n <= 0) {
            const QString reason =
                n < 0 ? ReasonText(send->file.errorString())
                      : QStringLiteral("the file ended after %1 of %2 bytes")
                            .arg(CountText(send->ledger.FileHanded()), CountText(send->total));
            const qint64 taken = send->ledger.FileTaken(socket->PendingOutput());
            ShowError(QStringLiteral("Cannot read \"%1\": %2. Send File stopped after %3 of %4 "
                                     "bytes.")
                          .arg(send->path, reason, CountText(taken), CountText(send->total)));
            EndFileSend(QStringLiteral("Send File stopped at %1 of %2 bytes (%3%) of %4")
                            .arg(CountText(taken), CountText(send->total))
                            .arg(percent(taken, send->total))
                            .arg(send->name));
            return;
        }
        send->ledger.AddFile(n);
        budget -= n;
        socket->SendBuf(send->piece.constData(), int(n));
        // A failed send closes the connection, which ends the transfer inside the call.
        if (fileSend_.get() != send)
            return;
    }
    if (send->ledger.FileHanded() == send->total && socket->PendingOutput() == 0) {
        EndFileSend(QStringLiteral("Sent %1 bytes of %2").arg(CountText(send->total), send->name));
        return;
    }
    // At most every ProgressMs, and once more after the last pass, so that a transfer held
    // back by the device shows where it stands.
    const qint64 since = send->sinceProgress.elapsed();
    if (since >= ProgressMs) {
        ShowSendFileProgress();
    } else if (!send->progressPosted) {
        send->progressPosted = true;
        QTimer::singleShot(std::chrono::milliseconds(ProgressMs - since), this, [this, send] {
            if (fileSend_.get() != send)
                return;
            send->progressPosted = false;
            ShowSendFileProgress();
        });
    }
}

void TForm1::PostSendFilePump() {
    if (!fileSend_ || fileSend_->pumpPosted)
        return;
    fileSend_->pumpPosted = true;
    QTimer::singleShot(0, this, [this] {
        RunGuarded([&] {
            if (!fileSend_)
                return;
            fileSend_->pumpPosted = false;
            SendFilePump();
        });
    });
}

void TForm1::ShowSendFileProgress() {
    TFileSend* send = fileSend_.get();
    const qint64 taken = send->ledger.FileTaken(ClientSocket1->Socket()->PendingOutput());
    SetStatusText(QStringLiteral("Sending %1: %2 of %3 bytes (%4%)")
                      .arg(send->name, CountText(taken), CountText(send->total))
                      .arg(percent(taken, send->total)));
    send->sinceProgress.start();
}

void TForm1::EndFileSend(const QString& status) {
    fileSend_.reset();
    SetStatusText(status);
}

// What the device server can be known to have is what it acknowledged: the bytes the system
// still held unacknowledged may not have arrived (a reset drops them), and are named apart.
QString TForm1::TakeSendLoss() {
    const TCustomWinSocket* socket = ClientSocket1->Socket();
    const qint64 unsent = socket->UnsentOutput();
    const qint64 held = socket->UnacknowledgedOutput();
    QString loss;
    if (fileSend_) {
        const TFileSend& send = *fileSend_;
        const qint64 taken = send.ledger.FileTaken(unsent + held);
        loss = QStringLiteral("; Send File stopped at %1 of %2 bytes (%3%) of %4")
                   .arg(CountText(taken), CountText(send.total))
                   .arg(percent(taken, send.total))
                   .arg(send.name);
        const qint64 lines = send.ledger.LinesPending(unsent);
        if (lines > 0)
            loss +=
                QStringLiteral("; %1 more bytes still queued were not sent").arg(CountText(lines));
        fileSend_.reset();
    } else if (unsent > 0) {
        loss = QStringLiteral("; %1 bytes still queued were not sent").arg(CountText(unsent));
    }
    // Where the system tells only a bound, it is named with a loss the user learns of anyway,
    // not after every close.
    if (socket->UnacknowledgedKnown() && held > 0)
        loss += QStringLiteral("; %1 bytes sent may not have arrived").arg(CountText(held));
    else if (!loss.isEmpty() && held > 0)
        loss += QStringLiteral("; up to %1 bytes sent may not have arrived").arg(CountText(held));
    return loss;
}

// Reads at most ReadBytes, and no more than the receive area's queue has room for. Once the
// queue is full, reading pauses until it has drained (ReceiveBacklogDrained): the bytes wait
// in the system, and TCP holds the device back.
void TForm1::ClientSocket1Read(QObject*, TCustomWinSocket* Socket) {
    const qsizetype room = std::min(ReadBytes, receiveAppender_->Room());
    if (room > 0) {
        QByteArray bytes(room, Qt::Uninitialized);
        bytes.truncate(Socket->ReceiveBuf(bytes.data(), int(room)));
        trafficRecord_->Add(TrafficDirection::DataReceived, bytes);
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
    menu->addAction(ac_clearReceiveData);
    ac_clearReceiveData->setEnabled(!mm_receive->document()->isEmpty() ||
                                    receiveAppender_->Pending() > 0);
    menu->addAction(ac_saveReceivedData);
    menu->addAction(ac_traffic);
    menu->addSeparator();
    menu->addAction(ac_reconnect);
    return menu;
}

// The bytes received and not shown yet go with the text shown; those that arrive afterwards
// are shown. The capture is left as it is: Save Received Data… still writes everything.
void TForm1::ac_clearReceiveDataClick(QObject*) {
    receiveAppender_->Clear();
}

// Writes what the capture keeps of the bytes received since the data connection came up to a
// file the user chooses: all of them, or the newest once the capture's bound was passed, which
// the user is then told with the number of bytes missing at the start.
void TForm1::ac_saveReceivedDataClick(QObject*) {
    const QString path =
        ChooseSaveFile(this, QStringLiteral("Save Received Data"),
                       TimedFileName(QStringLiteral("received"), QStringLiteral("bin")),
                       {BinaryFiles, TextFiles, AllFiles});
    if (path.isEmpty())
        return;
    QString reason;
    if (!receiveCapture_->SaveTo(path, &reason)) {
        ShowError(QStringLiteral("Cannot save the received data to \"%1\": %2. The received "
                                 "data is still kept and can be saved again.")
                      .arg(QDir::toNativeSeparators(path), reason));
        return;
    }
    // The status line says what went where, after its own text (an earlier save's note
    // replaced).
    QString status = StatusText();
    if (!saveNote_.isEmpty() && status.endsWith(saveNote_))
        status.chop(saveNote_.size());
    saveNote_ = QStringLiteral("; saved %1 bytes to \"%2\"")
                    .arg(CountText(receiveCapture_->Size()), QDir::toNativeSeparators(path));
    SetStatusText(status + saveNote_);
    if (receiveCapture_->Dropped() > 0)
        ShowError(QStringLiteral("Saved the last %1 of %2 bytes received to \"%3\". The first %4 "
                                 "bytes were no longer kept: only the newest received data is "
                                 "kept, up to %5 MiB (%6 MiB while no temporary file can be "
                                 "written).")
                      .arg(CountText(receiveCapture_->Size()),
                           CountText(receiveCapture_->Received()), QDir::toNativeSeparators(path),
                           CountText(receiveCapture_->Dropped()),
                           QString::number(ReceiveCapture::FileBytes / (1024 * 1024)),
                           QString::number(ReceiveCapture::FallbackMemoryBytes / (1024 * 1024))));
}
