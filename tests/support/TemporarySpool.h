#pragma once

// A fresh directory for the temporary files of kept bytes (ByteSpool) while it exists; the
// default directories again once it goes.

#include "model/ByteSpool.h"

#include <QTemporaryDir>

class TemporarySpool {
public:
    TemporarySpool() { SetSpoolDirectory(dir_.path()); }
    ~TemporarySpool() { SetSpoolDirectory({}); }
    TemporarySpool(const TemporarySpool&) = delete;
    TemporarySpool& operator=(const TemporarySpool&) = delete;

    bool isValid() const { return dir_.isValid(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
};
