#include "SerialLine.h"

// Windows has no pseudo-terminals: a serial port, or a pair of virtual ones, stands in.
TPtyLine::~TPtyLine() = default;

bool TPtyLine::Open(const TLineSettings&, QString& error) {
    error = QStringLiteral("--pty is Linux only; on Windows wire a serial port with "
                           "--serial COMn");
    return false;
}

void TPtyLine::Write(const QByteArray&) {}

QByteArray TPtyLine::Read(qint64) {
    return {};
}

TLineSettings TPtyLine::Apply(const TLineSettings& wanted, const TDevSimLog&) {
    return wanted;
}
