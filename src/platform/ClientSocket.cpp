#include "platform/ClientSocket.h"

#include "platform/ErrorReporter.h"
#include "platform/SocketEngine.h"
#include "platform/WinsockErrors.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <deque>
#include <thread>

namespace {

THostResolver& customResolver() {
    static THostResolver instance;
    return instance;
}

// Receives the answers of look-ups running on worker threads, on the thread of the event loop.
QObject* lookupRelay() {
    // Made at the first look-up, on that thread; it lives as long as the process.
    static QObject* relay = new QObject;
    return relay;
}

// The system's resolver blocks, so it runs on a thread of its own; the answer is delivered from
// the event loop, and dropped if the attempt's context has gone by then. A look-up that never
// returns holds only its own thread.
void systemResolve(const QString& host, QObject* context,
                   std::function<void(const THostLookup&)> done) {
    QObject* relay = lookupRelay();
    std::thread([host, relay, context = QPointer<QObject>(context), done = std::move(done)] {
        THostLookup result;
        result.errorCode = SocketEngine::Resolve(host, &result.addresses, &result.errorText);
        QMetaObject::invokeMethod(
            relay,
            [context, done, result] {
                if (context)
                    done(result);
            },
            Qt::QueuedConnection);
    }).detach();
}

QString kindText(TErrorEvent kind) {
    switch (kind) {
    case eeSend:
        return QStringLiteral("send");
    case eeReceive:
        return QStringLiteral("receive");
    case eeConnect:
        return QStringLiteral("connect");
    case eeDisconnect:
        return QStringLiteral("disconnect");
    case eeAccept:
        return QStringLiteral("accept");
    case eeGeneral:
        break;
    }
    return {};
}

// A literal address is used as it is; anything else is a name for the resolver. Plain digit
// strings are names too, as the resolver reads them.
bool parseLiteral(const QString& host, HostAddress& address) {
    if (!host.contains(QLatin1Char('.')) && !host.contains(QLatin1Char(':')))
        return false;
    address = HostAddress::FromText(host);
    return !address.IsNull();
}

HostAddress pickAddress(const QList<HostAddress>& addresses) {
    for (const HostAddress& a : addresses) {
        if (a.GetFamily() == HostAddress::Family::IPv4)
            return a;
    }
    return addresses.isEmpty() ? HostAddress() : addresses.first();
}

// Destroys an object of ours that Qt may still be inside: later when that is possible.
void dispose(QObject* object, bool deferred) {
    if (!object)
        return;
    if (deferred)
        object->deleteLater();
    else
        delete object;
}

} // namespace

QString SocketErrorMessage(TErrorEvent kind, int code) {
    QString message = QStringLiteral("Socket error %1 (%2)").arg(code).arg(WinsockErrorText(code));
    const QString during = kindText(kind);
    if (!during.isEmpty())
        message += QStringLiteral(" during ") + during;
    return message;
}

void SetHostResolver(THostResolver resolver) {
    customResolver() = std::move(resolver);
}

struct TClientSocket::Impl {
    enum class State { Idle, Resolving, Connecting, Connected };

    explicit Impl(TClientSocket& owner)
        : q(owner) {}

    TClientSocket& q;
    QString host;
    int port = 0;
    TClientType type = ctNonBlocking;
    std::chrono::milliseconds connectTimeout = DefaultConnectTimeout;

    State state = State::Idle;
    // What the current attempt was started with.
    QString attemptHost;
    int attemptPort = 0;
    SocketEngine::Handle fd = SocketEngine::InvalidHandle;
    // The notifiers and the attempt's context have no parent: they are released with
    // deleteLater, so a handler that destroys the component never deletes one of them
    // while Qt is inside it.
    QSocketNotifier* readNotifier = nullptr;
    QSocketNotifier* writeNotifier = nullptr;
    // Context of the look-up, the time-out and posted outcomes of the current attempt;
    // released when the attempt ends, so none of them fires later.
    QObject* attempt = nullptr;
    // Bumped at every attempt and at destruction; late callbacks compare it.
    quint64 generation = 0;
    // Depth of calls from Qt into the component that are under way.
    int busy = 0;
    bool readPaused = false;
    bool lookupFailureBox = true;

