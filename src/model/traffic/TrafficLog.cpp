/*
 * Copies each chunk the record reports into a buffer on the receive path, and hands that buffer to
 * a writer thread that writes it to the file as lines or as raw bytes. Observe fills pending_, and
 * HandOver moves it onto the queue under Run's lock and takes back a spare buffer. Work pops each
 * batch, Process writes it, and done wakes WriteNow. Tick hands over on time, notices a failure
 * and reports progress. End hands over a last batch, joins the thread and closes the file. Start
 * must come before all of this, and chunks beyond the queue bound are counted and later written as
 * a break record.
 */
#include "model/traffic/TrafficLog.h"

#include "model/CountText.h"
#include "platform/ErrorReporter.h"
#include "platform/SystemFile.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QLocale>
#include <QMutex>
#include <QStringEncoder>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include <atomic>
#include <cstring>
#include <deque>
#include <utility>

namespace {

// A chunk as the receive path hands it to the writer, its bytes right after it. A break says
// that chunks were left out before the next one: length bytes in chunks of them.
struct ChunkHeader {
    // Process reads a header with this direction as a break record: length and chunks count what
    // was left out, and no bytes follow it.
    static constexpr quint8 Break = 0xFF;
    qint64 number = 0;
    qint64 position = 0;
    qint64 timeUs = 0;
    // Wall-clock time of the chunk, taken on the receive path, so the writer never asks the
    // record.
    qint64 wallUs = 0;
    qint64 length = 0;
    // Set only in a break record, where it holds the number of chunks left out.
    qint64 chunks = 0;
    quint8 direction = 0;
};

// "Log started 2026-12-17T19:02:03.456+01:00": the local time, with its offset from UTC.
QByteArray startLine() {
    // Converting to the current offset makes the ISO text carry it, for example +01:00, instead of
    // giving a bare local time.
    const QDateTime now = QDateTime::currentDateTime();
    return (QStringLiteral("Log started ") +
            now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs) + u'\n')
        .toUtf8();
}

// The writer writes its lines once they hold this many characters, and at the end of a batch.
constexpr qsizetype WriteChars = 1024 * 1024;
// Buffers kept for the receive path to fill again, so a flood does not take fresh pages for
// every hand-over.
constexpr std::size_t SpareBuffers = 4;

} // namespace

// One log, from Start to Stop: the file, the writer's thread and what is handed to it. The
// receive path and the writer meet only under the lock, at a hand-over.
struct TrafficLog::Run {
    // What one hand-over carries: pending_'s bytes, which are headers with chunk bytes in lines
    // and bare received bytes in raw. last marks End's batch, after which Work returns.
    struct Batch {
        std::vector<char> data;
        qint64 nowUs = 0; // the record's time at the hand-over: no chunk before it is missing
        bool last = false;
    };

    // A copy of the options, kept so the writer thread never reads the TrafficLog's own members.
    Options options;
    AppendingFile file;
    // Created in Start once run_ owns the Run, and deleted in End after it has returned.
    QThread* thread = nullptr;

    // Guards queue, spare, handedOver, written and reason; the atomics are also read without it,
    // by Observe, Tick and BytesWritten.
    QMutex lock;
    // Signalled by HandOver after a batch is queued; Work waits on it while the queue is empty.
    QWaitCondition more;
    // Signalled by Work after each batch; WriteNow waits on it.
    QWaitCondition done;
    std::deque<Batch> queue;
    // Emptied buffers, at most SpareBuffers of them, that keep their capacity and become pending_
    // again at a later hand-over.
    std::vector<std::vector<char>> spare;
    // Counts the batches queued; WriteNow waits until written reaches it.
    qint64 handedOver = 0;
    qint64 written = 0; // batches
    // Bytes queued but not yet processed; Observe adds pending_ and the new chunk to this to test
    // against queueBytes_.
    std::atomic<qint64> queuedBytes{0};
    std::atomic<qint64> bytesWritten{0};
    // Set by Fail. After that, Write and Sync do nothing and the next Tick ends the run.
    std::atomic<bool> failed{false};
    QString reason; // under the lock, once failed

    // The writer's own.
    TrafficPacketStream stream;
    TrafficLineFormat lines;
    // Lines gathered before encoding. Line writes them out once they reach WriteChars, so the
    // reserve covers that much plus the last line appended.
    QString text;
    // Reused encoding buffer; it grows to the encoder's worst case for text and is never shrunk.
    QByteArray utf8;
    QStringEncoder encoder{QStringEncoder::Utf8};
    // Invalid until the first sync, so the first Sync call with unsynced data syncs at once.
    QElapsedTimer sinceSync;
    bool unsynced = false;

