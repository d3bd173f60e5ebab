#pragma once

// What the simulated device server keeps of its serial line: the five settings, and the
// 30-byte record it reports them in, with its own device bytes around them.

#include "protocol/PortSettings.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>

// Where every log line goes: standard error in the executable, a list in the tests.
using TDevSimLog = std::function<void(const QString& line)>;

enum class TParity { None, Odd, Even };
enum class THandshake { None, RtsCts, XonXoff };

struct TLineSettings {
    int Baudrate = 9600;
    TParity Parity = TParity::None;
    int Databits = 8;
    int Stopbits = 1;
    THandshake Handshake = THandshake::None;

    friend bool operator==(const TLineSettings&, const TLineSettings&) = default;
};

// "9600 none 8 1 none": the five settings as the client's boxes show them.
QString Describe(const TLineSettings& settings);
TPortSettingsTexts TextsOf(const TLineSettings& settings);

// The Command value of every record the device server sends: a report of what is in effect.
inline constexpr std::uint8_t CommandReport = 1;

// The device server's record at start: its device bytes with the given settings encoded.
TPortSettingsRecord InitialDeviceRecord(const TLineSettings& settings);

// Encodes settings onto record (keeping every device byte and bit) and marks it a report.
void WriteSettings(TPortSettingsRecord& record, const TLineSettings& settings);

// The settings a set command asks for. Where the record names no setting of ours (a baud code
// without a rate, flow-control bits of no known kind) the current one is kept, and a note
// saying so is appended to notes.
TLineSettings RequestedSettings(const TPortSettingsRecord& record, const TLineSettings& current,
                                QStringList& notes);

// For each device byte of sent that differs from own: "byte 3: 0x00, expected 0x52" (masked to
// the carried-over bits where a byte holds settings too). Empty when the client kept them all.
QStringList DeviceByteDifferences(const TPortSettingsRecord& sent, const TPortSettingsRecord& own);

// "4f 53 54 ..." for the verbose log.
QString HexDump(QByteArrayView bytes);
