// The rules download and cache, the check of the adapters and the warning.

#include "DriverCheck.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>

#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QSettings>

#include "CorvanaCommon.h"
#include "Game.h"
#include "ProductSpecific.h"
#include "Prompt.h"
#include "system/file/File.h"
#include "system/log/Log.h"
#include "system/process/ProcessInfo.h"
#include "system/string/Path.h"

namespace DriverCheck {

namespace {

using Vestrane::CoreString;

const int k_LauncherLogClass = 4;
const int k_RulesLink = 9;
const int k_PathSize = 4096;

const CheckSources* g_sources = nullptr;

QString productRulesUrl(Corvana::Game* game) {
    Corvana::BaseProductSpecific* product = nullptr;
    if (game != nullptr) {
        Vestrane::Lock::AutoLock lock(Corvana::GameRegistry::instance()->mutex());
        product = game->product;
    }
    return product != nullptr ? product->linkURL(k_RulesLink) : CorvanaCommon::productLink(k_RulesLink);
}

Vestrane::SystemCheck::OperatingSystemRecord surveyedSystem() {
    Vestrane::SystemCheck::SimpleSystemCheckEngine engine;
    return engine.queryOperatingSystem();
}

bool surveyedAdapters(Vestrane::SystemCheck::AdapterTable* table) {
    Vestrane::SystemCheck::SimpleSystemCheckEngine engine;
    return engine.enumerateAdapters(table);
}

const char* launcherLog() { return CorvanaCommon::logFilePath(); }

// The warning in the launcher's message box. Its text holds the adapter's
// and the system's names from outside the program, so the label shows it as
// plain text, never as markup.
bool showPrompt(const QString& text, int buttons) {
    Prompt prompt(text, buttons);
    if (QLabel* label = prompt.textLabel())
        label->setTextFormat(Qt::PlainText);
    return prompt.exec() == QDialog::Accepted;
}

// The game's code when it can name a file and a settings group: not empty,
// no separator, no "..".
bool usableCode(Corvana::Game* game, std::string* code) {
    if (game == nullptr)
        return false;
    {
        Vestrane::Lock::AutoLock lock(Corvana::GameRegistry::instance()->mutex());
        *code = game->gameCode;
    }
    return !code->empty() && code->find('/') == std::string::npos && code->find('\\') == std::string::npos &&
           code->find("..") == std::string::npos && code->find('\0') == std::string::npos;
}

QString tr(const char* text) { return QCoreApplication::translate("DriverCheck", text); }

// The download of the rules file: it collects the body up to the limit and
// stops at the overall limit; answers arrive on the HTTP client's threads.
class SimpleCallback : public Vestrane::URL::DownloadCallback {
public:
    SimpleCallback(Corvana::Game* game, const CheckSources& sources)
        : m_game(game),
          m_timeoutMs(sources.waitTimeoutMs),
          m_limit(sources.bodyLimitBytes),
          m_deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(sources.overallLimitMs)) {}

    const char* GetIfModifiedSince() override {
        return ReadModifiedDate(m_game, &m_ifModifiedSince) ? m_ifModifiedSince.c_str() : nullptr;
    }
    void OnLastModified(const char* text) override {
        if (text != nullptr)
            m_lastModified += text;
    }
    void OnContentLength(int64_t length) override {
        if (length > static_cast<int64_t>(m_limit))
            m_tooLong = true;  // refused at the first piece, before anything is reserved
        else if (length > 0)
            m_body.reserve(static_cast<size_t>(length));
    }
    int GetTimeout() override { return m_timeoutMs; }
    // What is left of the overall limit: it bounds the headers as well as the body.
    int GetTimeLimit() override {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              m_deadline - std::chrono::steady_clock::now())
                              .count();
        return left >= 1 ? static_cast<int>(std::min<long long>(left, INT_MAX)) : 1;
    }
    bool IsFinished() override { return std::chrono::steady_clock::now() >= m_deadline; }
    bool OnData(const void* bytes, uint32_t count) override {
        if (m_tooLong || count > m_limit - m_body.size()) {
            m_tooLong = true;
            return false;
        }
        m_body.append(static_cast<const char*>(bytes), count);
        return true;
    }
    void OnComplete(Vestrane::URL::DownloadResult result) override {
        m_result = result;
        m_completion.Set();
    }

