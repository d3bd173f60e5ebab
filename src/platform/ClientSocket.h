#pragma once

// A TCP client connection component with the behaviour the window's handlers rely on:
// asynchronous name resolution and connect, notifications delivered one at a time from the
// event loop, Windows Sockets error numbers, and a nested disconnect notification when an
// open connection is closed by the program.

#include "platform/HostAddress.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

enum TErrorEvent { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept };
enum TClientType { ctNonBlocking, ctBlocking };

// A failure of the socket layer that reaches the event loop's error box.
class ESocketError : public std::runtime_error {
public:
    explicit ESocketError(const std::string& message, int code = 0)
        : std::runtime_error(message)
        , code_(code) {}
    int Code() const { return code_; }

private:
    int code_ = 0;
};

class TClientSocket;

// The text of the error box that follows a failure the OnError handler left unhandled: the code,
// its meaning and the kind of operation that met it ("Socket error 10054 (...) during receive").
QString SocketErrorMessage(TErrorEvent kind, int code);

// The data side of a connection: the transfer operations.
class TCustomWinSocket {
public:
    // Sends the bytes of the text. What the system does not take at once is queued and
    // written, in order, as soon as the socket is writable; the queue is dropped when the
    // connection closes. Returns the number of bytes accepted: all of them while connected,
    // 0 when not connected.
    int SendText(const QByteArray& text);
    // As SendText, for count bytes at buf.
    int SendBuf(const void* buf, int count);
    // Number of bytes waiting to be read (0 when not connected).
    int ReceiveLength() const;
    // Reads every waiting byte (possibly none) with one receive.
    QByteArray ReceiveText();
    // Reads at most count waiting bytes into buf; returns how many were read.
    int ReceiveBuf(void* buf, int count);
    // Bytes accepted by SendText/SendBuf that the system has not taken yet.
    qint64 PendingOutput() const;
    // Bytes that were still queued, and so never sent, when the connection last closed for
    // any reason; 0 while open and from the next attempt on.
    qint64 UnsentOutput() const;
    // Bytes the system had taken that the peer had not acknowledged when the connection last
    // closed: they may not have arrived. 0 while open and from the next attempt on. Exact when
    // UnacknowledgedKnown(), else a bound (the system's send buffer) where the system tells none.
    qint64 UnacknowledgedOutput() const;
    bool UnacknowledgedKnown() const;
    bool Connected() const;

private:
    friend class TClientSocket;
    explicit TCustomWinSocket(TClientSocket& owner)
        : owner_(owner) {}
    TClientSocket& owner_;
};

// The outcome of resolving a host name. errorCode is a Windows Sockets number (11001 for an
// unknown host) and 0 on success.
struct THostLookup {
    QList<HostAddress> addresses;
    int errorCode = 0;
    QString errorText;
};

// Resolves host and later calls done exactly once, from the event loop (never inside the
// call), unless context has been destroyed by then.
using THostResolver = std::function<void(const QString& host, QObject* context,
                                         std::function<void(const THostLookup&)> done)>;

// Replaces the resolver used for host names; an empty function restores the system's
// resolver. Dotted-decimal addresses are never passed to the resolver.
void SetHostResolver(THostResolver resolver);

class TClientSocket : public QObject {
    Q_OBJECT
public:
    using TSocketNotifyEvent = std::function<void(QObject* Sender, TCustomWinSocket* Socket)>;
    using TSocketErrorEvent = std::function<void(QObject* Sender, TCustomWinSocket* Socket,
                                                 TErrorEvent ErrorEvent, int& ErrorCode)>;

    static constexpr std::chrono::milliseconds DefaultConnectTimeout{std::chrono::seconds(20)};

    explicit TClientSocket(QObject* owner = nullptr);
    // Closes an open connection without raising any notification.
    ~TClientSocket() override;

    QString Host() const;
    // Throws ESocketError when Active and the value differs (Host compared without case).
    void SetHost(const QString& host);
    int Port() const;
    // Throws ESocketError when Active and the value differs, or when port is outside 1..65535.
    void SetPort(int port);
    TClientType ClientType() const;
    void SetClientType(TClientType type);

    // True only from OnConnect until OnDisconnect.
    bool Active() const;
    // true on an idle connection starts an attempt in the background; false on an open one
    // closes it and raises OnDisconnect before returning; otherwise nothing happens. A close
    // with bytes still queued, or not yet sent by the system, resets the connection: they are
    // dropped (UnsentOutput, UnacknowledgedOutput), and the peer learns at once instead of
    // after reading what the system still holds.
    void SetActive(bool active);
    // Stops an attempt under way (resolving or connecting) at once: it raises nothing then or
    // later, no box follows, and the connection is idle, ready for a new attempt. On an idle
    // or open connection it does nothing; SetActive(false) closes an open one.
    void Abandon();

    void SetConnectTimeout(std::chrono::milliseconds timeout);
    // Whether a host name that can't be resolved is followed, after OnDisconnect, by the error
    // box naming the look-up (the default). Read once the handler has returned, so the handler
    // may decide.
    void SetLookupFailureBox(bool shown);

    // While reading is paused, an open connection raises no OnRead: waiting bytes stay with
    // the system (TCP then holds the peer back), and an end of stream or a reset is noticed
    // only once reading resumes. Sending and closing work as usual. Does nothing unless the
    // connection is open; the pause ends when it is lifted or the connection closes.
    void SetReadPaused(bool paused);
    bool ReadPaused() const;

    TCustomWinSocket* Socket();

    // Notifications. An exception thrown by a handler is caught here and shown in the error
    // box; it never unwinds into the event loop.
    TSocketNotifyEvent OnConnect;
    TSocketNotifyEvent OnDisconnect;
    TSocketNotifyEvent OnRead;
    TSocketErrorEvent OnError;
    // Not a notification but a tap: called inside the send, in order, with each run of bytes
    // as the system takes it (at once, or later from the queue). Must not send or close.
    std::function<void(QByteArrayView bytes)> OnHandedOver;
    // Raised from the event loop when the system has taken the last queued byte (after a
    // SendText/SendBuf that it could not take at once): room for more.
    TSocketNotifyEvent OnOutputDrained;

private:
    friend class TCustomWinSocket;
    struct Impl;
    std::unique_ptr<Impl> d;
    TCustomWinSocket socket_{*this};
};
