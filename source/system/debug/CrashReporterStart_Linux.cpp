// The error reporter's start from inside a crash on Linux: a fork that
// runs no fork handlers, the signals' defaults and an empty mask restored,
// every descriptor but the standard ones closed, then the reporter.
#include "system/debug/CrashHandlerPlatform.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char** environ;

namespace Vestrane {
namespace Debug {
namespace Platform {

bool StartProgram(const char* program, const char* argument) {
    // The async-signal-safe fork: no fork handlers run (they take locks the
    // interrupted code may hold).
    const pid_t child = _Fork();
    if (child == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction standard = {};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        for (int signal = 1; signal < NSIG; ++signal)
            sigaction(signal, &standard, nullptr);
        if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
            for (int descriptor = 3; descriptor < 1024; ++descriptor)
                close(descriptor);
        char* const argv[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
        execve(program, argv, environ);
        _exit(127);
    }
    return child > 0;
}

} // namespace Platform
} // namespace Debug
} // namespace Vestrane
