/*
 * Serves a simulated serial device over two TCP ports, with at most one client on each. The data
 * port relays bytes in both directions between its client and TSerialLine, bounding every queue by
 * Limit. The control port expects one opening byte, which is answered with the current record. It
 * then collects 30-byte records through records_, and answers each one, applying set commands
 * through line_.Apply and re-encoding record_. Extra connections are refused with a reset, either
 * at once or after a delay, and are served instead if the port has become free by then. Every
 * signal handler runs inside Guarded, and log lines go through limited_, whose held lines are
 * pushed out by flushTimer_. Listen must succeed before any client is accepted.
 */
#include "DeviceServer.h"
#include "Platform.h"

#include <QTcpSocket>

#include <algorithm>
#include <exception>

namespace {

// One bound for the line's pending writes, each socket's unread input and each socket's write
// queue.
constexpr qint64 Limit = TSerialLine::BufferLimit;
// Each pass of the pumps moves at most this much, so one busy side can't starve the other.
constexpr qint64 Chunk = 64 * 1024;
// Refused connections waiting for their reset, at most; beyond that they are reset at once.
constexpr qsizetype MaxWaitingRefusals = 16;

// IPv6 addresses are bracketed so the port suffix stays unambiguous, as in "[::1]:4001".
QString PeerOf(const QTcpSocket* socket) {
    const QHostAddress address = socket->peerAddress();
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(socket->peerPort());
}

// A remote close, or no recorded error, counts as an ordinary disconnect; any other error is
// reported with its text.
QString HowItLeft(const QTcpSocket* socket) {
    if (socket->error() == QAbstractSocket::RemoteHostClosedError ||
        socket->error() == QAbstractSocket::UnknownSocketError)
        return QStringLiteral("disconnected");
    return QStringLiteral("left: %1").arg(socket->errorString());
}

QString ListenFailure(const char* side, const QTcpServer& server, const TDevSimConfig& config,
                      quint16 port) {
    const QString where = QStringLiteral("%1 port %2 on %3")
                              .arg(QLatin1String(side))
                              .arg(port)
                              .arg(config.Address.toString());
    // The detail is joined with "; " only when there is one, so an empty detail leaves no stray
    // separator.
    QString detail = ListenFailureDetail(server.serverError());
    if (!detail.isEmpty())
        detail.prepend(QStringLiteral("; "));
    if (server.serverError() == QAbstractSocket::AddressInUseError)
        return QStringLiteral("%1 is already in use (another ostrel-devsim, or another server, "
                              "is listening there)%2")
            .arg(where, detail);
    return QStringLiteral("cannot listen on %1: %2%3").arg(where, server.errorString(), detail);
}

// An abortive close: the client's next receive fails with a reset (10054 in the client)
// instead of reading an orderly end of stream, which would look like a normal disconnect.
void Reset(QTcpSocket* socket) {
    // Must come before abort(): once aborted, the socket no longer has a descriptor. deleteLater
    // rather than delete, since this can run inside the socket's own signal handling.
    SetAbortiveClose(socket->socketDescriptor());
    socket->abort();
    socket->deleteLater();
}

// Kinds of log line for the flood limit.
const QString KindDataConnected = QStringLiteral("data: client connected");
const QString KindDataLeft = QStringLiteral("data: client left");
const QString KindDataRefused = QStringLiteral("data: refused a second client");
const QString KindControlConnected = QStringLiteral("control: client connected");
const QString KindControlLeft = QStringLiteral("control: client left");
const QString KindControlRefused = QStringLiteral("control: refused a second client");
const QString KindDropped = QStringLiteral("control: dropped an unfinished record");
const QString KindOpening = QStringLiteral("control: opening request");
const QString KindOpeningWarning = QStringLiteral("warning: opening request other than 0x00");
const QString KindNotSet = QStringLiteral("control: record that is not a set command");
const QString KindSet = QStringLiteral("control: set command");
const QString KindDeviceBytes = QStringLiteral("warning: device bytes not brought back");
const QString KindSettingKept = QStringLiteral("warning: setting kept");
const QString KindLine = QStringLiteral("warning: from the serial line");
const QString KindApplied = QStringLiteral("control: applied");
const QString KindError = QStringLiteral("error");

} // namespace

