#pragma once
// The JSON writer: an object to indented text, appended to a string.
//
// The bytes are exact, since they are what the agent receives: "{" and a line
// feed, each member on its own line as depth tabs + "name" + " : " + value,
// "," after every member but the last, then depth tabs and "}"; "{}" and "[]"
// when empty; numbers as "%f" in the C locale (six decimals); strings and
// names escape only \b \t \n \f \r \" and \\ (so every name reads back as it
// was); no final line feed.
//
// A number that is not finite (the reader makes 1e999 infinite) has no JSON
// text: writing one throws json::Exception "Number is not finite: " + inf,
// -inf or nan, and the output is left as it was.

#include <string>

#include "json/elements.h"

namespace json {

class Writer : private ConstVisitor {
public:
    // Appends the text of `object` to `output` (which is not cleared first).
    static void Write(const Object& object, std::string& output);
    // The same for any element (a top-level array, or a single value).
    static void Write(const UnknownElement& element, std::string& output);

private:
    explicit Writer(std::string& output) : m_output(&output), m_depth(0) {}

    void Visit(const Null& null) override;
    void Visit(const Boolean& boolean) override;
    void Visit(const String& string) override;
    void Visit(const Number& number) override;
    void Visit(const Object& object) override;
    void Visit(const Array& array) override;

    void Indent();
    void AppendQuoted(const std::string& text);

    std::string* m_output;
    int m_depth;
};

} // namespace json
