#include "SerialLine.h"

// Windows has no pseudo-terminals: a serial port, or a pair of virtual ones, stands in.
TPtyLine::~TPtyLine() = default;

bool TPtyLine::open(const TLineSettings&, QString& error) {
    error = QStringLiteral("--pty is Linux only; on Windows wire a serial port with "
                           "--serial COMn");
    return false;
}

void TPtyLine::write(const QByteArray&) {}

QByteArray TPtyLine::read(qint64) {
    return {};
}

TLineSettings TPtyLine::apply(const TLineSettings& wanted, const TDevSimLog&) {
    return wanted;
}
