// Reconnecting by itself: while "Reconnect Automatically" is ticked, a pair that was up and is
// lost without the user asking (the device server closed or reset a connection, or one
// failed) is tried again after a wait, with the address and ports it had, until it is up again
// or the user stops it (Disconnect, or the item turned off). The status line keeps the text of
// what happened and says when the next attempt comes; the record has an event for each wait.
#include "app/Unit1.h"

#include "platform/ErrorReporter.h"

#include <QAction>
#include <QPushButton>

void TForm1::SetReconnectTimer(std::unique_ptr<ReconnectTimer> timer) {
    if (reconnectTimer_)
        reconnectTimer_->Stop();
    reconnectTimer_ = std::move(timer);
    reconnectTimer_->OnFired = [this] { RunGuarded([&] { ReconnectAttempt(); }); };
}

ReconnectTimer& TForm1::GetReconnectTimer() {
    if (!reconnectTimer_)
        SetReconnectTimer(MakeEventLoopReconnectTimer());
    return *reconnectTimer_;
}

bool TForm1::ReconnectWaiting() const {
    return reconnectTimer_ && reconnectTimer_->Waiting();
}

// Turned on, it waits for the next loss; turned off, a wait running ends and the window is as
// the loss left it. An attempt under way goes on and ends as any other.
void TForm1::ac_reconnectClick(QObject* /*Sender*/) {
    // With the pair up there is nothing to stop, and a loss after the item is on again is one
    // to come back from.
    if (ac_reconnect->isChecked() || (ClientSocket1->Active() && ClientSocket2->Active()))
        return;
    const bool waiting = ReconnectWaiting();
    const QString loss = lossStatus_;
    StopReconnect();
    if (!ClientSocket1->Active())
        bt_disconnect->setEnabled(false);
    if (waiting)
        SetStatusText(loss);
}

// Both connections are up: from now on a loss is one to come back from, whether the item is on
// yet or not.
void TForm1::PairUp() {
    if (!ClientSocket1->Active() || !ClientSocket2->Active())
        return;
    pairWasUp_ = true;
    pairUpSince_ = GetReconnectTimer().Now();
}

// Called once a loss the user did not ask for has been handled as always. A pair that never
// came up since the user's Connect is not tried again: a device server that refuses one of the
// ports would otherwise be knocked at all night.
bool TForm1::ReconnectAfterLoss() {
    if (!ac_reconnect->isChecked() || !pairWasUp_) {
        StopReconnect();
        return false;
    }
    // The other connection's attempt, if still under way, is given up: the next attempt starts
    // both again.
    ClosePair();
    if (pairUpSince_)
        reconnectBackoff_.Lasted(GetReconnectTimer().Now() - *pairUpSince_);
    pairUpSince_.reset();
    // A connection lost in an attempt whose handlers set no text of their own.
    lossStatus_ = StatusText() == attemptStatus_ ? QStringLiteral("No Connection") : StatusText();
    attemptStatus_.clear();
    const std::chrono::seconds wait = reconnectBackoff_.Next();
    RecordEvent(TrafficEvent::Reconnecting,
                QStringLiteral("Reconnecting in %1 s").arg(wait.count()));
    bt_disconnect->setEnabled(true);
    // A name that can't be looked up fails an attempt like any other: no box either.
    ClientSocket1->SetLookupFailureBox(false);
    ClientSocket2->SetLookupFailureBox(false);
    SetStatusText(lossStatus_ + QStringLiteral("; reconnecting in %1 s").arg(wait.count()));
    GetReconnectTimer().Start(wait);
    return true;
}

// The wait is over (or Connect was pressed during it): the status line says the attempt runs.
void TForm1::EndReconnectWait() {
    if (!ReconnectWaiting())
        return;
    reconnectTimer_->Stop();
    attemptStatus_ = lossStatus_ + QStringLiteral("; reconnecting now");
    SetStatusText(attemptStatus_);
}

// The attempt Connect makes, to the address and ports the lost pair had (what the fields held
// at the user's Connect, whatever they hold now). Disconnect stays enabled and gives it up.
void TForm1::ReconnectAttempt() {
    attemptStatus_ = lossStatus_ + QStringLiteral("; reconnecting now");
    SetStatusText(attemptStatus_);
    bt_connect->setEnabled(false);
    StartAttempt(ClientSocket1, QStringLiteral("data"));
    StartAttempt(ClientSocket2, QStringLiteral("control"));
}

void TForm1::StopReconnect() {
    if (reconnectTimer_)
        reconnectTimer_->Stop();
    pairWasUp_ = false;
    pairUpSince_.reset();
    reconnectBackoff_.Reset();
    ClientSocket1->SetLookupFailureBox(true);
    ClientSocket2->SetLookupFailureBox(true);
    lossStatus_.clear();
    attemptStatus_.clear();
}
