// The connection manager: opens and closes the data and control connections as one pair and
// keeps the buttons and the status line in step with them. Losing either connection closes
// the other; closing a connected one runs its disconnect handler inside the call.
#include "app/Unit1.h"

#include "model/AddressField.h"
#include "model/ReceiveCapture.h"
#include "platform/ErrorReporter.h"
#include "widgets/ReceiveAppender.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>

namespace {

// Refuses Connect before anything starts: the window stays as it was, with Connect enabled.
[[noreturn]] void RefuseField(const QString& why) {
    throw EMessageError(why);
}

// While the window closes connections itself, their disconnects are its own, not the device
// server's.
class ClosingOwn {
public:
    explicit ClosingOwn(int& depth)
        : depth_(depth) {
        ++depth_;
    }
    ~ClosingOwn() { --depth_; }
    ClosingOwn(const ClosingOwn&) = delete;
    ClosingOwn& operator=(const ClosingOwn&) = delete;

private:
    int& depth_;
};

} // namespace

void TForm1::bt_connectClick(QObject* /*Sender*/) {
    const QString address = ed_ip->text();
    if (address.isEmpty())
        RefuseField(QStringLiteral("The IP Address field is empty."));
    HostFromAddress(address);
    if (ed_dataport->text().isEmpty())
        RefuseField(QStringLiteral("The Data Port field is empty."));
    if (ed_controlport->text().isEmpty())
        RefuseField(QStringLiteral("The Control Port field is empty."));

    bt_connect->setEnabled(false);

    // Until the data attempt is under way no handler will enable Connect again, so a bad
    // field gives it back here. Once the attempt runs, its outcome does (connected, error or
    // disconnect), even when the control port below turns out bad.
    try {
        ClientSocket1->SetHost(HostFromAddress(ed_ip->text()));
        ClientSocket1->SetPort(PortFromText(ed_dataport->text(), QStringLiteral("Data Port")));
        // Pressed while waiting to reconnect: this is the attempt, at once.
        EndReconnectWait();
        StartAttempt(ClientSocket1, QStringLiteral("data"));
    } catch (...) {
        bt_connect->setEnabled(true);
        throw;
    }

    ClientSocket2->SetHost(HostFromAddress(ed_ip->text()));
    ClientSocket2->SetPort(PortFromText(ed_controlport->text(), QStringLiteral("Control Port")));
    StartAttempt(ClientSocket2, QStringLiteral("control"));
}

void TForm1::StartAttempt(TClientSocket* socket, const QString& connection) {
    RecordEvent(TrafficEvent::Connecting, QStringLiteral("Connecting to %1, %2 port %3")
                                              .arg(socket->Host(), connection)
                                              .arg(socket->Port()));
    socket->SetActive(true);
}

void TForm1::RecordEvent(TrafficEvent event, const QString& words) {
    trafficRecord_->AddEvent(event, words);
}

// A connection's disconnect, for the record: closed by the device server unless the window was
// closing it itself; one that never came up ended with its name's look-up.
void TForm1::RecordClosed(bool& up, const QString& connection) {
    if (!up) {
        RecordEvent(TrafficEvent::Failed,
                    connection + QStringLiteral(": the address could not be looked up"));
        return;
    }
    up = false;
    RecordEvent(TrafficEvent::Closed, closingOwn_ > 0
                                          ? connection + QStringLiteral(" closed")
                                          : connection + QStringLiteral(" closed by the device "
                                                                        "server"));
}

// Closes the data connection, then the control connection (each open one runs its disconnect
// handler inside the call), and leaves only Connect enabled. An attempt still under way on
// either is abandoned, so nothing of it reaches the window once the pair is closed.
void TForm1::ClosePair() {
    const ClosingOwn closing(closingOwn_);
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
    RecordEvent(TrafficEvent::Disconnect, QStringLiteral("Disconnect pressed"));
    TellSendLineDown(QStringLiteral("Disconnect was pressed"));
    // Asked for: no new attempt follows, and a wait running ends.
    StopReconnect();
    // The data connection's disconnect handler, run inside, tells what it left unsent.
    sendLoss_.clear();
    ClosePair();
    SetStatusText(WithSendLoss(QStringLiteral("No Connection")));
}

