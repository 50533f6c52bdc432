#include "ProductSpecific.h"

#include <cstdlib>
#include <cstring>

#include <QByteArray>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QRegularExpression>
#include <QResource>

#include "CorvanaCommon.h"
#include "Game.h"
#include "system/file/File.h"
#include "system/log/Log.h"
#include "system/process/Process.h"
#include "system/string/Path.h"

namespace Corvana {

namespace {

QString hostSetting(const char* variable, const char* fallback) {
    static const QRegularExpression plainHost(
        QRegularExpression::anchoredPattern("[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]{1,5})?"));
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
        QString host = QString::fromLatin1(value);
        if (plainHost.match(host).hasMatch())
            return host;
    }
    return QString::fromLatin1(fallback);
}

QString translated(const QByteArray& context, const QString& text) {
    return QCoreApplication::translate(context.constData(), text.toUtf8().constData());
}

// Link paths on the product redirect host, by index; "%1" is the product
// code. Index 9 (the driver rules file) and 10 (the support index) are on
// other hosts.
const char* const kRedirectPaths[] = {
    "/%1/enUS/launcher/systemrequirements",
    "/%1/enUS/launcher/patchnotes",
    "/%1/enUS/launcher/news",
    "/%1/enUS/launcher/manual",
    "/%1/enUS/launcher/support",
    "/%1/enUS/launcher/forum",
    "/%1/enUS/launcher/community",
    "/%1/enUS/launcher/test/download",
    "/%1/enUS/launcher/parental-controls",
};
constexpr int kRulesLink = 9;
constexpr int kSupportIndexLink = 10;

const char* const kVmxMinSpec[] = {
    "MacOSXRequiredMemory", "2GB System Memory",
    "WindowsVistaRequiredSP", "Windows Vista Service Pack 1",
    "WindowsXPRequiredSP", "Windows XP Service Pack 3",
    "WindowsRequiredProcessor", "2.6GHz Pentium 4 or equivalent AMD Athlon processor",
    "WindowsVistaRequiredMemory", "1.5GB System Memory",
    "WindowsXPRequiredMemory", "1GB System Memory",
    "NewerOperatingSystem", "Voidmarch requires a newer operating system to run.",
    nullptr,
};

const char* const kAgMinSpec[] = {
    "MacOSXRequiredMemory", "2GB System Memory",
    "WindowsVistaRequiredSP", "Windows Vista Service Pack 1",
    "WindowsXPRequiredSP", "Windows XP Service Pack 3",
    "WindowsRequiredProcessor", "Pentium D 2.8GHz or AMD Athlon 64 X2 4400+",
    "WindowsVistaRequiredMemory", "1.5GB System Memory",
    "WindowsXPRequiredMemory", "1GB System Memory",
    "NewerOperatingSystem", "Ashgrave requires a newer operating system to run.",
    nullptr,
};

const char* const kEmhMinSpec[] = {
    "MacOSXRequiredMemory", "1GB System Memory",
    "WindowsVistaRequiredSP", "Windows Vista Service Pack 1",
    "WindowsXPRequiredSP", "Windows XP Service Pack 3",
    "WindowsRequiredProcessor", "1.6GHz Processor Speed",
    "WindowsVistaRequiredMemory", "1GB System Memory",
    "WindowsXPRequiredMemory", "512MB System Memory",
    "NewerOperatingSystem", "Emberholt requires a newer operating system to run.",
    nullptr,
};

const TableProductSpecific::Texts& vmxTexts();
const TableProductSpecific::Texts& agTexts();
const TableProductSpecific::Texts& emhTexts();

} // namespace

const ProductHosts& productHosts() {
    static const ProductHosts hosts = {
        hostSetting("VESTRANE_PRODUCT_HOST", "launcher.vestrane.com"),
        hostSetting("VESTRANE_VERSION_HOST", "version.vestrane.com"),
        hostSetting("VESTRANE_SUPPORT_HOST", "support.vestrane.com"),
    };
    return hosts;
}

