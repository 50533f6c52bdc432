#include "CorvanaCommon.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QProcess>

#include "Game.h"
#include "ProductSpecific.h"
#include "system/file/File.h"
#include "system/log/Log.h"
#include "system/process/Process.h"
#include "system/string/Path.h"
#include "system/process/ProcessInfo.h"

namespace CorvanaCommon {

namespace {

constexpr std::size_t kPathSize = 260;
constexpr int kLauncherLogClass = 4;

// ---- Exact decimal arithmetic for formatNumber ----

using Wide = unsigned __int128;

Wide powerOfTen(int exponent) {
    Wide result = 1;
    for (int i = 0; i < exponent; ++i)
        result *= 10;
    return result;
}

std::string wideToText(Wide value) {
    char digits[48];
    int length = 0;
    do {
        digits[length++] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    std::string text;
    text.reserve(static_cast<std::size_t>(length));
    while (length > 0)
        text.push_back(digits[--length]);
    return text;
}

// `units` / 10^`decimals` with exactly two decimals, rounding half up.
std::string twoDecimals(Wide units, int decimals) {
    Wide hundredths;
    if (decimals <= 2) {
        hundredths = units * powerOfTen(2 - decimals);
    } else {
        const Wide divisor = powerOfTen(decimals - 2);
        hundredths = units / divisor;
        if ((units % divisor) * 2 >= divisor)
            ++hundredths;
    }
    std::string text = wideToText(hundredths / 100);
    const int fraction = static_cast<int>(hundredths % 100);
    text.push_back('.');
    text.push_back(static_cast<char>('0' + fraction / 10));
    text.push_back(static_cast<char>('0' + fraction % 10));
    return text;
}

// Keeps `digits` characters other than the point; with the count reached at
// the point, the point goes too.
std::string trimToDigits(const std::string& printed, int digits) {
    std::string out;
    int count = 0;
    bool passedPoint = false;
    for (char c : printed) {
        if (c == '.') {
            if (count >= digits)
                break;
            passedPoint = true;
        } else {
            ++count;
        }
        out.push_back(c);
        if (passedPoint && count >= digits)
            break;
    }
    return out;
}

// ---- Cached paths ----

char g_serviceFolder[kPathSize];
char g_agentPath[kPathSize];
char g_clientPath[kPathSize];
char g_logFilePath[kPathSize];

void ensureServicePaths() {
    if (g_serviceFolder[0] != '\0')
        return;
    char appData[kPathSize];
    const bool haveAppData = Vestrane::File::GetCommonAppDataDirectory(appData, sizeof appData);
    if (!haveAppData ||
        !buildServicePaths(appData, g_serviceFolder, g_agentPath, g_clientPath, kPathSize))
        buildServicePaths(nullptr, g_serviceFolder, g_agentPath, g_clientPath, kPathSize);
}

UrlOpener g_urlOpener = &Vestrane::Process::OpenURL;
std::atomic<UnopenedLinkHandler> g_unopenedLinkHandler{nullptr};

QString g_productTitle;

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file name part of the running program's path.
std::string programFileName() {
    char path[4096];
    if (!Vestrane::Process::GetExecutablePath(path, sizeof path))
        return std::string();
    return Vestrane::Path::FileName(path);
}

// Whether the process `pid` still runs; a zombie nobody has reaped yet has
// ended.
bool processRuns(qint64 pid) {
    if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM))
        return false;
    const std::string stat =
        readWholeFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return true;
    const char state = stat[close + 2];
    return state != 'Z' && state != 'X';
}

} // namespace

// ---- Sizes and numbers ----

QString sizeUnitName(int unit) {
    switch (unit) {
    case 0: return QCoreApplication::translate("Sizes", " Bytes");
    case 1: return QCoreApplication::translate("Sizes", "KB");
    case 2: return QCoreApplication::translate("Sizes", "MB");
    case 3: return QCoreApplication::translate("Sizes", "GB");
    default: return QString();
    }
}

int sizeUnitIndex(int64_t value) {
    if (value == 0)
        return 1;
    int64_t x = value;
    for (int i = 0; i < 4; ++i) {
        if (x < 1000)
            return i;
        x /= 1000;
    }
    return 0;
}

