#pragma once

// The system's sockets beneath TClientSocket: one implementation per system
// (SocketEngine_unix.cpp over POSIX sockets, SocketEngine_win.cpp over Windows Sockets), the
// connection logic written once above it. Every failure comes back as a Windows Sockets error
// number: the system's own on Windows, mapped from errno and the resolver's codes elsewhere.
// Sockets are non-blocking; no call here waits.

#include "platform/HostAddress.h"

#include <QList>
#include <QString>
#include <QtGlobal>

namespace SocketEngine {

// A socket descriptor on POSIX, a SOCKET on Windows (whose INVALID_SOCKET is all ones).
using Handle = qintptr;
inline constexpr Handle InvalidHandle = -1;

// What one send or receive did: bytes moved, or nothing because the system would block, or a
// failure with its Windows Sockets number. Receiving 0 bytes without either is the end of the
// stream.
struct Transfer {
    qint64 bytes = 0;
    bool wouldBlock = false;
    int error = 0;
};

enum class ConnectState { Pending, Connected, Failed };

// Makes a non-blocking TCP socket and starts connecting it to address and port. Returns the
// socket, or InvalidHandle with *error set when it could not be made or the connect failed at
// once. A connect that is refused later shows in PollConnect. An address that is not IPv6 is
// connected to as IPv4 (the null address as 0.0.0.0); an IPv6 scope becomes InterfaceIndex(scope).
Handle StartConnect(const HostAddress& address, quint16 port, int* error);

// The system's index of the interface an IPv6 scope names: the scope's number, or the index of
// the interface of that name; 0 for a name the system does not know.
quint32 InterfaceIndex(const QString& scope);

// Whether the connect has finished, looked at without waiting; *error on Failed.
ConnectState PollConnect(Handle socket, int* error);

Transfer Send(Handle socket, const char* data, qint64 size);
Transfer Receive(Handle socket, char* data, qint64 size);
// Looks at the next byte without taking it: 1 byte, the end of the stream (0 bytes), would
// block, or a failure.
Transfer Peek(Handle socket);
// Bytes the system holds for reading; -1 with *error set on failure.
qint64 BytesWaiting(Handle socket, int* error);
// What the system still holds of the bytes it has taken for sending on a connected socket:
// those not sent yet, and those the peer has not acknowledged (sent or not), which may not have
// arrived. handed is every byte the system has taken since the connection came up. Where the
// system does not tell, known is false, unsent 0 and unacknowledged a bound: at most the send
// buffer's size, never more than handed.
struct SendBacklog {
    qint64 unsent = 0;
    qint64 unacknowledged = 0;
    bool known = false;
};
SendBacklog HeldForSending(Handle socket, qint64 handed);
// Makes the next close abortive: the system drops what it still holds to send and resets the
// connection, so the peer learns at once that it is gone. Best effort: should it fail, the close
// is an orderly one.
void ResetOnClose(Handle socket);
// Returns 0, or the Windows Sockets number of a failed close.
int Close(Handle socket);

// Resolves a host name, blocking: call it on a worker thread only. Returns 0 with the
// addresses (each once, in the resolver's order, without a scope), or a Windows Sockets number
// (11001 for an unknown host) and the resolver's text.
int Resolve(const QString& host, QList<HostAddress>* addresses, QString* errorText);

} // namespace SocketEngine
