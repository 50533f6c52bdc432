#include "TokenMask.h"

namespace Corvana {
namespace Transport {

std::string maskToken(const std::string& token) {
    if (token.empty())
        return token;
    return token.substr(0, 4) + "...";
}

std::string maskReply(const std::string& reply) {
    static const char k_Key[] = "\"authorization\"";
    std::string out;
    size_t from = 0;
    for (;;) {
        size_t key = reply.find(k_Key, from);
        if (key == std::string::npos)
            break;
        size_t pos = key + sizeof k_Key - 1;
        // Blanks, the colon, blanks, then the value's opening quote.
        while (pos < reply.size() && (reply[pos] == ' ' || reply[pos] == '\t' || reply[pos] == '\r' ||
                                      reply[pos] == '\n' || reply[pos] == ':'))
            ++pos;
        if (pos >= reply.size() || reply[pos] != '"') {
            out.append(reply, from, pos - from);
            from = pos;
            continue;
        }
        size_t open = pos;
        size_t close = open + 1;
        while (close < reply.size() && reply[close] != '"') {
            if (reply[close] == '\\' && close + 1 < reply.size())
                ++close;
            ++close;
        }
        out.append(reply, from, open + 1 - from);
        out += maskToken(reply.substr(open + 1, (close < reply.size() ? close : reply.size()) - open - 1));
        from = close < reply.size() ? close : reply.size();
    }
    out.append(reply, from, std::string::npos);
    return out;
}

} // namespace Transport
} // namespace Corvana
