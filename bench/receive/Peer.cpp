/*
 * Builds the byte patterns the device sends and runs the device server as one thread that polls
 * its listeners and connections. The constructor opens both loopback listeners and starts run().
 * The thread keeps the first data connection and writes on it either flood slices or the prefill
 * followed by paced lines; go starts the writing, and pace takes effect only once the prefill is
 * out. It also records PING replies in a mutex-guarded map and drains the control connections,
 * while the caller follows its progress through the atomics.
 */
#include "Peer.h"

#include "ProcessFigures.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <tuple>

namespace bench {

Pattern patternOf(Kind kind) {
    std::vector<char> one;
    switch (kind) {
    // Each line starts one character later within the 95 printable characters, so a period is 95
    // lines of 82 bytes, 7790 bytes in all.
    case Kind::Lines: // 80 printable characters and CR LF per line
        for (int line = 0; line < 95; ++line) {
            for (int col = 0; col < 80; ++col)
                one.push_back(char(0x20 + (line + col) % 95));
            one.push_back('\r');
            one.push_back('\n');
        }
        break;
    // The 94 characters after space: no blank and no line break anywhere.
    case Kind::NoBreak:
        for (int i = 0; i < 94; ++i)
            one.push_back(char(0x21 + i));
        break;
    case Kind::Random: {
        // A shift-and-xor generator with a fixed seed, so every run sends the same MiB.
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        for (qint64 i = 0; i < MiB; ++i) {
            x ^= x >> 12;
            x ^= x << 25;
            x ^= x >> 27;
            one.push_back(char((x * 0x2545F4914F6CDD1Dull) >> 56));
        }
        break;
    }
    }
    Pattern p;
    p.period = one.size();
    // Whole periods are copied until every offset in the first period leaves at least SendChunk
    // contiguous bytes; for lines that takes 35 copies, 272650 bytes.
    while (p.bytes.size() < p.period + SendChunk)
        p.bytes.insert(p.bytes.end(), one.begin(), one.end());
    return p;
}

// The stream's first total bytes, without the end line, assembled from contiguous runs clipped to
// what is left.
QByteArray bytesOf(Kind kind, qint64 total) {
    const Pattern p = patternOf(kind);
    QByteArray out;
    out.reserve(total);
    for (qint64 pos = 0; pos < total;) {
        auto [data, n] = p.at(pos);
        n = std::size_t(std::min<qint64>(qint64(n), total - pos));
        out.append(data, qsizetype(n));
        pos += qint64(n);
    }
    return out;
}

const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::Lines:
        return "lines";
    case Kind::NoBreak:
        return "nobreak";
    case Kind::Random:
        return "random";
    }
    return "";
}

// Port 0 lets the system choose the port, and getsockname reads the chosen one back. Any failing
// step ends the process.
int listenLoopback(quint16& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd, 4) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        fail("cannot listen on loopback");
    port = ntohs(a.sin_port);
    return fd;
}

Peer::Peer(Kind kind, qint64 total)
    : pattern_(patternOf(kind))
    , total_(total) {
    start();
}

Peer::Peer(int steadyLines, qint64 intervalNs, int prefillLines)
    : steadyLines_(steadyLines)
    , steadyIntervalNs_(intervalNs)
    , steadySentNs_(std::size_t(steadyLines)) {
    for (int n = 0; n < prefillLines; ++n)
        prefill_ += prefillLine(n);
    start();
}

// The thread is joined before the descriptors it polls are closed. It sees stop within one poll
// timeout, at most 100 ms.
Peer::~Peer() {
    stop = true;
    thread_.join();
    for (int fd : {dataListen_, controlListen_, data_})
        if (fd >= 0)
            ::close(fd);
    for (int fd : controls_)
        ::close(fd);
}

