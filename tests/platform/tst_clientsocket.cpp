/*
 * Drives TClientSocket against a loopback QTcpServer peer in the same process and checks which
 * handlers it calls, in what order, and what state it shows while it does. watch records every
 * OnConnect, OnDisconnect, OnRead and OnError call in an Events value. BoxRecorder catches error
 * boxes through SetErrorReporter, and FakeResolver or an inline lambda takes over name look-up
 * through SetHostResolver. A connection is set up with SetHost and SetPort, then SetActive(true)
 * starts an attempt that finishes later from the event loop, so tests wait with QTRY or settle
 * before checking counts. Each test that installs a reporter or resolver removes it again when it
 * ends.
 */
#include "platform/ClientSocket.h"
#include "platform/ErrorReporter.h"
#include "platform/WinsockErrors.h"
#include "support/TestSockets.h"

#include <QHostAddress>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>

// Registers TErrorEvent with Qt's meta-type system so it can be held in a QVariant.
Q_DECLARE_METATYPE(TErrorEvent)

namespace {

// The kind and code as they reached the error handler, recorded before the handler may clear the
// code.
struct TErrorRecord {
    TErrorEvent kind;
    int code;
};

// What a component told its handlers, and what it looked like while it did.
struct Events {
    int connects = 0;
    int disconnects = 0;
    int reads = 0;
    std::vector<TErrorRecord> errors;
    // Starts false and activeInDisconnect starts true, the opposite of what the tests expect, so a
    // handler that never ran fails the check.
    bool activeInConnect = false;
    bool activeInDisconnect = true;
    QByteArray received;
};

// Handlers that count; the error handler leaves ErrorCode unless told to clear it; the read
// handler takes every waiting byte.
void watch(TClientSocket& s, Events& e, bool clearCode = true) {
    // The handlers capture e and s by reference, so both must outlive every event the socket can
    // still raise.
    s.OnConnect = [&e, &s](QObject*, TCustomWinSocket*) {
        ++e.connects;
        e.activeInConnect = s.Active();
    };
    s.OnDisconnect = [&e, &s](QObject*, TCustomWinSocket*) {
        ++e.disconnects;
        e.activeInDisconnect = s.Active();
    };
    s.OnRead = [&e](QObject*, TCustomWinSocket* socket) {
        ++e.reads;
        e.received += socket->ReceiveText();
    };
    // code is passed by reference: setting it to 0 stops the error box, as the refusedConnect rows
    // show, and clearCode defaults to true.
    s.OnError = [&e, clearCode](QObject*, TCustomWinSocket*, TErrorEvent kind, int& code) {
        e.errors.push_back({kind, code});
        if (clearCode)
            code = 0;
    };
}

// A loopback listener standing in for the peer.
class Peer {
public:
    // Port 0 lets the system pick a free port. Only a failure on IPv4 loopback is fatal; other
    // addresses leave the server not listening, for the caller to check.
    explicit Peer(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost)) {
        if (!server.listen(address, 0) && address == QHostAddress(QHostAddress::LocalHost))
            qFatal("cannot listen on loopback");
    }
    quint16 port() const { return server.serverPort(); }
    // Waits for the next accepted connection.
    QTcpSocket* accept() {
        // Waits up to qWaitFor's default timeout and returns nullptr if no connection arrives.
        if (!server.hasPendingConnections() &&
            !QTest::qWaitFor([&] { return server.hasPendingConnections(); }))
            return nullptr;
        QTcpSocket* s = server.nextPendingConnection();
        // The accepted socket belongs to the server, so it lives exactly as long as the Peer.
        s->setParent(&server);
        return s;
    }
    // Closes the connection abortively: the client sees a reset.
    static void reset(QTcpSocket* s) { ResetConnection(s); }

    QTcpServer server;
};

// Gets a free port by listening on it and closing it again, so that a connection to it is expected
// to be refused.
quint16 refusedPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        qFatal("cannot listen on loopback");
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Records the error boxes while it exists.
class BoxRecorder {
public:
    BoxRecorder() {
        // The lambda captures this, so the recorder cannot be copied and clears the reporter when
        // destroyed.
        SetErrorReporter([this](const QString& message) { boxes << message; });
    }
    ~BoxRecorder() { SetErrorReporter({}); }
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;
    QStringList boxes;
};

// Replaces the resolver while it exists: names in the table resolve to their address,
// every other name is unknown. Answers from the event loop, as the system's resolver does.
class FakeResolver {
public:
    explicit FakeResolver(QMap<QString, HostAddress> table)
        : table_(std::move(table)) {
        SetHostResolver([this](const QString& host, QObject* context,
                               std::function<void(const THostLookup&)> done) {
            // Every name asked for is recorded, so a test can prove a literal address never
            // reached the resolver.
            queries << host;
            THostLookup lookup;
            if (table_.contains(host))
                lookup.addresses << table_.value(host);
            else
                lookup.errorCode = WsaHostNotFound;
            // Posted through the event loop with context as receiver, so the answer comes after
            // the starting call returns and is dropped if context is destroyed first.
            QTimer::singleShot(0, context, [done, lookup] { done(lookup); });
        });
    }
    ~FakeResolver() { SetHostResolver({}); }
    FakeResolver(const FakeResolver&) = delete;
    FakeResolver& operator=(const FakeResolver&) = delete;
    QStringList queries;

private:
    QMap<QString, HostAddress> table_;
};