    void wait() { m_completion.Wait(); }
    Vestrane::URL::DownloadResult result() const { return m_result; }
    const CoreString& body() const { return m_body; }
    const CoreString& lastModified() const { return m_lastModified; }

private:
    Vestrane::Lock::Event m_completion;
    Corvana::Game* m_game;
    CoreString m_ifModifiedSince;
    CoreString m_lastModified;
    CoreString m_body;
    Vestrane::URL::DownloadResult m_result = Vestrane::URL::timedOut;
    int m_timeoutMs;
    uint32_t m_limit;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_tooLong = false;
};

CoreString hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return CoreString(text);
}

// The URL without the line break a CRLF rules file leaves on it.
CoreString withoutLineBreak(CoreString url) {
    while (!url.empty() && (url.back() == '\r' || url.back() == '\n'))
        url.pop_back();
    return url;
}

} // namespace

const CheckSources& DefaultCheckSources() {
    static const CheckSources sources = {
        &Vestrane::Process::GetExecutableDirectory,
        &productRulesUrl,
        &Vestrane::URL::Download,
        &surveyedSystem,
        &surveyedAdapters,
        &showPrompt,
        &launcherLog,
        3000,
        20000,
        1u << 20,
    };
    return sources;
}

void SetCheckSources(const CheckSources* sources) { g_sources = sources; }

const CheckSources& CurrentCheckSources() { return g_sources != nullptr ? *g_sources : DefaultCheckSources(); }

// ---- Files and settings ----

CoreString SupportDirectory() {
    char folder[k_PathSize];
    if (!CurrentCheckSources().executableDirectory(folder, sizeof folder) || folder[0] == '\0')
        return CoreString();
    char path[k_PathSize + 16];
    Vestrane::Path::Join(path, sizeof path, folder, "Support");
    return CoreString(path);
}

CoreString CacheFilePath(Corvana::Game* game) {
    std::string code;
    const CoreString support = SupportDirectory();
    if (support.empty() || !usableCode(game, &code) || code.size() > 255)
        return CoreString();
    const std::string name = code + "-driverinfo.txt";
    char path[k_PathSize + 300];
    Vestrane::Path::Join(path, sizeof path, support.c_str(), name.c_str());
    return CoreString(path);
}

CoreString ReadCacheFile(Corvana::Game* game) {
    const CoreString path = CacheFilePath(game);
    if (path.empty() || Vestrane::File::Exists(path.c_str()) != Vestrane::File::Kind::file)
        return CoreString();
    Vestrane::File::StreamRecord* file = nullptr;
    if (!Vestrane::File::Open(path.c_str(), Vestrane::File::Mode::read | Vestrane::File::Mode::shareRead |
                                                 Vestrane::File::Mode::mustExist, &file))
        return CoreString();
    CoreString text;
    const uint32_t limit = CurrentCheckSources().bodyLimitBytes;
    char buffer[16384];
    bool ok = true;
    for (;;) {
        uint32_t count = sizeof buffer;
        if (!Vestrane::File::Read(file, buffer, &count)) {
            ok = false;
            break;
        }
        if (count == 0)
            break;
        if (count > limit - text.size()) {
            ok = false;  // not a file this check wrote
            break;
        }
        text.append(buffer, count);
    }
    Vestrane::File::Close(file);
    return ok ? text : CoreString();
}

bool WriteCacheFile(const char* bytes, uint32_t size, Corvana::Game* game) {
    const CoreString path = CacheFilePath(game);
    if (path.empty() || (bytes == nullptr && size != 0))
        return false;
    const CoreString support = SupportDirectory();
    if (Vestrane::File::Exists(support.c_str()) != Vestrane::File::Kind::directory &&
        !Vestrane::File::CreateDirectory(support.c_str(), true))
        return false;
    const CoreString partial = path + ".new";
    Vestrane::File::Delete(partial.c_str());  // a leftover of an interrupted write
    Vestrane::File::StreamRecord* file = nullptr;
    if (!Vestrane::File::Open(partial.c_str(), Vestrane::File::Mode::write | Vestrane::File::Mode::create, &file))
        return false;
    bool written = size == 0 || Vestrane::File::WriteBlock(file, bytes, size);
    written = Vestrane::File::Flush(file) && written;
    written = Vestrane::File::Close(file) && written;
    if (written && Vestrane::File::Exists(path.c_str()) != Vestrane::File::Kind::none)
        written = Vestrane::File::Delete(path.c_str());
    if (written)
        written = Vestrane::File::Move(partial.c_str(), path.c_str());
    if (!written)
        Vestrane::File::Delete(partial.c_str());
    return written;
}

