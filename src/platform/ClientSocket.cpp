// Placeholder until the socket layer is written.
#include "platform/ClientSocket.h"

struct TClientSocket::Impl {
    QString host;
    int port = 0;
    TClientType type = ctNonBlocking;
};

void SetHostResolver(THostResolver) {}

TClientSocket::TClientSocket(QObject* owner) : QObject(owner), d(std::make_unique<Impl>()) {}
TClientSocket::~TClientSocket() = default;
QString TClientSocket::Host() const { return d->host; }
void TClientSocket::SetHost(const QString& host) { d->host = host; }
int TClientSocket::Port() const { return d->port; }
void TClientSocket::SetPort(int port) { d->port = port; }
TClientType TClientSocket::ClientType() const { return d->type; }
void TClientSocket::SetClientType(TClientType type) { d->type = type; }
bool TClientSocket::Active() const { return false; }
void TClientSocket::SetActive(bool) {}
void TClientSocket::SetConnectTimeout(std::chrono::milliseconds) {}
TCustomWinSocket* TClientSocket::Socket() { return &socket_; }

int TCustomWinSocket::SendText(const QByteArray&) { return 0; }
int TCustomWinSocket::SendBuf(const void*, int) { return 0; }
int TCustomWinSocket::ReceiveLength() const { return 0; }
QByteArray TCustomWinSocket::ReceiveText() { return {}; }
int TCustomWinSocket::ReceiveBuf(void*, int) { return 0; }
qint64 TCustomWinSocket::PendingOutput() const { return 0; }
bool TCustomWinSocket::Connected() const { return false; }