TDeviceServer::TDeviceServer(const TDevSimConfig& config, TSerialLine& line, TDevSimLog log,
                             QObject* parent)
    : QObject(parent)
    , config_(config)
    , line_(line)
    , log_(std::move(log))
    , limited_(log_, config.LogClock)
    , settings_(config.Initial)
    , record_(InitialDeviceRecord(config.Initial)) {
    // Each handler is wrapped in Guarded, so an exception thrown by a slot becomes a log line
    // instead of escaping into the event loop.
    connect(&dataServer_, &QTcpServer::newConnection, this,
            [this] { Guarded([this] { DataClientArrived(); }); });
    connect(&controlServer_, &QTcpServer::newConnection, this,
            [this] { Guarded([this] { ControlClientArrived(); }); });
    // The line's readyRead and bytesWritten both restart the pump, so either direction resumes as
    // soon as there is data or room.
    connect(&line_, &TSerialLine::readyRead, this, [this] { Guarded([this] { PumpData(); }); });
    connect(&line_, &TSerialLine::bytesWritten, this, [this] { Guarded([this] { PumpData(); }); });
    clientCheck_.setInterval(config_.ClientCheck);
    connect(&clientCheck_, &QTimer::timeout, this, [this] { Guarded([this] { CheckClients(); }); });
    flushTimer_.setInterval(TLogLimiter::Window);
    // The timer keeps running only while the limiter holds lines; Note starts it again when
    // needed.
    connect(&flushTimer_, &QTimer::timeout, this, [this] {
        limited_.Flush();
        if (!limited_.Holding())
            flushTimer_.stop();
    });
}

TDeviceServer::~TDeviceServer() {
    // The sockets die with their servers; nothing they emit on the way may reach us.
    if (dataClient_)
        dataClient_->disconnect(this);
    if (controlClient_)
        controlClient_->disconnect(this);
    // Forces out any lines still held, since no timer tick will come after this.
    limited_.Flush(true);
}

QTcpSocket* TDeviceServer::DataClient() const {
    return dataClient_;
}

QTcpSocket* TDeviceServer::ControlClient() const {
    return controlClient_;
}

// Every log line except the verbose dumps goes through here, so the flush timer is started
// whenever the limiter starts holding something back.
void TDeviceServer::Note(const QString& kind, const QString& line) {
    limited_.Log(kind, line);
    if (limited_.Holding() && !flushTimer_.isActive())
        flushTimer_.start();
}

