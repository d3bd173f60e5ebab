#pragma once

#include <QString>

// A count as the windows write it, its digits grouped in English whatever the system's language,
// so that every text that quotes a number reads the same: "12,345".
QString CountText(qint64 n);
