#pragma once

// POSIX error numbers in the Windows Sockets numbering the window shows. On Windows the
// system gives those numbers itself, so this exists on POSIX systems only.

// The Windows Sockets number for an errno value. 0 stays 0; an errno without a counterpart is
// returned unchanged, so the user still sees the system's own number.
int WinsockErrorFromErrno(int err);

// The Windows Sockets number for a getaddrinfo() result, as Windows' own getaddrinfo gives it:
// 11001 for a name that doesn't exist or has no address, 11002 for a temporary failure (try
// again), 11003 for any other failure of the resolver, the mapped errno for EAI_SYSTEM; 0 for
// success.
int WinsockErrorFromAddrInfo(int gaiCode, int err);