// The const std::exception& branch logs the message, decoded as local 8-bit text. Anything else is
// logged generically, so the noexcept promise holds.
template <class F> void TDeviceServer::Guarded(F&& f) noexcept {
    try {
        f();
    } catch (const std::exception& e) {
        Note(KindError, QStringLiteral("error: %1").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        Note(KindError, QStringLiteral("error: unexpected failure"));
    }
}

// The data port is opened first. If the control port then fails, the data port is closed again, so
// a failed Listen leaves neither port listening and fills error.
bool TDeviceServer::Listen(QString& error) {
    if (!dataServer_.listen(config_.Address, config_.DataPort)) {
        error = ListenFailure("data", dataServer_, config_, config_.DataPort);
        return false;
    }
    if (!controlServer_.listen(config_.Address, config_.ControlPort)) {
        error = ListenFailure("control", controlServer_, config_, config_.ControlPort);
        dataServer_.close();
        return false;
    }
    return true;
}

void TDeviceServer::DataClientArrived() {
    // Drains the whole queue, because one newConnection signal may stand for several pending
    // connections.
    while (QTcpSocket* socket = dataServer_.nextPendingConnection()) {
        if (dataClient_)
            Refuse(socket, "data", dataClient_, config_.DataRefusalDelay);
        else
            TakeDataClient(socket);
    }
}

void TDeviceServer::TakeDataClient(QTcpSocket* socket) {
    // Set before PumpData runs, since the pump does nothing while dataClient_ is null.
    dataClient_ = socket;
    // Past this much unread input Qt stops reading, so a fast client is held back by TCP.
    socket->setReadBufferSize(Limit);
    connect(socket, &QTcpSocket::readyRead, this, [this] { Guarded([this] { PumpData(); }); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this] { Guarded([this] { PumpData(); }); });
    connect(socket, &QTcpSocket::disconnected, this,
            [this] { Guarded([this] { DataClientLeft(); }); });
    Note(KindDataConnected, QStringLiteral("data: client %1 connected").arg(PeerOf(socket)));
    WatchClients();
    // The line may hold what the device sent while nobody was connected.
    PumpData();
}

void TDeviceServer::DataClientLeft() {
    // Returns early when dataClient_ is already null, because both the disconnected signal and
    // CheckClients can call it for the same client.
    QTcpSocket* socket = dataClient_;
    if (!socket)
        return;
    Note(KindDataLeft, QStringLiteral("data: client %1 %2").arg(PeerOf(socket), HowItLeft(socket)));
    // What the client sent before it left still goes to the device.
    if (socket->bytesAvailable() > 0)
        line_.Write(socket->readAll());
    // Only runs after the client's last bytes have been queued on the line.
    line_.ClientLeft();
    socket->disconnect(this);
    dataClient_ = nullptr;
    // Cleared because pausing only has meaning while a client is connected.
    dataInputPaused_ = false;
    socket->deleteLater();
}

void TDeviceServer::WatchClients() {
    // A zero or negative ClientCheck turns polling off entirely.
    if (config_.ClientCheck > std::chrono::milliseconds(0) && !clientCheck_.isActive())
        clientCheck_.start();
}

void TDeviceServer::CheckClients() {
    // A client with bytes still to read is left alone: those are taken first, as they come.
    const auto gone = [](const QTcpSocket* socket) {
        return socket && socket->state() == QAbstractSocket::ConnectedState &&
               PeerHasGone(socket->socketDescriptor());
    };
    // When both clients are gone the timer stops, and WatchClients starts it again for the next
    // client.
    if (gone(dataClient_))
        DataClientLeft();
    if (gone(controlClient_))
        ControlClientLeft();
    if (!dataClient_ && !controlClient_)
        clientCheck_.stop();
}

void TDeviceServer::PumpData() {
    // Writing may emit the other side's signals; the loop below picks up whatever they report.
    if (pumpingData_)
        return;
    pumpingData_ = true;
    bool moved = true;
    // Repeats until a pass moves nothing in either direction. For example, with 10000 bytes of
    // room on the line, a Chunk of 65536 and 200 bytes from the client, toLine is 200.
    while (moved && dataClient_) {
        moved = false;
        const qint64 toLine =
            std::min({Limit - line_.PendingWrite(), Chunk, dataClient_->bytesAvailable()});
        if (toLine > 0) {
            line_.Write(dataClient_->read(toLine));
            moved = true;
        }
        const qint64 toClient =
            std::min({Limit - dataClient_->bytesToWrite(), Chunk, line_.BytesAvailable()});
        if (toClient > 0) {
            dataClient_->write(line_.Read(toClient));
            // Records the largest write queue seen on the data client, measured right after each
            // write.
            peakDataQueued_ = std::max(peakDataQueued_, dataClient_->bytesToWrite());
            moved = true;
        }
    }
    // True only when client input is waiting and the line's pending writes have reached Limit.
    dataInputPaused_ =
        dataClient_ && dataClient_->bytesAvailable() > 0 && line_.PendingWrite() >= Limit;
    pumpingData_ = false;
}

void TDeviceServer::ControlClientArrived() {
    // Same policy as the data port, using the control-side delay.
    while (QTcpSocket* socket = controlServer_.nextPendingConnection()) {
        if (controlClient_)
            Refuse(socket, "control", controlClient_, config_.ControlRefusalDelay);
        else
            TakeControlClient(socket);
    }
}

void TDeviceServer::TakeControlClient(QTcpSocket* socket) {
    controlClient_ = socket;
    // A new client starts over: its first byte is again taken as an opening request, and no
    // partial record carries over from the last client.
    openingSeen_ = false;
    records_.Clear();
    socket->setReadBufferSize(Limit);
    connect(socket, &QTcpSocket::readyRead, this, [this] { Guarded([this] { PumpControl(); }); });
    connect(socket, &QTcpSocket::bytesWritten, this,
            [this] { Guarded([this] { PumpControl(); }); });
    connect(socket, &QTcpSocket::disconnected, this,
            [this] { Guarded([this] { ControlClientLeft(); }); });
    Note(KindControlConnected, QStringLiteral("control: client %1 connected").arg(PeerOf(socket)));
    WatchClients();
    // One that waited for the port may have sent its opening request already.
    PumpControl();
}

// One log line per refused connection; the client learns of it from the reset, delay after it
// arrived (see TDevSimConfig). Meanwhile nothing is read from it. Whether the port is busy is
// decided again when the reset is due: a client that reconnected just before the last one
// left (a quick Disconnect and Connect) finds the port free by then and is served.
void TDeviceServer::Refuse(QTcpSocket* socket, const char* side, const QTcpSocket* current,
                           std::chrono::milliseconds delay) {
    // The refusal is tracked as data or control by comparing the side name.
    const bool data = side == QLatin1String("data");
    const QString line =
        QStringLiteral("%1: refused %2 with a reset: %3 is connected; one client at a time")
            .arg(QLatin1String(side), PeerOf(socket), PeerOf(current));
    // A flood of connections must not pile up descriptors while they wait.
    refused_.removeIf([](const QPointer<QTcpSocket>& waiting) { return waiting.isNull(); });
    // With no delay, or with 16 refusals already waiting, the connection is reset straight away.
    if (delay <= std::chrono::milliseconds(0) || refused_.size() >= MaxWaitingRefusals) {
        Note(data ? KindDataRefused : KindControlRefused, line);
        Reset(socket);
        return;
    }
    Note(data ? KindDataRefused : KindControlRefused,
         line +
             QStringLiteral(" (due in %1 ms unless the port is free by then)").arg(delay.count()));
    refused_.append(socket);
    socket->setReadBufferSize(1);
    // If the refused client closes first, the socket deletes itself. The single-shot timer has the
    // socket as its context, so it is dropped along with the socket.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(delay, socket, [this, socket, data] {
        Guarded([this, socket, data] { RefusalDue(socket, data); });
    });
}

