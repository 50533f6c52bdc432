// What the sanitizers of a test or benchmark program are told to leave alone:
// the doings of libraries that are not built with them. A program names the
// sets it needs (vestrane_add_test's SANITIZER_SUPPRESSIONS, which compiles
// this file into it with one VESTRANE_SUPPRESS_<set> per name), so it hides
// no more than its own libraries call for. Reports with our own frames on
// both sides are never hidden.

extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
    return ""
#ifdef VESTRANE_SUPPRESS_FONTCONFIG
           // Fontconfig keeps caches it never frees once Qt's font database
           // (the offscreen platform's included) has loaded it.
           "leak:libfontconfig.so\n"
#endif
#ifdef VESTRANE_SUPPRESS_QT_WIDGETS
           // WebKit's process-wide allocations, made once and kept until exit.
           "leak:libQt5WebKit.so\n"
#endif
        ;
}

extern "C" __attribute__((used)) const char* __tsan_default_suppressions() {
    return ""
#ifdef VESTRANE_SUPPRESS_QT_EVENTS
           // Qt hands queued signals and posted events between threads under
           // its own futex-based locks, which the thread sanitizer cannot see.
           "race:libQt5Core.so.5\n"
#endif
#ifdef VESTRANE_SUPPRESS_QT_WIDGETS
           // Qt paints and loads pictures on its own pooled threads and hands
           // work between them the same way, in QtGui, QtWidgets, WebKit and
           // GLib, and WebKit loads its pages on QtNetwork's own thread; the
           // widgets themselves run on the GUI thread only.
           "race:libQt5Gui.so.5\n"
           "race:libQt5Widgets.so.5\n"
           "race:libQt5WebKit.so.5\n"
           "race:libQt5Network.so.5\n"
           "race:libglib-2.0.so.0\n"
           // On an X display, libxcb reads the server's events on a thread
           // of its own and hands them to Qt's X platform under its own
           // lock, which the thread sanitizer cannot see either.
           "race:libQt5XcbQpa.so.5\n"
           "race:libxcb.so.1\n"
#endif
        ;
}