    std::deque<QByteArray> output;
    qsizetype outputOffset = 0;
    qint64 pendingOutput = 0;
    qint64 unsentOutput = 0;
    // Every byte the system has taken on this connection.
    qint64 handedOutput = 0;
    qint64 unacknowledgedOutput = 0;
    bool unacknowledgedKnown = false;

    // Keeps busy right while Qt is inside the component; survives the component's deletion.
    class Entry {
    public:
        explicit Entry(TClientSocket& owner)
            : owner_(&owner) {
            ++owner.d->busy;
        }
        ~Entry() {
            if (owner_)
                --owner_->d->busy;
        }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    private:
        QPointer<TClientSocket> owner_;
    };

    void startAttempt();
    void beginConnect(const HostAddress& address);
    void onLookup(const THostLookup& lookup);
    void onWritable();
    void onReadable();
    void lookAfterPause();
    void postConnectFailure(int code);
    void completeConnect();
    void failConnect(int code);
    void checkConnect();
    void failConnected(TErrorEvent kind, int code);
    void closeByProgram();
    // Stops everything of the current attempt or connection; returns the Windows Sockets number
    // of a failed close, else 0.
    int release(bool deferred);
    void enqueue(const char* data, qsizetype size);
    void flush();

    void raiseNotify(TSocketNotifyEvent TClientSocket::*event);
    void raiseError(TErrorEvent kind, int code);
};

void TClientSocket::Impl::raiseNotify(TSocketNotifyEvent TClientSocket::*event) {
    // A copy: the handler may replace itself while it runs.
    TSocketNotifyEvent handler = q.*event;
    if (!handler)
        return;
    TClientSocket* sender = &q;
    TCustomWinSocket* socket = &q.socket_;
    RunGuarded([&] { handler(sender, socket); });
}

void TClientSocket::Impl::raiseError(TErrorEvent kind, int code) {
    TSocketErrorEvent handler = q.OnError;
    TClientSocket* sender = &q;
    TCustomWinSocket* socket = &q.socket_;
    // Only locals after the handler: it may have destroyed the component.
    RunGuarded([&] {
        int errorCode = code;
        if (handler)
            handler(sender, socket, kind, errorCode);
        if (errorCode != 0)
            throw ESocketError(SocketErrorMessage(kind, errorCode).toLatin1().toStdString(),
                               errorCode);
    });
}

int TClientSocket::Impl::release(bool deferred) {
    for (QSocketNotifier* n : {readNotifier, writeNotifier}) {
        if (n) {
            n->setEnabled(false);
            QObject::disconnect(n, nullptr, nullptr, nullptr);
            dispose(n, deferred);
        }
    }
    readNotifier = nullptr;
    writeNotifier = nullptr;
    dispose(attempt, deferred);
    attempt = nullptr;
    int closeError = 0;
    SocketEngine::SendBacklog held;
    if (fd != SocketEngine::InvalidHandle) {
        // Read before the close, which drops it.
        if (state == State::Connected)
            held = SocketEngine::HeldForSending(fd, handedOutput);
        // Bytes still queued, here or in the system, would hold an orderly close behind them
        // (a peer that reads nothing would never see it): the peer learns at once that the
        // connection is gone.
        if (pendingOutput > 0 || held.unsent > 0)
            SocketEngine::ResetOnClose(fd);
        closeError = SocketEngine::Close(fd);
        fd = SocketEngine::InvalidHandle;
    }
    output.clear();
    outputOffset = 0;
    unsentOutput = pendingOutput;
    pendingOutput = 0;
    unacknowledgedOutput = held.unacknowledged;
    unacknowledgedKnown = held.known;
    handedOutput = 0;
    readPaused = false;
    state = State::Idle;
    return closeError;
}

void TClientSocket::Impl::startAttempt() {
    ++generation;
    unsentOutput = 0;
    unacknowledgedOutput = 0;
    unacknowledgedKnown = false;
    attempt = new QObject;
    attemptHost = host;
    attemptPort = port;

    HostAddress address;
    if (parseLiteral(attemptHost, address)) {
        beginConnect(address);
        return;
    }

    state = State::Resolving;
    const quint64 gen = generation;
    QPointer<TClientSocket> self(&q);
    QPointer<QObject> context(attempt);
    auto inCall = std::make_shared<bool>(true);
    // The outcome is always taken from the event loop, even from a resolver that answers
    // inside the call.
    auto done = [self, gen, context, inCall](const THostLookup& lookup) {
        auto deliver = [self, gen, lookup] {
            if (!self || self->d->generation != gen || self->d->state != State::Resolving)
                return;
            Entry entry(*self);
            self->d->onLookup(lookup);
        };
        if (!*inCall)
            deliver();
        else if (context)
            QTimer::singleShot(0, context.data(), deliver);
    };

    if (attemptHost.isEmpty()) {
        THostLookup lookup;
        lookup.errorCode = WsaHostNotFound;
        done(lookup);
    } else if (customResolver()) {
        customResolver()(attemptHost, attempt, done);
    } else {
        systemResolve(attemptHost, attempt, done);
    }
    *inCall = false;
}