// Lets pending posted events (boxes, deferred deletes, late notifications) run.
void settle() {
    // 50 ms of event processing, long enough for work already posted to run.
    QTest::qWait(50);
}

TClientSocket* connectTo(TClientSocket& s, Events& e, quint16 port) {
    s.SetHost(QStringLiteral("127.0.0.1"));
    s.SetPort(port);
    s.SetActive(true);
    // Returns &s only when exactly one OnConnect arrived; a timeout or an error gives nullptr.
    if (!QTest::qWaitFor([&] { return e.connects > 0 || !e.errors.empty(); }))
        return nullptr;
    return e.connects == 1 ? &s : nullptr;
}

} // namespace

class TestClientSocket : public QObject {
    Q_OBJECT
private slots:
    void connectRaisesOnConnect_data();
    void connectRaisesOnConnect();
    void refusedConnect_data();
    void refusedConnect();
    void peerCloseRaisesDisconnect_data();
    void peerCloseRaisesDisconnect();
    void resetByPeerIsReceiveError();
    void sendAfterResetIsSendError();
    void closeByProgramNestsOneLevel();
    void closeDuringAttemptIsIgnored_data();
    void closeDuringAttemptIsIgnored();
    void abandonStopsTheAttemptSilently_data();
    void abandonStopsTheAttemptSilently();
    void hostAndPortRules();
    void portRange_data();
    void portRange();
    void unknownHostRaisesDisconnectAndBox();
    void nameResolvedThroughResolver();
    void resolverAnsweringInsideTheCallStillWaits();
    void systemResolverFindsHostsFileName();
    void destroyRaisesNothing_data();
    void destroyRaisesNothing();
    void throwingHandlerGivesOneBox();
    void sendQueueKeepsOrder();
    void drainedOnceAndUnsentCounted();
    void readNotificationsFollowWaitingBytes_data();
    void readNotificationsFollowWaitingBytes();
    void pausedReadingHoldsBytesAndTheEnd_data();
    void pausedReadingHoldsBytesAndTheEnd();
    void connectTimeout();
};

void TestClientSocket::connectRaisesOnConnect_data() {
    QTest::addColumn<QString>("host");
    QTest::newRow("IPv4") << QStringLiteral("127.0.0.1");
    QTest::newRow("IPv6") << QStringLiteral("::1");
}

void TestClientSocket::connectRaisesOnConnect() {
    QFETCH(QString, host);
    Peer peer{QHostAddress(host)};
    if (!peer.server.isListening())
        QSKIP("no loopback for this address family");
    TClientSocket s;
    Events e;
    watch(s, e);
    s.SetHost(host);
    s.SetPort(peer.port());
    // Starting only begins the attempt; nothing is reported until the event loop runs.
    s.SetActive(true);
    // Starting returns at once; the socket is not active while the attempt is under way,
    // and a second start changes nothing.
    QCOMPARE(e.connects, 0);
    QVERIFY(!s.Active());
    // A second start during the attempt must open no second connection, which the empty pending
    // queue after accept confirms.
    s.SetActive(true);
    QTRY_COMPARE(e.connects, 1);
    QVERIFY(e.activeInConnect);
    QVERIFY(s.Active());
    QVERIFY(s.Socket()->Connected());
    QVERIFY(peer.accept());
    settle();
    QVERIFY(!peer.server.hasPendingConnections());
    QCOMPARE(e.connects, 1);
    QCOMPARE(e.disconnects, 0);
    QVERIFY(e.errors.empty());
}

void TestClientSocket::refusedConnect_data() {
    QTest::addColumn<bool>("withHandler");
    QTest::addColumn<bool>("clearCode");
    QTest::addColumn<int>("boxes");
    QTest::newRow("handler leaves the code") << true << false << 1;
    QTest::newRow("handler clears the code") << true << true << 0;
    QTest::newRow("no handler") << false << false << 1;
}

void TestClientSocket::refusedConnect() {
    QFETCH(bool, withHandler);
    QFETCH(bool, clearCode);
    QFETCH(int, boxes);
    BoxRecorder recorder;
    TClientSocket s;
    Events e;
    watch(s, e, clearCode);
    // Without OnError the code cannot be cleared, so the box must always appear.
    if (!withHandler)
        s.OnError = {};
    s.SetHost(QStringLiteral("127.0.0.1"));
    s.SetPort(refusedPort());
    s.SetActive(true);
    if (withHandler) {
        QTRY_COMPARE(e.errors.size(), std::size_t(1));
        QCOMPARE(e.errors[0].kind, eeConnect);
        // 10061 is the refused-connection code, which the box must also name.
        QCOMPARE(e.errors[0].code, 10061);
    }
    QTRY_COMPARE(recorder.boxes.size(), boxes);
    settle();
    QCOMPARE(recorder.boxes.size(), boxes);
    if (boxes == 1) {
        QVERIFY2(recorder.boxes[0].contains(QLatin1String("10061")), qPrintable(recorder.boxes[0]));
        QVERIFY(recorder.boxes[0].contains(QLatin1String("connection refused")));
    }
    QCOMPARE(e.disconnects, 0);
    QCOMPARE(e.connects, 0);
    QVERIFY(!s.Active());

    // The attempt is over: a new one can start.
    Peer peer;
    // Changing the port is allowed because the failed attempt left the socket inactive.
    s.SetPort(peer.port());
    s.SetActive(true);
    QTRY_COMPARE(e.connects, 1);
}

