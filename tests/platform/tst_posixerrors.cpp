/*
 * Checks, row by row, that errno values and getaddrinfo result codes turn into Windows Sockets
 * error numbers, and that each number has the expected text. Each data function builds a table,
 * and QTest runs the matching test function once for every row. A row first compares the mapped
 * number. When its text column is non-null, it then compares the text that WinsockErrorText gives
 * for that number.
 */
#include "platform/PosixErrors.h"
#include "platform/WinsockErrors.h"

#include <QTest>

#include <cerrno>
#include <netdb.h>

// On POSIX systems the socket layer reports errno values and resolver codes in the Windows
// Sockets numbering.
class TestPosixErrors : public QObject {
    Q_OBJECT
private slots:
    void errnoMapping_data();
    void errnoMapping();
    void lookupMapping_data();
    void lookupMapping();
};

void TestPosixErrors::errnoMapping_data() {
    QTest::addColumn<int>("err");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // A zero errno maps to zero, and success has no text to assert.
    QTest::newRow("none") << 0 << 0 << QString();
    QTest::newRow("ECONNREFUSED") << ECONNREFUSED << 10061 << "connection refused";
    QTest::newRow("ECONNRESET") << ECONNRESET << 10054 << "connection reset by peer";
    // Several errno values may share one code: EPIPE and ECONNRESET both expect 10054 with the
    // same text.
    QTest::newRow("EPIPE") << EPIPE << 10054 << "connection reset by peer";
    QTest::newRow("ETIMEDOUT") << ETIMEDOUT << 10060 << "connection timed out";
    QTest::newRow("EHOSTUNREACH") << EHOSTUNREACH << 10065 << "no route to host";
    QTest::newRow("ENETUNREACH") << ENETUNREACH << 10051 << "network is unreachable";
    QTest::newRow("ECONNABORTED") << ECONNABORTED << 10053 << "connection aborted";
    QTest::newRow("ENETDOWN") << ENETDOWN << 10050 << "network is down";
    QTest::newRow("EADDRNOTAVAIL") << EADDRNOTAVAIL << 10049 << "cannot assign requested address";
    QTest::newRow("EWOULDBLOCK") << EWOULDBLOCK << 10035 << "resource temporarily unavailable";
    // Where EAGAIN equals EWOULDBLOCK, this row and the previous one test the same value, and both
    // must give 10035.
    QTest::newRow("EAGAIN") << EAGAIN << 10035 << "resource temporarily unavailable";
    QTest::newRow("EINTR") << EINTR << 10004 << "interrupted function call";
    QTest::newRow("EBADF") << EBADF << 10009 << "bad file descriptor";
    QTest::newRow("EACCES") << EACCES << 10013 << "permission denied";
    QTest::newRow("EINVAL") << EINVAL << 10022 << "invalid argument";
    QTest::newRow("EMFILE") << EMFILE << 10024 << "too many open sockets";
    QTest::newRow("EADDRINUSE") << EADDRINUSE << 10048 << "address already in use";
    QTest::newRow("ENOBUFS") << ENOBUFS << 10055 << "no buffer space available";
    QTest::newRow("ENOTCONN") << ENOTCONN << 10057 << "socket is not connected";
    QTest::newRow("EHOSTDOWN") << EHOSTDOWN << 10064 << "host is down";
    // An errno outside the table passes through unchanged, and its text falls back to 'system
    // error' followed by the number.
    QTest::newRow("unmapped ENOMSG")
        << ENOMSG << ENOMSG << QStringLiteral("system error %1").arg(ENOMSG);
}

void TestPosixErrors::errnoMapping() {
    QFETCH(int, err);
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(WinsockErrorFromErrno(err), code);
    // A null QString in the text column marks a row whose text is not asserted.
    if (!text.isNull())
        QCOMPARE(WinsockErrorText(code), text);
}

void TestPosixErrors::lookupMapping_data() {
    QTest::addColumn<int>("gaiCode");
    QTest::addColumn<int>("err");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // A zero lookup result maps to zero.
    QTest::newRow("found") << 0 << 0 << 0 << QString();
    QTest::newRow("unknown host") << EAI_NONAME << 0 << 11001 << "host not found";
    // EAI_NONAME and EAI_NODATA both expect 11001 and 'host not found'.
    QTest::newRow("no address") << EAI_NODATA << 0 << 11001 << "host not found";
    QTest::newRow("try again") << EAI_AGAIN << 0 << 11002 << "host not found, try again";
    QTest::newRow("no recovery") << EAI_FAIL << 0 << 11003 << "non-recoverable name server error";
    // EAI_SERVICE stands for the remaining lookup failures, and it expects the same code as
    // EAI_FAIL.
    QTest::newRow("other") << EAI_SERVICE << 0 << 11003 << "non-recoverable name server error";
    // With EAI_SYSTEM the reason lies in the errno argument, which must map as it does in
    // errnoMapping: ENETUNREACH gives 10051 in both tables.
    QTest::newRow("system error") << EAI_SYSTEM << ENETUNREACH << 10051 << "network is unreachable";
}

void TestPosixErrors::lookupMapping() {
    QFETCH(int, gaiCode);
    QFETCH(int, err);
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(WinsockErrorFromAddrInfo(gaiCode, err), code);
    if (!text.isNull())
        QCOMPARE(WinsockErrorText(code), text);
}

QTEST_GUILESS_MAIN(TestPosixErrors)
#include "tst_posixerrors.moc"
