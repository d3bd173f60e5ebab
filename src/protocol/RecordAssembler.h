#pragma once

#include "protocol/PortSettings.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Cuts the control connection's byte stream into whole settings records. TCP may deliver a
// record in pieces or several records at once; only complete records come out, in order.
class RecordAssembler {
public:
    // Adds received bytes; returns the records they complete, oldest first.
    std::vector<TPortSettingsRecord> Feed(const std::uint8_t* data, std::size_t size);
    // Drops an unfinished record (the connection went down).
    void Clear() { fill_ = 0; }
    // Bytes of the unfinished record collected so far.
    std::size_t Pending() const { return fill_; }

private:
    TPortSettingsRecord partial_;
    std::size_t fill_ = 0;
};
