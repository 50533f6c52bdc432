#pragma once
// The stand-in agent's request log (".requests" beside the program): one
// line per request with its method, raw path, the status of its answer
// ("hang", "drop" or "STATUS cut" for the faults a scenario asks for),
// headers and body, separated by tabs, with \\ \t \n \r escaped. The token is masked as the launcher's
// own request log masks it, and the file is bounded: past its size it is
// moved to ".requests.1" (replacing the one before) and started anew, and a
// line never exceeds that size (a longer body is cut).

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace StandIn {

std::string EscapeField(const std::string& text);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The log line of a request (with its line feed), at most `limit` bytes.
std::string RequestLine(const std::string& method, const std::string& target, const std::string& status,
                        const HeaderList& headers, const std::string& body, size_t limit);

class RequestLog {
public:
    RequestLog(const std::string& path, size_t limitBytes);

    void setLimit(size_t limitBytes);
    size_t limit();
    void write(const std::string& method, const std::string& target, const std::string& status,
               const HeaderList& headers, const std::string& body);

private:
    std::mutex m_mutex;
    std::string m_path;
    size_t m_limit;
};

} // namespace StandIn