// ---- BaseProductSpecific ----

BaseProductSpecific::BaseProductSpecific(int productIndex)
    : m_title(QString::fromLatin1("Unknown product title name")), m_productIndex(productIndex) {}

BaseProductSpecific::~BaseProductSpecific() = default;

QString BaseProductSpecific::title() const { return m_title; }
QString BaseProductSpecific::styleSheet() const { return m_styleSheet; }
int BaseProductSpecific::productIndex() const { return m_productIndex; }
QString BaseProductSpecific::linkURL(int) const { return QString(); }
QString BaseProductSpecific::minSpecText(const QString&) const { return QString(); }
QString BaseProductSpecific::installDataFileName(const QString&) const { return QString(); }
QString BaseProductSpecific::programCode() const { return QString(); }
bool BaseProductSpecific::resetGamePreferences() { return true; }
bool BaseProductSpecific::isBeta() const { return false; }
QString BaseProductSpecific::externalResourceFile() const {
    return QString::fromLatin1("external_resources.rcc");
}
QString BaseProductSpecific::productImage() const { return QString(); }

bool BaseProductSpecific::registerFonts() {
    for (const std::string& resource : m_fontResources) {
        const int id = QFontDatabase::addApplicationFont(QString::fromStdString(resource));
        if (id == -1)
            return false;
        m_registeredFamilies.emplace_back(resource, QFontDatabase::applicationFontFamilies(id).value(0));
    }
    return true;
}

QString BaseProductSpecific::registeredFontFamily(const std::string& resource) const {
    for (const auto& registered : m_registeredFamilies) {
        if (registered.first == resource)
            return registered.second;
    }
    return QString();
}

void BaseProductSpecific::addResourceSearchPath(const QString& path) {
    // Deprecated in Qt 5, and still the call that lets ":ag.png" resolve
    // through "/ag" (QDir search paths name files "prefix:name" instead).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!QResource::searchPaths().contains(path))
        QResource::addSearchPath(path);
#pragma GCC diagnostic pop
}

// ---- TableProductSpecific ----

TableProductSpecific::TableProductSpecific(int productIndex, const Texts& texts)
    : BaseProductSpecific(productIndex), m_texts(texts) {}

QString TableProductSpecific::linkURL(int index) const {
    const ProductHosts& hosts = productHosts();
    QString url;
    if (index >= 0 && index < kRulesLink) {
        if ((index == 1 || index == 2) && !m_texts.hasNewsLinks)
            return QString();
        url = QString::fromLatin1("https://") + hosts.product +
              QString::fromLatin1(kRedirectPaths[index]).arg(QString::fromLatin1(m_texts.code));
    } else if (index == kRulesLink) {
        url = QString::fromLatin1("https://") + hosts.version + QString::fromLatin1("/update/") +
              QString::fromLatin1(m_texts.videoName) + QString::fromLatin1("-enUS.txt");
    } else if (index == kSupportIndexLink) {
        url = QString::fromLatin1("https://") + hosts.support + QString::fromLatin1("/support/index.xml");
    } else {
        return QString();
    }
    return translated(QByteArray("Link") + m_texts.code, url);
}

QString TableProductSpecific::minSpecText(const QString& key) const {
    const QByteArray wanted = key.toUtf8();
    for (const char* const* entry = m_texts.minSpec; *entry != nullptr; entry += 2) {
        if (wanted == entry[0])
            return QCoreApplication::translate((QByteArray("MinSpec") + m_texts.code).constData(),
                                               entry[1]);
    }
    return key;
}

QString TableProductSpecific::programCode() const {
    return QString::fromLatin1(m_texts.programCode);
}

QString TableProductSpecific::productImage() const {
    return QString::fromLatin1(m_texts.productImage);
}

