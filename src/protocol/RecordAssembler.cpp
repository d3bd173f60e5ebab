/*
 * Fills one partial record from the incoming bytes and emits a copy each time it is full; the
 * unfinished rest waits in partial_ for the next call.
 */
#include "protocol/RecordAssembler.h"

#include <algorithm>

std::vector<TPortSettingsRecord> RecordAssembler::Feed(const std::uint8_t* data, std::size_t size) {
    std::vector<TPortSettingsRecord> records;
    while (size > 0) {
        // Example: with 25 bytes held and 10 arriving, 5 complete a record and the other 5 start
        // the next.
        const std::size_t take = std::min(size, TPortSettingsRecord::Size - fill_);
        std::copy_n(data, take, partial_.Bytes.begin() + static_cast<std::ptrdiff_t>(fill_));
        fill_ += take;
        data += take;
        size -= take;
        if (fill_ == TPortSettingsRecord::Size) {
            records.push_back(partial_);
            fill_ = 0;
        }
    }
    return records;
}
