// Measures the sending side of the real window (TForm1) against a device server on loopback:
// what a long line costs in Send Data, how long Disconnect takes with a full send queue, and
// Send File... of a large file to a reading peer.
//
//   bench_send lineedit [CHARS]  pasting and setting lines up to CHARS long: a bare
//                                QLineEdit beside ed_send
//   bench_send disconnect [MIB]  Disconnect while MIB wait for a peer that reads nothing
//   bench_send sendfile [MIB]    Send File... of MIB (default 1024) to a reading peer
//   bench_send ceiling [MIB]     the same file sent by a plain loop, without the window
//   bench_send --smoke           every case once with tiny sizes; checks only that it runs
//
// Each case prints "key=value" lines; see bench/send/README.md for what they mean and the
// figures.

#include "ProcessFigures.h"
#include "app/Unit1.h"
#include "platform/ErrorReporter.h"
#include "widgets/dialogs/FileDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr qint64 MiB = 1024 * 1024;

double msSince(qint64 startNs) {
    return double(nowNs() - startNs) / 1e6;
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "bench_send: %s\n", why.c_str());
    std::fflush(stderr);
    _exit(1);
}

void figure(const char* key, double value) {
    std::printf("%s=%.6g\n", key, value);
    std::fflush(stdout);
}

// Runs the event loop until done() holds or timeout passes.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(1);
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

// The longest gap between ticks of a 5 ms timer while it runs: how late the window answers.
class Lateness {
public:
    Lateness() {
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
            const qint64 now = nowNs();
            worstNs_ = std::max(worstNs_, now - lastNs_);
            lastNs_ = now;
        });
        lastNs_ = nowNs();
        timer_.start(5);
    }
    double worstMs() const { return double(worstNs_) / 1e6; }

private:
    QTimer timer_;
    qint64 lastNs_ = 0;
    qint64 worstNs_ = 0;
};

int listenLoopback(quint16& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd, 4) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        fail("cannot listen on loopback");
    port = ntohs(a.sin_port);
    return fd;
}

// The device server: a thread with a data and a control listener on 127.0.0.1, port 0. The
// data side reads (checking the bytes against an expected generator) or holds still; either
// side notices when the client closes or resets it.
class Peer {
public:
    // expected(offset, buffer, n) fills what the stream should hold at offset; empty: no check.
    using Expected = std::function<void(qint64 offset, char* out, std::size_t n)>;

    explicit Peer(bool reading, Expected expected = {})
        : reading(reading)
        , expected_(std::move(expected)) {
        dataListen_ = listenLoopback(dataPort);
        controlListen_ = listenLoopback(controlPort);
        thread_ = std::thread([this] { run(); });
    }
    ~Peer() {
        stop = true;
        thread_.join();
        for (int fd : {dataListen_, controlListen_, data_, control_})
            if (fd >= 0)
                ::close(fd);
    }

    quint16 dataPort = 0;
    quint16 controlPort = 0;
    std::atomic<bool> reading;
    std::atomic<bool> stop{false};
    std::atomic<bool> dataUp{false}, controlUp{false};
    std::atomic<qint64> dataClosedNs{0}, controlClosedNs{0};
    std::atomic<qint64> received{0};
    std::atomic<qint64> mismatchAt{-1};

private:
    void run() {
        std::vector<char> buf(1 << 20), want(1 << 20);
        while (!stop) {
            std::vector<pollfd> fds{{dataListen_, POLLIN, 0}, {controlListen_, POLLIN, 0}};
            if (data_ >= 0 && dataClosedNs == 0)
                fds.push_back({data_, short(reading ? POLLIN : POLLRDHUP), 0});
            if (control_ >= 0 && controlClosedNs == 0)
                fds.push_back({control_, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 5) <= 0)
                continue;
            for (const pollfd& p : fds) {
                if (!p.revents)
                    continue;
                if (p.fd == dataListen_) {
                    data_ = ::accept4(dataListen_, nullptr, nullptr, SOCK_CLOEXEC);
                    dataUp = data_ >= 0;
                } else if (p.fd == controlListen_) {
                    control_ = ::accept4(controlListen_, nullptr, nullptr, SOCK_CLOEXEC);
                    controlUp = control_ >= 0;
                } else if (p.fd == data_) {
                    if (!reading) {
                        // A reset shows at once; an orderly close waits behind the unread bytes.
                        if (p.revents & (POLLERR | POLLHUP | POLLRDHUP))
                            dataClosedNs = nowNs();
                        continue;
                    }
                    const ssize_t n = ::recv(data_, buf.data(), buf.size(), MSG_DONTWAIT);
                    if (n > 0) {
                        if (expected_ && mismatchAt < 0) {
                            expected_(received, want.data(), std::size_t(n));
                            if (std::memcmp(buf.data(), want.data(), std::size_t(n)) != 0)
                                mismatchAt = received.load();
                        }
                        received += n;
                    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                        dataClosedNs = nowNs();
                    }
                } else if (p.fd == control_) {
                    char sink[4096];
                    const ssize_t n = ::recv(control_, sink, sizeof sink, MSG_DONTWAIT);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                        controlClosedNs = nowNs();
                }
            }
        }
    }

