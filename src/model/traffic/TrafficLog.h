#pragma once

#include "model/traffic/TrafficLineFormat.h"
#include "model/traffic/TrafficPackets.h"
#include "model/traffic/TrafficRecord.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

// A log of the traffic into a file the user chose, written as it happens and kept for as long as
// the disk holds it: every packet and event, as it completes, in the lines Export writes (the
// whole record, whatever the window shows), or the received data bytes alone, raw. An existing
// file is added to; in lines, after a line that says when the log started. Raw bytes get no such
// line, as it would be mixed into the device's bytes.
//
// It watches the record, so it runs across connections and whether the traffic window is open
// or not. On the receive path it only copies each chunk into a buffer; a thread of its own cuts
// the packets, writes their lines and hands them to the system, at least every HandOverInterval,
// so a crash of this program loses no more than that; once a second it also asks the system to
// put them on the disk. When a write fails, the log stops and says so once; the record goes on.
class TrafficLog : public QObject {
    Q_OBJECT
public:
    enum class Form : quint8 {
        Lines,       // a line a packet, as Export writes it
        RawReceived, // the bytes received on the data connection, nothing else
    };
    struct Options {
        Form form = Form::Lines;
        qint64 gapUs = DefaultPacketGapUs;
        TrafficTextEncoding encoding = TrafficTextEncoding::Latin1;
    };

    // What waits on the receive path is handed to the writer this often, or once it holds
    // HandOverBytes, whichever comes first.
    static constexpr std::chrono::milliseconds HandOverInterval{250};
    static constexpr qsizetype HandOverBytes = 1024 * 1024;
    // What the writer may have waiting at most: should the disk be slower than the traffic, what
    // comes beyond it is left out, counted, and said in the log and the window.
    static constexpr qsizetype QueueBytes = 64 * 1024 * 1024;
    // How often what was written is put on the disk.
    static constexpr std::chrono::seconds SyncInterval{1};

    // queueBytes: the bound of what the writer may have waiting.
    explicit TrafficLog(const TrafficRecord& record, QObject* parent = nullptr,
                        qsizetype queueBytes = QueueBytes);
    // A log still running is ended as Stop ends it.
    ~TrafficLog() override;
    TrafficLog(const TrafficLog&) = delete;
    TrafficLog& operator=(const TrafficLog&) = delete;

    // Starts logging into path; on failure returns false and says why in reason.
    bool Start(const QString& path, const Options& options, QString* reason);
    // Writes what is still waiting (the open packet too) and closes the file. Waits for the
    // writer, which has at most QueueBytes to write.
    void Stop();
    bool Running() const { return bool(run_); }

    // The file of the running log, or of the last one (native separators).
    const QString& Path() const { return path_; }
    Form LogForm() const { return options_.form; }
    // Bytes written into the file by the running or the last log, the start line too.
    qint64 BytesWritten() const;
    // Bytes of the record the log left out because the writer could not keep up.
    qint64 BytesLeftOut() const { return leftOutBytes_; }
    // What the window says of the log: running, into which file, how much.
    QString StateText() const;

    // Hands what the record gave so far to the writer and waits until it is in the file (a
    // packet still open waits for its gap). For tests and benchmarks; the log never waits so.
    void WriteNow();

signals:
    // Started, stopped, failed, or more was written (at most once a HandOverInterval).
    void stateChanged();

private:
    struct Run;
    void Observe(const TrafficChunk& chunk, QByteArrayView bytes);
    void AppendBreak();
    void HandOver(bool last);
    void Tick();
    void End();

    const TrafficRecord& record_;
    const qsizetype queueBytes_;
    std::unique_ptr<Run> run_;
    std::optional<TrafficRecord::ObserverId> observer_;
    QTimer* tick_ = nullptr;
    Options options_;
    QString path_;
    // Filled on the receive path, handed to the writer whole.
    std::vector<char> pending_;
    qint64 leftOutBytes_ = 0;
    qint64 leftOutSinceBreak_ = 0;
    qint64 leftOutChunksSinceBreak_ = 0;
    qint64 written_ = 0;
    QString failure_;
};