void TClientSocket::Impl::onLookup(const THostLookup& lookup) {
    int code = lookup.errorCode;
    if (code == 0 && lookup.addresses.isEmpty())
        code = WsaHostNotFound;
    if (code == 0) {
        beginConnect(pickAddress(lookup.addresses));
        return;
    }
    const QString name = attemptHost;
    const QPointer<TClientSocket> self(&q);
    release(true);
    raiseNotify(&TClientSocket::OnDisconnect);
    // Only locals and self from here: the handler may have destroyed the component.
    if (self && !self->d->lookupFailureBox)
        return;
    ShowError(QStringLiteral("Host lookup failed for \"%1\": error %2 (%3)")
                  .arg(name)
                  .arg(code)
                  .arg(WinsockErrorText(code)));
}

void TClientSocket::Impl::beginConnect(const HostAddress& address) {
    state = State::Connecting;

    int error = 0;
    fd = SocketEngine::StartConnect(address, quint16(attemptPort), &error);
    if (fd == SocketEngine::InvalidHandle) {
        postConnectFailure(error);
        return;
    }

    // Whether the connect is done or still under way, its outcome is read when the socket
    // turns writable, from the event loop. It is also looked at once from the event loop right
    // after the notifiers exist: a system may not report a connect that had already finished
    // (Wine does not, for a refusal on loopback).
    readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    readNotifier->setEnabled(false);
    writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write);
    QObject::connect(readNotifier, &QSocketNotifier::activated, &q, [this] {
        Entry entry(q);
        onReadable();
    });
    QObject::connect(writeNotifier, &QSocketNotifier::activated, &q, [this] {
        Entry entry(q);
        onWritable();
    });
    {
        const quint64 gen = generation;
        QTimer::singleShot(0, attempt, [self = QPointer<TClientSocket>(&q), gen] {
            if (!self || self->d->generation != gen || self->d->state != State::Connecting)
                return;
            Entry entry(*self);
            self->d->checkConnect();
        });
    }

    if (connectTimeout.count() > 0) {
        const quint64 gen = generation;
        QTimer::singleShot(connectTimeout, attempt, [self = QPointer<TClientSocket>(&q), gen] {
            if (!self || self->d->generation != gen || self->d->state != State::Connecting)
                return;
            Entry entry(*self);
            self->d->failConnect(WsaTimedOut);
        });
    }
}

void TClientSocket::Impl::postConnectFailure(int code) {
    const quint64 gen = generation;
    QTimer::singleShot(0, attempt, [self = QPointer<TClientSocket>(&q), gen, code] {
        if (!self || self->d->generation != gen || self->d->state != State::Connecting)
            return;
        Entry entry(*self);
        self->d->failConnect(code);
    });
}

void TClientSocket::Impl::failConnect(int code) {
    release(true);
    raiseError(eeConnect, code);
}

void TClientSocket::Impl::completeConnect() {
    dispose(attempt, true);
    attempt = nullptr;
    state = State::Connected;
    writeNotifier->setEnabled(false);
    readNotifier->setEnabled(true);
    raiseNotify(&TClientSocket::OnConnect);
}

void TClientSocket::Impl::failConnected(TErrorEvent kind, int code) {
    release(true);
    raiseError(kind, code);
}

void TClientSocket::Impl::closeByProgram() {
    const int closeError = release(true);
    if (closeError != 0)
        raiseError(eeDisconnect, closeError);
    else
        raiseNotify(&TClientSocket::OnDisconnect);
}

void TClientSocket::Impl::onWritable() {
    if (state == State::Connected) {
        flush();
        return;
    }
    if (state == State::Connecting)
        checkConnect();
}

