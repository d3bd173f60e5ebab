#pragma once

// What differs between the systems the simulator runs on: stopping on the system's requests,
// the names of serial ports, the socket calls Qt does not offer, and the system's own words for
// a failure. One implementation per system (Platform_<system>.cpp).

#include "DeviceRecord.h"

#include <QAbstractSocket>
#include <QString>

#include <chrono>

class QCoreApplication;

// Readies the process: on POSIX a client that vanishes must not kill it through a write to its
// closed socket (SIGPIPE).
void PrepareProcess();

// Ends app's event loop, after a log line naming why, on the system's stop requests: SIGINT and
// SIGTERM on POSIX; Ctrl+C, Ctrl+Break and the console closing (or the user logging off) on
// Windows. On failure returns false and says why in error.
bool WatchStopRequests(QCoreApplication& app, const TDevSimLog& log, QString& error);
// Called once the loop has ended and the last line is logged: a console that is closing waits
// for this before the system ends the process.
void StopRequestsDone();

// For --help: a serial port's name as the user gives it, and whether --pty is there.
QString SerialPortExample();
QString PtyNote();

// The name to open for the serial port the user named: on Windows COM1 to COM9 open under their
// own names but COM10 and above only as \\.\COM10, so every COMn is opened that way.
QString SerialPortPath(const QString& name);

// An abortive close for the socket: its peer's next receive fails with a reset instead of
// reading an orderly end of stream.
void SetAbortiveClose(qintptr socketDescriptor);

// Whether the peer of a connected socket has gone, seen without Qt: nothing is left to read but
// the end of the stream, or a failure. A socket with bytes still to read has not gone.
bool PeerHasGone(qintptr socketDescriptor);

// How often the clients held are checked with PeerHasGone, or zero for never. On POSIX every
// close is reported. Under Wine a client's close that comes while its last answer is being
// sent is sometimes never reported, and the port would stay held by a client that has gone.
std::chrono::milliseconds ClientCheckInterval();

// The system's own number and text for a listening socket's failure, to follow Qt's own
// words: empty on POSIX, whose texts Qt already takes from the system; on Windows
// "Windows Sockets error 10048: Only one usage of each socket address ...".
QString ListenFailureDetail(QAbstractSocket::SocketError error);