void TestClientSocket::peerCloseRaisesDisconnect_data() {
    QTest::addColumn<int>("bytesBeforeClose");
    QTest::newRow("nothing sent") << 0;
    QTest::newRow("a few bytes") << 10;
    QTest::newRow("a MiB") << 1024 * 1024;
}

void TestClientSocket::peerCloseRaisesDisconnect() {
    QFETCH(int, bytesBeforeClose);
    Peer peer;
    TClientSocket s;
    Events e;
    watch(s, e);
    QVERIFY(connectTo(s, e, peer.port()));
    QTcpSocket* remote = peer.accept();
    QVERIFY(remote);

    QByteArray sent(bytesBeforeClose, Qt::Uninitialized);
    for (int i = 0; i < sent.size(); ++i)
        sent[i] = char(i * 7 + i / 251);
    remote->write(sent);
    remote->disconnectFromHost();

    QTRY_COMPARE(e.disconnects, 1);
    QVERIFY(!e.activeInDisconnect);
    QVERIFY(!s.Active());
    // All bytes sent before the close must have been read by the time OnDisconnect runs, and no
    // read may follow it.
    QCOMPARE(e.received.size(), sent.size());
    QVERIFY(e.received == sent);
    QVERIFY(e.errors.empty());
    const int reads = e.reads;
    settle();
    QCOMPARE(e.reads, reads);
    QCOMPARE(e.disconnects, 1);
}

void TestClientSocket::resetByPeerIsReceiveError() {
    BoxRecorder recorder;
    Peer peer;
    TClientSocket s;
    Events e;
    watch(s, e);
    QVERIFY(connectTo(s, e, peer.port()));
    QTcpSocket* remote = peer.accept();
    QVERIFY(remote);
    Peer::reset(remote);

    // Waits for either outcome first, so that under Wine, where a reset reads as a close, the
    // expected failure can abort here.
    QTRY_VERIFY(e.errors.size() + std::size_t(e.disconnects) > 0);
    if (RunningUnderWine())
        QEXPECT_FAIL("", WineReadsResetAsClose, Abort);
    QCOMPARE(e.errors.size(), std::size_t(1));
    QCOMPARE(e.errors[0].kind, eeReceive);
    QCOMPARE(e.errors[0].code, 10054);
    QVERIFY(!s.Active());
    // A reset is reported only through OnError with eeReceive and 10054, with no OnDisconnect, and
    // the handler clearing the code means no box.
    QCOMPARE(e.disconnects, 0);

    // Closed and idle: the next start opens it anew.
    s.SetActive(true);
    QTRY_COMPARE(e.connects, 2);
    QVERIFY(peer.accept());
    QVERIFY(s.Active());
    settle();
    QCOMPARE(e.errors.size(), std::size_t(1));
    QCOMPARE(e.disconnects, 0);
    QVERIFY(recorder.boxes.isEmpty());
}

void TestClientSocket::sendAfterResetIsSendError() {
    BoxRecorder recorder;
    Peer peer;
    TClientSocket s;
    Events e;
    // The code is left uncleared, so the send error must also produce a box naming 10054 and send.
    watch(s, e, false);
    QVERIFY(connectTo(s, e, peer.port()));
    QTcpSocket* remote = peer.accept();
    QVERIFY(remote);
    Peer::reset(remote);
    // On loopback the reset has arrived by now; the send meets it before the read notifier
    // gets a chance.
    QCOMPARE(s.Socket()->SendText("x"), 0);
    QCOMPARE(e.errors.size(), std::size_t(1));
    QCOMPARE(e.errors[0].kind, eeSend);
    QCOMPARE(e.errors[0].code, 10054);
    QVERIFY(!s.Active());
    QTRY_COMPARE(recorder.boxes.size(), 1);
    QVERIFY(recorder.boxes[0].contains(QLatin1String("10054")));
    QVERIFY(recorder.boxes[0].contains(QLatin1String("send")));
    settle();
    QCOMPARE(e.errors.size(), std::size_t(1));
    QCOMPARE(e.disconnects, 0);
}

void TestClientSocket::closeByProgramNestsOneLevel() {
    Peer peer;
    TClientSocket s;
    Events e;
    watch(s, e);
    int depth = 0;
    int deepest = 0;
    s.OnDisconnect = [&](QObject*, TCustomWinSocket*) {
        ++e.disconnects;
        e.activeInDisconnect = s.Active();
        ++depth;
        deepest = std::max(deepest, depth);
        // Closing again from inside OnDisconnect must not re-enter the handler, which keeps
        // deepest at 1.
        s.SetActive(false);
        --depth;
    };
    QVERIFY(connectTo(s, e, peer.port()));
    QTcpSocket* remote = peer.accept();
    QVERIFY(remote);

    s.SetActive(false);
    // A close by the program calls OnDisconnect synchronously, before SetActive returns.
    QCOMPARE(e.disconnects, 1);
    QCOMPARE(deepest, 1);
    QVERIFY(!e.activeInDisconnect);
    QVERIFY(!s.Active());
    // Sending on the closed socket returns 0 and raises no error.
    QCOMPARE(s.Socket()->SendText("late"), 0);
    QTRY_COMPARE(remote->state(), QAbstractSocket::UnconnectedState);
    // Closing an already closed socket raises nothing more.
    s.SetActive(false);
    settle();
    QCOMPARE(e.disconnects, 1);
    QVERIFY(e.errors.empty());
}

