/*
 * Parses a decimal int by hand: blanks are trimmed from both ends, one sign is read, then digits
 * build a 64-bit magnitude that is checked against the int range after each digit, so no value
 * wraps.
 */
#include "platform/StrToInt.h"

#include <cstdint>
#include <limits>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

[[noreturn]] void invalid(const std::string& text) {
    throw EConvertError("'" + text + "' is not a valid integer value");
}

} // namespace

int StrToInt(const std::string& text) {
    std::size_t pos = 0;
    std::size_t end = text.size();
    while (pos < end && isBlank(text[pos]))
        ++pos;
    while (end > pos && isBlank(text[end - 1]))
        --end;

    bool negative = false;
    if (pos < end && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos == end)
        invalid(text);

    // Accumulate as a magnitude; INT_MIN's magnitude is one more than INT_MAX.
    const std::int64_t limit = negative
                                   ? -static_cast<std::int64_t>(std::numeric_limits<int>::min())
                                   : static_cast<std::int64_t>(std::numeric_limits<int>::max());
    std::int64_t value = 0;
    for (; pos < end; ++pos) {
        const char c = text[pos];
        if (c < '0' || c > '9')
            invalid(text);
        value = value * 10 + (c - '0');
        // "-2147483648" passes with limit 2147483648; "2147483648" fails at its last digit against
        // 2147483647.
        if (value > limit)
            invalid(text);
    }
    return static_cast<int>(negative ? -value : value);
}