    Expected expected_;
    int dataListen_ = -1, controlListen_ = -1, data_ = -1, control_ = -1;
    std::thread thread_;
};

void connectWindow(TForm1& form, const Peer& peer) {
    form.ed_ip->setText(QStringLiteral("127.0.0.1"));
    form.ed_dataport->setText(QString::number(peer.dataPort));
    form.ed_controlport->setText(QString::number(peer.controlPort));
    form.bt_connect->click();
    if (!runUntil([&] { return form.bt_send->isEnabled() && peer.dataUp && peer.controlUp; },
                  std::chrono::seconds(10)))
        fail("the window did not connect");
}

// ---------------------------------------------------------------------------------------------
// lineedit: what a line of n characters costs in a line edit of Send Data's size and font,
// pasted and set, and then when the focus leaves it. "bare" is a plain QLineEdit with no length
// limit (what Send Data was); "ed_send" is the window's own field.

void lineEditCase(qsizetype maxChars) {
    TForm1 form;
    form.show();
    QLineEdit bare(&form);
    bare.setGeometry(form.ed_send->geometry());
    bare.setFont(form.ed_send->font());
    bare.setMaxLength(std::numeric_limits<int>::max());
    bare.show();
    form.ed_send->raise();
    QStringList boxes;
    SetErrorReporter([&](const QString& m) { boxes << m; });
    QCoreApplication::processEvents();

    std::vector<qsizetype> sizes;
    for (qsizetype n :
         {1000, 10000, 20000, 50000, 100000, 200000, 500000, 1000000, 2000000, 5000000})
        if (n <= maxChars)
            sizes.push_back(n);
    for (qsizetype n : sizes) {
        QString text(n, Qt::Uninitialized);
        for (qsizetype i = 0; i < n; ++i)
            text[i] = QChar(char16_t('a' + (i * 7 + i / 80) % 26));
        QGuiApplication::clipboard()->setText(text);
        for (QLineEdit* edit : {&bare, form.ed_send}) {
            const char* who = edit == &bare ? "bare" : "ed_send";
            edit->clear();
            edit->setFocus();
            QCoreApplication::processEvents();
            const int boxesBefore = int(boxes.size());
            qint64 t = nowNs();
            // As the user pastes: the paste keys, which go through the window's check.
            QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
            edit->repaint();
            QCoreApplication::processEvents();
            const double pasteMs = msSince(t);
            const bool kept = edit->text().size() == n;

            t = nowNs();
            form.bt_send->setFocus();
            edit->repaint();
            QCoreApplication::processEvents();
            const double focusMs = msSince(t);

            edit->clear();
            QCoreApplication::processEvents();
            t = nowNs();
            edit->setText(text);
            edit->repaint();
            QCoreApplication::processEvents();
            const double setMs = msSince(t);
            edit->clear();
            QCoreApplication::processEvents();
            std::printf("%s chars=%lld paste_ms=%.1f focus_out_ms=%.1f set_ms=%.1f kept=%d "
                        "boxes=%d rss_mb=%.0f\n",
                        who, static_cast<long long>(n), pasteMs, focusMs, setMs, int(kept),
                        int(boxes.size()) - boxesBefore, rssMb());
            std::fflush(stdout);
        }
    }
    SetErrorReporter({});
}

