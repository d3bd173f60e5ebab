#pragma once

// Makes the next close of a connected TCP socket abortive: the system drops what it still
// holds to send and resets the connection, so the peer learns at once that it is gone.
void ResetOnClose(int fd);