void TestClientSocket::closeDuringAttemptIsIgnored_data() {
    QTest::addColumn<bool>("listening");
    QTest::newRow("attempt succeeds") << true;
    QTest::newRow("attempt refused") << false;
}

void TestClientSocket::closeDuringAttemptIsIgnored() {
    QFETCH(bool, listening);
    Peer peer;
    TClientSocket s;
    Events e;
    watch(s, e);
    s.SetHost(QStringLiteral("127.0.0.1"));
    s.SetPort(listening ? peer.port() : refusedPort());
    s.SetActive(true);
    // SetActive(false) during an attempt is ignored: the attempt still ends in exactly one connect
    // or one error, and never in OnDisconnect.
    s.SetActive(false);
    QCOMPARE(e.disconnects, 0);
    QTRY_COMPARE(e.connects + int(e.errors.size()), 1);
    if (listening) {
        QCOMPARE(e.connects, 1);
        QVERIFY(s.Active());
    } else {
        QCOMPARE(e.errors[0].code, 10061);
        QVERIFY(!s.Active());
    }
    QCOMPARE(e.disconnects, 0);
}

void TestClientSocket::abandonStopsTheAttemptSilently_data() {
    QTest::addColumn<QString>("stage");
    QTest::newRow("idle") << QStringLiteral("idle");
    QTest::newRow("resolving, the name is found later") << QStringLiteral("resolving");
    QTest::newRow("resolving, the name is unknown") << QStringLiteral("resolving unknown");
    QTest::newRow("connecting, refused") << QStringLiteral("refused");
    QTest::newRow("connecting, accepted") << QStringLiteral("accepted");
    QTest::newRow("connected") << QStringLiteral("connected");
}

// Abandon ends an attempt under way with no notification and no box, ever; the connection
// can start anew at once. On an open or idle connection it changes nothing.
void TestClientSocket::abandonStopsTheAttemptSilently() {
    QFETCH(QString, stage);
    BoxRecorder recorder;
    Peer peer;
    std::function<void(const THostLookup&)> lateDone;
    SetHostResolver([&](const QString&, QObject*, std::function<void(const THostLookup&)> done) {
        // The resolver keeps the callback without answering, so the lookup stays pending until the
        // test calls lateDone after Abandon.
        lateDone = std::move(done);
    });
    // Restores the resolver on every way out of the test, including a failed check.
    auto restoreResolver = qScopeGuard([] { SetHostResolver({}); });
    TClientSocket s;
    Events e;
    watch(s, e, false);
    // A short timeout that the 300 ms wait below goes past, so a timer left running by Abandon
    // would show up as an error.
    s.SetConnectTimeout(std::chrono::milliseconds(100));
    s.SetHost(stage.startsWith(QLatin1String("resolving")) ? QStringLiteral("late.test")
                                                           : QStringLiteral("127.0.0.1"));
    s.SetPort(stage == QLatin1String("refused") ? refusedPort() : peer.port());
    if (stage != QLatin1String("idle"))
        s.SetActive(true);
    QTcpSocket* remote = nullptr;
    if (stage == QLatin1String("connected")) {
        QTRY_COMPARE(e.connects, 1);
        remote = peer.accept();
        QVERIFY(remote);
    }

    s.Abandon();
    if (lateDone) {
        THostLookup lookup;
        if (stage == QLatin1String("resolving unknown"))
            lookup.errorCode = WsaHostNotFound;
        else
            lookup.addresses << HostAddress::LocalHost();
        // The answer arrives after Abandon and must be ignored, whether it found the name or not.
        lateDone(lookup);
    }
    // Past the time-out and any posted outcome.
    QTest::qWait(300);
    QVERIFY(e.errors.empty());
    QCOMPARE(e.disconnects, 0);
    QVERIFY(recorder.boxes.isEmpty());

    if (stage == QLatin1String("connected")) {
        QCOMPARE(e.connects, 1);
        QVERIFY(s.Active());
        // On an open connection Abandon changes nothing: the peer stays connected, and a normal
        // close still raises OnDisconnect.
        QCOMPARE(remote->state(), QAbstractSocket::ConnectedState);
        s.SetActive(false);
        QCOMPARE(e.disconnects, 1);
        return;
    }
    QCOMPARE(e.connects, 0);
    QVERIFY(!s.Active());
    // Ready for a new attempt, which goes on as usual.
    SetHostResolver({});
    s.SetHost(QStringLiteral("127.0.0.1"));
    s.SetPort(peer.port());
    s.SetActive(true);
    QTRY_COMPARE(e.connects, 1);
    QVERIFY(s.Active());
    settle();
    QVERIFY(e.errors.empty());
    QVERIFY(recorder.boxes.isEmpty());
}

