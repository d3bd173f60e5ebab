/*
 * Hands back the oldest bytes first, at most maxSize per read.
 */
#include "SerialLine.h"

QByteArray TEchoLine::Read(qint64 maxSize) {
    QByteArray bytes = buffer_.left(maxSize);
    buffer_.remove(0, bytes.size());
    return bytes;
}