void TForm1::ClientSocket1Connect(QObject* /*Sender*/, TCustomWinSocket* /*Socket*/) {
    bt_connect->setEnabled(false);
    bt_disconnect->setEnabled(true);
    bt_send->setEnabled(true);
    dataUp_ = true;
    RecordEvent(TrafficEvent::Connected, QStringLiteral("Data connection up"));
    // Bytes still queued from the last connection must not land in the cleared area.
    receiveAppender_->Reset();
    receiveCapture_->Clear();
    mm_receive->clear();
    sendLoss_.clear();
    SetStatusText(QStringLiteral("Connected"));
    TellSendLineUp();
    PairUp();
}

void TForm1::ClientSocket1Disconnect(QObject* /*Sender*/, TCustomWinSocket* /*Socket*/) {
    const bool lost = closingOwn_ == 0;
    TellSendLineDown(lost ? QStringLiteral("the device server closed the data connection")
                          : QStringLiteral("the data connection was closed"));
    RecordClosed(dataUp_, QStringLiteral("Data connection"));
    sendLoss_ = TakeSendLoss();
    // What arrived before the close is shown before the close is.
    receiveAppender_->Flush();
    ClosePair();
    SetStatusText(WithSendLoss(QStringLiteral("No Connection")));
    if (lost)
        ReconnectAfterLoss();
}

void TForm1::ClientSocket2Disconnect(QObject* /*Sender*/, TCustomWinSocket* /*Socket*/) {
    const bool lost = closingOwn_ == 0;
    RecordClosed(controlUp_, QStringLiteral("Control connection"));
    TellSendLineDown(QStringLiteral("the device server closed the control connection"));
    // With the data connection up this runs ClientSocket1Disconnect, which resets the window.
    const ClosingOwn closing(closingOwn_);
    ClientSocket1->SetActive(false);
    bt_set->setEnabled(false);
    if (lost)
        ReconnectAfterLoss();
}

void TForm1::ClientSocket1Error(QObject* /*Sender*/, TCustomWinSocket* /*Socket*/,
                                TErrorEvent ErrorEvent, int& ErrorCode) {
    const bool lost = closingOwn_ == 0;
    dataUp_ = false;
    RecordEvent(TrafficEvent::Failed,
                QStringLiteral("Data connection: ") + SocketErrorMessage(ErrorEvent, ErrorCode));
    TellSendLineDown(QStringLiteral("the data connection failed: ") +
                     SocketErrorMessage(ErrorEvent, ErrorCode));
    const QString sendingFile = SendingFilePath();
    sendLoss_ = TakeSendLoss();
    // What arrived before the failure is shown before the failure is.
    receiveAppender_->Flush();
    ClosePair();
    // Overwrites the "No Connection" of a disconnect handler that ran above.
    SetStatusText(WithSendLoss(QStringLiteral("Error %1 on Data Connection").arg(ErrorCode)));
    // While a new attempt is coming, the status line and the record say it all: a night of
    // losses must not pile up boxes, each holding the window.
    if (lost && ReconnectAfterLoss()) {
        ErrorCode = 0;
        return;
    }
    // ErrorCode stays as it is: the error box follows. A failure during Send File, though
    // noticed on whatever operation met it first, says which file was going out.
    if (!sendingFile.isEmpty()) {
        ShowError(SocketErrorMessage(ErrorEvent, ErrorCode) +
                  QStringLiteral(" while sending \"%1\"").arg(sendingFile));
        ErrorCode = 0;
    }
}

void TForm1::ClientSocket2Error(QObject* /*Sender*/, TCustomWinSocket* /*Socket*/,
                                TErrorEvent ErrorEvent, int& ErrorCode) {
    const bool lost = closingOwn_ == 0;
    controlUp_ = false;
    RecordEvent(TrafficEvent::Failed,
                QStringLiteral("Control connection: ") + SocketErrorMessage(ErrorEvent, ErrorCode));
    TellSendLineDown(QStringLiteral("the control connection failed: ") +
                     SocketErrorMessage(ErrorEvent, ErrorCode));
    // An open data connection closes inside and tells what it left unsent.
    sendLoss_.clear();
    const ClosingOwn closing(closingOwn_);
    ClientSocket1->SetActive(false);
    bt_set->setEnabled(false);
    SetStatusText(WithSendLoss(QStringLiteral("Error: %1").arg(ErrorCode)));
    // The status line says it all; no error box.
    ErrorCode = 0;
    if (lost)
        ReconnectAfterLoss();
}
