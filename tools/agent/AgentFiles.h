#pragma once
// The stand-in agent's files beside it: whole-file reads and writes, and its
// own log of what it did and what went wrong (".log").

#include <mutex>
#include <string>

namespace StandIn {

enum class ReadOutcome { read, absent, failed };

// The whole file into `text`. `absent` only when no file of that name
// exists; anything else that keeps it from being read (a folder in its place,
// no right to read it, a device or pipe, a read error) is `failed`, with the
// reason in `error`. Never waits for a writer.
ReadOutcome ReadWholeFile(const std::string& path, std::string* text, std::string* error);

// The whole file; "" when it cannot be read, for whatever reason.
std::string ReadText(const std::string& path);

// Replaces `path` by a file holding `text`, whole or not at all: the text
// goes to a temporary file beside it, which is synced and renamed over it,
// and the folder is synced. False, with the reason, when a step fails (the
// old file is then left as it was).
bool WriteWholeFile(const std::string& path, const std::string& text, std::string* error = nullptr);

// The agent's log: one line per event with its UTC time, also written to
// standard error. Past its size it is moved to ".1" (replacing the one before)
// and started anew.
class AgentLog {
public:
    explicit AgentLog(const std::string& path, size_t limitBytes = 1024 * 1024);

    void write(const std::string& text);

private:
    std::mutex m_mutex;
    std::string m_path;
    size_t m_limit;
};

} // namespace StandIn
