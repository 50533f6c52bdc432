// "Vestrane Launcher.exe".

#include "Launcher.h"

int main(int argc, char** argv) { return Corvana::runApplication(argc, argv); }

// Builds with sanitizers: fontconfig's caches and WebKit's process-wide
// allocations are kept until exit by the libraries themselves, and Qt hands
// work between its threads under locks the thread sanitizer cannot see.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libQt5WebKit.so\n";
}
extern "C" const char* __tsan_default_suppressions() {
    return "race:libQt5Core.so.5\n"
           "race:libQt5Gui.so.5\n"
           "race:libQt5Widgets.so.5\n"
           "race:libQt5Network.so.5\n"
           "race:libQt5WebKit.so.5\n"
           "race:libglib-2.0.so.0\n";
}
