/*
 * Stands in for a device server on loopback, with one listener per side, Data and Control. Each
 * side keeps its newest accepted socket, a count of accepts and every byte read. Tests push bytes
 * with send or sendPieces, close or reset connections, and hold reading with pause. readFrom
 * gathers input and, on the first bytes of each control connection, sends openingAnswer_ when it
 * is not empty. The free functions point a window at the ports, capture error reports, describe
 * button states and make seeded random bytes.
 */
#include "support/FakeDeviceServer.h"

#include "app/Unit1.h"
#include "platform/ErrorReporter.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

FakeDeviceServer::FakeDeviceServer(QObject* parent)
    : QObject(parent) {
    for (Side side : {Data, Control}) {
        auto* server = new QTcpServer(this);
        sides_[side].server = server;
        connect(server, &QTcpServer::newConnection, this, [this, side] { accept(side); });
        // Port 0 lets the system pick a free port, which port() reads back. A listener that cannot
        // start ends the run.
        if (!server->listen(QHostAddress::LocalHost, 0))
            qFatal("FakeDeviceServer: cannot listen: %s", qPrintable(server->errorString()));
    }
}

FakeDeviceServer::~FakeDeviceServer() = default;

quint16 FakeDeviceServer::port(Side side) const {
    return sides_[side].server->serverPort();
}

QTcpSocket* FakeDeviceServer::socket(Side side) const {
    return sides_[side].socket.data();
}

bool FakeDeviceServer::isConnected(Side side) const {
    const QTcpSocket* s = socket(side);
    return s && s->state() == QAbstractSocket::ConnectedState;
}

int FakeDeviceServer::acceptedCount(Side side) const {
    return sides_[side].accepted;
}

const QByteArray& FakeDeviceServer::received(Side side) const {
    return sides_[side].received;
}

void FakeDeviceServer::clearReceived(Side side) {
    sides_[side].received.clear();
}

void FakeDeviceServer::send(Side side, const QByteArray& bytes) {
    QTcpSocket* s = socket(side);
    // Sending before any connection was accepted aborts the run instead of dropping the bytes.
    if (!s)
        qFatal("FakeDeviceServer::send: no connection on side %d", int(side));
    s->write(bytes);
    s->flush();
}

void FakeDeviceServer::sendPieces(Side side, const QList<QByteArray>& pieces,
                                  std::chrono::milliseconds gap) {
    // With no gap, every piece is written at once and piecesSent follows immediately.
    if (gap.count() == 0) {
        for (const QByteArray& piece : pieces)
            send(side, piece);
        emit piecesSent(side);
        return;
    }
    if (pieces.isEmpty()) {
        emit piecesSent(side);
        return;
    }
    // One piece goes now and the rest after a timer. With three pieces and 5 ms, they leave at 0,
    // 5 and 10 ms, and piecesSent fires at 15 ms when the empty remainder comes round.
    send(side, pieces.first());
    const QList<QByteArray> rest = pieces.mid(1);
    QTimer::singleShot(gap, this, [this, side, rest, gap] { sendPieces(side, rest, gap); });
}

void FakeDeviceServer::close(Side side) {
    if (QTcpSocket* s = socket(side))
        s->disconnectFromHost();
}

void FakeDeviceServer::reset(Side side) {
    QTcpSocket* s = socket(side);
    if (!s)
        return;
    ResetConnection(s);
}

void FakeDeviceServer::stopListening(Side side) {
    sides_[side].server->close();
}

void FakeDeviceServer::pause(Side side) {
    sides_[side].paused = true;
    // A one-byte read buffer keeps Qt from pulling much of the peer's data off the socket while
    // paused, and readFrom reads nothing in that state.
    if (QTcpSocket* s = socket(side))
        s->setReadBufferSize(1);
}

void FakeDeviceServer::resume(Side side) {
    sides_[side].paused = false;
    if (QTcpSocket* s = socket(side)) {
        // Zero lifts the limit. readFrom is called directly because bytes held back while paused
        // may bring no new readyRead.
        s->setReadBufferSize(0);
        readFrom(side);
    }
}

// Returns a port that was just free and now has no listener, so connecting to it is refused unless
// something else takes it meanwhile.
quint16 FakeDeviceServer::refusedPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        qFatal("FakeDeviceServer::refusedPort: cannot listen");
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

void FakeDeviceServer::accept(Side side) {
    SideState& st = sides_[side];
    while (QTcpSocket* s = st.server->nextPendingConnection()) {
        s->setParent(this);
        // Only the latest connection is kept; an earlier one goes once it is closed, so many
        // connections in a row cost no memory.
        if (QTcpSocket* old = st.socket.data()) {
            if (old->state() == QAbstractSocket::UnconnectedState)
                old->deleteLater();
            else
                connect(old, &QTcpSocket::disconnected, old, &QObject::deleteLater);
        }
        st.socket = s;
        // Each new control connection gets the opening answer again.
        if (side == Control)
            openingAnswered_ = false;
        ++st.accepted;
        if (st.paused)
            s->setReadBufferSize(1);
        connect(s, &QTcpSocket::readyRead, this, [this, side, s] {
            // Bytes from a socket that has since been replaced are left unread.
            if (s == socket(side))
                readFrom(side);
        });
        connect(s, &QTcpSocket::disconnected, this,
                [this, side] { emit clientDisconnected(side); });
        emit clientConnected(side);
        // Reads at once in case bytes arrived before readyRead was connected.
        readFrom(side);
    }
}

void FakeDeviceServer::readFrom(Side side) {
    SideState& st = sides_[side];
    if (st.paused || !st.socket)
        return;
    const QByteArray bytes = st.socket->readAll();
    if (bytes.isEmpty())
        return;
    st.received += bytes;
    // The answer goes once per control connection, on its first non-empty read.
    if (side == Control && !openingAnswered_ && !openingAnswer_.isEmpty()) {
        openingAnswered_ = true;
        send(Control, openingAnswer_);
    }
    emit bytesReceived(side);
}

ErrorRecorder::ErrorRecorder() {
    SetErrorReporter([this](const QString& message) { boxes << message; });
}

ErrorRecorder::~ErrorRecorder() {
    // An empty reporter is put back, so no report reaches a destroyed recorder.
    SetErrorReporter({});
}

std::unique_ptr<TForm1> makeTestWindow(const FakeDeviceServer& server) {
    auto window = std::make_unique<TForm1>();
    window->ed_ip->setText(QStringLiteral("127.0.0.1"));
    window->ed_dataport->setText(QString::number(server.dataPort()));
    window->ed_controlport->setText(QString::number(server.controlPort()));
    return window;
}

namespace {

QString onOff(bool b) {
    return b ? QStringLiteral("on") : QStringLiteral("off");
}

} // namespace

QString seen(const TForm1& form) {
    return seen(form.bt_connect->isEnabled(), form.bt_disconnect->isEnabled(),
                form.bt_send->isEnabled(), form.bt_set->isEnabled(), form.StatusText());
}

QString seen(bool connect, bool disconnect, bool send, bool set, const QString& status) {
    return QStringLiteral("connect=%1 disconnect=%2 send=%3 set=%4 '%5'")
        .arg(onOff(connect), onOff(disconnect), onOff(send), onOff(set), status);
}

void flushPosted() {
    // Delivers events already posted, then runs one pass of the event loop for whatever else is
    // pending.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void click(QPushButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

QByteArray randomBytes(qsizetype size, quint32 seed) {
    // The same seed gives the same bytes; each byte is the low 8 bits of one generated 32-bit
    // value.
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(generator.generate() & 0xFF);
    return bytes;
}