void TestClientSocket::hostAndPortRules() {
    Peer peer;
    BoxRecorder recorder;
    FakeResolver resolver({{QStringLiteral("LocalHost"), HostAddress::LocalHost()}});
    TClientSocket s;
    Events e;
    watch(s, e);
    QCOMPARE(s.Port(), 0);
    QVERIFY(connectTo(s, e, peer.port()));
    s.SetHost(QStringLiteral("127.0.0.1"));
    s.SetPort(peer.port());
    // While active, a different host or port throws ESocketError and leaves both values unchanged,
    // while setting the same values is accepted.
    QVERIFY_THROWS_EXCEPTION(ESocketError, s.SetHost(QStringLiteral("127.0.0.2")));
    QVERIFY_THROWS_EXCEPTION(ESocketError, s.SetPort(peer.port() == 1 ? 2 : 1));
    QCOMPARE(s.Host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(s.Port(), int(peer.port()));
    QVERIFY(s.Active());

    // Letter case is no change, even while active.
    s.SetActive(false);
    s.SetHost(QStringLiteral("LocalHost"));
    s.SetActive(true);
    QTRY_COMPARE(e.connects, 2);
    // Host names compare without regard to case, so localhost counts as no change and the stored
    // spelling stays LocalHost.
    s.SetHost(QStringLiteral("localhost"));
    QCOMPARE(s.Host(), QStringLiteral("LocalHost"));
    QVERIFY_THROWS_EXCEPTION(ESocketError, s.SetHost(QStringLiteral("localhost2")));
    QCOMPARE(resolver.queries, QStringList{QStringLiteral("LocalHost")});
    QVERIFY(recorder.boxes.isEmpty());
}

void TestClientSocket::portRange_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("0") << 0 << true; // the value it already holds
    QTest::newRow("1") << 1 << true;
    QTest::newRow("65535") << 65535 << true;
    QTest::newRow("65536") << 65536 << false;
    QTest::newRow("-1") << -1 << false;
    QTest::newRow("-8000") << -8000 << false;
}

void TestClientSocket::portRange() {
    QFETCH(int, port);
    QFETCH(bool, accepted);
    TClientSocket s;
    if (accepted) {
        s.SetPort(port);
        QCOMPARE(s.Port(), port);
        return;
    }
    try {
        s.SetPort(port);
        QFAIL("port accepted");
    } catch (const ESocketError& error) {
        // The error text must name both the rejected value and the upper limit 65535.
        QVERIFY2(QString::fromLatin1(error.what()).contains(QString::number(port)), error.what());
        QVERIFY(QString::fromLatin1(error.what()).contains(QLatin1String("65535")));
    }
    // A rejected port leaves the previous value, 0, in place.
    QCOMPARE(s.Port(), 0);
}

void TestClientSocket::unknownHostRaisesDisconnectAndBox() {
    BoxRecorder recorder;
    FakeResolver resolver({});
    TClientSocket s;
    Events e;
    watch(s, e);
    int boxesInDisconnect = -1;
    s.OnDisconnect = [&](QObject*, TCustomWinSocket*) {
        ++e.disconnects;
        // Records how many boxes existed when OnDisconnect ran, which proves the handler comes
        // before the box.
        boxesInDisconnect = int(recorder.boxes.size());
        e.activeInDisconnect = s.Active();
    };
    s.SetHost(QStringLiteral("no-such-device.test"));
    s.SetPort(8000);
    s.SetActive(true);
    // An unknown host is not reported synchronously; it ends in OnDisconnect rather than OnError,
    // followed by a box with code 11001, the name and the word lookup.
    QCOMPARE(e.disconnects, 0);
    QTRY_COMPARE(recorder.boxes.size(), 1);
    QCOMPARE(e.disconnects, 1);
    QCOMPARE(boxesInDisconnect, 0);
    QVERIFY(!e.activeInDisconnect);
    QVERIFY(e.errors.empty());
    QCOMPARE(resolver.queries, QStringList{QStringLiteral("no-such-device.test")});
    const QString box = recorder.boxes[0];
    QVERIFY2(box.contains(QLatin1String("11001")), qPrintable(box));
    QVERIFY(box.contains(QLatin1String("no-such-device.test")));
    QVERIFY(box.contains(QLatin1String("lookup"), Qt::CaseInsensitive));
    settle();
    QCOMPARE(recorder.boxes.size(), 1);
    QCOMPARE(e.disconnects, 1);
    QVERIFY(!s.Active());
}

void TestClientSocket::nameResolvedThroughResolver() {
    Peer peer;
    FakeResolver resolver({{QStringLiteral("device.test"), HostAddress::LocalHost()}});
    TClientSocket s;
    Events e;
    watch(s, e);
    s.SetHost(QStringLiteral("device.test"));
    s.SetPort(peer.port());
    s.SetActive(true);
    QTRY_COMPARE(e.connects, 1);
    QVERIFY(peer.accept());
    QCOMPARE(resolver.queries, QStringList{QStringLiteral("device.test")});

    // A literal address never reaches the resolver.
    s.SetActive(false);
    s.SetHost(QStringLiteral("127.0.0.1"));
    s.SetActive(true);
    QTRY_COMPARE(e.connects, 2);
    QCOMPARE(resolver.queries.size(), 1);
}

// The system's own resolver, on a name the hosts file holds (so nothing leaves this machine):
// it answers from its thread through the event loop, and an attempt dropped meanwhile hears
// nothing of it.
void TestClientSocket::systemResolverFindsHostsFileName() {
    // Clears any installed resolver so the system's own resolver is used.
    SetHostResolver({});
    Peer peer;
    BoxRecorder recorder;
    TClientSocket s;
    Events e;
    watch(s, e);
    s.SetHost(QStringLiteral("localhost"));
    s.SetPort(peer.port());
    s.SetActive(true);
    QCOMPARE(e.connects, 0);
    // The system's look-up runs on a worker thread; under Wine on a loaded machine it has taken
    // longer than QTRY's 5 s.
    constexpr int LookupWait = 20000;
    QTRY_COMPARE_WITH_TIMEOUT(e.connects, 1, LookupWait);
    QVERIFY(peer.accept());

    s.SetActive(false);
    {
        TClientSocket dropped;
        Events late;
        watch(dropped, late);
        dropped.SetHost(QStringLiteral("localhost"));
        dropped.SetPort(peer.port());
        dropped.SetActive(true);
        // s starts after dropped does and asks for the same name, so waiting for s's second
        // connect gives dropped's abandoned lookup time to answer.
        s.SetActive(true);
        dropped.Abandon();
        QTRY_COMPARE_WITH_TIMEOUT(e.connects, 2, LookupWait);
        settle();
        // The abandoned socket must hear nothing from its lookup: no connect, disconnect or error.
        QCOMPARE(late.connects + late.disconnects + int(late.errors.size()), 0);
    }
    QVERIFY(recorder.boxes.isEmpty());
}

