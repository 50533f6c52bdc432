#pragma once
// Reading an agent reply as JSON.

#include <string>

#include "json/elements.h"

namespace Corvana {

// Reads `reply` into `object`. On any json::Exception prints one report to
// the standard output and returns false; `object` then holds whatever was read
// before the error and is not to be used:
//   "Caught json::ParseException: <message>, Line/offset: <line>/<column>\n\n"
//   "Caught json::ScanException: <message>, Line/offset: <line>/<column>\n\n"
//   "Caught json::Exception: <message>\n\n"
// (line and column counted from 1). For a reply that names "authorization"
// the message is only the kind of fault ("Unexpected token", ...; "Unreadable
// reply" for a message of no known kind), so that no part of the reply, the
// agent's token above all, reaches the report.
bool parseJsonReply(const std::string& reply, json::Object& object);

} // namespace Corvana
