// The connection manager: opens and closes the data and control connections as one pair and
// keeps the buttons and the status line in step with them. Losing either connection closes
// the other; closing a connected one runs its disconnect handler inside the call.
#include "app/Unit1.h"

#include "connection/ReceiveAppender.h"
#include "connection/ReceiveCapture.h"
#include "platform/StrToInt.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

// A port field's text as a port number; the invalid-integer error when it holds none, and
// the same kind of error, naming the range, when it lies outside 1 to 65535.
int PortFromText(const QString& text) {
    const std::string latin1 = text.toLatin1().toStdString();
    const int port = StrToInt(latin1);
    if (port < 1 || port > 65535)
        throw EConvertError("'" + latin1 + "' is not a valid port number (1 to 65535)");
    return port;
}

} // namespace

void TForm1::bt_connectClick(QObject* /*Sender*/) {
    if (ed_ip->text().isEmpty())
        return;
    if (ed_dataport->text().isEmpty())
        return;
    if (ed_controlport->text().isEmpty())
        return;

    bt_connect->setEnabled(false);

    // Until the data attempt is under way no handler will enable Connect again, so a bad
    // field gives it back here. Once the attempt runs, its outcome does (connected, error or
    // disconnect), even when the control port below turns out bad.
    try {
        ClientSocket1->SetHost(ed_ip->text());
        ClientSocket1->SetPort(PortFromText(ed_dataport->text()));
        ClientSocket1->SetActive(true);
    } catch (...) {
        bt_connect->setEnabled(true);
        throw;
    }

    ClientSocket2->SetHost(ed_ip->text());
    ClientSocket2->SetPort(PortFromText(ed_controlport->text()));
    ClientSocket2->SetActive(true);
}

// Closes the data connection, then the control connection (each open one runs its disconnect
// handler inside the call), and leaves only Connect enabled. An attempt still under way on
// either is abandoned, so nothing of it reaches the window once the pair is closed.
void TForm1::ClosePair() {
    ClientSocket1->SetActive(false);
    ClientSocket1->Abandon();
    ClientSocket2->SetActive(false);
    ClientSocket2->Abandon();
    bt_connect->setEnabled(true);
    bt_disconnect->setEnabled(false);
    bt_send->setEnabled(false);
    bt_set->setEnabled(false);
}

// The status texts keep their fixed words first; what the data connection left unsent when it
// closed (bytes still queued, a file being sent) follows them, so the user learns of every
// dropped byte without one more box.
QString TForm1::WithSendLoss(const QString& status) const {
    return status + sendLoss_;
}

void TForm1::bt_disconnectClick(QObject* /*Sender*/) {
    // The data connection's disconnect handler, run inside, tells what it left unsent.
    sendLoss_.clear();
    ClosePair();
    SetStatusText(WithSendLoss(QStringLiteral("No Connection")));
}

void TForm1::ClientSocket1Connect(QObject* /*Sender*/, TCustomWinSocket* /*Socket*/) {
    bt_connect->setEnabled(false);
    bt_disconnect->setEnabled(true);
    bt_send->setEnabled(true);
    // Bytes still queued from the last connection must not land in the cleared area.
    receiveAppender_->Reset();
    receiveCapture_->Clear();
    mm_receive->clear();
    sendLoss_.clear();
    SetStatusText(QStringLiteral("Connected"));
}

void TForm1::ClientSocket1Disconnect(QObject* /*Sender*/, TCustomWinSocket* /*Socket*/) {
    sendLoss_ = TakeSendLoss();
    // What arrived before the close is shown before the close is.
    receiveAppender_->Flush();
    ClosePair();
    SetStatusText(WithSendLoss(QStringLiteral("No Connection")));
}

void TForm1::ClientSocket2Disconnect(QObject* /*Sender*/, TCustomWinSocket* /*Socket*/) {
    // With the data connection up this runs ClientSocket1Disconnect, which resets the window.
    ClientSocket1->SetActive(false);
    bt_set->setEnabled(false);
}

void TForm1::ClientSocket1Error(QObject* /*Sender*/, TCustomWinSocket* /*Socket*/,
                                TErrorEvent /*ErrorEvent*/, int& ErrorCode) {
    sendLoss_ = TakeSendLoss();
    // What arrived before the failure is shown before the failure is.
    receiveAppender_->Flush();
    ClosePair();
    // Overwrites the "No Connection" of a disconnect handler that ran above.
    SetStatusText(WithSendLoss(QStringLiteral("Error %1 on Data Connection").arg(ErrorCode)));
    // ErrorCode stays as it is: the error box follows.
}

void TForm1::ClientSocket2Error(QObject* /*Sender*/, TCustomWinSocket* /*Socket*/,
                                TErrorEvent /*ErrorEvent*/, int& ErrorCode) {
    // An open data connection closes inside and tells what it left unsent.
    sendLoss_.clear();
    ClientSocket1->SetActive(false);
    bt_set->setEnabled(false);
    SetStatusText(WithSendLoss(QStringLiteral("Error: %1").arg(ErrorCode)));
    // The status line says it all; no error box.
    ErrorCode = 0;
}
