#pragma once

#include "model/traffic/TrafficLineFormat.h"
#include "model/traffic/TrafficPackets.h"

#include <QString>

#include <algorithm>
#include <functional>
#include <optional>

// Packets chosen in the traffic view: every packet whose first byte lies from the first chosen
// packet's to the last one's. Two places in the record, never a list, so selecting all of a
// gigabyte costs what selecting one packet does.
struct TrafficSelection {
    qint64 anchor = 0; // the packet where the selection started (a click, the first Shift+key)
    qint64 cursor = 0; // the packet it was extended to

    qint64 First() const { return std::min(anchor, cursor); }
    qint64 Last() const { return std::max(anchor, cursor); }
    bool Holds(const TrafficPacket& packet) const {
        return packet.position >= First() && packet.position <= Last();
    }
    friend bool operator==(const TrafficSelection&, const TrafficSelection&) = default;
};

// The selection as far as the record still keeps it: its start moved to the first packet kept
// when the bound took the packets before; none when it took all of them.
std::optional<TrafficSelection> KeptSelection(const TrafficRecord& record,
                                              const TrafficSelection& selection);

// What a copy puts on the clipboard at most, in characters: 16 Mi, about 2 MiB of traffic as
// rows (hex and text take up to 8 characters a byte) or 5 MiB as bare hex, some hundred
// thousand lines. Editors and mail paste that in a moment; much more makes the program pasted
// into stall, and costs this one 2 bytes a character for as long as the clipboard holds it.
// Export… writes any amount.
inline constexpr qint64 MaxCopyChars = 16 * 1024 * 1024;

// How a selection is copied: its rows as lines (TrafficLineFormat, as Export… writes them), or
// the bytes of each packet as bare hex, a line a packet (events have no bytes and are left out).
enum class TrafficCopyForm : quint8 { Rows, Hex };

// The most characters a copy of the selection can take, reckoned from the places of its first
// and last packet and the number of chunks between them, without reading or formatting a byte,
// so it is as quick for a gigabyte as for a packet. None when the selection is not kept.
std::optional<qint64> CopyCharsBound(const TrafficRecord& record, const TrafficSelection& selection,
                                     TrafficCopyForm form, qint64 gapUs);

// The text of a copy of the packets of the selection that shown() accepts, in order; none when
// the bound says more than MaxCopyChars, with *refusal saying so in words that point to
// Export….
std::optional<QString> CopyText(const TrafficRecord& record, const TrafficSelection& selection,
                                TrafficCopyForm form, qint64 gapUs, TrafficTextEncoding encoding,
                                const std::function<bool(TrafficDirection)>& shown,
                                QString* refusal);
