// Test helper: sleeps for argv[1] milliseconds (60000 when not given), then
// exits with code 0.
#include <time.h>

#include <cstdlib>

int main(int argc, char** argv) {
    long ms = argc > 1 ? atol(argv[1]) : 60000;
    timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0) {
    }
    return 0;
}
