/*
 * Implements the same serial line on Windows with overlapped Win32 I/O. Open opens the device for
 * overlapped access, sets raw mode and no time-outs, creates one manual-reset event per direction,
 * and watches each event on the Qt event loop; it then applies the settings and starts reading.
 * TPort keeps at most one read and one write in flight. ReadDone moves arrived bytes into Input
 * and rearms the read while Input is under BufferLimit, and Read takes from Input. Write queues
 * into Output, and StartWrite and WriteDone send it piece by piece. A failure sets Failed, which
 * stops new I/O.
 */
#include "Platform.h"
#include "SerialLine.h"

#include <QWinEventNotifier>

#include <algorithm>
#include <windows.h>

namespace {

// Bytes taken from the port at most at a time.
constexpr DWORD ReadPiece = 16 * 1024;
// Bytes handed to each write.
constexpr qint64 WritePiece = 64 * 1024;

// The system message is trimmed because it ends in a line break. The numeric code follows it.
QString SystemError(DWORD code) {
    return QStringLiteral("%1 (error %2)").arg(qt_error_string(int(code)).trimmed()).arg(code);
}

// The default case covers SPACEPARITY and any other byte, so an unknown value is reported as
// "space".
QString ParityWord(BYTE parity) {
    switch (parity) {
    case NOPARITY:
        return QStringLiteral("none");
    case ODDPARITY:
        return QStringLiteral("odd");
    case EVENPARITY:
        return QStringLiteral("even");
    case MARKPARITY:
        return QStringLiteral("mark");
    default:
        return QStringLiteral("space");
    }
}

QString HandshakeWord(THandshake handshake) {
    return handshake == THandshake::RtsCts    ? QStringLiteral("RTS/CTS")
           : handshake == THandshake::XonXoff ? QStringLiteral("XON/XOFF")
                                              : QStringLiteral("none");
}

// CTS output flow takes precedence. XON/XOFF counts only when both directions have it, so
// one-sided software flow reads as None.
THandshake HandshakeOf(const DCB& dcb) {
    if (dcb.fOutxCtsFlow)
        return THandshake::RtsCts;
    if (dcb.fOutX && dcb.fInX)
        return THandshake::XonXoff;
    return THandshake::None;
}

void SetHandshake(DCB& dcb, THandshake handshake) {
    dcb.fOutxCtsFlow = handshake == THandshake::RtsCts;
    // Outside RTS/CTS the RTS line is held up, not dropped.
    dcb.fRtsControl = handshake == THandshake::RtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fOutX = handshake == THandshake::XonXoff;
    dcb.fInX = handshake == THandshake::XonXoff;
}

} // namespace

// The port opened for overlapped I/O: one read and one write in flight at most, each
// finished on the event loop through its event.
struct TSerialPortLine::TPort {
    explicit TPort(TSerialPortLine& line)
        : Line(line) {}
    ~TPort();

    void StartRead();
    void ReadDone();
    void StartWrite();
    void WriteDone();
    void Fail(const char* what, DWORD code);

    // Back reference to the owning line: used for its device name in log lines and to emit its
    // signals.
    TSerialPortLine& Line;
    // Stays INVALID_HANDLE_VALUE until Open succeeds; the destructor checks it before cancelling
    // and closing.
    HANDLE Handle = INVALID_HANDLE_VALUE;
    // The same OVERLAPPED serves both the one-byte read and the follow-up read in ReadDone; its
    // event is made in Open.
    OVERLAPPED ReadIo{};
    OVERLAPPED WriteIo{};
    // Parented to the line in Open, and deleted in the destructor before the events they watch are
    // closed.
    QWinEventNotifier* ReadNotifier = nullptr;
    QWinEventNotifier* WriteNotifier = nullptr;
    // The system writes into this while a read is pending, so it must not be resized or freed
    // while Reading is set.
    QByteArray ReadBuffer;
    QByteArray Input;   // read, not yet taken
    QByteArray Output;  // waiting for the write in flight
    // Non-empty exactly while a write is in flight, so it doubles as the write-in-flight flag.
    QByteArray Writing; // in flight
    // Set from a read that StartRead began until ReadDone has its result.
    bool Reading = false;
    // Shared by reads and writes, and nothing clears it, so a failure in either direction stops
    // both for good.
    bool Failed = false;
    TDevSimLog Log;
};

