// bench_paced_peer: a device server that talks at a serial line's real rate, for measuring what a
// terminal program costs while it shows such a stream (bench/cpu_at_rate/cpu-at-rate.sh).
//
//   bench_paced_peer --rate BYTES_PER_S --seconds S   a paced stream of 80-column lines
//   bench_paced_peer --idle --seconds S               connected, sending nothing
//   bench_paced_peer --smoke                          itself as its own client, one second
//
// It listens on 127.0.0.1, port 0, for the data and the control connection and prints
// "listening: data 127.0.0.1:P control 127.0.0.1:Q". A control connection gets one settings
// record (115200 none 8 1 none) as soon as it opens and is then held. On the first data
// connection the stream starts: 80 printable characters and CR LF a line, each line sent when it
// is due at the given rate (not in bursts), for S seconds; then the connection is held, idle,
// until the client closes it or the peer gets SIGTERM. At the end of the stream it prints what it
// sent and how late the latest line was (a client that reads too slowly holds the peer back).
#include "protocol/PortSettings.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t LineChars = 80;
constexpr std::size_t LineBytes = LineChars + 2;

std::atomic<bool> stopRequested{false};

void onSignal(int) {
    stopRequested = true;
}

long long nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

void sleepUntilNs(long long t) {
    timespec ts{static_cast<time_t>(t / 1'000'000'000LL), static_cast<long>(t % 1'000'000'000LL)};
    while (!stopRequested &&
           clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "bench_paced_peer: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

int listenOnLoopback() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        die("socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0)
        die("bind/listen");
    return fd;
}

int portOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Waits for a connection on fd; -1 when a stop was asked for first.
int acceptOrStop(int fd) {
    while (!stopRequested) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0)
                return c;
        }
    }
    return -1;
}

bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR && !stopRequested)
                continue;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// Holds a connection open, reading and dropping whatever comes, until the other side closes it
// or a stop is asked for.
void holdUntilClosed(int fd) {
    char buf[4096];
    while (!stopRequested) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EINTR))
            return;
    }
}

TPortSettingsRecord reportRecord() {
    TPortSettingsRecord r;
    for (std::size_t i = 0; i < r.Bytes.size(); ++i)
        r.Bytes[i] = std::uint8_t(0x30 + i * 5); // device bytes, kept by the client
    r.SetBaudCode(std::uint8_t(*BaudCodeOfRate(115200)));
    r.SetLineControl(0x03); // 8 data bits, 1 stop bit, no parity
    r.SetHandshakeFlags(HandshakeNone);
    r.SetCommand(1); // a report of what is in effect
    return r;
}

// Line n: its number, then printable characters (0x21..0x7E) shifted by n, and CR LF.
void makeLine(unsigned long n, char* out) {
    std::snprintf(out, 10, "%08lu ", n % 100'000'000UL);
    for (std::size_t i = 9; i < LineChars; ++i)
        out[i] = char(0x21 + (n + i) % 94);
    out[LineChars] = '\r';
    out[LineChars + 1] = '\n';
}

bool isValidLine(const char* line, unsigned long n) {
    char expected[LineBytes + 1];
    makeLine(n, expected);
    return std::memcmp(line, expected, LineBytes) == 0;
}

struct StreamResult {
    unsigned long lines = 0;
    double seconds = 0;
    double worstLateMs = 0;
    unsigned long lateLines = 0; // sent more than 5 ms after they were due
    bool peerGone = false;
};

long long dueNs(unsigned long n, double bytesPerSecond) {
    return static_cast<long long>(n * (LineBytes * 1e9 / bytesPerSecond));
}

// How many lines a stream of the given rate and length sends.
unsigned long linesIn(double bytesPerSecond, double seconds) {
    const auto length = static_cast<long long>(seconds * 1e9);
    unsigned long n = 0;
    while (dueNs(n, bytesPerSecond) < length)
        ++n;
    return n;
}

StreamResult stream(int fd, double bytesPerSecond, double seconds) {
    const int one = 1;
    // Each line leaves as its own segment, as a device server sends what its line just gave it.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    StreamResult r;
    const long long start = nowNs();
    const auto length = static_cast<long long>(seconds * 1e9);
    char line[LineBytes + 1];
    for (unsigned long n = 0; !stopRequested; ++n) {
        if (dueNs(n, bytesPerSecond) >= length)
            break;
        const long long due = start + dueNs(n, bytesPerSecond);
        sleepUntilNs(due);
        const double lateMs = (nowNs() - due) / 1e6;
        r.worstLateMs = std::max(r.worstLateMs, lateMs);
        if (lateMs > 5)
            ++r.lateLines;
        makeLine(n, line);
        if (!sendAll(fd, line, LineBytes)) {
            r.peerGone = true;
            break;
        }
        ++r.lines;
    }
    r.seconds = (nowNs() - start) / 1e9;
    return r;
}