qint64 Peer::threadCpuNs() {
    clockid_t clock;
    timespec t{};
    if (pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 ||
        clock_gettime(clock, &t) != 0)
        return 0;
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::map<int, qint64> Peer::pings() {
    std::lock_guard lock(pingMutex_);
    return pings_;
}

std::string Peer::steadyLine(int n) {
    char line[64];
    std::snprintf(line, sizeof line, "#%08d %-34s\r\n", n, "steady 230400 baud");
    return line;
}

std::string Peer::prefillLine(int n) {
    char line[64];
    std::snprintf(line, sizeof line, "=%08d %-34s\r\n", n, "scrollback filled first");
    return line;
}

// The listeners are opened first, so both ports are set by the time the constructor returns.
void Peer::start() {
    dataListen_ = listenLoopback(dataPort);
    controlListen_ = listenLoopback(controlPort);
    endBytes_ = std::string("\r\n") + EndLine;
    thread_ = std::thread([this] { run(); });
}

void Peer::run() {
    std::vector<pollfd> fds;
    while (!stop) {
        // The modes are recomputed on each pass: POLLOUT is asked for only while there is
        // something to write, and pacing wakes by timer rather than by writability.
        const bool prefilling = steadyLines_ > 0 && prefillPos_ < prefill_.size();
        const bool sending = go && data_ >= 0 && !allSent && (steadyLines_ == 0 || prefilling);
        const bool pacing = go && pace && steadyLines_ > 0 && data_ >= 0 && !prefilling;
        fds.clear();
        fds.push_back({dataListen_, POLLIN, 0});
        fds.push_back({controlListen_, POLLIN, 0});
        if (data_ >= 0)
            fds.push_back({data_, short(POLLIN | (sending ? POLLOUT : 0)), 0});
        for (int fd : controls_)
            fds.push_back({fd, POLLIN, 0});
        qint64 timeoutNs = sending ? 100'000'000 : 5'000'000;
        if (pacing)
            timeoutNs = steadyTimeoutNs();
        const timespec timeout{time_t(timeoutNs / 1'000'000'000), long(timeoutNs % 1'000'000'000)};
        if (::ppoll(fds.data(), fds.size(), &timeout, nullptr) < 0)
            continue;
        // startNs is the first wake-up after go was seen, so it can lag go by up to one timeout.
        if (go && startNs == 0)
            startNs = nowNs();
        if (pacing && paceStartNs_ == 0)
            paceStartNs_ = nowNs();
        for (const pollfd& p : fds) {
            if (!p.revents)
                continue;
            if (p.fd == dataListen_) {
                const int fd = ::accept4(dataListen_, nullptr, nullptr, SOCK_CLOEXEC);
                // Only the first data connection is kept; later ones are closed at once.
                if (fd >= 0 && data_ < 0) {
                    data_ = fd;
                    accepted = true;
                } else if (fd >= 0) {
                    ::close(fd);
                }
            } else if (p.fd == controlListen_) {
                const int fd = ::accept4(controlListen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0)
                    controls_.push_back(fd);
            } else if (p.fd == data_) {
                if (p.revents & POLLIN)
                    readData();
                if ((p.revents & POLLOUT) && steadyLines_ > 0)
                    writePrefill();
                else if (p.revents & POLLOUT)
                    writeFlood();
            } else {
                // Whatever the control connections send is read and discarded.
                char sink[4096];
                ::recv(p.fd, sink, sizeof sink, MSG_DONTWAIT);
            }
        }
        if (pacing)
            writeSteady();
    }
}

// Non-blocking: a partial send advances prefillPos_, and the rest waits for the next POLLOUT.
void Peer::writePrefill() {
    const ssize_t w = ::send(data_, prefill_.data() + prefillPos_, prefill_.size() - prefillPos_,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0)
        prefillPos_ += std::size_t(w);
    if (prefillPos_ == prefill_.size())
        prefillSent = true;
}

void Peer::writeFlood() {
    const qint64 pos = sent;
    const char* data;
    std::size_t n;
    // With total 1 MiB and pos 100 bytes short of it, n is 100; the next call then sends the end
    // bytes, from the offset past total.
    if (pos < total_) {
        std::tie(data, n) = pattern_.at(pos);
        n = std::size_t(std::min<qint64>({qint64(n), qint64(SendChunk), total_ - pos}));
    } else {
        data = endBytes_.data() + (pos - total_);
        n = std::size_t(streamLength() - pos);
    }
    const ssize_t w = ::send(data_, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0)
        sent += w;
    if (sent == streamLength())
        allSent = true;
}

// Before pacing starts, due is 0, so the timeout is 0 and paceStartNs_ is set on that same pass.
// After that the wait is at most 2 ms, so a line due in 7 ms takes several short waits.
qint64 Peer::steadyTimeoutNs() const {
    if (nextSteady_ >= steadyLines_)
        return 5'000'000;
    const qint64 due = paceStartNs_ == 0 ? 0 : dueNs(nextSteady_);
    return std::clamp<qint64>(due - nowNs(), 0, 2'000'000);
}

void Peer::writeSteady() {
    // Sends every line already due, which catches up after a late wake-up; each line's time is
    // stored before its send.
    while (nextSteady_ < steadyLines_ && nowNs() >= dueNs(nextSteady_)) {
        const std::string line = steadyLine(nextSteady_);
        steadySentNs_[std::size_t(nextSteady_)] = nowNs();
        // 46 bytes always fit the socket's buffer at these rates.
        if (::send(data_, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size()))
            fail("steady stream: short send");
        sent += qint64(line.size());
        ++nextSteady_;
    }
    if (nextSteady_ == steadyLines_)
        allSent = true;
}

void Peer::readData() {
    char buf[4096];
    const ssize_t n = ::recv(data_, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0)
        return;
    const qint64 at = nowNs();
    received_.append(buf, std::size_t(n));
    std::size_t p;
    // A ping is PING followed by an 8-character number. The chunk's arrival time stands for every
    // ping in it, and a repeated number keeps its first time.
    while ((p = received_.find("PING")) != std::string::npos && received_.size() >= p + 12) {
        const int id = std::atoi(received_.substr(p + 4, 8).c_str());
        {
            std::lock_guard lock(pingMutex_);
            pings_.emplace(id, at);
        }
        received_.erase(0, p + 12);
    }
    if (received_.size() > 64 && received_.find("PING") == std::string::npos)
        received_.clear();
}

} // namespace bench
