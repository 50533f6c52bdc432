#pragma once
// The launcher's shared helpers that need no widgets: size and number
// formatting, the service's folders and programs, the launcher log path,
// relaunching the client, the current product's texts and links, and text
// conversions. The widget helpers are in CorvanaCommonWidgets.h.
//
// A few values are computed once and cached (serviceFolder,
// agentExecutablePath, clientExecutablePath, logFilePath, productTitle); the
// first use is at start-up on the interface's thread, before other threads.

#include <cstddef>
#include <cstdint>
#include <string>

#include <QLocale>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

class QKeyEvent;

namespace CorvanaCommon {

// ---- Sizes and numbers ----

// 0 " Bytes", 1 "KB", 2 "MB", 3 "GB" (context "Sizes"); empty for any other unit.
QString sizeUnitName(int unit);
// The unit a byte count is shown in: 1 for 0, else the number of times it can
// be divided by 1000 while staying at least 1000 (0 to 3); 0 for 10^12 and
// more, and for negative values.
int sizeUnitIndex(int64_t value);
// `value` in `unit` (divided by 1000 that many times) rounded up to `digits`
// significant digits, printed with two decimals and trimmed to those digits,
// with the default locale's decimal point. "--" for 0 when dashForZero is
// set. Values of 0 and below are neither scaled nor rounded. The arithmetic
// is exact decimal (1060 bytes are "1.06" kilobytes, never "1.07").
QString formatNumber(int64_t value, int unit, bool dashForZero, int digits);
// formatNumber(value, sizeUnitIndex(value), false, 3) + sizeUnitName(unit).
QString formatSize(int64_t value);

// ---- Folders and programs ----

// Joins `directory` and `name` with '/' into `buffer` (`directory` may be
// `buffer` itself). False, with `buffer` untouched, when the result would not
// fit in `size` bytes.
bool joinPath(char* buffer, std::size_t size, const char* directory, const char* name);

// <common application data>/Ornhall, or the relative "Ornhall" when that
// folder cannot be had (or is too long for a 260-byte path). Cached.
const char* serviceFolder();
// <service folder>/Agent/Agent.exe. Cached.
const char* agentExecutablePath();
// <service folder>/Client/Vestrane Launcher.exe. Cached.
const char* clientExecutablePath();
// The same paths for a given common application data folder (null: none),
// uncached; false when a path does not fit in `size`.
bool buildServicePaths(const char* commonAppData, char* serviceFolder, char* agentPath,
                       char* clientPath, std::size_t size);

const char* agentExecutableName();          // "Agent.exe"
std::string launcherExecutableName();       // "Vestrane Launcher.exe"
// The error reporter's program names; `count` receives their number (1).
const char* const* errorReporterNames(int* count);
// The running program's file name (after the last '/' or '\\'), assigned to
// `out` and returned.
const std::string& moduleFileName(std::string& out);
// <working directory>/Logs/<program name without extension>.log: the
// launcher log (log class 4). Cached.
const char* logFilePath();

// Writes "Relaunch <client path>" to the launcher log, starts the client with
// `arguments` and waits at most 30 s for it to end. Reports nothing.
void relaunchClient(const QStringList& arguments);

// ---- Product and launcher texts ----

// "Vestrane Launcher" (context "CorvanaCommon").
QString launcherTitle();
// The current product's title; cached once found.
QString productTitle();
QString productLink(int index);
// Opens productLink(index) in the browser through the URL opener (only
// http and https URLs are ever opened).
void openProductLink(int index);
QString minSpecText(const QString& key);

// Opens `url` through the URL opener below (the core's OpenURL opens only
// http and https URLs).
bool openURL(const char* url);

// The function openProductLink and openURL hand URLs to; the default is the core's
// OpenURL. Returns the previous one; null restores the default.
using UrlOpener = bool (*)(const char* url);
UrlOpener setUrlOpener(UrlOpener opener);

// Called with a link that could not be opened, after it is logged, so that
// the user is told (the interface shows the address in a prompt). Returns
// the previous one; null: the link is only logged.
using UnopenedLinkHandler = void (*)(const QString& url);
UnopenedLinkHandler setUnopenedLinkHandler(UnopenedLinkHandler handler);

// ---- Conversions ----

std::string toStdString(const QString& text);      // UTF-8
QString fromStdString(const std::string& text);    // UTF-8, the whole length
// Replaces every `c` by `replacement`; the search goes on after the inserted text.
void replaceAll(std::string& text, char c, const std::string& replacement);
// "enUS" -> "en_US"; a text holding '_' is returned as it is.
QString localeName(const std::string& locale);
// The locale's language name; for Chinese and Spanish with " (<country>)",
// for English with " (United States)", " (United Kingdom)" or the country.
QString languageDisplayName(const QLocale& locale);

// ---- Windows and keys ----

// The top-left a window with frame `frame` moves to so that at least 50
// pixels of it stay inside `available` on each side (unchanged when nothing
// is off).
QPoint keptOnScreen(const QRect& frame, const QRect& available);
bool isControlHeld(const QKeyEvent* event);
// Keeping the window from being pinned to a taskbar: no desktop here offers
// it, so this changes nothing and answers false.
bool setPreventPinning(quintptr window, bool flag);

} // namespace CorvanaCommon
