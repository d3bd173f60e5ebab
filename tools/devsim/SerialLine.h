#pragma once

// The far side of the data connection: what the device server's serial port is wired to.
// Each kind buffers at most BufferLimit bytes in each direction; the server stops reading the
// client while the line's input is that full, and the line stops reading its device while the
// server has not taken what it already holds.

#include "DeviceRecord.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

class TSerialLine : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 BufferLimit = 256 * 1024;

    using QObject::QObject;

    // Bytes toward the device; the caller keeps PendingWrite() below BufferLimit.
    virtual void Write(const QByteArray& bytes) = 0;
    virtual qint64 PendingWrite() const = 0;
    // Bytes the device sent, at most maxSize of them.
    virtual QByteArray Read(qint64 maxSize) = 0;
    virtual qint64 BytesAvailable() const = 0;
    // Applies what the line can take; returns the settings in effect afterwards and logs each
    // one it could not apply.
    virtual TLineSettings Apply(const TLineSettings& wanted, const TDevSimLog& log) = 0;
    // The data client left: a loopback drops what was on its way back to it.
    virtual void ClientLeft() {}

signals:
    void readyRead();
    void bytesWritten();
};

// Every byte comes back; any setting is taken.
class TEchoLine : public TSerialLine {
    Q_OBJECT
public:
    using TSerialLine::TSerialLine;

    void Write(const QByteArray& bytes) override { buffer_.append(bytes); }
    qint64 PendingWrite() const override { return buffer_.size(); }
    QByteArray Read(qint64 maxSize) override;
    qint64 BytesAvailable() const override { return buffer_.size(); }
    TLineSettings Apply(const TLineSettings& wanted, const TDevSimLog&) override { return wanted; }
    void ClientLeft() override { buffer_.clear(); }

private:
    QByteArray buffer_;
};

// A pseudo-terminal in raw mode: programs open SlavePath() and talk to the data client. The
// settings become the terminal's termios. The slave side stays open here too, so the master
// never sees a hang-up while no program has the terminal open.
class TPtyLine : public TSerialLine {
    Q_OBJECT
public:
    using TSerialLine::TSerialLine;
    ~TPtyLine() override;

    bool Open(const TLineSettings& initial, QString& error);
    QString SlavePath() const { return slavePath_; }

    void Write(const QByteArray& bytes) override;
    qint64 PendingWrite() const override { return output_.size(); }
    QByteArray Read(qint64 maxSize) override;
    qint64 BytesAvailable() const override { return input_.size(); }
    TLineSettings Apply(const TLineSettings& wanted, const TDevSimLog& log) override;

private:
    void ReadMaster();
    void FlushOutput();
    TLineSettings InEffect() const;

    int master_ = -1;
    int slave_ = -1;
    QString slavePath_;
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;
    QByteArray input_;
    QByteArray output_;
};

// A real serial port: through Qt Serial Port on POSIX, the system's own calls on Windows.
class TSerialPortLine : public TSerialLine {
    Q_OBJECT
public:
    explicit TSerialPortLine(const QString& device, QObject* parent = nullptr);
    ~TSerialPortLine() override;

    bool Open(const TLineSettings& initial, const TDevSimLog& log, QString& error);

    void Write(const QByteArray& bytes) override;
    qint64 PendingWrite() const override;
    QByteArray Read(qint64 maxSize) override;
    qint64 BytesAvailable() const override;
    TLineSettings Apply(const TLineSettings& wanted, const TDevSimLog& log) override;

private:
    TLineSettings InEffect() const;

    struct TPort;
    QString device_;
    std::unique_ptr<TPort> port_;
};