namespace {

const TableProductSpecific::Texts& vmxTexts() {
    static const TableProductSpecific::Texts texts = {"VMX", "vmx-video", false, "jvmx", ":vmx.png",
                                                      kVmxMinSpec};
    return texts;
}

const TableProductSpecific::Texts& agTexts() {
    static const TableProductSpecific::Texts texts = {"AG", "ag-video", true, "jag", ":ag.png",
                                                      kAgMinSpec};
    return texts;
}

const TableProductSpecific::Texts& emhTexts() {
    static const TableProductSpecific::Texts texts = {"Emh", "Emh-video", false, "jemh", ":emh.png",
                                                      kEmhMinSpec};
    return texts;
}

} // namespace

// ---- The products ----

ProductSpecific_VMX::ProductSpecific_VMX() : TableProductSpecific(0, vmxTexts()) {
    m_title = QCoreApplication::translate("ProductVMX", "Voidmarch");
    m_fontResources = {":QuellorExt-Med.ttf", ":Quellor-Reg.otf"};
    addResourceSearchPath(QString::fromLatin1("/vmx"));
}

QString ProductSpecific_VMX::installDataFileName(const QString& locale) const {
    return (QString::fromLatin1("vx_") + locale + QString::fromLatin1("_win.blob")).toLower();
}

ProductSpecific_AG::ProductSpecific_AG() : ProductSpecific_AG(2) {}

ProductSpecific_AG::ProductSpecific_AG(int productIndex)
    : TableProductSpecific(productIndex, agTexts()) {
    m_title = QCoreApplication::translate("ProductAG", "Ashgrave");
    m_fontResources = {":TarnwickVestraneOT-Medium", ":Sylfaen"};
    m_styleSheet = QString::fromLatin1(
        "QCheckBox::indicator { height: 20px; width: 20px; margin: -6px 0px 0px 0px;}"
        "QCheckBox { margin: 5px 0px 0px 0px; padding: -5px -7px 5px 7px; }");
    addResourceSearchPath(QString::fromLatin1("/ag"));
}

QString ProductSpecific_AG::installDataFileName(const QString&) const {
    GameRegistry* registry = GameRegistry::instance();
    Vestrane::Lock::AutoLock lock(registry->mutex());
    const std::string code = registry->currentGame();
    bool disk = false;
    if (Game* current = registry->find(code))
        disk = current->diskInstall;
    return (QString::fromLatin1(code.c_str()) + QString::fromLatin1(disk ? "_disk_" : "_web_") +
            QString::fromLatin1("win.blob"))
        .toLower();
}

bool ProductSpecific_AG::resetGamePreferences() {
    char documents[261];
    if (!Vestrane::File::GetDocumentsDirectory(documents, sizeof documents))
        return false;
    char path[261];
    if (!CorvanaCommon::joinPath(path, sizeof path, documents, "Ashgrave") ||
        !CorvanaCommon::joinPath(path, sizeof path, path, "AGPrefs.txt"))
        return false;
    if (Vestrane::File::Exists(path) == Vestrane::File::Kind::none)
        return true;
    if (Vestrane::File::Delete(path))
        return true;
    Vestrane::Log::Write(4, CorvanaCommon::logFilePath(), "Could not delete the game preferences %s\n",
                         path);
    return false;
}

ProductSpecific_AG_BETA::ProductSpecific_AG_BETA() : ProductSpecific_AG(1) {
    m_title = QCoreApplication::translate("ProductAG", "Ashgrave Beta");
}

bool ProductSpecific_AG_BETA::isBeta() const { return true; }

ProductSpecific_EMH::ProductSpecific_EMH() : TableProductSpecific(3, emhTexts()) {
    m_title = QCoreApplication::translate("ProductEmh", "Emberholt");
    m_fontResources = {":Myriad Pro", ":Myriad Pro Bold", ":Vantor"};
    addResourceSearchPath(QString::fromLatin1("/emh"));
}

QString ProductSpecific_EMH::installDataFileName(const QString&) const {
    return QString::fromLatin1("emh_win.blob");
}

} // namespace Corvana