TSerialPortLine::TPort::~TPort() {
    if (Handle != INVALID_HANDLE_VALUE) {
        // The system writes into the buffers until a cancelled operation has ended.
        ::CancelIo(Handle);
        DWORD n = 0;
        if (Reading)
            ::GetOverlappedResult(Handle, &ReadIo, &n, TRUE);
        if (!Writing.isEmpty())
            ::GetOverlappedResult(Handle, &WriteIo, &n, TRUE);
    }
    // The notifiers go first, so none is left watching an event handle that is about to be closed.
    delete ReadNotifier;
    delete WriteNotifier;
    if (Handle != INVALID_HANDLE_VALUE)
        ::CloseHandle(Handle);
    for (HANDLE event : {ReadIo.hEvent, WriteIo.hEvent}) {
        if (event)
            ::CloseHandle(event);
    }
}

void TSerialPortLine::TPort::Fail(const char* what, DWORD code) {
    // A port that fails once (an adapter pulled out) fails again at once: stop using it.
    Failed = true;
    Log(QStringLiteral("warning: serial port %1: %2 failed: %3")
            .arg(Line.device_, QLatin1String(what), SystemError(code)));
}

// One byte is asked for, so the read ends as soon as the device sends anything; what came with
// it is then taken at once (ReadDone).
void TSerialPortLine::TPort::StartRead() {
    // No second read while one is pending, and none after a failure. None starts either once Input
    // holds BufferLimit bytes; Read restarts reading after taking some.
    if (Reading || Failed || Input.size() >= BufferLimit)
        return;
    // The buffer is sized for the follow-up read in ReadDone, even though this read asks for one
    // byte.
    ReadBuffer.resize(ReadPiece);
    if (!::ReadFile(Handle, ReadBuffer.data(), 1, nullptr, &ReadIo)) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_IO_PENDING) {
            Fail("reading", code);
            return;
        }
    }
    // Finished now or later, the event says so.
    Reading = true;
}

// Runs when the read event is signalled. It completes the pending read, drains what else the port
// already holds, rearms, then signals readyRead.
void TSerialPortLine::TPort::ReadDone() {
    if (!Reading)
        return;
    DWORD n = 0;
    if (!::GetOverlappedResult(Handle, &ReadIo, &n, FALSE)) {
        const DWORD code = ::GetLastError();
        // Not done yet: Reading stays set and the next activation tries again.
        if (code == ERROR_IO_INCOMPLETE)
            return;
        Reading = false;
        ::ResetEvent(ReadIo.hEvent);
        Fail("reading", code);
        return;
    }
    Reading = false;
    ::ResetEvent(ReadIo.hEvent);
    Input.append(ReadBuffer.constData(), n);
    // The bytes the port holds now: a read of no more than those ends at once.
    DWORD errors = 0;
    COMSTAT status{};
    // ClearCommError reports how many bytes the driver holds. The follow-up read asks for the
    // smallest of that count, ReadPiece and the room left under BufferLimit. For example, 40000
    // queued bytes give a read of 16384 unless BufferLimit leaves less room. The wait with TRUE
    // returns at once because only bytes already held are asked for.
    if (n > 0 && ::ClearCommError(Handle, &errors, &status) && status.cbInQue > 0) {
        const DWORD want = DWORD(std::min<qint64>(
            {qint64(status.cbInQue), qint64(ReadPiece), BufferLimit - Input.size()}));
        DWORD more = 0;
        // If Input has reached BufferLimit, want is 0 and no follow-up read is made.
        if (want > 0 &&
            (::ReadFile(Handle, ReadBuffer.data(), want, nullptr, &ReadIo) ||
             ::GetLastError() == ERROR_IO_PENDING) &&
            ::GetOverlappedResult(Handle, &ReadIo, &more, TRUE))
            Input.append(ReadBuffer.constData(), more);
        ::ResetEvent(ReadIo.hEvent);
    }
    // The next read is armed before listeners run. If a listener's Read calls StartRead, that call
    // returns because Reading is already set.
    StartRead();
    // An empty read emits nothing.
    if (n > 0)
        emit Line.readyRead();
}

void TSerialPortLine::TPort::StartWrite() {
    // One write at a time, and none after a failure; otherwise the write goes out from WriteDone.
    if (!Writing.isEmpty() || Output.isEmpty() || Failed)
        return;
    // Takes the front piece off Output. For example, with 100000 queued, Writing gets 65536 and
    // Output keeps 34464.
    Writing = Output.left(WritePiece);
    Output.remove(0, Writing.size());
    if (!::WriteFile(Handle, Writing.constData(), DWORD(Writing.size()), nullptr, &WriteIo)) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_IO_PENDING) {
            // The piece that could not start is dropped, and Writing is emptied so no write counts
            // as in flight.
            Writing.clear();
            Fail("writing", code);
        }
    }
}

