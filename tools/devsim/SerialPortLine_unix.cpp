/*
 * Wraps a QSerialPort behind the TSerialLine interface. The port's readyRead and bytesWritten
 * signals are forwarded as the line's own, and Write, Read, PendingWrite and BytesAvailable pass
 * straight to the port's buffered I/O. Open must come before any of them: it opens the port
 * read-write, caps the read buffer at BufferLimit, sends line failures to the log, and applies the
 * initial settings. Apply sets each setting on its own, logs and clears any refusal, and returns
 * what InEffect reads back from the port.
 */
#include "SerialLine.h"

#include <QSerialPort>

// Takes QSerialPort's constructors unchanged; the constructor below only names the device, so
// nothing is opened until Open.
struct TSerialPortLine::TPort : QSerialPort {
    using QSerialPort::QSerialPort;
};

TSerialPortLine::TSerialPortLine(const QString& device, QObject* parent)
    : TSerialLine(parent)
    , device_(device)
    , port_(std::make_unique<TPort>(device)) {
    // Connected in the constructor, before Open, so no signal the port emits once open is missed.
    connect(port_.get(), &QSerialPort::readyRead, this, &TSerialLine::readyRead);
    connect(port_.get(), &QSerialPort::bytesWritten, this, &TSerialLine::bytesWritten);
}

TSerialPortLine::~TSerialPortLine() = default;

bool TSerialPortLine::Open(const TLineSettings& initial, const TDevSimLog& log, QString& error) {
    if (!port_->open(QIODevice::ReadWrite)) {
        error = QStringLiteral("cannot open %1: %2").arg(device_, port_->errorString());
        return false;
    }
    // Past this much unread input, the port stops reading and the device's own flow control
    // (if any) holds it back.
    port_->setReadBufferSize(BufferLimit);
    // Connected only after a successful open, so a failed open is reported through error alone.
    // The log function is captured by value, so the lambda keeps its own copy after Open returns.
    connect(port_.get(), &QSerialPort::errorOccurred, this,
            [this, log](QSerialPort::SerialPortError e) {
                // Refused settings are reported by Apply(); these are the line failing.
                if (e == QSerialPort::ResourceError || e == QSerialPort::ReadError ||
                    e == QSerialPort::WriteError)
                    log(QStringLiteral("warning: serial port %1: %2")
                            .arg(device_, port_->errorString()));
            });
    // The settings in effect are not checked here: refusals are only logged, and Open still
    // succeeds.
    Apply(initial, log);
    return true;
}

void TSerialPortLine::Write(const QByteArray& bytes) {
    port_->write(bytes);
}
qint64 TSerialPortLine::PendingWrite() const {
    return port_->bytesToWrite();
}
QByteArray TSerialPortLine::Read(qint64 maxSize) {
    return port_->read(maxSize);
}
qint64 TSerialPortLine::BytesAvailable() const {
    return port_->bytesAvailable();
}

TLineSettings TSerialPortLine::Apply(const TLineSettings& wanted, const TDevSimLog& log) {
    // After logging, the port's error state is cleared, so the next setter starts with no error
    // left from this one.
    const auto refused = [&](const char* what, const QString& value) {
        log(QStringLiteral("warning: serial port %1 refused %2 %3: %4")
                .arg(device_, QLatin1String(what), value, port_->errorString()));
        port_->clearError();
    };
    if (!port_->setBaudRate(wanted.Baudrate))
        refused("baud rate", QString::number(wanted.Baudrate));
    // Any parity other than Odd or Even asks for none; the log shows the QSerialPort enum's
    // number, not a word.
    const QSerialPort::Parity parity = wanted.Parity == TParity::Odd    ? QSerialPort::OddParity
                                       : wanted.Parity == TParity::Even ? QSerialPort::EvenParity
                                                                        : QSerialPort::NoParity;
    if (!port_->setParity(parity))
        refused("parity", QString::number(parity));
    // Any data-bit count other than 7 asks for 8. For example, a wanted 5 sets 8, and a refusal
    // logs 5.
    if (!port_->setDataBits(wanted.Databits == 7 ? QSerialPort::Data7 : QSerialPort::Data8))
        refused("data bits", QString::number(wanted.Databits));
    if (!port_->setStopBits(wanted.Stopbits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop))
        refused("stop bits", QString::number(wanted.Stopbits));
    const QSerialPort::FlowControl flow =
        wanted.Handshake == THandshake::RtsCts    ? QSerialPort::HardwareControl
        : wanted.Handshake == THandshake::XonXoff ? QSerialPort::SoftwareControl
                                                  : QSerialPort::NoFlowControl;
    if (!port_->setFlowControl(flow))
        refused("flow control", QString::number(flow));
    return InEffect();
}

// Qt reads the terminal back after each change and keeps its old value when the driver
// quietly kept another, so these are what the port really has.
TLineSettings TSerialPortLine::InEffect() const {
    TLineSettings now;
    now.Baudrate = port_->baudRate();
    // Mark, space and any other parity Qt reports come back as Even.
    now.Parity = port_->parity() == QSerialPort::OddParity  ? TParity::Odd
                 : port_->parity() == QSerialPort::NoParity ? TParity::None
                                                            : TParity::Even;
    now.Databits = port_->dataBits() == QSerialPort::Data7 ? 7 : 8;
    now.Stopbits = port_->stopBits() == QSerialPort::TwoStop ? 2 : 1;
    now.Handshake = port_->flowControl() == QSerialPort::HardwareControl   ? THandshake::RtsCts
                    : port_->flowControl() == QSerialPort::SoftwareControl ? THandshake::XonXoff
                                                                           : THandshake::None;
    return now;
}