void TestClientSocket::resolverAnsweringInsideTheCallStillWaits() {
    BoxRecorder recorder;
    SetHostResolver([](const QString&, QObject*, std::function<void(const THostLookup&)> done) {
        THostLookup lookup;
        lookup.errorCode = WsaHostNotFound;
        // Answers synchronously from inside the call that starts the attempt.
        done(lookup);
    });
    TClientSocket s;
    Events e;
    watch(s, e);
    s.SetHost(QStringLiteral("eager.test"));
    s.SetPort(8000);
    s.SetActive(true);
    // The answer has already been given, so removing the resolver here leaves the attempt
    // unaffected.
    SetHostResolver({});
    // Even an answer given inside SetActive is reported only later from the event loop.
    QCOMPARE(e.disconnects, 0);
    QTRY_COMPARE(e.disconnects, 1);
    QTRY_COMPARE(recorder.boxes.size(), 1);
}

void TestClientSocket::destroyRaisesNothing_data() {
    QTest::addColumn<QString>("stage");
    QTest::newRow("connected") << QStringLiteral("connected");
    QTest::newRow("connecting") << QStringLiteral("connecting");
    QTest::newRow("resolving") << QStringLiteral("resolving");
}

void TestClientSocket::destroyRaisesNothing() {
    QFETCH(QString, stage);
    BoxRecorder recorder;
    Peer peer;
    // A resolver that keeps its answer and gives it after the component is gone.
    std::function<void(const THostLookup&)> lateDone;
    SetHostResolver([&](const QString&, QObject*, std::function<void(const THostLookup&)> done) {
        lateDone = std::move(done);
    });
    Events e;
    auto s = std::make_unique<TClientSocket>();
    watch(*s, e);
    s->SetPort(peer.port());
    s->SetHost(stage == QLatin1String("resolving") ? QStringLiteral("late.test")
                                                   : QStringLiteral("127.0.0.1"));
    s->SetActive(true);
    QTcpSocket* remote = nullptr;
    if (stage == QLatin1String("connected")) {
        QTRY_COMPARE(e.connects, 1);
        remote = peer.accept();
        QVERIFY(remote);
        remote->write("pending bytes");
        remote->flush();
    }
    // Destroys the component while it is connected, connecting or resolving; none of its handlers
    // may run afterwards.
    s.reset();
    if (lateDone) {
        THostLookup lookup;
        lookup.addresses << HostAddress::LocalHost();
        // Delivers the kept lookup answer after the component is gone; it must reach no handler
        // and show no box.
        lateDone(lookup);
    }
    SetHostResolver({});
    if (remote) {
        // The unread bytes make the close a reset. The peer's socket is asked directly rather
        // than through its notifications: under Wine its notifier never fires for this reset,
        // while a wait on the socket itself sees the connection gone.
        QVERIFY(remote->state() == QAbstractSocket::UnconnectedState ||
                remote->waitForDisconnected(5000));
    }
    settle();
    QCOMPARE(e.connects, stage == QLatin1String("connected") ? 1 : 0);
    QCOMPARE(e.disconnects, 0);
    QCOMPARE(e.reads, 0);
    QVERIFY(e.errors.empty());
    QVERIFY(recorder.boxes.isEmpty());
    // lateDone is set only when a name lookup was started, which is the resolving stage.
    QCOMPARE(bool(lateDone), stage == QLatin1String("resolving"));
}

void TestClientSocket::throwingHandlerGivesOneBox() {
    BoxRecorder recorder;
    Peer peer;
    TClientSocket s;
    Events e;
    watch(s, e);
    bool thrown = false;
    s.OnRead = [&](QObject*, TCustomWinSocket* socket) {
        ++e.reads;
        e.received += socket->ReceiveText();
        if (!thrown) {
            thrown = true;
            // Throws only on the first call, so later reads show that the connection still works
            // after the failure.
            throw std::runtime_error("handler failed");
        }
    };
    QVERIFY(connectTo(s, e, peer.port()));
    QTcpSocket* remote = peer.accept();
    QVERIFY(remote);
    remote->write("first");
    QTRY_COMPARE(recorder.boxes.size(), 1);
    // The exception's message becomes exactly one box, and the socket stays active.
    QCOMPARE(recorder.boxes[0], QStringLiteral("handler failed"));
    QVERIFY(s.Active());

    remote->write("second");
    QTRY_COMPARE(e.received, QByteArray("firstsecond"));
    QCOMPARE(s.Socket()->SendText("reply"), 5);
    QByteArray reply;
    // Each retry appends what has arrived, until the whole reply is in.
    QTRY_COMPARE((reply += remote->readAll()), QByteArray("reply"));
    settle();
    QCOMPARE(recorder.boxes.size(), 1);
}

