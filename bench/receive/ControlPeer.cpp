/*
 * Plays the device server on two loopback sockets, all from one thread that polls every 2 ms. run
 * moves through Flood, Ending, Between and Again, driven by go, the flood length and floodAgain.
 * writeData and writeControl push pattern bytes as the sockets accept them. At the end of the
 * flood, writeControl completes the current record and then sends LastRecord. readFrom stamps when
 * each PING arrives and when a side closes. Those timestamps, the byte counts and pings_ (under
 * pingMutex_) are read by the benchmark thread while this thread keeps running.
 */
#include "ControlPeer.h"

#include "ProcessFigures.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace bench {

namespace {

// A record with device bytes everywhere; what the boxes show of it is given by baud, line and
// handshake.
TPortSettingsRecord settingsRecord(std::uint8_t baud, std::uint8_t line, std::uint16_t handshake,
                                   std::uint8_t seed) {
    // Every byte is first filled with seed + 7·i modulo 256 (seed 0x40 gives 0x40, 0x47, 0x4E …),
    // then the setters overwrite their fields.
    TPortSettingsRecord r;
    for (std::size_t i = 0; i < r.Bytes.size(); ++i)
        r.Bytes[i] = std::uint8_t(seed + i * 7);
    r.SetBaudCode(baud);
    r.SetLineControl(line);
    r.SetHandshakeFlags(handshake);
    r.SetCommand(1);
    return r;
}

// Apart from Garbage, the pattern is whole A/B pairs. Its period is two records, so any position
// that is a multiple of the record size falls on a record boundary. The bytes extend at least one
// period plus SendChunk.
Pattern controlPattern(ControlKind kind) {
    if (kind == ControlKind::Garbage)
        return patternOf(Kind::Random);
    Pattern p;
    p.period = 2 * TPortSettingsRecord::Size;
    while (p.bytes.size() < p.period + SendChunk) {
        p.bytes.insert(p.bytes.end(), FloodRecordA.Bytes.begin(), FloodRecordA.Bytes.end());
        p.bytes.insert(p.bytes.end(), FloodRecordB.Bytes.begin(), FloodRecordB.Bytes.end());
    }
    return p;
}

} // namespace

const TPortSettingsRecord FloodRecordA = settingsRecord(15, 0x1E, 0x0091, 0x40);
const TPortSettingsRecord FloodRecordB = settingsRecord(2, 0x0B, 0x3C0F, 0x11);
const TPortSettingsRecord LastRecord = settingsRecord(3, 0x03, 0x3003, 0x5A);

ControlPeer::ControlPeer(ControlKind control, bool data, double seconds)
    : controlPattern_(controlPattern(control))
    , dataPattern_(patternOf(Kind::Lines))
    , control_(control)
    , data_(data)
    , floodNs_(qint64(seconds * 1e9)) {
    // The listeners exist and the ports are filled in before the thread starts, so a caller can
    // read the ports as soon as construction returns.
    dataListen_ = listenLoopback(dataPort);
    controlListen_ = listenLoopback(controlPort);
    thread_ = std::thread([this] { run(); });
}

ControlPeer::~ControlPeer() {
    // The thread is stopped and joined before the descriptors are closed, so it is never polling a
    // closed descriptor.
    stop = true;
    thread_.join();
    for (int fd : {dataListen_, controlListen_, dataFd_, controlFd_})
        if (fd >= 0)
            ::close(fd);
}

// Returns a copy made under the lock, so the caller can iterate it while this thread keeps adding
// pings.
std::map<int, qint64> ControlPeer::pings() {
    std::lock_guard lock(pingMutex_);
    return pings_;
}

