#pragma once

// Error numbers as the window shows them: the Windows Sockets numbering.

#include <QString>

inline constexpr int WsaHostNotFound = 11001;
inline constexpr int WsaTryAgain = 11002;
inline constexpr int WsaNoRecovery = 11003;
inline constexpr int WsaTimedOut = 10060;

// A short lower-case description of a Windows Sockets number, for messages ("connection
// refused"); a number that is no Windows Sockets error reads "system error N".
QString WinsockErrorText(int code);