QString SettingsOrganization() { return QString::fromLatin1("Vestrane Entertainment"); }

QString SettingsApplication(Corvana::Game* game) {
    std::string code;
    if (!usableCode(game, &code))
        return QString();
    return QString::fromLatin1("Launcher/DriverInfo-") + QString::fromLatin1(code.c_str());
}

bool ReadModifiedDate(Corvana::Game* game, CoreString* date) {
    const CoreString path = CacheFilePath(game);
    const QString application = SettingsApplication(game);
    if (path.empty() || application.isEmpty() || Vestrane::File::Exists(path.c_str()) != Vestrane::File::Kind::file)
        return false;
    QSettings settings(SettingsOrganization(), application);
    const QByteArray text = settings.value(QString::fromLatin1("modifieddate")).toString().toLatin1();
    if (text.isEmpty())
        return false;
    date->assign(text.constData(), static_cast<size_t>(text.size()));
    return true;
}

void StoreModifiedDate(const char* text, Corvana::Game* game) {
    const QString application = SettingsApplication(game);
    if (application.isEmpty())
        return;
    QSettings settings(SettingsOrganization(), application);
    settings.setValue(QString::fromLatin1("modifieddate"), QString::fromLatin1(text != nullptr ? text : ""));
    settings.sync();
}

// ---- The download ----

CoreString UpdateDriverInfoFile(Corvana::Game* game) {
    const CheckSources& sources = CurrentCheckSources();
    const QByteArray url = sources.rulesUrl(game).toLatin1();
    if (url.isEmpty())
        return CoreString();
    SimpleCallback callback(game, sources);
    if (!sources.download(url.constData(), &callback))
        return CoreString();
    callback.wait();
    switch (callback.result()) {
    case Vestrane::URL::complete: {
        // The body is what the cache now holds, or, when it could not be
        // written, what this run still judges; the date is stored only for a
        // cache that holds the body.
        const CoreString& body = callback.body();
        if (WriteCacheFile(body.data(), static_cast<uint32_t>(body.size()), game))
            StoreModifiedDate(callback.lastModified().c_str(), game);
        return body;
    }
    case Vestrane::URL::notModified:
        return ReadCacheFile(game);
    default:
        return CoreString();
    }
}

// ---- The check ----

unsigned int CheckSystemStatus(void* request) {
    SystemStatusRequest* status = static_cast<SystemStatusRequest*>(request);
    if (status == nullptr)
        return 0;
    struct DoneOnReturn {
        SystemStatusRequest* status;
        ~DoneOnReturn() { status->done.Set(); }
    } done{status};

    const CheckSources& sources = CurrentCheckSources();
    const CoreString rules = UpdateDriverInfoFile(status->game);
    if (rules.empty())
        return 0;
    Vestrane::SystemCheck::AdapterTable table;
    sources.adapters(&table);
    if (table.count <= 0)
        return 0;
    const int machineOs = MachineOsCode(sources.operatingSystem().platform);

    DeviceCheckResult verdict;
    const int count = table.count < Vestrane::SystemCheck::k_MaxAdapters ? table.count
                                                                          : Vestrane::SystemCheck::k_MaxAdapters;
    for (int i = 0; i < count; ++i) {
        const Vestrane::SystemCheck::AdapterInfo& adapter = table.adapters[i];
        DeviceCheckResult device;
        device.kind = 1;
        device.compatibility = k_ResultGood;
        device.needsWarning = false;
        device.vendor = hex(adapter.vendorId);
        device.device = hex(adapter.deviceId);
        device.renderer = hex(adapter.thirdId);
        device.model = adapter.description;
        device.driverVersion = Quad(adapter.driverVersion[0], adapter.driverVersion[1], adapter.driverVersion[2],
                                    adapter.driverVersion[3]);
        device.videoMemory = adapter.videoMemory > static_cast<uint32_t>(INT_MAX) ? INT_MAX
                                                                                  : static_cast<int>(adapter.videoMemory);
        device.shaderModel = Quad(static_cast<int32_t>(adapter.vertexShaderMajor),
                                  static_cast<int32_t>(adapter.vertexShaderMinor), 0, 0);
        if (i == 0 || verdict.compatibility == k_ResultUnsupported) {
            if (ScanRules(std::string_view(rules.data(), rules.size()), device, machineOs))
                device.needsWarning = !WasWarned(device, status->game);
            verdict = device;
        }
        LogDevice(device);
    }
    status->result = verdict;
    return 1;
}

// ---- Warnings ----

