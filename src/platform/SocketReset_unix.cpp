#include "platform/SocketReset.h"

#include <sys/socket.h>

void ResetOnClose(int fd) {
    const linger abortive{1, 0};
    // Best effort: should it fail, the close is an orderly one.
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}
