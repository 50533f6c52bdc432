#pragma once
// How a token shows in a request log: the client's own log and the stand-in
// agent's both write it so. Plain text functions, nothing else linked in.

#include <string>

namespace Corvana {
namespace Transport {

// The text written to the request log for a reply or a token: every
// "authorization" string value cut to its first 4 characters and "...".
std::string maskToken(const std::string& token);
std::string maskReply(const std::string& reply);

} // namespace Transport
} // namespace Corvana
