// Fuzz target: the control stream cut into records, each record decoded and encoded again.
//
// The input is both the stream and the script that feeds it: the bytes come from the front,
// the piece sizes and the texts to encode from the back (FuzzedDataProvider). Checked:
// - the reassembler gives exactly the stream cut into 30-byte records, whatever the pieces,
//   with a Clear() now and then starting the cut afresh;
// - decoding never fails, yields only values the window knows, and reads only BaudCode,
//   LineControl and HandshakeFlags;
// - encoding the decoded texts keeps every carried-over bit, decodes to the same texts and
//   is idempotent; a record whose code has no rate gives the invalid-integer error and keeps
//   all but its code bits;
// - encoding arbitrary texts follows the encoding rules (worked out here again) and keeps every
//   carried-over bit.

#include "platform/StrToInt.h"
#include "protocol/PortSettings.h"
#include "protocol/RecordAssembler.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);          \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

bool OneOf(const std::string& s, std::initializer_list<const char*> values) {
    return std::any_of(values.begin(), values.end(), [&](const char* v) { return s == v; });
}

// What encoding must leave alone: all but the code bits, the low five bits of LineControl,
// Command and the flow-control bits.
TPortSettingsRecord CarriedOver(TPortSettingsRecord r) {
    r.Bytes[9] &= 0xE0;
    r.Bytes[10] &= 0xE0;
    r.Bytes[24] = 0;
    r.Bytes[27] &= 0x00;
    r.Bytes[28] &= 0xC3;
    return r;
}

// The record with everything decoding may not look at set to other values.
TPortSettingsRecord OnlyFields(const TPortSettingsRecord& r, std::uint8_t filler) {
    TPortSettingsRecord out;
    out.Bytes.fill(filler);
    out.Bytes[9] = static_cast<std::uint8_t>((r.Bytes[9] & 0x1F) | (filler & 0xE0));
    out.Bytes[10] = static_cast<std::uint8_t>((r.Bytes[10] & 0x1F) | (filler & 0xE0));
    out.Bytes[27] = r.Bytes[27];
    out.Bytes[28] = static_cast<std::uint8_t>((r.Bytes[28] & 0x3C) | (filler & 0xC3));
    return out;
}

bool Valid(const TPortSettingsTexts& t) {
    if (t.Baudrate) {
        const int rate = StrToInt(*t.Baudrate);
        if (!BaudCodeOfRate(rate) || std::to_string(rate) != *t.Baudrate)
            return false;
    }
    return OneOf(t.Parity, {"none", "odd", "even"}) && OneOf(t.Databits, {"7", "8"}) &&
           OneOf(t.Stopbits, {"1", "2"}) &&
           OneOf(t.Handshake, {"none", "RTS/CTS", "XON/XOFF", "special"});
}

std::string PickText(FuzzedDataProvider& in, std::initializer_list<const char*> usual) {
    const auto pick = in.ConsumeIntegralInRange<std::size_t>(0, usual.size());
    if (pick < usual.size())
        return *(usual.begin() + pick);
    return in.ConsumeRandomLengthString(12);
}

void CheckDecodeAndEncode(const TPortSettingsRecord& record, FuzzedDataProvider& in) {
    const TPortSettingsTexts texts = DecodePortSettings(record);
    CHECK(Valid(texts));
    CHECK(DecodePortSettings(OnlyFields(record, 0x00)) == texts);
    CHECK(DecodePortSettings(OnlyFields(record, 0xFF)) == texts);
    const int code = record.BaudCode() & 0x1F;
    CHECK(texts.Baudrate.has_value() == (code < 17 && code != 4));

    TPortSettingsRecord again = record;
    if (!texts.Baudrate) {
        bool refused = false;
        try {
            EncodePortSettings(again, texts);
        } catch (const EConvertError&) {
            refused = true;
        }
        CHECK(refused);
        TPortSettingsRecord expected = record;
        expected.Bytes[9] &= 0xE0;
        CHECK(again == expected);
    } else {
        EncodePortSettings(again, texts);
        CHECK(CarriedOver(again) == CarriedOver(record));
        CHECK(again.Command() == CommandSet);
        CHECK(DecodePortSettings(again) == texts);
        TPortSettingsRecord twice = again;
        EncodePortSettings(twice, texts);
        CHECK(twice == again);
    }

    // Arbitrary texts, as a user may type them into the boxes.
    TPortSettingsTexts typed;
    typed.Baudrate = PickText(in, {"9600", "115200", "153600", "100", " +300 ", "0", "-9600", ""});
    typed.Parity = PickText(in, {"none", "odd", "even", "None"});
    typed.Databits = PickText(in, {"7", "8", "5"});
    typed.Stopbits = PickText(in, {"1", "2", "1.5"});
    typed.Handshake = PickText(in, {"none", "RTS/CTS", "XON/XOFF", "special", "None"});
    int rate = 0;
    bool isInteger = true;
    try {
        rate = StrToInt(*typed.Baudrate);
    } catch (const EConvertError&) {
        isInteger = false;
    }
    TPortSettingsRecord encoded = record;
    bool refused = false;
    try {
        EncodePortSettings(encoded, typed);
    } catch (const EConvertError&) {
        refused = true;
    }
    CHECK(refused == !isInteger);
    if (refused) {
        TPortSettingsRecord expected = record;
        expected.Bytes[9] &= 0xE0;
        CHECK(encoded == expected);
        return;
    }
    CHECK(CarriedOver(encoded) == CarriedOver(record));
    CHECK(encoded.Command() == CommandSet);
    const TPortSettingsTexts shown = DecodePortSettings(encoded);
    // A rate the table does not know goes out as code 0, which reads as 57600.
    const auto known = BaudCodeOfRate(rate);
    CHECK(shown.Baudrate == std::to_string(known ? rate : 57600));
    CHECK(shown.Parity == (typed.Parity == "none"  ? "none"
                           : typed.Parity == "odd" ? "odd"
                                                   : "even"));
    // With parity off the even-parity bit stays as it was.
    if (typed.Parity == "none")
        CHECK((encoded.Bytes[10] & 0x10) == (record.Bytes[10] & 0x10));
    CHECK(shown.Databits == (typed.Databits == "7" ? "7" : "8"));
    CHECK(shown.Stopbits == (typed.Stopbits == "2" ? "2" : "1"));
    CHECK(shown.Handshake == (OneOf(typed.Handshake, {"none", "RTS/CTS", "XON/XOFF"})
                                  ? typed.Handshake
                                  : std::string("special")));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    RecordAssembler assembler;
    std::vector<std::uint8_t> partial; // the reference: bytes of the unfinished record
    while (in.remaining_bytes() > 0) {
        const auto step = in.ConsumeIntegral<std::uint8_t>();
        if (step == 0xFF) {
            assembler.Clear();
            partial.clear();
            CHECK(assembler.Pending() == 0);
            continue;
        }
        const std::vector<std::uint8_t> piece = in.ConsumeBytes<std::uint8_t>(step % 100);
        const std::vector<TPortSettingsRecord> records = assembler.Feed(piece.data(), piece.size());

        std::vector<TPortSettingsRecord> expected;
        for (const std::uint8_t b : piece) {
            partial.push_back(b);
            if (partial.size() == TPortSettingsRecord::Size) {
                TPortSettingsRecord r;
                std::copy(partial.begin(), partial.end(), r.Bytes.begin());
                expected.push_back(r);
                partial.clear();
            }
        }
        CHECK(records == expected);
        CHECK(assembler.Pending() == partial.size());
        for (const TPortSettingsRecord& r : records)
            CheckDecodeAndEncode(r, in);
    }
    return 0;
}
