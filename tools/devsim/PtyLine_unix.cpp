/*
 * Runs a pseudo-terminal as the serial line. Open creates and unlocks the pair, puts the slave in
 * raw mode and watches the non-blocking master. ReadMaster fills input_ up to BufferLimit and Read
 * drains it. Write queues output_, and FlushOutput writes what the master takes, waiting on the
 * write notifier for the rest. Apply turns the settings into the slave's termios and reads back
 * what took effect.
 */
#include "SerialLine.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct TSpeed {
    int Rate;
    speed_t Code;
};

// The rates of the settings record that termios has a constant for; it has none for 153600.
constexpr TSpeed Speeds[] = {{50, B50},       {75, B75},         {110, B110},      {150, B150},
                             {300, B300},     {600, B600},       {1200, B1200},    {2400, B2400},
                             {4800, B4800},   {9600, B9600},     {19200, B19200},  {38400, B38400},
                             {57600, B57600}, {115200, B115200}, {230400, B230400}};

// Returns nullopt for a rate with no constant, such as 153600, so Apply leaves the speed as it
// was.
std::optional<speed_t> SpeedOfRate(int rate) {
    for (const TSpeed& s : Speeds) {
        if (s.Rate == rate)
            return s.Code;
    }
    return std::nullopt;
}

// A code missing from the table reads as 0, and Apply then reports 0 as the speed in effect.
int RateOfSpeed(speed_t code) {
    for (const TSpeed& s : Speeds) {
        if (s.Code == code)
            return s.Rate;
    }
    return 0;
}

QString ErrnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

TPtyLine::~TPtyLine() {
    // Notifiers go before the descriptors they watch.
    delete readNotifier_;
    delete writeNotifier_;
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
}

bool TPtyLine::Open(const TLineSettings& initial, QString& error) {
    // O_NOCTTY keeps the pseudo-terminal from becoming this process's controlling terminal.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) {
        error = QStringLiteral("cannot create a pseudo-terminal: %1").arg(ErrnoText(errno));
        return false;
    }
    char name[128] = {};
    // The slave opens only after grantpt and unlockpt. A descriptor opened before a failure here
    // stays in master_ or slave_ for the destructor to close.
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
        error = QStringLiteral("cannot unlock the pseudo-terminal: %1").arg(ErrnoText(errno));
        return false;
    }
    slavePath_ = QString::fromLocal8Bit(name);
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        error = QStringLiteral("cannot open %1: %2").arg(slavePath_, ErrnoText(errno));
        return false;
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);

    termios tio{};
    if (::tcgetattr(slave_, &tio) != 0) {
        error = QStringLiteral("cannot read the terminal settings: %1").arg(ErrnoText(errno));
        return false;
    }
    // Bytes pass untouched: no echo, no line editing, no CR/LF translation, no signals.
    ::cfmakeraw(&tio);
    if (::tcsetattr(slave_, TCSANOW, &tio) != 0) {
        error = QStringLiteral("cannot set raw mode: %1").arg(ErrnoText(errno));
        return false;
    }
    // Warnings about the initial settings are dropped here, and so are the settings returned.
    Apply(initial, [](const QString&) {});

    readNotifier_ = new QSocketNotifier(master_, QSocketNotifier::Read, this);
    connect(readNotifier_, &QSocketNotifier::activated, this, &TPtyLine::ReadMaster);
    writeNotifier_ = new QSocketNotifier(master_, QSocketNotifier::Write, this);
    // Off until output_ holds bytes the master would not take; a master that is always writable
    // would otherwise fire it without end.
    writeNotifier_->setEnabled(false);
    connect(writeNotifier_, &QSocketNotifier::activated, this, &TPtyLine::FlushOutput);
    return true;
}

void TPtyLine::ReadMaster() {
    const qint64 room = BufferLimit - input_.size();
    // With 262000 bytes held, room is 144, so at most 144 bytes are read; at 262144 reading stops
    // until Read takes some.
    if (room <= 0) {
        readNotifier_->setEnabled(false);
        return;
    }
    const qsizetype old = input_.size();
    input_.resize(old + room);
    const ssize_t n = ::read(master_, input_.data() + old, static_cast<size_t>(room));
    // A failed read counts as zero bytes, so the buffer shrinks back to what it held before.
    input_.resize(old + std::max<ssize_t>(n, 0));
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
        // EIO would only come with no slave open, which our own descriptor rules out.
        readNotifier_->setEnabled(false);
        return;
    }
    if (input_.size() >= BufferLimit)
        readNotifier_->setEnabled(false);
    if (n > 0)
        emit readyRead();
}

