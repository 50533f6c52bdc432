// Test helper: a module of the program that uses the HTTP client and lets go
// of it late in static destruction, after the client's own static objects
// have been destroyed. Its static objects are constructed ahead of the
// library's (init_priority), so they are destroyed after them, as those of a
// library that comes first in a program's link would be.
//
// argv[1]: "idle" (no download), "finished" (one download that has completed
// before main returns) or "running" (one still waiting for its answer when
// main returns). Standard error shows, in order: "user shut down" from the
// module's shutdown callback, the completion of a download still running,
// and whether a download asked for after the client's stop was taken.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "system/url/URL.h"
#include "system/using/Using.h"

namespace {

using namespace Vestrane;

const char k_User[] = "Test::URLUser";

char g_url[64];  // the silent server's, set by main; plain storage, never destroyed
std::atomic<bool> g_completed{false};

class ReportsCompletion : public URL::DownloadCallback {
public:
    bool OnData(const void*, uint32_t) override { return true; }
    bool UseDirectConnection() override { return true; }
    void OnComplete(URL::DownloadResult result) override
    {
        std::fprintf(stderr, "completed with %d\n", static_cast<int>(result));
        g_completed = true;
        delete this;
    }
};

// Constructed first, so destroyed last: after the client has stopped.
struct AsksAfterTheStop {
    ~AsksAfterTheStop()
    {
        if (g_url[0] == '\0')
            return;
        ReportsCompletion* callback = new ReportsCompletion;
        bool accepted = URL::Download(g_url, callback);
        if (!accepted)
            delete callback;
        std::fprintf(stderr, "download after the stop %s\n", accepted ? "accepted" : "refused");
    }
};
AsksAfterTheStop s_asksAfterTheStop __attribute__((init_priority(101)));

void UserShutdown()
{
    std::fprintf(stderr, "user shut down\n");
}

// The module's use of the client: held until this object is destroyed.
struct URLUser : Using::UsingRegistration {
    URLUser() : UsingRegistration(k_User, &UserShutdown) { Using::AddDependency(k_User, "Vestrane::URL"); }
};
URLUser s_user __attribute__((init_priority(102)));

// A socket that listens and never answers: a request to it waits for its
// headers until the process ends. Left open for the life of the process.
bool ListenSilently()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return false;
    std::snprintf(g_url, sizeof g_url, "http://127.0.0.1:%u/silent", static_cast<unsigned>(ntohs(address.sin_port)));
    return true;
}

// A short idle limit, so that the request completes (timed out) before main returns.
class TimesOutSoon : public ReportsCompletion {
public:
    int GetTimeout() override { return 100; }
};

} // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "idle";
    if (!ListenSilently())
        return 2;
    if (std::strcmp(mode, "idle") == 0)
        return 0;
    if (std::strcmp(mode, "finished") == 0) {
        if (!URL::Download(g_url, new TimesOutSoon))
            return 3;
        for (int waited = 0; !g_completed && waited < 60000; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!g_completed)
            return 4;
        g_completed = false;
        return 0;
    }
    if (std::strcmp(mode, "running") == 0) {
        if (!URL::Download(g_url, new ReportsCompletion))
            return 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return 0;
    }
    return 5;
}
