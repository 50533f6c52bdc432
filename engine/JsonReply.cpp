#include "JsonReply.h"

#include <cstdio>
#include <cstring>

#include "json/reader.h"

namespace Corvana {

namespace {

void printReport(const std::string& report) {
    std::fwrite(report.data(), 1, report.size(), stdout);
    std::fflush(stdout);
}

std::string position(const json::Reader::Location& location) {
    return std::to_string(location.line + 1) + "/" + std::to_string(location.column + 1);
}

// The kinds of fault the reader reports, each at the start of its message;
// what follows may quote the reply.
const char* const k_FaultKinds[] = {
    "Expected End of token stream",
    "Expected string",
    "Unrecognized escape sequence found in string",
    "Unexpected character in stream",
    "Unexpected End of token stream",
    "Unexpected end of token stream",
    "Unexpected token",
    "Nesting deeper than",
    "Duplicate object member token",
    "Unexpected character in NUMBER token",
};

// The reader's message quotes the text where it stopped, which in a reply
// carrying the agent's token may be the token itself: for such a reply only
// the kind of the fault is told ("Unexpected token: <text>" becomes
// "Unexpected token"), and a message of no known kind is not told at all,
// so that no part of the reply is printed whatever the message's form.
std::string message(const std::exception& e, const std::string& reply) {
    std::string text = e.what();
    if (reply.find("authorization") == std::string::npos)
        return text;
    const char* kind = nullptr;
    for (const char* candidate : k_FaultKinds) {
        if (text.compare(0, std::strlen(candidate), candidate) == 0 &&
            (kind == nullptr || std::strlen(candidate) > std::strlen(kind)))
            kind = candidate;
    }
    return kind != nullptr ? kind : "Unreadable reply";
}

} // namespace

bool parseJsonReply(const std::string& reply, json::Object& object) {
    try {
        json::Reader::Read(object, reply);
        return true;
    } catch (const json::Reader::ParseException& e) {
        printReport(std::string("Caught json::ParseException: ") + message(e, reply) +
                    ", Line/offset: " + position(e.begin) + "\n\n");
    } catch (const json::Reader::ScanException& e) {
        printReport(std::string("Caught json::ScanException: ") + message(e, reply) +
                    ", Line/offset: " + position(e.location) + "\n\n");
    } catch (const json::Exception& e) {
        printReport(std::string("Caught json::Exception: ") + message(e, reply) + "\n\n");
    }
    return false;
}

} // namespace Corvana
