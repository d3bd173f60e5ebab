#pragma once

#include "model/traffic/TrafficFind.h"
#include "model/traffic/TrafficRecord.h"

#include <QElapsedTimer>
#include <QWidget>

#include <deque>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TrafficLog;
class TrafficSendLine;
class TrafficView;
class QSpinBox;
class QTimer;

// The window that shows the traffic record: every byte both ways on both connections, with
// its time, as packets, in hex or as text. It reads the record and never changes it; closing
// it hides it and loses nothing. Made for reading: resizable, with scroll bars and the
// system's keys, every control named for accessibility.
class TrafficWindow : public QWidget {
    Q_OBJECT
public:
    // The log is the one that Log to File… starts; without one, the window makes its own.
    explicit TrafficWindow(const TrafficRecord& record, QWidget* parent = nullptr,
                           TrafficLog* log = nullptr);
    ~TrafficWindow() override;

    // The longest gap between two chunks of one packet, and its bounds.
    static constexpr int DefaultGapMs = 20;
    static constexpr int MaxGapMs = 60'000;

    QComboBox* co_view = nullptr;   // "Hex" or "Text"
    QComboBox* co_textAs = nullptr; // how bytes are read as text: 8-bit or UTF-8
    QSpinBox* sp_gap = nullptr;     // the packet gap, ms
    QCheckBox* cb_sent = nullptr;   // which packets are shown
    QCheckBox* cb_received = nullptr;
    QCheckBox* cb_control = nullptr;
    QCheckBox* cb_events = nullptr;
    QLabel* lb_counts = nullptr;   // bytes, packets and chunks each way, the receive rate
    QLabel* lb_kept = nullptr;     // what the record no longer keeps, and why
    TrafficView* view = nullptr;   // the packets
    QLabel* lb_away = nullptr;     // how much arrived since the user scrolled away
    QPushButton* bt_end = nullptr; // back to the end, following again
    // Find: what, read as text or hex, in which direction's bytes, and its state.
    QLineEdit* ed_find = nullptr;
    QComboBox* co_findAs = nullptr; // "Text" or "Hex"
    QComboBox* co_findIn = nullptr; // "Both directions", "Sent", "Received"
    QCheckBox* cb_findCase = nullptr;
    QPushButton* bt_findPrevious = nullptr;
    QPushButton* bt_findNext = nullptr;
    QPushButton* bt_findStop = nullptr;
    QLabel* lb_find = nullptr;
    // Export…: writes the packets shown (the filter applies) as text lines to a chosen file;
    // while it runs, the same button stops it. With rows selected, the choice beside it says
    // whether only they are written (as it is once a selection is made) or the whole record.
    QPushButton* bt_export = nullptr;
    QCheckBox* cb_exportSelection = nullptr;
    QLabel* lb_export = nullptr;
    // At the bottom: a line of bytes to send on the data connection.
    TrafficSendLine* sendLine = nullptr;
    void ExportClick();
    bool Exporting() const { return bool(export_); }
    // Log to File…: starts a log of every packet and event (or of the received bytes, raw, as
    // co_logAs says) into a chosen file, which goes on when the window is closed; while it
    // runs, the same button stops it.
    QPushButton* bt_log = nullptr;
    QComboBox* co_logAs = nullptr; // "Lines" or "Received, raw"
    QLabel* lb_log = nullptr;
    void LogClick();
    TrafficLog& Log() const { return *log_; }

    // Finds the next (or previous) match from the one shown, or from the view's place.
    void FindNext();
    void FindPrevious();
    void StopFind();
    QString FindText() const;

    // The texts the counters and the note of what is kept show now (tests read them).
    QString CountsText() const;
    QString KeptText() const;
    QString AwayText() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The record grew: the view is brought up to date once a frame (FollowRecord), the
    // counters on the tick and when the window is shown (Refresh, which does both).
    void RecordGrew();
    void Refresh();
    void FollowRecord();
    void StartFind(bool backward);
    void ShowFindState(const QString& text);

    struct Export;
    void ExportPass();
    void EndExport(const QString& state);
    std::unique_ptr<Export> export_;
    QTimer* exportTimer_ = nullptr;

    TrafficLog* log_ = nullptr;
    void ShowLogState();

    TrafficFinder* finder_ = nullptr;
    TrafficCounter* counter_ = nullptr;
    // The last match shown, and the pattern it was found with.
    std::optional<TrafficMatch> match_;
    QByteArray matchPattern_;
    QString findState_;
    bool findBackward_ = false;

    const TrafficRecord& record_;
    // While shown, the window watches the record.
    std::optional<TrafficRecord::ObserverId> observer_;
    void StopWatching();
    QTimer* refresh_ = nullptr;
    // While shown, the counters are refreshed twice a second, with nothing arriving too, so
    // the rate falls to 0 when the device goes quiet.
    QTimer* tick_ = nullptr;
    // Bytes received (on the data connection, over the run) at the times of the last refreshes,
    // for the rate over the last second.
    struct RateSample {
        qint64 timeUs = 0;
        qint64 bytes = 0;
    };
    std::deque<RateSample> rateSamples_;
};
