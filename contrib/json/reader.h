#pragma once
// The JSON reader: text to an object.
//
// The text is bytes: strings keep raw control bytes and bytes from 0x80 as
// they stand, and the only escapes are \" \/ \\ \b \f \n \r \t (no \u). The
// top-level value must be an object, and nothing may follow it. Numbers are
// read in the C locale whatever the process's locale is; a number token is a
// run of "0123456789.eE-+" that must convert whole ("01", "1." and "-.5" are
// numbers, "1e999" is infinity).
//
// Errors are exceptions: a ScanException for text that is not made of tokens
// at all (it wins over any parse error anywhere in the text), a
// ParseException for tokens in the wrong order. Nesting deeper than
// Reader::kMaxDepth objects and arrays is a ParseException, so a hostile
// document cannot exhaust the stack.

#include <cstddef>
#include <string>

#include "json/elements.h"

namespace json {

class Reader {
public:
    // A position in the text, all counted from 0: line is the number of line
    // feeds before it, column the bytes since the last line feed, offset the
    // bytes since the start.
    struct Location {
        std::size_t line = 0;
        std::size_t column = 0;
        std::size_t offset = 0;
    };

    class ScanException : public Exception {
    public:
        ScanException(const std::string& message, const Location& where)
            : Exception(message), location(where) {}
        Location location;   // where scanning stopped
    };

    class ParseException : public Exception {
    public:
        ParseException(const std::string& message, const Location& tokenBegin,
                       const Location& tokenEnd)
            : Exception(message), begin(tokenBegin), end(tokenEnd) {}
        Location begin;   // first byte of the offending token (0 at the end of the tokens)
        Location end;     // after its last byte
    };

    // Deepest nesting of objects and arrays read; the top-level object is 1.
    static constexpr int kMaxDepth = 256;

    // Reads `text` into `object` (members are appended to what it holds). On
    // an exception `object` holds whatever was read before the error.
    static void Read(Object& object, const std::string& text);
};

} // namespace json
