#pragma once

// The simulated device server: a data port wired to a serial line and a control port that
// reports and takes the line's settings as 30-byte records. One client per port at a time;
// a second one is accepted and reset (so its client reports 10054, connection reset), with a
// log line, unless the port has come free by the time its reset is due.

#include "DeviceRecord.h"
#include "LogLimiter.h"
#include "Platform.h"
#include "SerialLine.h"

#include "protocol/RecordAssembler.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>

#include <chrono>

class QTcpSocket;

struct TDevSimConfig {
    QHostAddress Address = QHostAddress(QHostAddress::LocalHost);
    quint16 DataPort = 8000;
    quint16 ControlPort = 9094;
    bool Verbose = false; // hex dump of the control traffic
    TLineSettings Initial;
    // A second client is reset this long after it arrived, unless the port is free by then.
    // On the data port, so that it has seen its connection open (a client reset before that
    // may take it for a failed attempt and try again at once); on the control port longer, so
    // that a client that opens both ports sees the data port's reset first.
    std::chrono::milliseconds DataRefusalDelay{100};
    std::chrono::milliseconds ControlRefusalDelay{1000};
    // How often the clients held are checked for having gone unreported, or zero for never.
    std::chrono::milliseconds ClientCheck = ClientCheckInterval();
    // The clock of the log's flood limit; empty for the steady clock.
    TLogLimiter::TNow LogClock;
};

class TDeviceServer : public QObject {
    Q_OBJECT
public:
    TDeviceServer(const TDevSimConfig& config, TSerialLine& line, TDevSimLog log,
                  QObject* parent = nullptr);
    ~TDeviceServer() override;

    // Binds both ports; on failure error says which port and why, and nothing listens.
    bool Listen(QString& error);
    quint16 DataPort() const { return dataServer_.serverPort(); }
    quint16 ControlPort() const { return controlServer_.serverPort(); }

    const TPortSettingsRecord& Record() const { return record_; }
    const TLineSettings& Settings() const { return settings_; }

    // For watching from tests: control bytes taken from the client so far, and whether the
    // data side has stopped reading its client because the way back is full.
    qint64 ControlBytesReceived() const { return controlBytesReceived_; }
    bool DataInputPaused() const { return dataInputPaused_; }
    qint64 PeakDataQueued() const { return peakDataQueued_; }
    // The client held on each port now, or null.
    QTcpSocket* DataClient() const;
    QTcpSocket* ControlClient() const;

    // Logs the counts of lines the flood limit held back, at once.
    void FlushLog() { limited_.Flush(true); }

private:
    void DataClientArrived();
    void ControlClientArrived();
    void TakeDataClient(QTcpSocket* socket);
    void TakeControlClient(QTcpSocket* socket);
    void DataClientLeft();
    void ControlClientLeft();
    void PumpData();
    // Lets go of a client whose close was never reported (see ClientCheckInterval); the check
    // runs while a client is held.
    void WatchClients();
    void CheckClients();
    void PumpControl();
    void TakeControlBytes(QByteArrayView bytes);
    void HandleRecord(const TPortSettingsRecord& received);
    void SendRecord();
    void Refuse(QTcpSocket* socket, const char* side, const QTcpSocket* current,
                std::chrono::milliseconds delay);
    // The reset of a refused connection is due: served instead if its port has come free.
    void RefusalDue(QTcpSocket* socket, bool data);
    void Note(const QString& kind, const QString& line);
    template <class F> void Guarded(F&& f) noexcept;

    TDevSimConfig config_;
    TSerialLine& line_;
    TDevSimLog log_;
    TLogLimiter limited_;
    QTimer flushTimer_;
    QTimer clientCheck_;
    QTcpServer dataServer_;
    QTcpServer controlServer_;
    QPointer<QTcpSocket> dataClient_;
    QPointer<QTcpSocket> controlClient_;
    QList<QPointer<QTcpSocket>> refused_; // waiting for their reset

    TLineSettings settings_;
    TPortSettingsRecord record_;
    bool openingSeen_ = false;
    RecordAssembler records_;

    bool pumpingData_ = false;
    bool dataInputPaused_ = false;
    qint64 peakDataQueued_ = 0;
    qint64 controlBytesReceived_ = 0;
};