    explicit Run(const Options& o)
        : options(o)
        , stream(o.gapUs)
        , lines(o.encoding) {
        text.reserve(WriteChars + 64 * 1024);
    }

    void Fail(const QString& why) {
        QMutexLocker locker(&lock);
        reason = why;
        failed.store(true, std::memory_order_release);
    }

    // A short write still counts the bytes that did go out, then fails the run; once the run has
    // failed, later writes are dropped.
    void Write(QByteArrayView bytes) {
        if (bytes.isEmpty() || failed.load(std::memory_order_relaxed))
            return;
        QString why;
        const qint64 n = file.Write(bytes, &why);
        bytesWritten.fetch_add(n, std::memory_order_relaxed);
        unsynced = true;
        if (n < bytes.size())
            Fail(why);
    }

    void WriteText() {
        if (text.isEmpty())
            return;
        // requiredSpace gives the most UTF-8 bytes the text may take. end marks how much
        // appendToBuffer actually filled, so only that part is written.
        const qsizetype most = encoder.requiredSpace(text.size());
        if (utf8.size() < most)
            utf8.resize(most);
        char* end = encoder.appendToBuffer(utf8.data(), text);
        Write(QByteArrayView(utf8.constData(), end - utf8.constData()));
        text.resize(0);
    }

    // Without now, syncs at most once per SyncInterval; End's last batch passes now, so the data
    // is synced before the file closes.
    void Sync(bool now) {
        if (!unsynced || failed.load(std::memory_order_relaxed))
            return;
        // With SyncInterval at 1 s, a batch 400 ms after the last sync returns here, and one 1000
        // ms after it syncs.
        if (!now && sinceSync.isValid() && sinceSync.elapsed() < 1000 * SyncInterval.count())
            return;
        QString why;
        if (!file.SyncData(&why))
            Fail(why);
        unsynced = false;
        sinceSync.start();
    }

    // Called by the stream for each packet it completes, one line per packet. A full buffer is
    // written right away, so text stays near WriteChars.
    void Line(const TrafficPacket& packet, QByteArrayView bytes, qint64 wallUs) {
        lines.Append(text, wallUs, packet, bytes);
        text += u'\n';
        if (text.size() >= WriteChars)
            WriteText();
    }

    // In lines, the batch is a run of ChunkHeader records, and each record except a break is
    // followed by length bytes. Each record feeds the stream, which calls Line for every packet it
    // completes.
    void Process(const Batch& batch) {
        if (options.form == Form::RawReceived) {
            Write(QByteArrayView(batch.data.data(), qsizetype(batch.data.size())));
        } else {
            const TrafficPacketStream::Out out = [this](const TrafficPacket& packet,
                                                        QByteArrayView bytes, qint64 wallUs) {
                Line(packet, bytes, wallUs);
            };
            const char* at = batch.data.data();
            const char* const end = at + batch.data.size();
            while (at < end) {
                ChunkHeader header;
                // Copied out rather than cast, since a header inside the byte vector need not be
                // aligned.
                std::memcpy(&header, at, sizeof header);
                at += sizeof header;
                // A break completes the open packet and forgets the last chunk, so the chunk after
                // the gap starts a new packet. The note then follows the lines of what came before
                // the gap.
                if (header.direction == ChunkHeader::Break) {
                    stream.Break(out);
                    text += QStringLiteral("%1 bytes of traffic (%2 reads, sends and events) are "
                                           "not in the log: they came faster than it could be "
                                           "written.\n")
                                .arg(CountText(header.length), CountText(header.chunks));
                    continue;
                }
                const TrafficChunk chunk{header.number, header.position, header.length,
                                         TrafficDirection(header.direction), header.timeUs};
                stream.Add(chunk, QByteArrayView(at, header.length), header.wallUs, out);
                at += header.length;
            }
            // The last batch writes the open packet however recent it is. Otherwise that packet is
            // written only if no chunk came within gapUs of nowUs, the hand-over's time.
            if (batch.last)
                stream.Finish(out);
            else
                stream.Idle(batch.nowUs, out);
            WriteText();
        }
        Sync(batch.last);
    }

    // The writer's thread: each batch in turn until the last.
    void Work() {
        // The lock is held only to take a batch and to return its buffer, so the receive path can
        // queue while Process writes.
        for (;;) {
            Batch batch;
            {
                QMutexLocker locker(&lock);
                while (queue.empty())
                    more.wait(&lock);
                batch = std::move(queue.front());
                queue.pop_front();
            }
            Process(batch);
            const bool last = batch.last;
            {
                QMutexLocker locker(&lock);
                // The buffer is emptied but keeps its capacity. It is kept for reuse only while
                // fewer than SpareBuffers wait; otherwise it is freed with batch.
                queuedBytes.fetch_sub(qint64(batch.data.size()), std::memory_order_relaxed);
                batch.data.clear();
                if (spare.size() < SpareBuffers)
                    spare.push_back(std::move(batch.data));
                ++written;
            }
            // Wakes WriteNow after written has moved, including when the run has failed, so that
            // wait still ends.
            done.wakeAll();
            if (last)
                return;
        }
    }
};

