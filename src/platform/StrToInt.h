#pragma once

#include <stdexcept>
#include <string>

// The error raised when a text that should hold an integer does not.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Converts a decimal text to an int. Accepted: optional blanks (space or tab) around the
// number, an optional '+' or '-', then one or more decimal digits, within the range of a
// 32-bit int. Anything else throws EConvertError("'<text>' is not a valid integer value").
int StrToInt(const std::string& text);
