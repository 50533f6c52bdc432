// The stand-in agent's files.

#include "AgentFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace StandIn {

namespace {

std::string Reason(const char* step, const std::string& path) {
    return std::string(step) + " " + path + ": " + strerror(errno);
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

} // namespace

ReadOutcome ReadWholeFile(const std::string& path, std::string* text, std::string* error) {
    text->clear();
    // Not blocking: a pipe in the file's place must not hold the agent up.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return ReadOutcome::absent;
        *error = Reason("cannot open", path);
        return ReadOutcome::failed;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        *error = Reason("cannot look at", path);
        close(fd);
        return ReadOutcome::failed;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = "cannot read " + path + ": " + (S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a file");
        close(fd);
        return ReadOutcome::failed;
    }
    char buffer[1 << 16];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = Reason("cannot read", path);
            text->clear();
            close(fd);
            return ReadOutcome::failed;
        }
        if (got == 0)
            break;
        text->append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return ReadOutcome::read;
}

std::string ReadText(const std::string& path) {
    std::string text, ignored;
    return ReadWholeFile(path, &text, &ignored) == ReadOutcome::read ? text : std::string();
}

bool WriteWholeFile(const std::string& path, const std::string& text, std::string* error) {
    std::string ignored;
    std::string& reason = error ? *error : ignored;
    const std::string temporary = path + ".tmp";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        reason = Reason("cannot create", temporary);
        return false;
    }
    bool written = WriteAll(fd, text);
    if (!written)
        reason = Reason("cannot write", temporary);
    else if (fsync(fd) != 0) {
        reason = Reason("cannot sync", temporary);
        written = false;
    }
    if (close(fd) != 0 && written) {
        reason = Reason("cannot close", temporary);
        written = false;
    }
    if (!written) {
        unlink(temporary.c_str());
        return false;
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        reason = Reason("cannot rename", temporary);
        unlink(temporary.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        fsync(directory);
        close(directory);
    }
    return true;
}

AgentLog::AgentLog(const std::string& path, size_t limitBytes) : m_path(path), m_limit(limitBytes) {}

void AgentLog::write(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    fprintf(stderr, "Agent.exe: %s\n", text.c_str());
    char stamp[32] = "";
    time_t now = time(nullptr);
    tm utc{};
    if (gmtime_r(&now, &utc))
        strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &utc);
    std::string line = std::string(stamp) + " [" + std::to_string(getpid()) + "] " + text + "\n";
    struct stat info {};
    if (stat(m_path.c_str(), &info) == 0 && info.st_size > 0 &&
        static_cast<unsigned long long>(info.st_size) + line.size() > m_limit)
        rename(m_path.c_str(), (m_path + ".1").c_str());
    int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        WriteAll(fd, line);
        close(fd);
    }
}

} // namespace StandIn
