#include "platform/CodePage.h"

// The bytes of a serial line are no text of the system's locale (which is UTF-8 nearly
// everywhere): Latin-1, one character a byte.
const CodePage& CodePage::System() {
    return Latin1();
}