QByteArray TPtyLine::Read(qint64 maxSize) {
    QByteArray bytes = input_.left(maxSize);
    input_.remove(0, bytes.size());
    // Null before Open has hooked the notifiers; otherwise reading resumes as soon as the buffer
    // is below its limit.
    if (readNotifier_ && input_.size() < BufferLimit)
        readNotifier_->setEnabled(true);
    return bytes;
}

void TPtyLine::Write(const QByteArray& bytes) {
    output_.append(bytes);
    FlushOutput();
}

void TPtyLine::FlushOutput() {
    qsizetype written = 0;
    // Only EINTR retries; EAGAIN, any other error and a write of zero bytes all stop the loop.
    while (written < output_.size()) {
        const ssize_t n = ::write(master_, output_.constData() + written,
                                  static_cast<size_t>(output_.size() - written));
        if (n > 0) {
            written += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break; // EAGAIN: the terminal's input queue is full until a program reads it
    }
    // Example: with 10 bytes queued and 6 written, 4 are left and the write notifier stays on
    // until the master takes them.
    output_.remove(0, written);
    if (writeNotifier_)
        writeNotifier_->setEnabled(!output_.isEmpty());
    if (written > 0)
        emit bytesWritten();
}

TLineSettings TPtyLine::Apply(const TLineSettings& wanted, const TDevSimLog& log) {
    termios tio{};
    // Starts from the slave's current termios, so the flags this method does not touch keep their
    // values.
    if (::tcgetattr(slave_, &tio) != 0) {
        log(QStringLiteral("warning: cannot read the terminal settings: %1").arg(ErrnoText(errno)));
        return InEffect();
    }
    if (const auto speed = SpeedOfRate(wanted.Baudrate))
        ::cfsetspeed(&tio, *speed);
    // The bits for size, stop bits, parity and flow control are cleared first, so a setting no
    // longer wanted does not linger; any Databits other than 7 becomes CS8.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    tio.c_cflag |= wanted.Databits == 7 ? CS7 : CS8;
    if (wanted.Stopbits == 2)
        tio.c_cflag |= CSTOPB;
    if (wanted.Parity != TParity::None)
        tio.c_cflag |= PARENB;
    if (wanted.Parity == TParity::Odd)
        tio.c_cflag |= PARODD;
    if (wanted.Handshake == THandshake::RtsCts)
        tio.c_cflag |= CRTSCTS;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (wanted.Handshake == THandshake::XonXoff)
        tio.c_iflag |= IXON | IXOFF;
    if (::tcsetattr(slave_, TCSANOW, &tio) != 0) {
        log(QStringLiteral("warning: the terminal refused the settings: %1").arg(ErrnoText(errno)));
        return InEffect();
    }

    // The kernel has the last word: Linux keeps a pseudo-terminal at 8 data bits, no parity.
    const TLineSettings now = InEffect();
    if (now.Baudrate != wanted.Baudrate)
        log(QStringLiteral("warning: the terminal has no speed %1; it stays at %2")
                .arg(wanted.Baudrate)
                .arg(now.Baudrate));
    TLineSettings rest = now;
    // The speed is taken from wanted so that a speed mismatch, already warned about above, is not
    // reported again. Example: wanting 153600 and 7 data bits gives one warning for the speed and
    // one for the data bits.
    rest.Baudrate = wanted.Baudrate;
    if (rest != wanted)
        log(QStringLiteral("warning: the terminal has %1 in effect, not %2")
                .arg(Describe(now), Describe(wanted)));
    return now;
}

TLineSettings TPtyLine::InEffect() const {
    TLineSettings now;
    termios tio{};
    if (slave_ < 0 || ::tcgetattr(slave_, &tio) != 0)
        return now;
    // The output speed stands for both directions, because Apply sets them together with
    // cfsetspeed.
    now.Baudrate = RateOfSpeed(::cfgetospeed(&tio));
    now.Databits = (tio.c_cflag & CSIZE) == CS7 ? 7 : 8;
    now.Stopbits = (tio.c_cflag & CSTOPB) ? 2 : 1;
    now.Parity = !(tio.c_cflag & PARENB)  ? TParity::None
                 : (tio.c_cflag & PARODD) ? TParity::Odd
                                          : TParity::Even;
    // XonXoff is reported only when both IXON and IXOFF are set, and RtsCts wins when both kinds
    // are on.
    now.Handshake = (tio.c_cflag & CRTSCTS)                            ? THandshake::RtsCts
                    : (tio.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF) ? THandshake::XonXoff
                                                                       : THandshake::None;
    return now;
}
