#include "LauncherTestSupport.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <sys/stat.h>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QSettings>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include "Backend.h"
#include "CorvanaCommon.h"
#include "DriverCheck.h"
#include "Engine.h"
#include "Launcher.h"
#include "QtSingleApplication.h"
#include "Mixer/NullSink.h"
#include "Sound.h"
#include "SoundTesting.h"
#include "system/file/File.h"

namespace LauncherTest {

namespace {

struct World {
    std::string folder;        // with a trailing '/'
    std::string rulesUrl;
    bool acceptWarning = false;
    int warnings = 0;
    std::vector<std::string> opened;
};
World g_world;

Sound::Mixer::NullSink* s_sink = nullptr;
size_t s_heard = 0;
// The sound threads run on the null sink's clock, which this thread moves
// on in real time while the environment lives (also while the controller's
// destructor waits for them).
std::thread s_clock;
std::atomic<bool> s_clockRuns{false};

Sound::Mixer::SoundDevice* openSink() {
    s_sink->mixer()->addReference();
    return s_sink->mixer();
}
bool anyWindow(QWidget*) { return true; }
const Sound::Platform kSoundPlatform = {&openSink, &anyWindow};

bool executableDirectory(char* buffer, int size) {
    std::snprintf(buffer, static_cast<size_t>(size), "%s", g_world.folder.c_str());
    return true;
}
QString rulesUrl(Corvana::Game*) { return QString::fromStdString(g_world.rulesUrl); }
Vestrane::SystemCheck::OperatingSystemRecord windowsXp() {
    Vestrane::SystemCheck::OperatingSystemRecord system;
    system.majorVersion = 5;
    system.minorVersion = 1;
    system.servicePackMajor = 3;
    system.platform = Vestrane::SystemCheck::k_PlatformWinNT;
    return system;
}
bool oneAdapter(Vestrane::SystemCheck::AdapterTable* table) {
    table->count = 1;
    Vestrane::SystemCheck::AdapterInfo& adapter = table->adapters[0];
    adapter = Vestrane::SystemCheck::AdapterInfo();
    adapter.vendorId = 0x10DE;
    adapter.deviceId = 0x6E0;
    adapter.driverVersion[0] = 8;
    adapter.driverVersion[1] = 17;
    adapter.driverVersion[2] = 12;
    adapter.driverVersion[3] = 5000;
    adapter.videoMemory = 512;
    adapter.vertexShaderMajor = 3;
    std::snprintf(adapter.description, sizeof adapter.description, "%s", "NVIDIA GeForce 9300 GE");
    return true;
}
bool warningPrompt(const QString&, int) {
    ++g_world.warnings;
    return g_world.acceptWarning;
}
bool recordUrl(const char* url) {
    g_world.opened.emplace_back(url);
    return true;
}
DriverCheck::CheckSources s_checkSources;

std::vector<std::string> s_debugLines;
void keepDebugLine(QtMsgType, const QMessageLogContext&, const QString& text) {
    s_debugLines.push_back(text.toStdString());
}

// The application's command line lives as long as the application.
std::vector<std::string> s_argumentTexts;
std::vector<char*> s_argv;
int s_argc = 0;
QtSingleApplication* s_application = nullptr;

} // namespace

Environment::Environment(const std::string& scenario, const QStringList& arguments) {
    if (s_application != nullptr) {
        ADD_FAILURE() << "one launcher run per test process";
        return;
    }
    // Before the service folder and the product's hosts are first looked up.
    setenv("VESTRANE_COMMON_APPDATA", m_data.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_data / "config").c_str(), 1);
    setenv("VESTRANE_DOCUMENTS", (m_data / "Documents").c_str(), 1);
    // The single-instance name of this test's launchers only.
    mkdir((m_data / "runtime").c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", (m_data / "runtime").c_str(), 1);
    const std::string host = "127.0.0.1:" + std::to_string(m_web.Port());
    setenv("VESTRANE_PRODUCT_HOST", host.c_str(), 1);
    setenv("VESTRANE_VERSION_HOST", host.c_str(), 1);
    setenv("VESTRANE_SUPPORT_HOST", host.c_str(), 1);
    setenv("no_proxy", "127.0.0.1", 1);
    setenv("NO_PROXY", "127.0.0.1", 1);
    Vestrane::File::CreateDirectory((m_data / "Logs").c_str(), true);
    // The product's external resources beside the default installer archive.
    QFile::copy(QStringLiteral(CORVANA_EXTERNAL_RESOURCES), QString::fromStdString(m_data / "external_resources.rcc"));
    Vestrane::File::SetWorkingDirectory(m_data.path().c_str());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(m_data / "settings"));

    qInstallMessageHandler(&keepDebugLine);
    m_agent.reset(new Vestrane::Test::StandInAgent(m_data.path(), scenario));
    if (!m_agent->Start()) {
        ADD_FAILURE() << "the stand-in agent did not start";
        return;
    }

