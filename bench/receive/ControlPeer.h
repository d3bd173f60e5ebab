#pragma once

// The device server of the control floods: valid settings records or garbage on the control
// connection as fast as the socket takes them, with or without a data flood beside them.

#include "Peer.h"
#include "protocol/PortSettings.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace bench {

enum class ControlKind { None, Records, Garbage };

// The flood alternates between two records (115200 even 7 2 RTS/CTS, 19200 odd 8 1 XON/XOFF);
// the last record after it (9600 none 8 1 none) is seen nowhere else.
extern const TPortSettingsRecord FloodRecordA;
extern const TPortSettingsRecord FloodRecordB;
extern const TPortSettingsRecord LastRecord;

// The device server of the control floods, a thread of its own. Phase one: the floods for the
// given time; then the control stream is completed to a whole record and LastRecord follows
// (lastSentNs: when send() has taken its last byte), and the data flood stops. Phase two
// (floodAgain): both floods again, until the client closes the connections (dataClosedNs,
// controlClosedNs). It records when each "PING<n>" arrived on the data connection.
class ControlPeer {
public:
    ControlPeer(ControlKind control, bool data, double seconds);
    ~ControlPeer();

    quint16 dataPort = 0;
    quint16 controlPort = 0;
    std::atomic<bool> accepted{false}; // both connections are up
    std::atomic<bool> go{false};
    std::atomic<bool> floodAgain{false};
    std::atomic<bool> stop{false};
    std::atomic<qint64> startNs{0};
    std::atomic<qint64> lastSentNs{0};
    std::atomic<qint64> dataClosedNs{0};
    std::atomic<qint64> controlClosedNs{0};
    // Bytes sent in phase one.
    std::atomic<qint64> dataSent{0};
    std::atomic<qint64> controlSent{0};

    std::map<int, qint64> pings();

private:
    enum class Phase { Flood, Ending, Between, Again };

    void run();
    void readFrom(int fd);
    bool sendSome(int fd, const char* data, std::size_t n, qint64& sent);
    void writeData();
    void writeControl();

    Pattern controlPattern_, dataPattern_;
    ControlKind control_;
    bool data_;
    qint64 floodNs_;
    Phase phase_ = Phase::Flood;
    qint64 dataPos_ = 0, controlPos_ = 0, lastPos_ = 0;
    int dataListen_ = -1, controlListen_ = -1, dataFd_ = -1, controlFd_ = -1;
    std::string received_;
    std::mutex pingMutex_;
    std::map<int, qint64> pings_;
    std::thread thread_;
};

} // namespace bench