void TDeviceServer::RefusalDue(QTcpSocket* socket, bool data) {
    // Removed whatever the outcome: the refusal is no longer waiting.
    refused_.removeAll(QPointer<QTcpSocket>(socket));
    const bool free = data ? !dataClient_ : !controlClient_;
    // A port still in use, or a client that already went away, gets the reset.
    if (!free || socket->state() != QAbstractSocket::ConnectedState) {
        Reset(socket);
        return;
    }
    // An accepted socket must not delete itself on disconnect, because ControlClientLeft or
    // DataClientLeft handles that and must still find the socket.
    disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    if (data)
        TakeDataClient(socket);
    else
        TakeControlClient(socket);
}

void TDeviceServer::ControlClientLeft() {
    QTcpSocket* socket = controlClient_;
    if (!socket)
        return;
    Note(KindControlLeft,
         QStringLiteral("control: client %1 %2").arg(PeerOf(socket), HowItLeft(socket)));
    // Bytes of a record that never completed are reported, then dropped by Clear.
    if (records_.Pending() > 0)
        Note(KindDropped, QStringLiteral("control: dropped %1 bytes of an unfinished record")
                              .arg(records_.Pending()));
    records_.Clear();
    socket->disconnect(this);
    controlClient_ = nullptr;
    socket->deleteLater();
}