    s_argumentTexts.push_back("launcher");
    bool haveGame = false;
    for (const QString& argument : arguments) {
        haveGame = haveGame || argument.startsWith(QStringLiteral("--game="));
        s_argumentTexts.push_back(argument.toStdString());
    }
    if (!haveGame)
        s_argumentTexts.push_back("--game=Ashgrave_enUS");
    for (std::string& text : s_argumentTexts)
        s_argv.push_back(&text[0]);
    s_argv.push_back(nullptr);
    s_argc = static_cast<int>(s_argumentTexts.size());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    s_application = new QtSingleApplication(QString::fromLatin1(Corvana::kApplicationId), s_argc, s_argv.data());

    s_sink = new Sound::Mixer::NullSink(48000);
    Sound::SetPlatform(&kSoundPlatform);
    s_clockRuns = true;
    s_clock = std::thread([] {
        while (s_clockRuns) {
            s_sink->advance(960);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    g_world.folder = m_data.path() + "/";
    g_world.rulesUrl = m_web.Url("/rules.txt");
    s_checkSources = DriverCheck::DefaultCheckSources();
    s_checkSources.executableDirectory = &executableDirectory;
    s_checkSources.rulesUrl = &rulesUrl;
    s_checkSources.operatingSystem = &windowsXp;
    s_checkSources.adapters = &oneAdapter;
    s_checkSources.prompt = &warningPrompt;
    DriverCheck::SetCheckSources(&s_checkSources);
    CorvanaCommon::setUrlOpener(&recordUrl);
    m_ready = true;
}

Environment::~Environment() {
    DriverCheck::SetCheckSources(nullptr);
    CorvanaCommon::setUrlOpener(nullptr);
    if (m_agent)
        m_agent->Stop();
    Sound::ResetForTesting();
    s_clockRuns = false;
    if (s_clock.joinable())
        s_clock.join();
    Sound::SetPlatform(nullptr);
    delete s_sink;
    s_sink = nullptr;
    // The application stays for the rest of the process, as in the other
    // widget tests (the offscreen platform's screens go with it only at exit).
    qInstallMessageHandler(nullptr);
}

std::string Environment::installProgram() {
    const std::string client = m_data / "Ornhall/Client";
    QDir().mkpath(QString::fromStdString(client));
    const std::string program = client + "/Vestrane Launcher.exe";
    QFile::copy(QStringLiteral(LAUNCHER_PROGRAM), QString::fromStdString(program));
    QFile::copy(QStringLiteral(CORVANA_EXTERNAL_RESOURCES), QString::fromStdString(client + "/external_resources.rcc"));
    return program;
}

void Environment::replaceExternalResources(const std::string& bytes) {
    std::ofstream out(m_data / "external_resources.rcc", std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<std::string> Environment::debugLines() { return s_debugLines; }

Corvana::BackendInterface* Environment::makeBackend(int pollIntervalMs) {
    std::unique_ptr<Corvana::Engine> engine(new Corvana::Engine(pollIntervalMs));
    return new Corvana::Backend(std::move(engine));
}

std::vector<std::string> Environment::requests() {
    std::vector<std::string> lines;
    for (const Vestrane::Test::AgentRequestRecord& record : m_agent->Requests())
        lines.push_back(record.method + " " + record.path);
    return lines;
}

std::vector<std::string> Environment::takeSounds() {
    std::vector<std::string> played;
    if (s_sink == nullptr)
        return played;
    const std::vector<Sound::Mixer::VoiceStart> starts = s_sink->mixer()->voiceStarts();
    for (size_t i = s_heard; i < starts.size(); ++i)
        played.push_back(starts[i].label);
    s_heard = starts.size();
    return played;
}

std::vector<std::string> Environment::openedUrls() { return g_world.opened; }

std::vector<std::string> Environment::logLines(const std::string& prefix) {
    std::ifstream in(CorvanaCommon::logFilePath());
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find(prefix);
        if (at != std::string::npos)
            lines.push_back(line.substr(at));
    }
    return lines;
}

void Environment::setRules(const std::string& rules) {
    Vestrane::Test::LoopbackAnswer answer;
    if (rules.empty()) {
        answer.status = 404;
    } else {
        answer.pieces = {rules};
        answer.lastModified = "Tue, 01 Mar 2011 10:00:00 GMT";
    }
    m_web.SetAnswer("/rules.txt", answer);
}

void Environment::setWarningAnswer(bool accept) { g_world.acceptWarning = accept; }
int Environment::warningsShown() const { return g_world.warnings; }

int runEventLoop(int timeoutMs) {
    bool timedOut = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&timedOut] {
        timedOut = true;
        QCoreApplication::exit(-1);
    });
    watchdog.start(timeoutMs);
    const int result = QCoreApplication::exec();
    EXPECT_FALSE(timedOut) << "the flow did not end in time";
    return result;
}

void whenever(const std::function<bool()>& step) {
    QTimer* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
        if (step()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

QWidget* modalDialog() { return QApplication::activeModalWidget(); }

void saveScreenshot(QWidget* widget, const std::string& name) {
    const QString folder = QStringLiteral(CORVANA_TEST_ARTEFACTS);
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/launcher-") + QString::fromStdString(name) + QStringLiteral(".png");
    EXPECT_TRUE(widget->grab().save(path, "PNG")) << path.toStdString();
}

bool inOrder(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
    size_t at = 0;
    for (const std::string& line : actual)
        if (at < expected.size() && line == expected[at])
            ++at;
    return at == expected.size();
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += "  " + line + "\n";
    return text;
}

} // namespace LauncherTest
