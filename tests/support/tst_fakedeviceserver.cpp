// The fixture itself, against a plain QTcpSocket client, so that a failing window test points at
// the window and not at its test server.
#include "support/FakeDeviceServer.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using Side = FakeDeviceServer::Side;

class TestFakeDeviceServer : public QObject {
    Q_OBJECT
private slots:
    // Runs the test once for each side.
    void recordsAndSendsOnEachSide_data() {
        QTest::addColumn<Side>("side");
        QTest::newRow("data") << FakeDeviceServer::Data;
        QTest::newRow("control") << FakeDeviceServer::Control;
    }

    // Checks that traffic on one side leaves the other side with neither a connection nor received
    // bytes.
    void recordsAndSendsOnEachSide() {
        QFETCH(Side, side);
        const Side other =
            side == FakeDeviceServer::Data ? FakeDeviceServer::Control : FakeDeviceServer::Data;
        FakeDeviceServer server;
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.port(side));
        QTRY_VERIFY(server.isConnected(side));
        QVERIFY(!server.isConnected(other));

        client.write("AT\r\n");
        QTRY_COMPARE(server.received(side), QByteArray("AT\r\n"));
        QVERIFY(server.received(other).isEmpty());

        // Three pieces 20 ms apart arrive separately, but the client ends up holding all 2 + 1 + 3
        // = 6 bytes in order.
        server.sendPieces(side, {"ab", "c", "def"}, std::chrono::milliseconds(20));
        QTRY_COMPARE(client.bytesAvailable(), qint64(6));
        QCOMPARE(client.readAll(), QByteArray("abcdef"));
    }

    // Bytes sent just before close must reach the client ahead of the end of stream.
    void closeIsOrderly() {
        FakeDeviceServer server;
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.dataPort());
        QTRY_VERIFY(server.isConnected(FakeDeviceServer::Data));

        server.send(FakeDeviceServer::Data, "last");
        server.close(FakeDeviceServer::Data);
        QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
        // The client's read buffer keeps "last" after it has become unconnected, so it can still
        // be read here.
        QCOMPARE(client.readAll(), QByteArray("last"));
    }

    // QTcpSocket reports a reset like a close, so a plain socket shows the difference.
    void resetIsAbortive() {
        // A raw blocking descriptor is used so that recv can tell a reset (ECONNRESET) apart from
        // an orderly end (0).
        FakeDeviceServer server;
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(server.controlPort());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        QTRY_VERIFY(server.isConnected(FakeDeviceServer::Control));

        server.reset(FakeDeviceServer::Control);
        // The first outcome other than "nothing yet" counts; a later recv would see end of
        // stream once the reset has been reported.
        int outcome = EAGAIN;
        // recv without waiting returns -1 with EAGAIN while nothing has arrived; any other
        // outcome, whether a byte, end of stream or an error, is stored once and never
        // overwritten.
        auto poll = [&] {
            char byte = 0;
            if (outcome == EAGAIN)
                outcome = ::recv(fd, &byte, 1, MSG_DONTWAIT) < 0 ? errno : 0;
            return outcome != EAGAIN;
        };
        QTRY_VERIFY(poll());
        ::close(fd);
        // The descriptor is closed before the comparison, so a failing check does not leave it
        // open.
        QCOMPARE(outcome, ECONNRESET);
    }

    void refusedPortRefuses() {
        QTcpSocket client;
        // refusedPort needs no server instance, since it is static.
        client.connectToHost(QHostAddress::LocalHost, FakeDeviceServer::refusedPort());
        QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(client.error(), QAbstractSocket::ConnectionRefusedError);
    }

    void stopListeningRefusesLaterAttempts() {
        FakeDeviceServer server;
        // The port is read while the listener is still open, so the connect targets exactly the
        // port that stopListening closes.
        const quint16 port = server.controlPort();
        server.stopListening(FakeDeviceServer::Control);
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(client.error(), QAbstractSocket::ConnectionRefusedError);
    }

    // While paused the client's output backs up in its own buffer; after resume every byte
    // arrives, in order.
    void pauseBacksUpTheClient() {
        FakeDeviceServer server;
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.dataPort());
        QTRY_VERIFY(server.isConnected(FakeDeviceServer::Data));
        server.pause(FakeDeviceServer::Data);

        // 16 MiB is far more than both loopback kernel buffers can hold, and the i × 7 byte
        // pattern makes any loss or reordering fail the final comparison.
        QByteArray payload(16 * 1024 * 1024, '\0');
        for (int i = 0; i < payload.size(); ++i)
            payload[i] = char(i * 7);
        client.write(payload);
        // Waits until the kernel has taken some of the payload, so the client really is writing.
        QTRY_VERIFY(client.bytesToWrite() < payload.size());
        // Give the kernel time to fill both buffers, then the client must still hold some.
        QTest::qWait(100);
        QVERIFY(client.bytesToWrite() > 0);
        QVERIFY(server.dataReceived().isEmpty());

        server.resume(FakeDeviceServer::Data);
        // Waits for the full size before comparing, since the held-back bytes arrive over several
        // event loop passes.
        QTRY_COMPARE(server.dataReceived().size(), payload.size());
        QCOMPARE(server.dataReceived(), payload);
    }

    void countsAcceptedConnections() {
        FakeDeviceServer server;
        QSignalSpy accepted(&server, &FakeDeviceServer::clientConnected);
        QSignalSpy gone(&server, &FakeDeviceServer::clientDisconnected);
        // Each client lives for one pass of the loop, so the two connections follow each other and
        // the count reaches 1, then 2.
        for (int i = 0; i < 2; ++i) {
            QTcpSocket client;
            client.connectToHost(QHostAddress::LocalHost, server.dataPort());
            QTRY_COMPARE(server.acceptedCount(FakeDeviceServer::Data), i + 1);
            client.disconnectFromHost();
            QTRY_VERIFY(!server.isConnected(FakeDeviceServer::Data));
        }
        QCOMPARE(accepted.count(), 2);
        QCOMPARE(gone.count(), 2);
        // Connections on the data port must not count for the control side.
        QCOMPARE(server.acceptedCount(FakeDeviceServer::Control), 0);
    }
};

// No widgets are involved, so an event loop without a GUI is enough.
QTEST_GUILESS_MAIN(TestFakeDeviceServer)
#include "tst_fakedeviceserver.moc"
