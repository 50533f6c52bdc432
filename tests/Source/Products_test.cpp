// Product descriptions: titles, link and text tables, install-data names,
// the preference reset, fonts and resource search paths.

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QFile>
#include <QFontDatabase>
#include <QResource>

#include "Game.h"
#include "ProductSpecific.h"
#include "support/FileText.h"
#include "support/QtApplication.h"
#include "support/TemporaryFolder.h"
#include "ChildVisibleFolder.h"
#include "system/file/File.h"

namespace {

using Corvana::BaseProductSpecific;

std::unique_ptr<BaseProductSpecific> Make(int index) {
    switch (index) {
    case 0: return std::make_unique<Corvana::ProductSpecific_VMX>();
    case 1: return std::make_unique<Corvana::ProductSpecific_AG_BETA>();
    case 2: return std::make_unique<Corvana::ProductSpecific_AG>();
    default: return std::make_unique<Corvana::ProductSpecific_EMH>();
    }
}

TEST(Products, Identities) {
    struct Case {
        int index;
        const char* title;
        const char* programCode;
        const char* image;
        bool beta;
        bool styled;
    };
    const Case cases[] = {
        {0, "Voidmarch", "jvmx", ":vmx.png", false, false},
        {1, "Ashgrave Beta", "jag", ":ag.png", true, true},
        {2, "Ashgrave", "jag", ":ag.png", false, true},
        {3, "Emberholt", "jemh", ":emh.png", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::unique_ptr<BaseProductSpecific> product = Make(c.index);
        EXPECT_EQ(c.index, product->productIndex());
        EXPECT_EQ(QString::fromLatin1(c.title), product->title());
        EXPECT_EQ(QString::fromLatin1(c.programCode), product->programCode());
        EXPECT_EQ(QString::fromLatin1(c.image), product->productImage());
        EXPECT_EQ(c.beta, product->isBeta());
        EXPECT_EQ(QString::fromLatin1("external_resources.rcc"), product->externalResourceFile());
        const QString sheet = c.styled ? QString::fromLatin1(
                                             "QCheckBox::indicator { height: 20px; width: 20px; margin: "
                                             "-6px 0px 0px 0px;}QCheckBox { margin: 5px 0px 0px 0px; "
                                             "padding: -5px -7px 5px 7px; }")
                                       : QString();
        EXPECT_EQ(sheet, product->styleSheet());
    }
    BaseProductSpecific base(7);
    EXPECT_EQ(QString::fromLatin1("Unknown product title name"), base.title());
    EXPECT_TRUE(base.linkURL(0).isEmpty());
    EXPECT_TRUE(base.minSpecText(QString::fromLatin1("NewerOperatingSystem")).isEmpty());
    EXPECT_TRUE(base.resetGamePreferences());
}

TEST(Products, LinkTable) {
    const Corvana::ProductHosts& hosts = Corvana::productHosts();
    const QString product = QString::fromLatin1("https://") + hosts.product;
    const QString version = QString::fromLatin1("https://") + hosts.version;
    const QString support = QString::fromLatin1("https://") + hosts.support;
    struct Case {
        int productIndex;
        int link;
        const QString* host;   // null: no link
        const char* path;
    };
    const Case cases[] = {
        {2, 0, &product, "/AG/enUS/launcher/systemrequirements"},
        {2, 1, &product, "/AG/enUS/launcher/patchnotes"},
        {2, 2, &product, "/AG/enUS/launcher/news"},
        {2, 4, &product, "/AG/enUS/launcher/support"},
        {2, 8, &product, "/AG/enUS/launcher/parental-controls"},
        {2, 9, &version, "/update/ag-video-enUS.txt"},
        {2, 10, &support, "/support/index.xml"},
        {2, 11, nullptr, ""},
        {2, 12, nullptr, ""},
        {2, -1, nullptr, ""},
        {1, 1, &product, "/AG/enUS/launcher/patchnotes"},
        {0, 0, &product, "/VMX/enUS/launcher/systemrequirements"},
        {0, 1, nullptr, ""},
        {0, 2, nullptr, ""},
        {0, 7, &product, "/VMX/enUS/launcher/test/download"},
        {0, 9, &version, "/update/vmx-video-enUS.txt"},
        {0, 12, nullptr, ""},
        {3, 1, nullptr, ""},
        {3, 3, &product, "/Emh/enUS/launcher/manual"},
        {3, 9, &version, "/update/Emh-video-enUS.txt"},
        {3, 10, &support, "/support/index.xml"},
        {3, 12, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.productIndex) + " link " + std::to_string(c.link));
        std::unique_ptr<BaseProductSpecific> p = Make(c.productIndex);
        const QString expected = c.host ? *c.host + QString::fromLatin1(c.path) : QString();
        EXPECT_EQ(expected, p->linkURL(c.link));
    }
}

TEST(Products, SystemRequirementTexts) {
    struct Case {
        int productIndex;
        const char* key;
        const char* text;
    };
    const Case cases[] = {
        {3, "WindowsVistaRequiredMemory", "1GB System Memory"},
        {3, "WindowsXPRequiredMemory", "512MB System Memory"},
        {3, "MacOSXRequiredMemory", "1GB System Memory"},
        {2, "WindowsRequiredProcessor", "Pentium D 2.8GHz or AMD Athlon 64 X2 4400+"},
        {2, "NewerOperatingSystem", "Ashgrave requires a newer operating system to run."},
        {1, "WindowsVistaRequiredSP", "Windows Vista Service Pack 1"},
        {0, "WindowsVistaRequiredMemory", "1.5GB System Memory"},
        {0, "WindowsRequiredProcessor", "2.6GHz Pentium 4 or equivalent AMD Athlon processor"},
        {0, "WindowsXPRequiredSP", "Windows XP Service Pack 3"},
        {2, "Foo", "Foo"},
        {3, "windowsvistarequiredmemory", "windowsvistarequiredmemory"},   // exact keys
        {0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " of " + std::to_string(c.productIndex));
        EXPECT_EQ(QString::fromLatin1(c.text), Make(c.productIndex)->minSpecText(QString::fromLatin1(c.key)));
    }
}

class ProductRegistryTest : public ::testing::Test {
protected:
    void TearDown() override { Corvana::GameRegistry::destroyInstance(); }
};

TEST_F(ProductRegistryTest, InstallDataFileNames) {
    EXPECT_EQ(QString::fromLatin1("vx_enus_win.blob"),
              Corvana::ProductSpecific_VMX().installDataFileName(QString::fromLatin1("enUS")));
    EXPECT_EQ(QString::fromLatin1("emh_win.blob"),
              Corvana::ProductSpecific_EMH().installDataFileName(QString::fromLatin1("deDE")));

    // The AG names come from the current game, not from the argument.
    Corvana::setCurrentGame("Ashgrave_enUS");
    Corvana::Game* game = Corvana::gameForCode("Ashgrave_enUS");
    ASSERT_NE(nullptr, game);
    game->diskInstall = true;
    EXPECT_EQ(QString::fromLatin1("ashgrave_enus_disk_win.blob"),
              game->product->installDataFileName(QString::fromLatin1("frFR")));
    game->diskInstall = false;
    EXPECT_EQ(QString::fromLatin1("ashgrave_enus_web_win.blob"),
              game->product->installDataFileName(QString()));
    Corvana::setCurrentGame("Ashgrave_Beta_deDE");
    EXPECT_EQ(QString::fromLatin1("ashgrave_beta_dede_web_win.blob"),
              game->product->installDataFileName(QString()));
}

class EnvironmentVariable {
public:
    EnvironmentVariable(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_had = true;
            m_old = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~EnvironmentVariable() {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had = false;
    std::string m_old;
};

bool Exists(const std::string& path) {
    return std::ifstream(path).good();
}

TEST(Products, PreferenceReset) {
    Vestrane::Test::TemporaryFolder documents("agprefs");
    EnvironmentVariable variable("VESTRANE_DOCUMENTS", documents.path());
    ASSERT_TRUE(Vestrane::File::CreateDirectory((documents / "Ashgrave").c_str(), false));
    const std::string prefs = documents / "Ashgrave/AGPrefs.txt";
    std::ofstream(prefs) << "volume=3\n";
    ASSERT_TRUE(Exists(prefs));

    Corvana::ProductSpecific_AG ag;
    EXPECT_TRUE(ag.resetGamePreferences());
    EXPECT_FALSE(Exists(prefs));
    EXPECT_TRUE(ag.resetGamePreferences());   // nothing left to delete is no failure

    // The other products have nothing to reset.
    EXPECT_TRUE(Corvana::ProductSpecific_EMH().resetGamePreferences());
}

TEST(ProductsDeathTest, RefusedPreferenceResetFailsAndIsLogged) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    SourceTest::ChildVisibleFolder folder("CORVANA_TEST_RESET_FOLDER");
    const std::string prefs = folder / "Ashgrave/AGPrefs.txt";
    // In a child, so that the launcher log goes into the temporary folder.
    EXPECT_EXIT(
        {
            setenv("VESTRANE_DOCUMENTS", folder.path().c_str(), 1);
            Vestrane::File::SetWorkingDirectory(folder.path().c_str());
            Vestrane::File::CreateDirectory((folder / "Ashgrave").c_str(), false);
            std::ofstream(prefs) << "volume=3\n";
            // The file layer refuses to delete a file held open.
            Vestrane::File::StreamRecord* held = nullptr;
            if (!Vestrane::File::Open(prefs.c_str(), Vestrane::File::Mode::read, &held))
                std::_Exit(2);
            Corvana::ProductSpecific_AG ag;
            const bool refused = !ag.resetGamePreferences() && Exists(prefs);
            Vestrane::File::Close(held);
            const bool afterwards = ag.resetGamePreferences() && !Exists(prefs);
            std::_Exit(refused && afterwards ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    const std::string log = Vestrane::Test::ReadFile(folder / "Logs/source_common_test.log");
    EXPECT_NE(std::string::npos, log.find("Could not delete the game preferences " + prefs)) << log;
}

TEST(Products, PreferenceResetWithoutADocumentsFolder) {
    // A folder too long for a 260-byte path is no folder, and so is one that
    // leaves no room for the preference file's name.
    for (std::size_t length : {300u, 250u}) {
        SCOPED_TRACE(length);
        EnvironmentVariable variable("VESTRANE_DOCUMENTS", "/" + std::string(length - 1, 'd'));
        EXPECT_FALSE(Corvana::ProductSpecific_AG().resetGamePreferences());
    }
}

// A product with one real font and one missing one.
class TestFontProduct : public BaseProductSpecific {
public:
    explicit TestFontProduct(std::vector<std::string> fonts) : BaseProductSpecific(9) {
        m_fontResources = std::move(fonts);
    }
};

// The application fonts (by id) that hold `family`.
int ApplicationFontsWith(const QString& family) {
    int count = 0;
    for (int id = 0; id < 256; ++id) {
        if (QFontDatabase::applicationFontFamilies(id).contains(family))
            ++count;
    }
    return count;
}

TEST(Products, FontsRegisterInOrderUntilOneIsRefused) {
    Vestrane::Test::EnsureQtApplication("source_common_test");
    const QString family = QString::fromLatin1("DejaVu Sans Mono");
    const int before = ApplicationFontsWith(family);
    TestFontProduct missingSecond({":/fonts/DejaVuSansMono.ttf", ":/fonts/Missing.ttf",
                                   ":/fonts/DejaVuSansMono.ttf"});
    EXPECT_FALSE(missingSecond.registerFonts());
    // The first font was added; the walk stopped before the third.
    EXPECT_EQ(before + 1, ApplicationFontsWith(family));

    TestFontProduct none({});
    EXPECT_TRUE(none.registerFonts());
    TestFontProduct good({":/fonts/DejaVuSansMono.ttf"});
    EXPECT_TRUE(good.registerFonts());
    EXPECT_EQ(before + 2, ApplicationFontsWith(family));

    // Each added font's family is kept, so nobody reads the font again for it.
    EXPECT_EQ(family, missingSecond.registeredFontFamily(":/fonts/DejaVuSansMono.ttf"));
    EXPECT_TRUE(missingSecond.registeredFontFamily(":/fonts/Missing.ttf").isEmpty());
    EXPECT_EQ(family, good.registeredFontFamily(":/fonts/DejaVuSansMono.ttf"));
    EXPECT_TRUE(good.registeredFontFamily(":/fonts/Other.ttf").isEmpty());
    TestFontProduct unregistered({":/fonts/DejaVuSansMono.ttf"});
    EXPECT_TRUE(unregistered.registeredFontFamily(":/fonts/DejaVuSansMono.ttf").isEmpty());
}

TEST(Products, ResourceSearchPathFindsTheProductsFiles) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const bool alreadyAdded = QResource::searchPaths().contains(QString::fromLatin1("/ag"));
#pragma GCC diagnostic pop
    if (!alreadyAdded) {
        EXPECT_FALSE(QFile::exists(QString::fromLatin1(":ag.png")));
    }
    Corvana::ProductSpecific_AG ag;
    EXPECT_TRUE(QFile::exists(ag.productImage()));
    Corvana::ProductSpecific_AG again;   // the path is added once
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    EXPECT_EQ(1, QResource::searchPaths().count(QString::fromLatin1("/ag")));
#pragma GCC diagnostic pop
}

} // namespace
