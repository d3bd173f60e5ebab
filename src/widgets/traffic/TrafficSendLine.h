#pragma once

// The send line of the traffic window: a line read as text with escapes or as hex, with a line
// ending and a checksum, a preview of exactly the bytes that go, Return or Send to send them,
// Up and Down for the lines sent before, and a repeat every N milliseconds. It knows nothing of
// the main window: what it sends goes through a TrafficSendTarget.

#include "model/SendHistory.h"
#include "model/traffic/SendLineBytes.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimer;

// Where the send line's bytes go: the data connection.
struct TrafficSendTarget {
    // Whether the data connection is up.
    std::function<bool()> connected;
    // The bytes handed over that the system has not taken yet.
    std::function<qint64()> queued;
    // Hands the bytes over whole; empty when they were taken, else why nothing of them was.
    std::function<QString(const QByteArray& bytes)> send;
};

class TrafficSendLine : public QWidget {
    Q_OBJECT
public:
    // The shortest repeat. A normal Windows timer ticks every 15.6 ms; the precise timer the
    // repeat uses keeps about a millisecond, but the window also draws the traffic once a frame
    // (16 ms) on the same thread, so turns much shorter than this come late and together, and
    // a device behind a serial line cannot answer that often anyway.
    static constexpr std::chrono::milliseconds MinRepeat{10};
    static constexpr std::chrono::milliseconds MaxRepeat{std::chrono::hours(1)};
    static constexpr std::chrono::milliseconds DefaultRepeat{1000};

    explicit TrafficSendLine(QWidget* parent = nullptr);
    ~TrafficSendLine() override;

    void SetTarget(TrafficSendTarget target);
    // The data connection came up; or it went, and why (a repeat stops and says so).
    void ConnectionUp();
    void ConnectionDown(const QString& why);

    QLineEdit* ed_line = nullptr;     // "Bytes to send"
    QComboBox* co_mode = nullptr;     // text with escapes, or hex
    QComboBox* co_ending = nullptr;   // none, CR, LF, CR LF
    QComboBox* co_checksum = nullptr; // none, or one of SendChecksum
    QPushButton* bt_send = nullptr;
    QCheckBox* cb_repeat = nullptr; // Send repeats the bytes every sp_repeat ms
    QSpinBox* sp_repeat = nullptr;
    QPushButton* bt_stop = nullptr; // stops a repeat
    QLabel* lb_preview = nullptr;   // the bytes that go, or why the line is refused
    QLabel* lb_state = nullptr;     // what was sent, refused, repeated or skipped

    // Send, or Return in the line.
    void Send();
    void StopRepeat();
    bool Repeating() const { return repeating_; }
    // Turns of the repeat running or last run: sent, and skipped because the bytes before had
    // not been taken yet.
    qint64 RepeatSent() const { return sent_; }
    qint64 RepeatSkipped() const { return skipped_; }

    SendLineOptions Options() const;
    QString PreviewText() const;
    QString StateText() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void UpdatePreview();
    void Turn();
    void EndRepeat(const QString& why);
    void ShowRepeatState();
    void SetState(const QString& text);
    bool Connected() const;

    TrafficSendTarget target_;
    SendHistory history_;
    QTimer* repeat_ = nullptr;
    QByteArray repeatBytes_;
    std::chrono::milliseconds repeatInterval_{0};
    // Whether the data connection was last said to be up.
    bool up_ = false;
    bool repeating_ = false;
    qint64 sent_ = 0;
    qint64 skipped_ = 0;
};