TrafficLog::TrafficLog(const TrafficRecord& record, QObject* parent, qsizetype queueBytes)
    : QObject(parent)
    , record_(record)
    , queueBytes_(queueBytes) {
    // Runs only from Start to End; each timeout hands over what waits, even when nothing came.
    tick_ = new QTimer(this);
    tick_->setInterval(HandOverInterval);
    connect(tick_, &QTimer::timeout, this, &TrafficLog::Tick);
}

TrafficLog::~TrafficLog() {
    if (run_)
        End();
}

// A running log is stopped first, which includes its error report. On a failed open or start line,
// options_, path_ and the counts of the last log stay as they were.
bool TrafficLog::Start(const QString& path, const Options& options, QString* reason) {
    if (run_)
        Stop();
    auto run = std::make_unique<Run>(options);
    if (!run->file.Open(path, reason))
        return false;
    // The start line is written directly, before the thread exists, and bytesWritten starts from
    // it.
    if (options.form == Form::Lines) {
        const QByteArray line = startLine();
        const qint64 n = run->file.Write(line, reason);
        run->bytesWritten = n;
        if (n < line.size())
            return false;
        // The packet the record is in the middle of is logged whole.
        run->stream.Resume(record_, record_.Now());
    }
    options_ = options;
    path_ = QDir::toNativeSeparators(path);
    leftOutBytes_ = leftOutSinceBreak_ = leftOutChunksSinceBreak_ = 0;
    written_ = run->bytesWritten;
    failure_.clear();
    pending_.clear();
    // Observe hands over once pending_ reaches HandOverBytes, so this room takes the chunk that
    // crosses that mark unless it is longer than HandOverBytes.
    pending_.reserve(2 * HandOverBytes);
    run_ = std::move(run);
    // The thread gets the raw Run pointer; run_ owns the Run until End, which joins the thread
    // before freeing it.
    run_->thread = QThread::create([r = run_.get()] { r->Work(); });
    run_->thread->start();
    // Observing starts last, once the writer runs and pending_ is ready.
    observer_ = record_.AddObserver(
        [this](const TrafficChunk& chunk, QByteArrayView bytes) { Observe(chunk, bytes); });
    tick_->start();
    emit stateChanged();
    return true;
}

// Raw logs take only received data chunks. The bound adds what the writer has queued, what waits
// here and this chunk with its header. With queueBytes_ at 64 MiB and 63.5 MiB queued, a 1 MiB
// chunk is left out whole and counted toward the next break.
void TrafficLog::Observe(const TrafficChunk& chunk, QByteArrayView bytes) {
    const bool lines = options_.form == Form::Lines;
    if (!lines && chunk.direction != TrafficDirection::DataReceived)
        return;
    const qsizetype size = (lines ? qsizetype(sizeof(ChunkHeader)) : 0) + bytes.size();
    if (run_->queuedBytes.load(std::memory_order_relaxed) + qsizetype(pending_.size()) + size >
        queueBytes_) {
        leftOutBytes_ += bytes.size();
        leftOutSinceBreak_ += bytes.size();
        ++leftOutChunksSinceBreak_;
        return;
    }
    const auto append = [this](const void* data, std::size_t n) {
        const char* from = static_cast<const char*>(data);
        pending_.insert(pending_.end(), from, from + n);
    };
    if (lines) {
        // A pending break goes before this chunk, so the note sits where the gap was.
        AppendBreak();
        ChunkHeader header;
        header.number = chunk.number;
        header.position = chunk.position;
        header.timeUs = chunk.timeUs;
        // Taken here because the writer thread reads nothing from the record.
        header.wallUs = record_.WallTimeUs(chunk.timeUs);
        header.length = bytes.size();
        header.direction = quint8(chunk.direction);
        append(&header, sizeof header);
    }
    append(bytes.data(), std::size_t(bytes.size()));
    // Hand-over happens on size here and on time in Tick.
    if (qsizetype(pending_.size()) >= HandOverBytes)
        HandOver(false);
}