CoreString WarnedKey(const DeviceCheckResult& result) {
    const CoreString version = result.driverVersion.ToString();
    const size_t size = result.vendor.size() + version.size() + 48;
    CoreString key(size, '\0');
    const int length = std::snprintf(&key[0], size, "%d;%s;%s;%d", result.kind, result.vendor.c_str(),
                                     version.c_str(), result.compatibility);
    key.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return key;
}

bool WasWarned(const DeviceCheckResult& result, Corvana::Game* game) {
    if (result.compatibility == k_ResultUnsupported)
        return false;
    const QString application = SettingsApplication(game);
    if (application.isEmpty())
        return false;
    QSettings settings(SettingsOrganization(), application);
    return settings.contains(QString::fromLatin1(WarnedKey(result).c_str()));
}

void LogDevice(const DeviceCheckResult& result) {
    char compatibility[128];
    if (result.compatibility == k_ResultGood)
        std::snprintf(compatibility, sizeof compatibility, "Compatibility: ---");
    else
        std::snprintf(compatibility, sizeof compatibility, "Compatibility: %s (Reason: %d, Compatibility Code: %d)",
                      result.compatibility == k_ResultUnsupported ? "Failed" : "Warning", result.reason,
                      result.compatibility);
    const char* path = CurrentCheckSources().logPath();
    if (path == nullptr || *path == '\0')
        return;
    Vestrane::Log::Write(k_LauncherLogClass, path,
                         "[HardwareAndDriverCheck] Video Device:\n\tModel: %s\n\tVendor: %s\n\tDevice: %s\n"
                         "\tRenderer: %s\n\tRAM: %d\n\tShader Model: %s\n\tDriver Version: %s\n\t%s\n",
                         result.model.c_str(), result.vendor.c_str(), result.device.c_str(), result.renderer.c_str(),
                         result.videoMemory, result.shaderModel.ToString().c_str(),
                         result.driverVersion.ToString().c_str(), compatibility);
}

QString WarningText(const DeviceCheckResult& result, int* buttons) {
    QString message;
    int shown = k_ButtonYes | k_ButtonNo;
    switch (result.compatibility) {
    case k_ResultDriverOutOfDate:
        message = tr("We have detected that your video driver may be out of date which may cause performance "
                     "issues when playing %1.");
        break;
    case k_ResultDriverIncompatible:
        message = tr("We have detected that your video driver may be incompatible with %1.");
        break;
    case k_ResultUnsupported:
        message = result.reason == k_FieldDriver
                      ? tr("We have detected that your video driver is not compatible with %1.")
                      : tr("We have detected that your video card is not supported by %1.");
        shown = k_ButtonOk;
        break;
    case k_ResultPoorPerformance:
        message = tr("Your system does not meet our minimum recommended specs for %1 and the gameplay "
                     "experience may be poor.");
        break;
    default:
        if (buttons != nullptr)
            *buttons = 0;
        return QString();
    }
    QString text = message.arg(CorvanaCommon::productTitle());
    if (shown != k_ButtonOk)
        text += QString::fromLatin1(" ") + tr("Do you want to visit the Vestrane support site for more information?");
    const Vestrane::CoreString system =
        Vestrane::SystemCheck::describeOperatingSystem(CurrentCheckSources().operatingSystem());
    text += QString::fromLatin1("\r\n\r\n") + tr("Operating System") + tr(": ") + QString::fromLatin1(system.c_str()) +
            QString::fromLatin1("\r\n") + tr("Video Card") + tr(": ") + QString::fromLatin1(result.model.c_str());
    if (buttons != nullptr)
        *buttons = shown;
    return text;
}

bool ShowWarning(const DeviceCheckResult& result, Corvana::Game* game) {
    int buttons = 0;
    const QString text = WarningText(result, &buttons);
    const CheckSources& sources = CurrentCheckSources();
    if (text.isEmpty() || sources.prompt == nullptr)
        return true;
    const bool accepted = sources.prompt(text, buttons);
    if (result.compatibility != k_ResultUnsupported) {
        const QString application = SettingsApplication(game);
        if (!application.isEmpty()) {
            QSettings settings(SettingsOrganization(), application);
            settings.setValue(QString::fromLatin1(WarnedKey(result).c_str()), QString::fromLatin1("warned"));
            settings.sync();
        }
    }
    if (!accepted)
        return true;
    const CoreString url = withoutLineBreak(result.url);
    CorvanaCommon::openURL(url.c_str());
    return false;
}

} // namespace DriverCheck
