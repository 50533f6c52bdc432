#pragma once
// The launcher program's start-up: the working directory, the crash
// handler, the single instance, the start-up lines of the launcher log, the
// interface controller and the event loop.

#include <QStringList>

#include "system/debug/CrashHandler.h"

namespace Corvana {

// The single-instance name and the hand-over message.
extern const char kApplicationId[];          // "com.vestrane.Client"
extern const char kActivateMessage[];        // "activateMainWidget"
constexpr int kHandOverTimeoutMs = 5000;
constexpr int kRunningRechecks = 5;
constexpr int kRunningRecheckMs = 500;

// The crash report's settings for the program at `executablePath`: its
// file name (at most 63 bytes, cut on a whole UTF-8 character), project
// 19140301, build 888, and the error reporter in `serviceFolder`/Agent when
// it is there (else none).
void fillCrashConfig(Vestrane::Debug::CrashConfig* config, const char* executablePath, const char* serviceFolder);

// The executable's folder becomes the working directory of the core's file
// layer (and of the process).
bool initWorkingDirectory();
// Fills the configuration for this program and installs the handler.
bool installCrashHandler();

// The main window's relaunch in this program: the running application (a
// QtSingleApplication) lets go of the single-instance name, the new
// launcher (CorvanaCommon::clientExecutablePath) starts with `arguments`
// without being waited for, and this one leaves once the window asks to
// exit. A new launcher that cannot be started is logged and shown first.
void relaunchAsNewInstance(const QStringList& arguments);

// The whole run: returns the program's exit code (0 when another instance
// took the hand-over; 1 when the run ended on a fatal error).
int runApplication(int argc, char** argv);

} // namespace Corvana