void TestClientSocket::sendQueueKeepsOrder() {
    Peer peer;
    TClientSocket s;
    Events e;
    watch(s, e);
    // SendText before a connection exists sends nothing and returns 0.
    QCOMPARE(s.Socket()->SendText("not connected"), 0);
    QVERIFY(connectTo(s, e, peer.port()));
    QTcpSocket* remote = peer.accept();
    QVERIFY(remote);
    // The peer stops reading: its kernel buffers fill and the rest waits in our queue.
    remote->setReadBufferSize(1);

    constexpr int piece = 64 * 1024;
    constexpr int pieces = 384; // 24 MiB, well beyond the loopback buffers
    QByteArray sent;
    sent.reserve(qsizetype(piece) * pieces);
    quint32 x = 12345;
    for (int p = 0; p < pieces; ++p) {
        QByteArray block(piece, Qt::Uninitialized);
        for (char& c : block) {
            // A simple linear congruential sequence gives varied bytes, so any reordering in the
            // queue is detected.
            x = x * 1103515245u + 12345u;
            c = char(x >> 24);
        }
        // SendBuf accepts every byte even when the system buffers are full; what they cannot take
        // waits in the socket's own queue, counted by PendingOutput.
        QCOMPARE(s.Socket()->SendBuf(block.constData(), int(block.size())), piece);
        sent += block;
    }
    QVERIFY(s.Socket()->PendingOutput() > 0);

    QByteArray received;
    // The reader is connected before the size limit is lifted, and the readAll after it collects
    // bytes already buffered, so nothing is missed.
    QObject::connect(remote, &QTcpSocket::readyRead, remote,
                     [&] { received += remote->readAll(); });
    remote->setReadBufferSize(0);
    received += remote->readAll();
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), sent.size(), 60000);
    QVERIFY(received == sent);
    // Once every byte has arrived, the socket's own queue is empty.
    QCOMPARE(s.Socket()->PendingOutput(), qint64(0));
    QVERIFY(e.errors.empty());
    QVERIFY(s.Active());
}

// OnOutputDrained comes once the system has taken the last queued byte, and only then; bytes
// still queued at a close are counted, in the disconnect handler and after it, until the next
// attempt.
void TestClientSocket::drainedOnceAndUnsentCounted() {
    Peer peer;
    TClientSocket s;
    Events e;
    watch(s, e);
    int drained = 0;
    qint64 pendingWhenDrained = -1;
    s.OnOutputDrained = [&](QObject*, TCustomWinSocket* socket) {
        ++drained;
        pendingWhenDrained = socket->PendingOutput();
    };
    qint64 unsentInDisconnect = -1;
    s.OnDisconnect = [&](QObject*, TCustomWinSocket* socket) {
        ++e.disconnects;
        unsentInDisconnect = socket->UnsentOutput();
    };
    QVERIFY(connectTo(s, e, peer.port()));
    QTcpSocket* remote = peer.accept();
    QVERIFY(remote);
    remote->setReadBufferSize(1);
    const QByteArray block(8 * 1024 * 1024, 'q');
    s.Socket()->SendText(block);
    QVERIFY(s.Socket()->PendingOutput() > 0);
    settle();
    // OnOutputDrained must not run while bytes are still queued.
    QCOMPARE(drained, 0);

    qint64 received = 0;
    const auto reader = QObject::connect(remote, &QTcpSocket::readyRead, remote,
                                         [&] { received += remote->readAll().size(); });
    remote->setReadBufferSize(0);
    received += remote->readAll().size();
    QTRY_COMPARE_WITH_TIMEOUT(received, block.size(), 30000);
    QCOMPARE(drained, 1);
    // At the moment OnOutputDrained runs, the queue is already empty.
    QCOMPARE(pendingWhenDrained, 0);
    settle();
    QCOMPARE(drained, 1);

    // The peer stops reading; more than the system's buffers can hold (their sizes grew with
    // the first block) stays queued.
    QObject::disconnect(reader);
    remote->setReadBufferSize(1);
    remote->readAll();
    settle();
    s.Socket()->SendText(QByteArray(64 * 1024 * 1024, 'r'));
    const qint64 pending = s.Socket()->PendingOutput();
    QVERIFY(pending > 0);
    // UnsentOutput stays 0 while the connection is open; it only counts bytes dropped by a close.
    QCOMPARE(s.Socket()->UnsentOutput(), 0);
    s.SetActive(false);
    // The close moves the queued bytes into UnsentOutput, which the disconnect handler already
    // sees, and empties PendingOutput.
    QCOMPARE(unsentInDisconnect, pending);
    QCOMPARE(s.Socket()->UnsentOutput(), pending);
    QCOMPARE(s.Socket()->PendingOutput(), 0);
    s.SetActive(true);
    // Starting a new attempt resets UnsentOutput to 0 at once, before the connection completes.
    QCOMPARE(s.Socket()->UnsentOutput(), 0);
    QTRY_COMPARE(e.connects, 2);
    QVERIFY(e.errors.empty());
}

void TestClientSocket::readNotificationsFollowWaitingBytes_data() {
    QTest::addColumn<int>("take");
    QTest::addColumn<int>("notifications");
    // Taking 30 of the 60 waiting bytes leaves 30, which raises a second notification; taking all
    // of them raises only one.
    QTest::newRow("30 at a time") << 30 << 2;
    QTest::newRow("all at once") << 60 << 1;
    QTest::newRow("every waiting byte as text") << 0 << 1;
}