QString formatNumber(int64_t value, int unit, bool dashForZero, int digits) {
    if (dashForZero && value == 0)
        return QString::fromLatin1("--");
    std::string printed;
    if (value > 0) {
        // e = value / 1000^unit; rounded up to `digits` significant digits:
        // scale by 10^n until e reaches g = 10^(digits - 1), take the
        // ceiling, scale back. All in integers: e * 10^n >= g exactly when
        // value * 10^n >= g * 1000^unit.
        const int boundedUnit = std::clamp(unit, 0, 6);
        const int boundedDigits = std::clamp(digits, 0, 18);
        const Wide divisor = powerOfTen(3 * boundedUnit);
        const Wide target = (boundedDigits < 2 ? 1 : powerOfTen(boundedDigits - 1)) * divisor;
        Wide scaled = static_cast<Wide>(value);
        int n = 0;
        while (target > scaled) {
            scaled *= 10;
            ++n;
        }
        const Wide ceiling = (scaled + divisor - 1) / divisor;
        printed = twoDecimals(ceiling, n);
    } else {
        const Wide magnitude = static_cast<Wide>(-(static_cast<__int128>(value)));
        printed = (value < 0 ? "-" : "") + wideToText(magnitude) + ".00";
    }
    QString text = QString::fromLatin1(trimToDigits(printed, digits).c_str());
    const QLocale locale;
    text.replace(QLatin1Char(','), QLatin1String("TEMPGROUPSEPARATOR"));
    text.replace(QLatin1Char('.'), locale.decimalPoint());
    text.replace(QLatin1String("TEMPGROUPSEPARATOR"), locale.groupSeparator());
    return text;
}

QString formatSize(int64_t value) {
    const int unit = sizeUnitIndex(value);
    return formatNumber(value, unit, false, 3) + sizeUnitName(unit);
}

// ---- Folders and programs ----

bool joinPath(char* buffer, std::size_t size, const char* directory, const char* name) {
    if (buffer == nullptr || directory == nullptr || name == nullptr || size == 0 ||
        size > static_cast<std::size_t>(INT32_MAX))
        return false;
    while (*name == '/' || *name == '\\')
        ++name;
    const std::size_t directoryLength = std::strlen(directory);
    const std::size_t nameLength = std::strlen(name);
    if (directoryLength + 1 + nameLength + 1 > size)
        return false;
    // The core join takes its separator from the folder; give it a '/'.
    std::string folder(directory);
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\')
        folder.push_back('/');
    std::string joined(size, '\0');
    Vestrane::Path::Join(&joined[0], static_cast<int>(size), folder.c_str(), name);
    std::memcpy(buffer, joined.c_str(), std::strlen(joined.c_str()) + 1);
    return true;
}

bool buildServicePaths(const char* commonAppData, char* serviceFolder, char* agentPath,
                       char* clientPath, std::size_t size) {
    char folder[kPathSize];
    char agent[kPathSize];
    char client[kPathSize];
    const std::string launcher = launcherExecutableName();
    if (commonAppData != nullptr) {
        if (!joinPath(folder, sizeof folder, commonAppData, "Ornhall"))
            return false;
    } else {
        std::strcpy(folder, "Ornhall");
    }
    if (!joinPath(agent, sizeof agent, folder, "Agent") ||
        !joinPath(agent, sizeof agent, agent, agentExecutableName()) ||
        !joinPath(client, sizeof client, folder, "Client") ||
        !joinPath(client, sizeof client, client, launcher.c_str()))
        return false;
    if (std::strlen(agent) >= size || std::strlen(client) >= size)
        return false;
    std::strcpy(serviceFolder, folder);
    std::strcpy(agentPath, agent);
    std::strcpy(clientPath, client);
    return true;
}

const char* serviceFolder() {
    ensureServicePaths();
    return g_serviceFolder;
}

const char* agentExecutablePath() {
    ensureServicePaths();
    return g_agentPath;
}

const char* clientExecutablePath() {
    ensureServicePaths();
    return g_clientPath;
}

const char* agentExecutableName() {
    return "Agent.exe";
}

std::string launcherExecutableName() {
    return std::string("Vestrane Launcher") + ".exe";
}

const char* const* errorReporterNames(int* count) {
    static const char* const names[] = {"ErrorReporter.exe"};
    if (count != nullptr)
        *count = 1;
    return names;
}

const std::string& moduleFileName(std::string& out) {
    out = programFileName();
    return out;
}

const char* logFilePath() {
    if (g_logFilePath[0] != '\0')
        return g_logFilePath;
    std::string name = programFileName();
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    name += ".log";
    char folder[kPathSize];
    if (!Vestrane::File::GetWorkingDirectory(folder, sizeof folder))
        folder[0] = '\0';
    char logs[kPathSize];
    char path[kPathSize];
    if (folder[0] != '\0' && joinPath(logs, sizeof logs, folder, "Logs") &&
        joinPath(path, sizeof path, logs, name.c_str())) {
        std::strcpy(g_logFilePath, path);
    } else if (joinPath(path, sizeof path, "Logs", name.c_str())) {
        std::strcpy(g_logFilePath, path);
    }
    return g_logFilePath;
}

