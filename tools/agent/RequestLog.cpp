// The stand-in agent's request log.

#include "RequestLog.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>

#include "TokenMask.h"

namespace StandIn {

namespace {

const size_t k_SmallestLimit = 1024;
const char k_Cut[] = "...";

} // namespace

std::string EscapeField(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string RequestLine(const std::string& method, const std::string& target, const std::string& status,
                        const HeaderList& headers, const std::string& body, size_t limit) {
    // The headers and the body are cut to the line's size before they are
    // masked and escaped (each of which only makes them longer): never a
    // copy of a whole large one.
    std::string headerText;
    bool headersCut = false;
    for (const auto& header : headers) {
        if (headerText.size() > limit) {
            headersCut = true;
            break;
        }
        const size_t room = limit + 1 - headerText.size();
        bool token = strcasecmp(header.first.c_str(), "Authorization") == 0;
        headerText += header.first.substr(0, room) + ": " +
                      (token ? Corvana::Transport::maskToken(header.second) : header.second.substr(0, room)) + "\n";
    }
    const bool bodyCut = body.size() > limit;
    const std::string kept = bodyCut ? body.substr(0, limit) : body;
    std::string fields[] = {EscapeField(method), EscapeField(target), EscapeField(status), EscapeField(headerText),
                            EscapeField(Corvana::Transport::maskReply(kept))};
    const size_t count = sizeof fields / sizeof fields[0];
    const size_t cut = sizeof k_Cut - 1;
    // The line feed and the tabs first; then each field in turn, leaving room
    // for the mark of a cut in each one after it.
    size_t room = limit > count + cut * count ? limit - count : cut * count;
    std::string line;
    for (size_t i = 0; i < count; ++i) {
        size_t reserve = cut * (count - 1 - i);
        size_t available = room > reserve ? room - reserve : 0;
        std::string& field = fields[i];
        const bool cutBefore = (i == 3 && headersCut) || (i + 1 == count && bodyCut);
        if (field.size() > available || cutBefore) {
            // Never inside an escape.
            size_t keep = 0;
            while (keep < field.size()) {
                size_t step = field[keep] == '\\' ? 2 : 1;
                if (keep + step + cut > available)
                    break;
                keep += step;
            }
            field = field.substr(0, keep) + k_Cut;
        }
        room = room > field.size() ? room - field.size() : 0;
        line += field;
        line += i + 1 < count ? '\t' : '\n';
    }
    return line;
}

RequestLog::RequestLog(const std::string& path, size_t limitBytes)
    : m_path(path), m_limit(limitBytes < k_SmallestLimit ? k_SmallestLimit : limitBytes) {}

void RequestLog::setLimit(size_t limitBytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_limit = limitBytes < k_SmallestLimit ? k_SmallestLimit : limitBytes;
}

size_t RequestLog::limit() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_limit;
}

void RequestLog::write(const std::string& method, const std::string& target, const std::string& status,
                       const HeaderList& headers, const std::string& body) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string line = RequestLine(method, target, status, headers, body, m_limit);
    struct stat info {};
    if (stat(m_path.c_str(), &info) == 0 && info.st_size > 0 &&
        static_cast<unsigned long long>(info.st_size) + line.size() > m_limit) {
        std::string older = m_path + ".1";
        rename(m_path.c_str(), older.c_str());
    }
    FILE* file = fopen(m_path.c_str(), "ab");
    if (file) {
        fwrite(line.data(), 1, line.size(), file);
        fclose(file);
    }
}

} // namespace StandIn
