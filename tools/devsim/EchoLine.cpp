#include "SerialLine.h"

QByteArray TEchoLine::read(qint64 maxSize) {
    QByteArray bytes = buffer_.left(maxSize);
    buffer_.remove(0, bytes.size());
    return bytes;
}