void TDeviceServer::PumpControl() {
    // Every record is answered, so a client that sends without reading is held back here
    // rather than piling up answers.
    while (controlClient_ && controlClient_->bytesAvailable() > 0 &&
           controlClient_->bytesToWrite() < Limit) {
        // At most 30 × 128 = 3840 bytes, which is 128 records, per pass.
        const QByteArray bytes = controlClient_->read(30 * 128);
        controlBytesReceived_ += bytes.size();
        if (config_.Verbose)
            log_(QStringLiteral("control <- %1 bytes: %2").arg(bytes.size()).arg(HexDump(bytes)));
        TakeControlBytes(bytes);
    }
}

void TDeviceServer::TakeControlBytes(QByteArrayView bytes) {
    // The first byte of a connection is the opening request, whatever its value. It is answered
    // with the current record before anything else, and only the bytes after it reach records_.
    if (!openingSeen_ && !bytes.empty()) {
        openingSeen_ = true;
        const auto request = static_cast<std::uint8_t>(bytes.front());
        if (request == 0x00)
            Note(KindOpening, QStringLiteral("control: opening request"));
        else
            Note(KindOpeningWarning,
                 QStringLiteral("warning: opening request was 0x%1, expected 0x00")
                     .arg(request, 2, 16, QLatin1Char('0')));
        bytes = bytes.sliced(1);
        SendRecord();
    }
    // Records completed by these bytes come back in order; an incomplete tail stays inside
    // records_ and shows in Pending.
    const auto records = records_.Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                       static_cast<std::size_t>(bytes.size()));
    for (const TPortSettingsRecord& received : records)
        HandleRecord(received);
}

void TDeviceServer::HandleRecord(const TPortSettingsRecord& received) {
    // A record that is not a set command changes nothing and is answered with the current record.
    if (received.Command() != CommandSet) {
        Note(KindNotSet,
             QStringLiteral("control: record with command %1 is not a set command; answering "
                            "with the current record")
                 .arg(received.Command()));
        SendRecord();
        return;
    }
    QStringList notes;
    const TLineSettings wanted = RequestedSettings(received, settings_, notes);
    Note(KindSet, QStringLiteral("control: set command: %1").arg(Describe(wanted)));
    // Compared with record_ before record_ is rewritten below, so the check uses the record the
    // client was last sent.
    const QStringList changed = DeviceByteDifferences(received, record_);
    if (!changed.isEmpty())
        Note(KindDeviceBytes,
             QStringLiteral("warning: the set command did not bring back the device bytes: %1")
                 .arg(changed.join(QStringLiteral("; "))));
    for (const QString& kept : notes)
        Note(KindSettingKept, QStringLiteral("warning: %1").arg(kept));

    // Apply returns the settings actually in effect, which are the ones encoded and reported, even
    // if they differ from wanted.
    settings_ = line_.Apply(wanted, [this](const QString& line) { Note(KindLine, line); });
    WriteSettings(record_, settings_);
    Note(KindApplied, QStringLiteral("control: applied %1").arg(Describe(settings_)));
    SendRecord();
}

// Reached only from the control path while controlClient_ is set.
void TDeviceServer::SendRecord() {
    const QByteArray bytes(reinterpret_cast<const char*>(record_.Bytes.data()),
                           TPortSettingsRecord::Size);
    if (config_.Verbose)
        log_(QStringLiteral("control -> %1 bytes: %2").arg(bytes.size()).arg(HexDump(bytes)));
    controlClient_->write(bytes);
}
