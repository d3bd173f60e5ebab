#include "platform/ProcessMemory.h"

// The process heap of Windows has no setting for where large blocks go: it allocates them from
// the system directly and returns them on free, like glibc's mapped buffers. Nothing to set.
void TuneProcessMemory() {}