// The control side: every connection gets the record at once and is held until it closes.
void serveControl(int listener) {
    const TPortSettingsRecord record = reportRecord();
    std::vector<std::thread> held;
    while (!stopRequested) {
        const int c = acceptOrStop(listener);
        if (c < 0)
            break;
        const bool sent =
            sendAll(c, reinterpret_cast<const char*>(record.Bytes.data()), record.Bytes.size());
        std::printf("control: client connected, record %s\n", sent ? "sent" : "not sent");
        std::fflush(stdout);
        held.emplace_back([c] {
            holdUntilClosed(c);
            close(c);
        });
    }
    for (auto& t : held)
        t.join();
}

int connectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(std::uint16_t(port));
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        die("connect");
    return fd;
}

bool recvExactly(int fd, char* out, std::size_t size) {
    while (size > 0) {
        const ssize_t n = recv(fd, out, size, 0);
        if (n <= 0)
            return false;
        out += n;
        size -= std::size_t(n);
    }
    return true;
}

// The client side of --smoke: the record, then every line of the stream checked until the peer
// stops sending (it holds the connection, so the client stops after the last expected line).
int smokeClient(int dataPort, int controlPort, unsigned long expectedLines) {
    const int control = connectTo(controlPort);
    TPortSettingsRecord got;
    if (!recvExactly(control, reinterpret_cast<char*>(got.Bytes.data()), got.Bytes.size())) {
        std::fprintf(stderr, "smoke: no settings record\n");
        return 1;
    }
    const TPortSettingsTexts texts = DecodePortSettings(got);
    if (texts.Baudrate != "115200" || texts.Parity != "none" || texts.Databits != "8" ||
        texts.Stopbits != "1" || texts.Handshake != "none") {
        std::fprintf(stderr, "smoke: the record does not say 115200 none 8 1 none\n");
        return 1;
    }
    const int data = connectTo(dataPort);
    char line[LineBytes];
    for (unsigned long n = 0; n < expectedLines; ++n) {
        if (!recvExactly(data, line, LineBytes) || !isValidLine(line, n)) {
            std::fprintf(stderr, "smoke: line %lu missing or wrong\n", n);
            return 1;
        }
    }
    std::printf("smoke: record and %lu lines as sent\n", expectedLines);
    close(data);
    close(control);
    return 0;
}

void usage() {
    std::fprintf(stderr, "usage: bench_paced_peer --rate BYTES_PER_S --seconds S\n"
                         "       bench_paced_peer --idle --seconds S\n"
                         "       bench_paced_peer --smoke\n");
    std::exit(2);
}

} // namespace

int main(int argc, char* argv[]) {
    double rate = 0, seconds = 0;
    bool idle = false, smoke = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--rate" && i + 1 < argc)
            rate = std::atof(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (a == "--idle")
            idle = true;
        else if (a == "--smoke")
            smoke = true;
        else
            usage();
    }
    if (smoke) {
        rate = 92160;
        seconds = 1;
    }
    if (seconds <= 0 || (!idle && rate <= 0))
        usage();

    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    const int dataListener = listenOnLoopback();
    const int controlListener = listenOnLoopback();
    std::printf("listening: data 127.0.0.1:%d control 127.0.0.1:%d\n", portOf(dataListener),
                portOf(controlListener));
    std::fflush(stdout);
    std::thread control(serveControl, controlListener);

    std::thread smokeThread;
    int smokeStatus = 0;
    if (smoke)
        smokeThread = std::thread([&] {
            smokeStatus =
                smokeClient(portOf(dataListener), portOf(controlListener), linesIn(rate, seconds));
        });

    const int data = acceptOrStop(dataListener);
    if (data >= 0) {
        std::printf("data: client connected\n");
        std::fflush(stdout);
        if (idle) {
            const long long end = nowNs() + static_cast<long long>(seconds * 1e9);
            while (!stopRequested && nowNs() < end) {
                pollfd p{data, POLLIN, 0};
                if (poll(&p, 1, 100) > 0) {
                    char buf[4096];
                    if (recv(data, buf, sizeof buf, 0) <= 0)
                        break;
                }
            }
            std::printf("idle: %g s with nothing sent\n", seconds);
        } else {
            const StreamResult r = stream(data, rate, seconds);
            std::printf("stream: %lu lines, %lu bytes in %.2f s (%.0f B/s); worst line sent "
                        "%.2f ms after due, %lu lines more than 5 ms late%s\n",
                        r.lines, r.lines * LineBytes, r.seconds, r.lines * LineBytes / r.seconds,
                        r.worstLateMs, r.lateLines, r.peerGone ? "; the client went away" : "");
        }
        std::fflush(stdout);
        if (smoke) {
            smokeThread.join();
            stopRequested = true;
        }
        holdUntilClosed(data);
        close(data);
    }
    stopRequested = true;
    control.join();
    if (smokeThread.joinable())
        smokeThread.join();
    return smokeStatus;
}