// ---------------------------------------------------------------------------------------------
// disconnect: the peer reads nothing; the longest lines are sent until the client holds mib MiB
// (or refuses more); then Disconnect is clicked. How long the click takes, and when the peer
// sees each connection go.

void disconnectCase(double mib) {
    Peer peer(false);
    TForm1 form;
    form.show();
    QStringList boxes;
    SetErrorReporter([&](const QString& m) { boxes << m; });
    connectWindow(form, peer);
    const QString line(TForm1::SendLineCharacters, QLatin1Char('x'));
    form.ed_send->setText(line);
    TCustomWinSocket* socket = form.ClientSocket1->Socket();
    const qint64 goal = qint64(mib * MiB);
    const qint64 t0 = nowNs();
    while (socket->PendingOutput() < goal && boxes.isEmpty() && msSince(t0) < 60000) {
        QTest::mouseClick(form.bt_send, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    figure("queued_mb", double(socket->PendingOutput()) / 1e6);
    figure("refused_sends", double(boxes.size()));
    figure("rss_before_mb", rssMb());

    const qint64 click = nowNs();
    QTest::mouseClick(form.bt_disconnect, Qt::LeftButton);
    figure("click_ms", msSince(click));
    runUntil([&] { return peer.dataClosedNs != 0 && peer.controlClosedNs != 0; },
             std::chrono::seconds(10));
    auto seen = [&](const std::atomic<qint64>& ns) {
        return ns == 0 ? -1.0 : double(ns - click) / 1e6;
    };
    figure("peer_sees_control_closed_ms", seen(peer.controlClosedNs));
    figure("peer_sees_data_closed_ms", seen(peer.dataClosedNs));
    std::printf("status=%s\n", qPrintable(form.StatusText()));
    SetErrorReporter({});
}

// ---------------------------------------------------------------------------------------------
// sendfile: a file of mib MiB in a temporary directory, sent with Send File... to a peer that
// reads as fast as it can and compares every byte. "ceiling" is the same file read in the same
// pieces and written with blocking send() by the main thread to the same kind of peer: what
// loopback and the file system give without a window.

// The file's bytes: a period of pseudo-random bytes whose length is no multiple of a piece, so
// a lost, repeated or reordered piece shows.
struct FilePattern {
    std::vector<char> period;
    FilePattern() {
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        period.resize(std::size_t(MiB + 13));
        for (char& c : period) {
            x ^= x >> 12;
            x ^= x << 25;
            x ^= x >> 27;
            c = char((x * 0x2545F4914F6CDD1Dull) >> 56);
        }
    }
    void fill(qint64 offset, char* out, std::size_t n) const {
        while (n > 0) {
            const std::size_t at = std::size_t(offset % qint64(period.size()));
            const std::size_t k = std::min(n, period.size() - at);
            std::memcpy(out, period.data() + at, k);
            out += k;
            offset += qint64(k);
            n -= k;
        }
    }
};

QString makeFile(const QTemporaryDir& dir, const FilePattern& pattern, qint64 size) {
    const QString path = dir.filePath(QStringLiteral("send.bin"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        fail("cannot write the file");
    std::vector<char> buf(std::size_t(4 * MiB));
    for (qint64 at = 0; at < size;) {
        const std::size_t n = std::size_t(std::min<qint64>(qint64(buf.size()), size - at));
        pattern.fill(at, buf.data(), n);
        if (f.write(buf.data(), qint64(n)) != qint64(n))
            fail("cannot write the file");
        at += qint64(n);
    }
    return path;
}

void ceilingCase(double mib) {
    const FilePattern pattern;
    QTemporaryDir dir;
    const qint64 size = qint64(mib * MiB);
    const QString path = makeFile(dir, pattern, size);
    Peer peer(true, [&](qint64 at, char* out, std::size_t n) { pattern.fill(at, out, n); });
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(peer.dataPort);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        fail("cannot connect");
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail("cannot read the file");
    std::vector<char> piece(64 * 1024);
    const qint64 t0 = nowNs();
    for (;;) {
        const qint64 n = f.read(piece.data(), qint64(piece.size()));
        if (n <= 0)
            break;
        for (qint64 done = 0; done < n;) {
            const ssize_t w = ::send(fd, piece.data() + done, std::size_t(n - done), MSG_NOSIGNAL);
            if (w <= 0)
                fail("send failed");
            done += w;
        }
    }
    while (peer.received < size)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double seconds = msSince(t0) / 1000;
    ::close(fd);
    figure("ceiling_mb_per_s", double(size) / 1e6 / seconds);
    figure("ceiling_correct", peer.mismatchAt < 0 ? 1 : 0);
}

void sendFileCase(double mib) {
    const FilePattern pattern;
    QTemporaryDir dir;
    const qint64 size = qint64(mib * MiB);
    const QString path = makeFile(dir, pattern, size);
    Peer peer(true, [&](qint64 at, char* out, std::size_t n) { pattern.fill(at, out, n); });
    TForm1 form;
    form.show();
    QStringList boxes;
    SetErrorReporter([&](const QString& m) { boxes << m; });
    SetOpenFileChooser([&](QWidget*, const FileDialogRequest&) { return path; });
    connectWindow(form, peer);
    QCoreApplication::processEvents();

    // The resident size every 20 ms, and how late a 5 ms timer of the window's loop is.
    std::vector<double> rss;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, &sampler, [&] { rss.push_back(rssMb()); });
    const double rssBefore = rssMb();
    const double hwmBefore = peakRssMb();
    sampler.start(20);
    Lateness lateness;
    const qint64 t0 = nowNs();
    form.ac_sendFile->trigger();
    int progressTexts = 0;
    QString lastStatus;
    const bool finished = runUntil(
        [&] {
            if (form.StatusText() != lastStatus) {
                lastStatus = form.StatusText();
                progressTexts += lastStatus.startsWith(QStringLiteral("Sending ")) ? 1 : 0;
            }
            return !form.SendingFile() && peer.received >= size;
        },
        std::chrono::minutes(10));
    const double seconds = msSince(t0) / 1000;
    sampler.stop();
    if (!finished)
        fail("the file did not arrive: " + form.StatusText().toStdString());
    figure("mb_per_s", double(size) / 1e6 / seconds);
    figure("seconds", seconds);
    figure("correct", peer.mismatchAt < 0 && peer.received == size ? 1 : 0);
    figure("worst_timer_gap_ms", lateness.worstMs());
    figure("progress_texts_seen", progressTexts);
    figure("rss_before_mb", rssBefore);
    if (!rss.empty()) {
        for (std::size_t q = 1; q <= 4; ++q)
            std::printf("rss_t%zuq_mb=%.1f\n", q,
                        rss[std::min(rss.size() - 1, rss.size() * q / 4)]);
        figure("rss_max_mb", *std::max_element(rss.begin(), rss.end()));
    }
    figure("vmhwm_before_mb", hwmBefore);
    figure("vmhwm_after_mb", peakRssMb());
    std::printf("status=%s\nboxes=%lld\n", qPrintable(form.StatusText()),
                static_cast<long long>(boxes.size()));
    std::fflush(stdout);
    SetOpenFileChooser({});
    SetErrorReporter({});
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string what = args.empty() ? "" : args[0];
    const auto size = [&](double fallback) {
        return args.size() > 1 ? std::stod(args[1]) : fallback;
    };
    if (what == "lineedit") {
        lineEditCase(qsizetype(size(5e6)));
    } else if (what == "disconnect") {
        disconnectCase(size(256));
    } else if (what == "sendfile") {
        sendFileCase(size(1024));
    } else if (what == "ceiling") {
        ceilingCase(size(1024));
    } else if (what == "--smoke") {
        lineEditCase(20000);
        disconnectCase(4);
        ceilingCase(8);
        sendFileCase(8);
    } else {
        std::fprintf(stderr, "usage: bench_send lineedit [MAXCHARS] | disconnect [MIB] | "
                             "sendfile [MIB] | ceiling [MIB] | --smoke\n");
        return 2;
    }
    return 0;
}
