#pragma once
// A request body of the local agent protocol, read with the project's JSON
// reader: members are found by their place in the document (a path of
// member names from the top), never by a search of the text, so a name or
// value inside another string is only text.

#include "json/elements.h"

#include <initializer_list>
#include <string>

namespace StandIn {

class RequestBody {
public:
    using Path = std::initializer_list<const char*>;

    explicit RequestBody(const std::string& text);

    // The body is a JSON object.
    bool readable() const { return m_readable; }
    // The member at `path` exists (of any kind).
    bool has(Path path) const;
    // Its text when it is a string, else "".
    std::string text(Path path) const;
    // It is the boolean `value`.
    bool is(Path path, bool value) const;
    // Its string elements as a JSON array ("[\"enUS\", \"deDE\"]"); "[]"
    // when it is missing or not an array.
    std::string stringArray(Path path) const;

private:
    const json::UnknownElement* find(Path path) const;

    json::UnknownElement m_document;
    bool m_readable = false;
};

} // namespace StandIn