void ControlPeer::run() {
    std::vector<pollfd> fds;
    while (!stop) {
        // The flood clock starts on the first pass after go, not at construction.
        if (go && startNs == 0)
            startNs = nowNs();
        // Flood becomes Ending after floodNs_, and Between becomes Again once floodAgain is set;
        // only writeControl leaves Ending.
        if (phase_ == Phase::Flood && startNs && nowNs() - startNs >= floodNs_)
            phase_ = Phase::Ending;
        if (phase_ == Phase::Between && floodAgain)
            phase_ = Phase::Again;
        const bool flooding = go && (phase_ == Phase::Flood || phase_ == Phase::Again);
        // In Ending the control socket is written even for ControlKind::None, because LastRecord
        // must still go out; the data flood is already off.
        const bool controlOut =
            controlFd_ >= 0 && !controlClosedNs &&
            ((flooding && control_ != ControlKind::None) || phase_ == Phase::Ending);
        const bool dataOut = dataFd_ >= 0 && !dataClosedNs && flooding && data_;
        fds.clear();
        fds.push_back({dataListen_, POLLIN, 0});
        fds.push_back({controlListen_, POLLIN, 0});
        if (dataFd_ >= 0 && !dataClosedNs)
            fds.push_back({dataFd_, short(POLLIN | (dataOut ? POLLOUT : 0)), 0});
        if (controlFd_ >= 0 && !controlClosedNs)
            fds.push_back({controlFd_, short(POLLIN | (controlOut ? POLLOUT : 0)), 0});
        // The 2 ms timeout lets phase changes and stop take effect even when no socket is ready.
        if (::poll(fds.data(), fds.size(), 2) <= 0)
            continue;
        for (const pollfd& p : fds) {
            if (!p.revents)
                continue;
            if (p.fd == dataListen_ || p.fd == controlListen_) {
                const int fd = ::accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
                // Only the first connection on each port is kept; any later one is closed at once.
                int& slot = p.fd == dataListen_ ? dataFd_ : controlFd_;
                if (fd >= 0 && slot < 0)
                    slot = fd;
                else if (fd >= 0)
                    ::close(fd);
                accepted = dataFd_ >= 0 && controlFd_ >= 0;
                continue;
            }
            // A hang-up or error also goes to readFrom, where recv returns 0 or fails and the
            // close time is recorded.
            if (p.revents & (POLLIN | POLLHUP | POLLERR))
                readFrom(p.fd);
            if ((p.revents & POLLOUT) && p.fd == dataFd_ && !dataClosedNs)
                writeData();
            if ((p.revents & POLLOUT) && p.fd == controlFd_ && !controlClosedNs)
                writeControl();
        }
    }
}

void ControlPeer::readFrom(int fd) {
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (n <= 0) {
        (fd == dataFd_ ? dataClosedNs : controlClosedNs) = nowNs();
        return;
    }
    // Bytes on the control connection are read only to drain it.
    if (fd != dataFd_)
        return; // the opening request
    const qint64 at = nowNs();
    received_.append(buf, std::size_t(n));
    std::size_t p;
    // A ping needs 12 bytes from its P: "xxPING00000007" yields id 7 and erases through the last
    // digit. All pings in one read get the same stamp, and emplace keeps the first stamp for a
    // repeated id.
    while ((p = received_.find("PING")) != std::string::npos && received_.size() >= p + 12) {
        const int id = std::atoi(received_.substr(p + 4, 8).c_str());
        {
            std::lock_guard lock(pingMutex_);
            pings_.emplace(id, at);
        }
        received_.erase(0, p + 12);
    }
    // Keeps the buffer bounded while no PING is pending.
    if (received_.size() > 64 && received_.find("PING") == std::string::npos)
        received_.clear();
}

// Returns true only when bytes were taken and sent was advanced. A would-block returns false
// quietly, while any other error marks that connection closed.
bool ControlPeer::sendSome(int fd, const char* data, std::size_t n, qint64& sent) {
    const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0) {
        sent += w;
        return true;
    }
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        (fd == dataFd_ ? dataClosedNs : controlClosedNs) = nowNs();
    return false;
}

void ControlPeer::writeData() {
    auto [data, n] = dataPattern_.at(dataPos_);
    sendSome(dataFd_, data, std::min(n, SendChunk), dataPos_);
    // dataPos_ still advances in phase two so the pattern carries on, but only phase one's bytes
    // reach dataSent.
    if (phase_ == Phase::Flood)
        dataSent = dataPos_;
}

void ControlPeer::writeControl() {
    constexpr qint64 Size = qint64(TPortSettingsRecord::Size);
    if (phase_ != Phase::Ending) {
        auto [data, n] = controlPattern_.at(controlPos_);
        sendSome(controlFd_, data, std::min(n, SendChunk), controlPos_);
        if (phase_ == Phase::Flood)
            controlSent = controlPos_;
        return;
    }
    // The byte count is capped at the rest of the current record. For example, with controlPos_ =
    // 2·Size + 5, at most Size − 5 bytes go out, so LastRecord starts on a record boundary. With
    // None, controlPos_ is 0, so LastRecord follows directly.
    if (controlPos_ % Size != 0) { // complete the record under way
        auto [data, n] = controlPattern_.at(controlPos_);
        sendSome(controlFd_, data, std::min<std::size_t>(n, Size - controlPos_ % Size),
                 controlPos_);
        return;
    }
    const char* last = reinterpret_cast<const char*>(LastRecord.Bytes.data());
    qint64 at = lastPos_;
    // LastRecord may take several calls; lastPos_ holds how much of it send() has taken so far.
    if (sendSome(controlFd_, last + at, std::size_t(Size - at), at))
        lastPos_ = at;
    if (lastPos_ == Size) {
        lastSentNs = nowNs();
        phase_ = Phase::Between;
    }
}

} // namespace bench
