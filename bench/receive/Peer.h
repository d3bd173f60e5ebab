#pragma once

// The device server of the receive benchmark: what it sends, and a thread with a data and a
// control listener on 127.0.0.1, port 0.

#include "Figures.h"

#include <QByteArray>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

// What one send() of the peer offers the socket at most.
constexpr std::size_t SendChunk = 256 * 1024;
// What the peer sends after the flood: the last line, which shows that everything is shown.
constexpr char EndLine[] = "END OF FLOOD 4f1c9a";

// ---------------------------------------------------------------------------------------------
// What the device sends

enum class Kind { Lines, NoBreak, Random };

// One period of the stream, repeated, and long enough that a send of SendChunk bytes can start
// anywhere in the first period: the peer sends slices of it and generates nothing while it
// floods. Random bytes repeat every MiB, which no part of the client can notice.
struct Pattern {
    std::vector<char> bytes;
    std::size_t period = 0;

    // Where the stream continues at position pos, and how much of it is contiguous here.
    std::pair<const char*, std::size_t> at(qint64 pos) const {
        const std::size_t offset = std::size_t(pos % qint64(period));
        return {bytes.data() + offset, bytes.size() - offset};
    }
};

Pattern patternOf(Kind kind);
QByteArray bytesOf(Kind kind, qint64 total);
const char* kindName(Kind kind);

// ---------------------------------------------------------------------------------------------
// The device server: a thread with a data and a control listener on 127.0.0.1, port 0

int listenLoopback(quint16& port);

class Peer {
public:
    // Flood: total bytes of the pattern as fast as the socket takes them, then EndLine after a
    // line break. Steady: first the prefill lines as fast as the socket takes them (none, or
    // enough to fill the scrollback); then, once pace is set, one 46-byte numbered line every
    // intervalNs for steadyLines lines.
    Peer(Kind kind, qint64 total);
    Peer(int steadyLines, qint64 intervalNs, int prefillLines);
    ~Peer();

    quint16 dataPort = 0;
    quint16 controlPort = 0;

    // The peer thread's processor time: not the window's.
    qint64 threadCpuNs();

    std::atomic<bool> accepted{false}; // the data connection is up
    std::atomic<bool> go{false};       // start sending
    std::atomic<bool> pace{false};     // steady: start the paced lines (after the prefill)
    std::atomic<bool> prefillSent{false};
    std::atomic<bool> stop{false}; // stop sending (and end the thread)
    std::atomic<bool> allSent{false};
    std::atomic<qint64> sent{0};
    std::atomic<qint64> startNs{0};

    qint64 streamLength() const { return total_ + qint64(endBytes_.size()); }
    qint64 steadySentNs(int line) const { return steadySentNs_[std::size_t(line)].load(); }
    int steadyLines() const { return steadyLines_; }

    // When each "PING<n>" the client sent arrived, by n.
    std::map<int, qint64> pings();

    // The line numbered n of the steady stream.
    static std::string steadyLine(int n);
    // The line numbered n of what fills the scrollback first: as long as a steady line, and
    // told apart from one by its first character.
    static std::string prefillLine(int n);

private:
    void start();
    void run();
    void writePrefill();
    void writeFlood();
    qint64 dueNs(int line) const { return paceStartNs_ + qint64(line) * steadyIntervalNs_; }
    qint64 steadyTimeoutNs() const;
    void writeSteady();
    void readData();

    Pattern pattern_;
    qint64 total_ = 0;
    std::string endBytes_;
    int steadyLines_ = 0;
    qint64 steadyIntervalNs_ = 0;
    int nextSteady_ = 0;
    qint64 paceStartNs_ = 0;
    std::vector<std::atomic<qint64>> steadySentNs_;
    std::string prefill_;
    std::size_t prefillPos_ = 0;

    int dataListen_ = -1;
    int controlListen_ = -1;
    int data_ = -1;
    std::vector<int> controls_;
    std::string received_;
    std::mutex pingMutex_;
    std::map<int, qint64> pings_;
    std::thread thread_;
};

} // namespace bench
