#include "platform/ClientSocket.h"

#include "platform/ErrorReporter.h"
#include "platform/SocketReset.h"
#include "platform/WinsockErrors.h"

#include <QHostInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

THostResolver& customResolver() {
    static THostResolver instance;
    return instance;
}

void systemResolve(const QString& host, QObject* context,
                   std::function<void(const THostLookup&)> done) {
    QHostInfo::lookupHost(host, context, [done = std::move(done)](const QHostInfo& info) {
        THostLookup result;
        result.addresses = info.addresses();
        result.errorCode = WinsockErrorFromLookup(info.error(), info.errorString());
        if (result.errorCode != 0)
            result.errorText = info.errorString();
        done(result);
    });
}

bool wouldBlock(int err) {
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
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

QString socketErrorMessage(TErrorEvent kind, int code) {
    QString message = QStringLiteral("Socket error %1 (%2)").arg(code).arg(WinsockErrorText(code));
    const QString during = kindText(kind);
    if (!during.isEmpty())
        message += QStringLiteral(" during ") + during;
    return message;
}

// A literal address is used as it is; anything else is a name for the resolver. Plain digit
// strings are names too, as the resolver reads them.
bool parseLiteral(const QString& host, QHostAddress& address) {
    if (!host.contains(QLatin1Char('.')) && !host.contains(QLatin1Char(':')))
        return false;
    return address.setAddress(host);
}

QHostAddress pickAddress(const QList<QHostAddress>& addresses) {
    for (const QHostAddress& a : addresses) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            return a;
    }
    return addresses.isEmpty() ? QHostAddress() : addresses.first();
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
    int fd = -1;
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

    std::deque<QByteArray> output;
    qsizetype outputOffset = 0;
    qint64 pendingOutput = 0;
    qint64 unsentOutput = 0;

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
    void beginConnect(const QHostAddress& address);
    void onLookup(const THostLookup& lookup);
    void onWritable();
    void onReadable();
    void postConnectFailure(int code);
    void completeConnect();
    void failConnect(int code);
    void failConnected(TErrorEvent kind, int err);
    void closeByProgram();
    // Stops everything of the current attempt or connection; returns the errno of a failed
    // close, else 0.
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
            throw ESocketError(socketErrorMessage(kind, errorCode).toLatin1().toStdString(),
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
    if (fd >= 0) {
        if (pendingOutput > 0)
            ResetOnClose(fd);
        if (::close(fd) != 0 && errno != EINTR)
            closeError = errno;
        fd = -1;
    }
    output.clear();
    outputOffset = 0;
    unsentOutput = pendingOutput;
    pendingOutput = 0;
    readPaused = false;
    state = State::Idle;
    return closeError;
}

void TClientSocket::Impl::startAttempt() {
    ++generation;
    unsentOutput = 0;
    attempt = new QObject;
    attemptHost = host;
    attemptPort = port;

    QHostAddress address;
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
    release(true);
    raiseNotify(&TClientSocket::OnDisconnect);
    ShowError(QStringLiteral("Host lookup failed for \"%1\": error %2 (%3)")
                  .arg(name)
                  .arg(code)
                  .arg(WinsockErrorText(code)));
}

void TClientSocket::Impl::beginConnect(const QHostAddress& address) {
    state = State::Connecting;

    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* sa = reinterpret_cast<sockaddr_in6*>(&storage);
        sa->sin6_family = AF_INET6;
        sa->sin6_port = htons(quint16(attemptPort));
        const Q_IPV6ADDR a = address.toIPv6Address();
        std::memcpy(&sa->sin6_addr, &a, sizeof a);
        const QString scope = address.scopeId();
        if (!scope.isEmpty()) {
            bool numeric = false;
            const uint index = scope.toUInt(&numeric);
            sa->sin6_scope_id = numeric ? index : if_nametoindex(scope.toLatin1().constData());
        }
        length = sizeof(sockaddr_in6);
    } else {
        auto* sa = reinterpret_cast<sockaddr_in*>(&storage);
        sa->sin_family = AF_INET;
        sa->sin_port = htons(quint16(attemptPort));
        sa->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof(sockaddr_in);
    }

    fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        postConnectFailure(WinsockErrorFromErrno(errno));
        return;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 && errno != EINPROGRESS &&
        errno != EINTR) {
        postConnectFailure(WinsockErrorFromErrno(errno));
        return;
    }

    // Whether the connect is done or still under way, its outcome is read when the socket
    // turns writable, from the event loop.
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