void relaunchClient(const QStringList& arguments) {
    const char* client = clientExecutablePath();
    Vestrane::Log::Write(kLauncherLogClass, logFilePath(), "Relaunch %s\n", client);
    // Started detached: the client must outlive this process (a QProcess
    // kills its child when it is destroyed), and no unread pipe may ever
    // stall it.
    qint64 pid = 0;
    if (!QProcess::startDetached(QString::fromUtf8(client), arguments, QString(), &pid))
        return;
    QElapsedTimer waited;
    waited.start();
    while (processRuns(pid) && waited.elapsed() < 30000)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// ---- Product and launcher texts ----

QString launcherTitle() {
    return QCoreApplication::translate("CorvanaCommon", "Vestrane Launcher");
}

QString productTitle() {
    // Read on the interface's thread and the flow's message thread: the
    // title is filled and copied under a lock.
    // The product is asked outside the lock, which is held only for the
    // title itself.
    static std::mutex s_mutex;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (!g_productTitle.isEmpty())
            return g_productTitle;
    }
    QString title;
    if (Corvana::BaseProductSpecific* product = Corvana::currentProductSpecific())
        title = product->title();
    std::lock_guard<std::mutex> lock(s_mutex);
    if (g_productTitle.isEmpty())
        g_productTitle = title;
    return g_productTitle;
}

QString productLink(int index) {
    Corvana::BaseProductSpecific* product = Corvana::currentProductSpecific();
    return product != nullptr ? product->linkURL(index) : QString();
}

namespace {

// Hands `url` to the opener; a link that cannot be opened (no browser, or
// an address the opener refuses) is logged and handed to the unopened-link
// handler, and the caller goes on.
bool openThroughOpener(const char* url) {
    if (g_urlOpener(url))
        return true;
    Vestrane::Log::Write(kLauncherLogClass, logFilePath(), "[CorvanaCommon] Could not open the link [%s]\n", url);
    if (const UnopenedLinkHandler handler = g_unopenedLinkHandler.load())
        handler(QString::fromUtf8(url));
    return false;
}

} // namespace

void openProductLink(int index) {
    const QByteArray url = productLink(index).toUtf8();
    if (!url.isEmpty())
        openThroughOpener(url.constData());
}

QString minSpecText(const QString& key) {
    Corvana::BaseProductSpecific* product = Corvana::currentProductSpecific();
    return product != nullptr ? product->minSpecText(key) : key;
}

bool openURL(const char* url) {
    return url != nullptr && *url != '\0' && openThroughOpener(url);
}

UnopenedLinkHandler setUnopenedLinkHandler(UnopenedLinkHandler handler) {
    return g_unopenedLinkHandler.exchange(handler);
}

UrlOpener setUrlOpener(UrlOpener opener) {
    UrlOpener previous = g_urlOpener;
    g_urlOpener = opener != nullptr ? opener : &Vestrane::Process::OpenURL;
    return previous;
}

// ---- Conversions ----

std::string toStdString(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString fromStdString(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

void replaceAll(std::string& text, char c, const std::string& replacement) {
    std::size_t at = text.find(c);
    while (at != std::string::npos) {
        text.replace(at, 1, replacement);
        at = text.find(c, at + replacement.size());
    }
}

QString localeName(const std::string& locale) {
    if (locale.find('_') != std::string::npos)
        return QString::fromLatin1(locale.c_str());
    return QString::fromLatin1(locale.substr(0, 2).c_str()) + QLatin1Char('_') +
           QString::fromLatin1(locale.substr(std::min<std::size_t>(2, locale.size()), 2).c_str());
}

QString languageDisplayName(const QLocale& locale) {
    const QString language = QLocale::languageToString(locale.language());
    switch (locale.language()) {
    case QLocale::Chinese:
    case QLocale::Spanish:
        return language + QLatin1String(" (") + QLocale::countryToString(locale.country()) +
               QLatin1Char(')');
    case QLocale::English: {
        QString country;
        if (locale.country() == QLocale::UnitedStates)
            country = QString::fromLatin1("United States");
        else if (locale.country() == QLocale::UnitedKingdom)
            country = QString::fromLatin1("United Kingdom");
        else
            country = QLocale::countryToString(locale.country());
        return language + QLatin1String(" (") + country + QLatin1Char(')');
    }
    default:
        return language;
    }
}

// ---- Windows and keys ----

QPoint keptOnScreen(const QRect& frame, const QRect& available) {
    const int margin = 50;
    QPoint position = frame.topLeft();
    if (frame.bottom() < available.top() + margin)
        position.setY(available.top() - frame.height() + margin);
    else if (frame.top() > available.top() + available.height() - margin)
        position.setY(available.top() + available.height() - margin);
    if (frame.right() < available.left() + margin)
        position.setX(available.left() - frame.width() + margin);
    else if (frame.left() > available.left() + available.width() - margin)
        position.setX(available.left() + available.width() - margin);
    return position;
}

bool isControlHeld(const QKeyEvent* event) {
    return event != nullptr && (event->modifiers() & Qt::ControlModifier);
}

bool setPreventPinning(quintptr, bool) {
    return false;
}

} // namespace CorvanaCommon