// Runs when the write event is signalled. It finishes the write in flight, requeues any unsent
// tail, starts the next piece, then signals bytesWritten.
void TSerialPortLine::TPort::WriteDone() {
    if (Writing.isEmpty())
        return;
    DWORD n = 0;
    if (!::GetOverlappedResult(Handle, &WriteIo, &n, FALSE)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_IO_INCOMPLETE)
            return;
        ::ResetEvent(WriteIo.hEvent);
        Writing.clear();
        Fail("writing", code);
        return;
    }
    ::ResetEvent(WriteIo.hEvent);
    // With no write time-out a write ends short only when it was cut off; the rest goes next.
    Output.prepend(Writing.mid(n));
    Writing.clear();
    // The next piece starts before listeners run, so PendingWrite already counts it as in flight.
    StartWrite();
    if (n > 0)
        emit Line.bytesWritten();
}

// Opens nothing: Handle stays invalid and no events exist until Open.
TSerialPortLine::TSerialPortLine(const QString& device, QObject* parent)
    : TSerialLine(parent)
    , device_(device)
    , port_(std::make_unique<TPort>(*this)) {}

TSerialPortLine::~TSerialPortLine() = default;

bool TSerialPortLine::Open(const TLineSettings& initial, const TDevSimLog& log, QString& error) {
    TPort& port = *port_;
    // Kept for failures reported later by TPort.
    port.Log = log;
    const QString path = SerialPortPath(device_);
    // Share mode 0 opens the port exclusively. If another holder has it, the call fails with
    // access denied or a sharing violation, and the hint below is added.
    port.Handle =
        ::CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ | GENERIC_WRITE,
                      0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port.Handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        error = QStringLiteral("cannot open %1: %2").arg(device_, SystemError(code));
        if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION)
            error += QStringLiteral("; is another program using the port?");
        // This and the later early returns leave Handle set; the destructor closes it.
        return false;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // A handle that yields no DCB is not treated as a serial port.
    if (!::GetCommState(port.Handle, &dcb)) {
        error = QStringLiteral("cannot use %1 as a serial port: %2")
                    .arg(device_, SystemError(::GetLastError()));
        return false;
    }
    // Bytes pass untouched: no parity checks or replacements, no stop on a line error, and the
    // modem's DTR line up as a terminal program would have it.
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    // DC1 and DC3: the characters XON/XOFF uses when SetHandshake turns it on.
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    // A refused raw mode is only logged, and opening goes on.
    if (!::SetCommState(port.Handle, &dcb))
        log(QStringLiteral("warning: serial port %1 refused raw mode: %2")
                .arg(device_, SystemError(::GetLastError())));
    // No time-outs: a read waits for the bytes it asks for, a write until all is sent.
    COMMTIMEOUTS timeouts{};
    // A zeroed COMMTIMEOUTS is what gives the no-time-out behaviour; it is required, so failing
    // here fails Open.
    if (!::SetCommTimeouts(port.Handle, &timeouts)) {
        error = QStringLiteral("cannot set the time-outs of %1: %2")
                    .arg(device_, SystemError(::GetLastError()));
        return false;
    }
    for (OVERLAPPED* io : {&port.ReadIo, &port.WriteIo}) {
        // Manual-reset events that start unsignalled. If the second one fails, the first is still
        // closed by the destructor.
        io->hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!io->hEvent) {
            error = QStringLiteral("cannot wait for %1: %2")
                        .arg(device_, SystemError(::GetLastError()));
            return false;
        }
    }
    // Each activation runs ReadDone or WriteDone on the event loop; nothing else drives the I/O.
    port.ReadNotifier = new QWinEventNotifier(port.ReadIo.hEvent, this);
    connect(port.ReadNotifier, &QWinEventNotifier::activated, this, [this] { port_->ReadDone(); });
    port.WriteNotifier = new QWinEventNotifier(port.WriteIo.hEvent, this);
    connect(port.WriteNotifier, &QWinEventNotifier::activated, this,
            [this] { port_->WriteDone(); });
    // The settings are applied before the first read starts, so no byte is read under the device's
    // old settings.
    Apply(initial, log);
    port.StartRead();
    return true;
}

void TSerialPortLine::Write(const QByteArray& bytes) {
    // Bytes are queued. If a write is in flight, WriteDone sends them later; after a failure they
    // stay queued.
    port_->Output.append(bytes);
    port_->StartWrite();
}

qint64 TSerialPortLine::PendingWrite() const {
    // Counts the piece in flight as well as the bytes queued behind it.
    return port_->Output.size() + port_->Writing.size();
}