// In lines, what was left out is said in the log where it was, before the next chunk taken or
// at the end.
void TrafficLog::AppendBreak() {
    // Raw logs get no break records; there, only leftOutBytes_ reports what was left out.
    if (leftOutChunksSinceBreak_ == 0 || options_.form != Form::Lines)
        return;
    ChunkHeader gap;
    gap.direction = ChunkHeader::Break;
    gap.length = std::exchange(leftOutSinceBreak_, 0);
    gap.chunks = std::exchange(leftOutChunksSinceBreak_, 0);
    const char* from = reinterpret_cast<const char*>(&gap);
    pending_.insert(pending_.end(), from, from + sizeof gap);
}

// Queues a batch even when pending_ is empty, so the writer still runs Idle for it. Under the
// lock, a spare buffer becomes the new pending_; otherwise pending_ is reserved outside the lock,
// unless this is the last batch.
void TrafficLog::HandOver(bool last) {
    if (last)
        AppendBreak();
    Run::Batch batch;
    batch.data = std::move(pending_);
    // Every chunk before this time has already been observed, so the writer may complete a packet
    // whose gap has passed by it.
    batch.nowUs = record_.Now();
    batch.last = last;
    {
        QMutexLocker locker(&run_->lock);
        run_->queuedBytes.fetch_add(qint64(batch.data.size()), std::memory_order_relaxed);
        run_->queue.push_back(std::move(batch));
        ++run_->handedOver;
        if (!run_->spare.empty()) {
            pending_ = std::move(run_->spare.back());
            run_->spare.pop_back();
        } else {
            pending_ = {};
        }
    }
    run_->more.wakeOne();
    if (pending_.capacity() == 0 && !last)
        pending_.reserve(2 * HandOverBytes);
}

void TrafficLog::Tick() {
    if (!run_)
        return;
    HandOver(false);
    // A failure seen here ends the run, and End reports it; otherwise stateChanged fires only when
    // bytesWritten has moved.
    if (run_->failed.load(std::memory_order_acquire)) {
        End();
        return;
    }
    const qint64 written = run_->bytesWritten.load(std::memory_order_relaxed);
    if (written != written_) {
        written_ = written;
        emit stateChanged();
    }
}

// Waits on done until every batch queued so far, including this one, has been processed.
void TrafficLog::WriteNow() {
    if (!run_)
        return;
    HandOver(false);
    QMutexLocker locker(&run_->lock);
    while (run_->written < run_->handedOver)
        run_->done.wait(&run_->lock);
}

void TrafficLog::Stop() {
    if (run_)
        End();
}

// Ends the run: what waits is written, the writer ends, the file is closed. A failure of the
// writer, then or before, is said once.
void TrafficLog::End() {
    // The timer and the observer go first, so nothing reaches pending_ after the last batch. The
    // thread is joined before the file closes and before run_ is freed, since it uses both.
    tick_->stop();
    if (observer_)
        record_.RemoveObserver(*std::exchange(observer_, std::nullopt));
    HandOver(true);
    run_->thread->wait();
    delete run_->thread;
    run_->file.Close();
    // Kept so that BytesWritten and StateText can report the last log after run_ is gone.
    written_ = run_->bytesWritten.load();
    if (run_->failed.load()) {
        QMutexLocker locker(&run_->lock);
        failure_ = run_->reason;
    }
    run_.reset();
    pending_ = {};
    // Shown once per run from here, whether End came from Tick, Stop, Start or the destructor.
    if (!failure_.isEmpty())
        ShowError(QStringLiteral("Cannot write the traffic log \"%1\": %2. The log has stopped "
                                 "after %3 bytes written to it; the traffic is still kept.")
                      .arg(path_, failure_, CountText(written_)));
    emit stateChanged();
}

qint64 TrafficLog::BytesWritten() const {
    return run_ ? run_->bytesWritten.load(std::memory_order_relaxed) : written_;
}

// Empty until a first Start succeeds, since path_ is set only then. Left-out bytes are counted
// over the run and remain until the next Start.
QString TrafficLog::StateText() const {
    if (path_.isEmpty())
        return {};
    const QString form = options_.form == Form::Lines ? QStringLiteral("packets as lines")
                                                      : QStringLiteral("received bytes, raw");
    QString text = run_ ? QStringLiteral("Logging %1 to \"%2\": %3 bytes written.")
                              .arg(form, path_, CountText(BytesWritten()))
                   : failure_.isEmpty()
                       ? QStringLiteral("Log to \"%1\" stopped: %2 bytes written.")
                             .arg(path_, CountText(written_))
                       : QStringLiteral("Log to \"%1\" failed: %2. %3 bytes written.")
                             .arg(path_, failure_, CountText(written_));
    if (leftOutBytes_ > 0)
        text += QStringLiteral(" %1 bytes were left out: they came faster than the log could be "
                               "written.")
                    .arg(CountText(leftOutBytes_));
    return text;
}