void TClientSocket::Impl::checkConnect() {
    int code = 0;
    switch (SocketEngine::PollConnect(fd, &code)) {
    case SocketEngine::ConnectState::Pending:
        break;
    case SocketEngine::ConnectState::Connected:
        completeConnect();
        break;
    case SocketEngine::ConnectState::Failed:
        failConnect(code);
        break;
    }
}

void TClientSocket::Impl::onReadable() {
    if (state != State::Connected)
        return;
    int code = 0;
    const qint64 waiting = SocketEngine::BytesWaiting(fd, &code);
    if (waiting < 0) {
        failConnected(eeReceive, code);
        return;
    }
    if (waiting > 0) {
        // The notifier is level-triggered: while bytes remain, it fires again.
        raiseNotify(&TClientSocket::OnRead);
        return;
    }
    const SocketEngine::Transfer peek = SocketEngine::Peek(fd);
    if (peek.error != 0) {
        failConnected(eeReceive, peek.error);
    } else if (peek.bytes > 0) {
        raiseNotify(&TClientSocket::OnRead);
    } else if (!peek.wouldBlock) {
        release(true);
        raiseNotify(&TClientSocket::OnDisconnect);
    }
}

void TClientSocket::Impl::enqueue(const char* data, qsizetype size) {
    // Small pieces join the last block, so many short sends don't make many blocks.
    constexpr qsizetype joinLimit = 64 * 1024;
    if (!output.empty() && output.back().size() < joinLimit)
        output.back().append(data, size);
    else
        output.emplace_back(data, size);
    pendingOutput += size;
    if (writeNotifier)
        writeNotifier->setEnabled(true);
}

void TClientSocket::Impl::flush() {
    while (!output.empty()) {
        const QByteArray& block = output.front();
        const SocketEngine::Transfer sent =
            SocketEngine::Send(fd, block.constData() + outputOffset, block.size() - outputOffset);
        if (sent.wouldBlock)
            return;
        if (sent.error != 0) {
            failConnected(eeSend, sent.error);
            return;
        }
        if (q.OnHandedOver && sent.bytes > 0)
            q.OnHandedOver(QByteArrayView(block.constData() + outputOffset, sent.bytes));
        outputOffset += sent.bytes;
        pendingOutput -= sent.bytes;
        handedOutput += sent.bytes;
        if (outputOffset == block.size()) {
            output.pop_front();
            outputOffset = 0;
        }
    }
    writeNotifier->setEnabled(false);
    // Last: the handler may send again or close the connection.
    raiseNotify(&TClientSocket::OnOutputDrained);
}

TClientSocket::TClientSocket(QObject* owner)
    : QObject(owner)
    , d(std::make_unique<Impl>(*this)) {}

TClientSocket::~TClientSocket() {
    ++d->generation;
    d->release(d->busy > 0);
}

QString TClientSocket::Host() const {
    return d->host;
}

void TClientSocket::SetHost(const QString& host) {
    if (host.compare(d->host, Qt::CaseInsensitive) == 0)
        return;
    if (Active())
        throw ESocketError("Cannot change Host while the connection is active");
    d->host = host;
}

int TClientSocket::Port() const {
    return d->port;
}

void TClientSocket::SetPort(int port) {
    if (port == d->port)
        return;
    if (Active())
        throw ESocketError("Cannot change Port while the connection is active");
    if (port < 1 || port > 65535)
        throw ESocketError("Invalid port " + std::to_string(port) +
                           ": a port number must be between 1 and 65535");
    d->port = port;
}

TClientType TClientSocket::ClientType() const {
    return d->type;
}
void TClientSocket::SetClientType(TClientType type) {
    d->type = type;
}

bool TClientSocket::Active() const {
    return d->state == Impl::State::Connected;
}

void TClientSocket::SetActive(bool active) {
    if (active) {
        if (d->state == Impl::State::Idle)
            d->startAttempt();
    } else if (d->state == Impl::State::Connected) {
        d->closeByProgram();
    }
}

void TClientSocket::Abandon() {
    if (d->state != Impl::State::Resolving && d->state != Impl::State::Connecting)
        return;
    // Late look-up answers, time-outs and posted failures of the attempt compare the
    // generation and find it moved on.
    ++d->generation;
    d->release(true);
}