QByteArray TSerialPortLine::Read(qint64 maxSize) {
    // Takes up to maxSize bytes from the front of Input. StartRead then resumes reading if Input
    // had reached BufferLimit.
    QByteArray bytes = port_->Input.left(maxSize);
    port_->Input.remove(0, bytes.size());
    port_->StartRead();
    return bytes;
}

qint64 TSerialPortLine::BytesAvailable() const {
    return port_->Input.size();
}

// Each setting is set on its own and read back, so that a log line names the one the port
// refused or quietly kept, as the driver has the last word.
TLineSettings TSerialPortLine::Apply(const TLineSettings& wanted, const TDevSimLog& log) {
    const HANDLE handle = port_->Handle;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // With no starting DCB nothing is changed; InEffect then most likely fails too and returns a
    // default TLineSettings.
    if (!::GetCommState(handle, &dcb)) {
        log(QStringLiteral("warning: cannot read the settings of serial port %1: %2")
                .arg(device_, SystemError(::GetLastError())));
        return InEffect();
    }
    // Each step changes one field of a copy of the last accepted DCB. On refusal, dcb keeps its
    // old value, so later steps build on what the port took. On success, dcb becomes the read-back
    // state, and kept names any value the driver held onto instead.
    const auto step = [&](const char* what, const QString& value, auto change, auto kept) {
        DCB next = dcb;
        change(next);
        if (!::SetCommState(handle, &next)) {
            log(QStringLiteral("warning: serial port %1 refused %2 %3: %4")
                    .arg(device_, QLatin1String(what), value, SystemError(::GetLastError())));
            return;
        }
        DCB now{};
        now.DCBlength = sizeof now;
        if (!::GetCommState(handle, &now))
            return;
        dcb = now;
        // kept returns an empty string when the read-back matches, so only a quietly kept value is
        // logged.
        if (const QString other = kept(now); !other.isEmpty())
            log(QStringLiteral("warning: serial port %1 refused %2 %3: it keeps %4")
                    .arg(device_, QLatin1String(what), value, other));
    };
    // Any wanted parity other than Odd or Even asks for none.
    const BYTE parity = wanted.Parity == TParity::Odd    ? ODDPARITY
                        : wanted.Parity == TParity::Even ? EVENPARITY
                                                         : NOPARITY;
    // Any data-bit count other than 7 asks for 8.
    const BYTE dataBits = wanted.Databits == 7 ? 7 : 8;
    const BYTE stopBits = wanted.Stopbits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    step(
        "baud rate", QString::number(wanted.Baudrate),
        [&](DCB& d) { d.BaudRate = DWORD(wanted.Baudrate); },
        [&](const DCB& d) {
            return d.BaudRate == DWORD(wanted.Baudrate) ? QString() : QString::number(d.BaudRate);
        });
    step(
        "parity", ParityWord(parity), [&](DCB& d) { d.Parity = parity; },
        [&](const DCB& d) { return d.Parity == parity ? QString() : ParityWord(d.Parity); });
    step(
        "data bits", QString::number(dataBits), [&](DCB& d) { d.ByteSize = dataBits; },
        [&](const DCB& d) {
            return d.ByteSize == dataBits ? QString() : QString::number(d.ByteSize);
        });
    step(
        "stop bits", QString::number(wanted.Stopbits == 2 ? 2 : 1),
        [&](DCB& d) { d.StopBits = stopBits; },
        [&](const DCB& d) {
            return d.StopBits == stopBits ? QString()
                                          : QString::number(d.StopBits == TWOSTOPBITS ? 2 : 1);
        });
    step(
        "flow control", HandshakeWord(wanted.Handshake),
        [&](DCB& d) { SetHandshake(d, wanted.Handshake); },
        [&](const DCB& d) {
            return HandshakeOf(d) == wanted.Handshake ? QString() : HandshakeWord(HandshakeOf(d));
        });
    return InEffect();
}

// Returns a default TLineSettings if the port's state cannot be read.
TLineSettings TSerialPortLine::InEffect() const {
    TLineSettings now;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(port_->Handle, &dcb))
        return now;
    now.Baudrate = int(dcb.BaudRate);
    // Mark, space and any other parity byte come back as Even.
    now.Parity = dcb.Parity == ODDPARITY  ? TParity::Odd
                 : dcb.Parity == NOPARITY ? TParity::None
                                          : TParity::Even;
    now.Databits = dcb.ByteSize == 7 ? 7 : 8;
    now.Stopbits = dcb.StopBits == TWOSTOPBITS ? 2 : 1;
    now.Handshake = HandshakeOf(dcb);
    return now;
}
