#pragma once

#include "model/ReconnectTimer.h"
#include "model/SendHistory.h"
#include "model/SendLineLength.h"
#include "model/traffic/TrafficRecord.h"
#include "platform/ClientSocket.h"
#include "protocol/RecordAssembler.h"

#include <QWidget>

#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTimer;
class ReceiveAppender;
class ReceiveCapture;
class TrafficLog;
class TrafficWindow;
class StatusLine;
struct TFileSend;

// The main window. Controls and both connections are owned by the window; the handlers read
// and write the controls directly. The handlers of the connection manager, the terminal and
// the settings channel live in src/connection/, one file each.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The most bytes that may wait in the data connection's send queue (what the system has
    // not taken yet); a Send that would pass it is refused whole.
    static constexpr qint64 SendQueueBytes = 16 * 1024 * 1024;
    // The longest line Send Data takes: the line edit lays out its whole text on every change,
    // and beyond this the window stops answering for longer than a tenth of a second. Every
    // send line has the same bound.
    static constexpr int SendLineCharacters = SendLineMaxCharacters;

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* Label10 = nullptr;
    QLineEdit* ed_ip = nullptr;
    QLineEdit* ed_dataport = nullptr;
    QPushButton* bt_connect = nullptr;
    QPushButton* bt_set = nullptr;
    QPushButton* bt_disconnect = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QComboBox* co_baudrate = nullptr;
    QComboBox* co_parity = nullptr;
    QComboBox* co_databits = nullptr;
    QComboBox* co_stopbits = nullptr;
    QComboBox* co_handshake = nullptr;
    QPushButton* bt_send = nullptr;
    QLineEdit* ed_send = nullptr;
    QPlainTextEdit* mm_receive = nullptr;
    QCheckBox* cb_CRLF = nullptr;
    QLineEdit* ed_controlport = nullptr;
    // "Save Received Data…" in the context menu of mm_receive.
    QAction* ac_saveReceivedData = nullptr;
    // "Clear" in the context menu of mm_receive.
    QAction* ac_clearReceiveData = nullptr;
    // "Traffic…" in the context menu of mm_receive, after Save Received Data….
    QAction* ac_traffic = nullptr;
    // "Reconnect Automatically" in the context menu of mm_receive, last: checkable, off at start.
    QAction* ac_reconnect = nullptr;
    // "Send File…" in the context menu of ed_send.
    QAction* ac_sendFile = nullptr;

    TClientSocket* ClientSocket1 = nullptr; // data connection
    TClientSocket* ClientSocket2 = nullptr; // control connection

    // The one line of the status bar.
    QString StatusText() const;
    void SetStatusText(const QString& text);

    // Connection manager (src/connection/ConnectionManager.cpp).
    void bt_connectClick(QObject* Sender);
    void bt_disconnectClick(QObject* Sender);
    void ClientSocket1Connect(QObject* Sender, TCustomWinSocket* Socket);
    void ClientSocket1Disconnect(QObject* Sender, TCustomWinSocket* Socket);
    void ClientSocket2Disconnect(QObject* Sender, TCustomWinSocket* Socket);
    void ClientSocket1Error(QObject* Sender, TCustomWinSocket* Socket, TErrorEvent ErrorEvent,
                            int& ErrorCode);
    void ClientSocket2Error(QObject* Sender, TCustomWinSocket* Socket, TErrorEvent ErrorEvent,
                            int& ErrorCode);

    // Reconnecting after a loss (src/connection/Reconnect.cpp): turning the item off stops a
    // wait running; the timer is replaceable so tests drive the waits.
    void ac_reconnectClick(QObject* Sender);
    void SetReconnectTimer(std::unique_ptr<ReconnectTimer> timer);
    bool ReconnectWaiting() const;

    // Terminal data channel (src/connection/TerminalChannel.cpp).
    void bt_sendClick(QObject* Sender);
    void ClientSocket1Read(QObject* Sender, TCustomWinSocket* Socket);
    void ac_saveReceivedDataClick(QObject* Sender);
    // Opens the traffic window, or raises it when it is open.
    void ac_trafficClick(QObject* Sender);
    // The traffic window once it has been opened (hidden when closed), else null.
    TrafficWindow* GetTrafficWindow() const { return trafficWindow_; }
    // Empties mm_receive; what Save Received Data… keeps stays.
    void ac_clearReceiveDataClick(QObject* Sender);
    // The receive area has caught up with the bytes read: reading goes on.
    void ReceiveBacklogDrained();
    // Sends a chosen file as the data connection takes it, with progress in the status line.
    void ac_sendFileClick(QObject* Sender);
    // The send queue is empty again: the next piece of a file being sent goes.
    void ClientSocket1OutputDrained(QObject* Sender, TCustomWinSocket* Socket);
    bool SendingFile() const { return fileSend_ != nullptr; }
    // The full path of the file being sent, empty when none is.
    QString SendingFilePath() const;
    // Qt's standard context menu of ed_send with ac_sendFile added; the caller owns it.
    QMenu* CreateSendContextMenu();
    // Qt's standard context menu of mm_receive with ac_clearReceiveData, ac_saveReceivedData,
    // ac_traffic and ac_reconnect added; the caller owns it.
    QMenu* CreateReceiveContextMenu();
    // What the receive area has queued and what it keeps of the data connection (tests and
    // benchmarks look at them).
    const ReceiveAppender& GetReceiveAppender() const { return *receiveAppender_; }
    const ReceiveCapture& GetReceiveCapture() const { return *receiveCapture_; }
    // Everything both ways on both connections, and their events, over the whole run.
    const TrafficRecord& GetTrafficRecord() const { return *trafficRecord_; }
    TrafficLog& GetTrafficLog() const { return *trafficLog_; }

    // Settings channel (src/connection/SettingsChannel.cpp).
    void ClientSocket2Connect(QObject* Sender, TCustomWinSocket* Socket);
    void ClientSocket2Read(QObject* Sender, TCustomWinSocket* Socket);
    void bt_setClick(QObject* Sender);