void TClientSocket::Impl::failConnected(TErrorEvent kind, int err) {
    release(true);
    raiseError(kind, WinsockErrorFromErrno(err));
}

void TClientSocket::Impl::closeByProgram() {
    const int closeError = release(true);
    if (closeError != 0)
        raiseError(eeDisconnect, WinsockErrorFromErrno(closeError));
    else
        raiseNotify(&TClientSocket::OnDisconnect);
}

void TClientSocket::Impl::onWritable() {
    if (state == State::Connected) {
        flush();
        return;
    }
    if (state != State::Connecting)
        return;
    int err = 0;
    socklen_t length = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0)
        err = errno;
    if (err == EINPROGRESS || err == EALREADY)
        return;
    if (err != 0)
        failConnect(WinsockErrorFromErrno(err));
    else
        completeConnect();
}

void TClientSocket::Impl::onReadable() {
    if (state != State::Connected)
        return;
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0) {
        failConnected(eeReceive, errno);
        return;
    }
    if (waiting > 0) {
        // The notifier is level-triggered: while bytes remain, it fires again.
        raiseNotify(&TClientSocket::OnRead);
        return;
    }
    char byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
        raiseNotify(&TClientSocket::OnRead);
    } else if (n == 0) {
        release(true);
        raiseNotify(&TClientSocket::OnDisconnect);
    } else if (!wouldBlock(errno)) {
        failConnected(eeReceive, errno);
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
        const ssize_t n = ::send(fd, block.constData() + outputOffset,
                                 size_t(block.size() - outputOffset), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (wouldBlock(errno))
                return;
            failConnected(eeSend, errno);
            return;
        }
        outputOffset += n;
        pendingOutput -= n;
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

void TClientSocket::SetReadPaused(bool paused) {
    if (d->state != Impl::State::Connected)
        return;
    d->readPaused = paused;
    // The notifier is level-triggered: enabled again, it fires for whatever waits (bytes, an
    // end of stream, a reset) from the event loop.
    d->readNotifier->setEnabled(!paused);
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
    ssize_t n = ::send(d.fd, data, size_t(count), MSG_NOSIGNAL);
    if (n < 0) {
        if (!wouldBlock(errno)) {
            d.failConnected(eeSend, errno);
            return 0;
        }
        n = 0;
    }
    if (n < count)
        d.enqueue(data + n, count - n);
    return count;
}

int TCustomWinSocket::ReceiveLength() const {
    const auto& d = *owner_.d;
    if (d.state != TClientSocket::Impl::State::Connected)
        return 0;
    int waiting = 0;
    if (::ioctl(d.fd, FIONREAD, &waiting) != 0)
        return 0;
    return waiting;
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
    const ssize_t n = ::recv(d.fd, buf, size_t(count), MSG_DONTWAIT);
    if (n < 0) {
        if (!wouldBlock(errno))
            d.failConnected(eeReceive, errno);
        return 0;
    }
    // 0 is the end of the stream; the read notifier reports it.
    return int(n);
}

qint64 TCustomWinSocket::PendingOutput() const {
    return owner_.d->pendingOutput;
}

qint64 TCustomWinSocket::UnsentOutput() const {
    return owner_.d->unsentOutput;
}

bool TCustomWinSocket::Connected() const {
    return owner_.d->state == TClientSocket::Impl::State::Connected;
}
