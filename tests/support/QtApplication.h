#pragma once
// The one Qt application of a test or benchmark program: made on first use
// on the main thread (widgets and fonts need it) and kept for the life of
// the process, on the offscreen platform unless QT_QPA_PLATFORM names one.

#include <QApplication>

#include <string>

namespace Vestrane {
namespace Test {

// `program` is the application's argv[0]. Does nothing once an application
// exists.
inline void EnsureQtApplication(const char* program) {
    if (QApplication::instance() != nullptr)
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static std::string name = program;
    static int argc = 1;
    static char* argv[] = {&name[0], nullptr};
    new QApplication(argc, argv);
}

} // namespace Test
} // namespace Vestrane