protected:
    // A control disabled while it has the focus hands it to Send Data (see the definition).
    bool focusNextPrevChild(bool next) override;

private:
    void CreateControls();
    void BindEvents();
    // Connection manager: closes both connections and leaves only Connect enabled.
    void ClosePair();
    // A status text with what the closed data connection left unsent (sendLoss_) after it.
    QString WithSendLoss(const QString& status) const;
    // Connection manager: records the attempt on one connection and starts it.
    void StartAttempt(TClientSocket* socket, const QString& connection);

    // Reconnecting: the pair is up; a loss the window did not cause (true when a new attempt
    // is scheduled, and then no box follows); the attempt; the wait's end; the end of
    // reconnecting; the timer in use (the window's own unless one was set).
    void PairUp();
    bool ReconnectAfterLoss();
    void ReconnectAttempt();
    void EndReconnectWait();
    void StopReconnect();
    ReconnectTimer& GetReconnectTimer();

    // Terminal: Send Data refuses text that would make it longer than SendLineCharacters, and
    // recalls the lines sent with Up and Down.
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool RefuseSendDataInsert(qsizetype characters);
    void ShowSendDataFull();
    // Terminal: what the traffic window's send line sends goes out as a Send Data line does;
    // empty when handed over, else why nothing of it was.
    QString SendFromTrafficWindow(const QByteArray& bytes);
    // Connection manager: the traffic window's send line learns when the data connection comes
    // and goes (a repeat running stops, saying why).
    void TellSendLineUp();
    void TellSendLineDown(const QString& why);
    // Terminal: the next pieces of the file being sent, as far as the queue has room.
    void SendFilePump();
    void PostSendFilePump();
    void ShowSendFileProgress();
    // Terminal: ends a file being sent and says so, with what the system had taken.
    void EndFileSend(const QString& status);
    // Terminal: the data connection has closed: what it left unsent, as the status line's
    // addition; ends a file being sent.
    QString TakeSendLoss();

    StatusLine* statusText_ = nullptr;
    // Terminal: turns received bytes into text and appends them to mm_receive in bursts.
    std::unique_ptr<ReceiveAppender> receiveAppender_;
    // Terminal: every byte received since the data connection came up, for saving.
    std::unique_ptr<ReceiveCapture> receiveCapture_;
    // Connection manager and channels: the traffic record they feed.
    std::unique_ptr<TrafficRecord> trafficRecord_;
    TrafficWindow* trafficWindow_ = nullptr;
    // The log to a file that the traffic window starts; it outlives the window's closing.
    std::unique_ptr<TrafficLog> trafficLog_;
    // Connection manager: which connections are up, and how deep the window is in closing
    // them itself, so the record tells a device server's close from the window's own.
    bool dataUp_ = false;
    bool controlUp_ = false;
    int closingOwn_ = 0;
    void RecordEvent(TrafficEvent event, const QString& words);
    void RecordClosed(bool& up, const QString& connection);
    // Terminal: the lines sent from Send Data during this run, recalled with Up and Down.
    SendHistory sendHistory_;
    // Terminal: the file being sent, if any.
    std::unique_ptr<TFileSend> fileSend_;
    // Connection manager: what the data connection left unsent when it last closed.
    QString sendLoss_;
    // Reconnecting: the waits, when the pair came up (none once it is lost), whether it was up
    // since the user's Connect, and the status texts of the last loss and of the attempt.
    std::unique_ptr<ReconnectTimer> reconnectTimer_;
    ReconnectBackoff reconnectBackoff_;
    std::optional<ReconnectTimer::Clock::time_point> pairUpSince_;
    bool pairWasUp_ = false;
    QString lossStatus_;
    QString attemptStatus_;
    // Terminal: what the last successful save added to the status line.
    QString saveNote_;
    // Settings: collects control-connection bytes into whole records.
    RecordAssembler settingsAssembler_;
    // Settings: the records read and not shown yet. Records read together are shown once, by
    // the newest; the baud box takes the rate of the newest record that has one, as it would
    // if each record were shown in turn.
    struct TSettingsToShow {
        std::optional<TPortSettingsRecord> Newest;
        std::optional<TPortSettingsRecord> NewestWithRate;
    };
    TSettingsToShow settingsToShow_;
    // Settings: while true, records read wait to be shown together (HoldOffSettings).
    bool settingsHoldOff_ = false;
    // Settings: lets the control connection be read again at the next pass of the event loop
    // (ReadControlAgainNextPass).
    QTimer* controlReadResume_ = nullptr;
    // Settings: puts the records read into PortSettings and the five boxes.
    void ShowSettings();
    void HoldOffSettings();
    void ReadControlAgainNextPass();
};

// The one main window of the program, while it exists.
extern TForm1* Form1;