void TClientSocket::SetConnectTimeout(std::chrono::milliseconds timeout) {
    d->connectTimeout = timeout;
}

void TClientSocket::SetLookupFailureBox(bool shown) {
    d->lookupFailureBox = shown;
}

void TClientSocket::SetReadPaused(bool paused) {
    if (d->state != Impl::State::Connected)
        return;
    d->readPaused = paused;
    d->readNotifier->setEnabled(!paused);
    if (paused)
        return;
    d->lookAfterPause();
}

void TClientSocket::Impl::lookAfterPause() {
    // On POSIX the notifier is level-triggered and fires again for whatever waits. Windows
    // Sockets posts the end of a connection once, possibly while the notifier was off: the
    // socket is looked at from the event loop, again after each read, until what waited behind
    // the pause is read, so an end or a reset that came during the pause is not missed.
    const quint64 gen = generation;
    QTimer::singleShot(0, &q, [self = QPointer<TClientSocket>(&q), gen] {
        if (!self || self->d->generation != gen || self->d->state != State::Connected ||
            self->d->readPaused)
            return;
        Entry entry(*self);
        int code = 0;
        const bool bytesWaiting = SocketEngine::BytesWaiting(self->d->fd, &code) > 0;
        self->d->onReadable();
        if (bytesWaiting && self && self->d->generation == gen &&
            self->d->state == State::Connected && !self->d->readPaused)
            self->d->lookAfterPause();
    });
}

bool TClientSocket::ReadPaused() const {
    return d->readPaused;
}

TCustomWinSocket* TClientSocket::Socket() {
    return &socket_;
}

int TCustomWinSocket::SendText(const QByteArray& text) {
    return SendBuf(text.constData(), int(text.size()));
}

int TCustomWinSocket::SendBuf(const void* buf, int count) {
    auto& d = *owner_.d;
    if (d.state != TClientSocket::Impl::State::Connected || !buf || count <= 0)
        return 0;
    const char* data = static_cast<const char*>(buf);
    // Behind queued bytes, new ones wait their turn.
    if (!d.output.empty()) {
        d.enqueue(data, count);
        return count;
    }
    const SocketEngine::Transfer sent = SocketEngine::Send(d.fd, data, count);
    if (sent.error != 0) {
        d.failConnected(eeSend, sent.error);
        return 0;
    }
    const int n = int(sent.bytes);
    d.handedOutput += n;
    if (owner_.OnHandedOver && n > 0)
        owner_.OnHandedOver(QByteArrayView(data, n));
    if (n < count)
        d.enqueue(data + n, count - n);
    return count;
}

int TCustomWinSocket::ReceiveLength() const {
    const auto& d = *owner_.d;
    if (d.state != TClientSocket::Impl::State::Connected)
        return 0;
    int code = 0;
    const qint64 waiting = SocketEngine::BytesWaiting(d.fd, &code);
    return waiting < 0 ? 0 : int(std::min<qint64>(waiting, INT_MAX));
}

QByteArray TCustomWinSocket::ReceiveText() {
    const int waiting = ReceiveLength();
    if (waiting <= 0)
        return {};
    QByteArray text(waiting, Qt::Uninitialized);
    const int n = ReceiveBuf(text.data(), waiting);
    text.truncate(n);
    return text;
}

int TCustomWinSocket::ReceiveBuf(void* buf, int count) {
    auto& d = *owner_.d;
    if (d.state != TClientSocket::Impl::State::Connected || !buf || count <= 0)
        return 0;
    const SocketEngine::Transfer received =
        SocketEngine::Receive(d.fd, static_cast<char*>(buf), count);
    if (received.error != 0) {
        d.failConnected(eeReceive, received.error);
        return 0;
    }
    // 0 is the end of the stream; the read notifier reports it.
    return int(received.bytes);
}

qint64 TCustomWinSocket::PendingOutput() const {
    return owner_.d->pendingOutput;
}

qint64 TCustomWinSocket::UnsentOutput() const {
    return owner_.d->unsentOutput;
}

qint64 TCustomWinSocket::UnacknowledgedOutput() const {
    return owner_.d->unacknowledgedOutput;
}

bool TCustomWinSocket::UnacknowledgedKnown() const {
    return owner_.d->unacknowledgedKnown;
}

bool TCustomWinSocket::Connected() const {
    return owner_.d->state == TClientSocket::Impl::State::Connected;
}