void TestClientSocket::readNotificationsFollowWaitingBytes() {
    QFETCH(int, take);
    QFETCH(int, notifications);
    Peer peer;
    TClientSocket s;
    Events e;
    watch(s, e);
    QList<int> waiting;
    s.OnRead = [&](QObject*, TCustomWinSocket* socket) {
        ++e.reads;
        waiting << socket->ReceiveLength();
        if (take == 0) {
            e.received += socket->ReceiveText();
        } else {
            // The 64-byte buffer holds any take in the rows, up to 60.
            char buffer[64];
            const int n = socket->ReceiveBuf(buffer, take);
            e.received += QByteArray(buffer, n);
        }
    };
    QVERIFY(connectTo(s, e, peer.port()));
    QTcpSocket* remote = peer.accept();
    QVERIFY(remote);
    QByteArray sent(60, Qt::Uninitialized);
    for (int i = 0; i < 60; ++i)
        sent[i] = char('A' + i % 26);
    remote->write(sent);
    remote->flush();
    QTRY_COMPARE(e.received.size(), 60);
    settle();
    QCOMPARE(e.reads, notifications);
    QCOMPARE(e.received, sent);
    QCOMPARE(waiting.first(), 60);
    QCOMPARE(s.Socket()->ReceiveLength(), 0);
    char buffer[8];
    // With nothing waiting, ReceiveBuf returns 0.
    QCOMPARE(s.Socket()->ReceiveBuf(buffer, 8), 0);
    QVERIFY(s.Active());
}

void TestClientSocket::pausedReadingHoldsBytesAndTheEnd_data() {
    QTest::addColumn<bool>("reset");
    QTest::newRow("orderly close") << false;
    QTest::newRow("reset") << true;
}

// While reading is paused nothing is read and the end of the stream waits behind the bytes;
// sending goes on. Resumed, the bytes come first, then the end.
void TestClientSocket::pausedReadingHoldsBytesAndTheEnd() {
    QFETCH(bool, reset);
    Peer peer;
    TClientSocket s;
    Events e;
    watch(s, e);
    // On a socket that is not open the call has no effect, and ReadPaused stays false.
    s.SetReadPaused(true); // not open yet: nothing to pause
    QVERIFY(!s.ReadPaused());
    QVERIFY(connectTo(s, e, peer.port()));
    QTcpSocket* remote = peer.accept();
    QVERIFY(remote);
    s.SetReadPaused(true);
    QVERIFY(s.ReadPaused());

    remote->write("held back");
    remote->flush();
    // While paused, bytes wait and ReceiveLength counts them, but no OnRead is raised.
    QTRY_COMPARE(s.Socket()->ReceiveLength(), 9);
    QCOMPARE(s.Socket()->SendText("still sending"), 13);
    QByteArray sent;
    QTRY_COMPARE(sent += remote->readAll(), QByteArray("still sending"));
    if (reset)
        Peer::reset(remote);
    else
        remote->disconnectFromHost();
    settle();
    // The peer's close or reset is held behind the unread bytes, so the socket still reports
    // active.
    QCOMPARE(e.reads, 0);
    QCOMPARE(e.disconnects, 0);
    QVERIFY(e.errors.empty());
    QVERIFY(s.Active());

    s.SetReadPaused(false);
    if (reset) {
        QTRY_VERIFY(e.errors.size() + std::size_t(e.disconnects) > 0);
        if (RunningUnderWine())
            QEXPECT_FAIL("", WineReadsResetAsClose, Abort);
        QCOMPARE(e.errors.size(), std::size_t(1));
        QCOMPARE(e.errors[0].code, 10054);
    } else {
        QTRY_COMPARE(e.disconnects, 1);
    }
    // After resuming, the held bytes arrive first, then the close or reset, and the pause ends
    // with the connection.
    QCOMPARE(e.received, QByteArray("held back"));
    QVERIFY(!s.Active());
    QVERIFY(!s.ReadPaused());
}

void TestClientSocket::connectTimeout() {
    UnansweredListener listener;
    // Needs a listener that never completes the handshake; without one the test is skipped.
    if (!listener.valid())
        QSKIP("the system completes or refuses every handshake on a full backlog");

    BoxRecorder recorder;
    TClientSocket s;
    Events e;
    watch(s, e);
    s.SetConnectTimeout(std::chrono::milliseconds(300));
    s.SetHost(QStringLiteral("127.0.0.1"));
    s.SetPort(listener.port());
    s.SetActive(true);
    QTest::qWait(100);
    // At 100 ms, still inside the 300 ms timeout, no error has been raised yet.
    QVERIFY(e.errors.empty());
    QTRY_COMPARE(e.errors.size(), std::size_t(1));
    QCOMPARE(e.errors[0].kind, eeConnect);
    // The timeout ends the attempt as eeConnect with code 10060, with no connect and no
    // disconnect.
    QCOMPARE(e.errors[0].code, 10060);
    QVERIFY(!s.Active());
    QCOMPARE(e.connects, 0);
    QCOMPARE(e.disconnects, 0);
}

// A non-GUI main is enough here, since boxes go to BoxRecorder and no widget is created.
QTEST_GUILESS_MAIN(TestClientSocket)
#include "tst_clientsocket.moc"
