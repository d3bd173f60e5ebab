#pragma once

// Error numbers as the window shows them: the Windows Sockets numbering, mapped from errno and
// from the host name resolver.

#include <QHostInfo>
#include <QString>

// Name resolution results in Windows Sockets numbering.
inline constexpr int WsaHostNotFound = 11001;
inline constexpr int WsaTryAgain = 11002;
inline constexpr int WsaNoRecovery = 11003;
inline constexpr int WsaTimedOut = 10060;

// The Windows Sockets number for an errno value. 0 stays 0; an errno without a counterpart is
// returned unchanged, so the user still sees the system's own number.
int WinsockErrorFromErrno(int err);

// The Windows Sockets number for a failed lookup: 11001 host not found, 11002 temporary
// failure (try again), 11003 any other failure; 0 for success.
int WinsockErrorFromLookup(QHostInfo::HostInfoError error, const QString& errorText);

// A short lower-case description of a number as WinsockErrorFromErrno or
// WinsockErrorFromLookup gives it, for messages ("connection refused"); a number that is no
// Windows Sockets error reads "system error N".
QString WinsockErrorText(int code);
