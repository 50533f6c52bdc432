// The controller's pure parts (locales, the install ticket, the slide list)
// and the start-up's crash configuration.

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <QFile>
#include <QResource>
#include <QStringList>

#include <gtest/gtest.h>

#include "Game.h"
#include "InstallTicket.h"
#include "Launcher.h"
#include "ResourceImage.h"
#include "UIController.h"
#include "support/TemporaryFolder.h"

namespace {

QStringList Arguments(std::initializer_list<const char*> list) {
    QStringList arguments{QStringLiteral("launcher")};
    for (const char* argument : list)
        arguments << QString::fromUtf8(argument);
    return arguments;
}

TEST(UIControllerLocales, GameCodeOptionAndSystem) {
    struct Case {
        const char* code;
        QStringList arguments;
        const char* system;
        const char* gameLocale;
        const char* uiLocale;
    };
    const Case cases[] = {
        {"Ashgrave_dede", Arguments({}), "en_US", "deDE", "deDE"},
        {"Ashgrave_itit", Arguments({"--locale=fr_FR"}), "C", "itIT", "frFR"},
        // The switch matches in any letter case; the option's value needs
        // its exact form, so the system's locale is taken.
        {"Ashgrave_enUS", Arguments({"--locale=DE_de"}), "sv_SE", "enUS", "svSE"},
        // Only a suffix of '_' and four letters names a locale.
        {"ashgrave", Arguments({}), "en_US", "enUS", "enUS"},
        {"Ashgrave", Arguments({"--locale=de_DE"}), "en_US", "deDE", "deDE"},
        {"Ashgrave_de12", Arguments({}), "ko_KR", "koKR", "koKR"},
        {"Ashgrave-dede", Arguments({}), "zh_TW", "zhTW", "zhTW"},
        {"_dede", Arguments({}), "en_US", "enUS", "enUS"},
        // Four characters or fewer keep the option's or the system's locale.
        {"ag", Arguments({}), "ko_KR", "koKR", "koKR"},
        {"agag", Arguments({"--locale=zh_TW"}), "en_US", "zhTW", "zhTW"},
        // An argument that begins with the switch: the interface takes the
        // option's locale, which, not in its exact form, is the system's.
        {"Ashgrave_dede", Arguments({"--locale=de_DE_x"}), "sv_SE", "deDE", "svSE"},
        {"Ashgrave_enUS", Arguments({}), "POSIX", "enUS", "enUS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " " + c.arguments.join(' ').toStdString() + " " + c.system);
        const Corvana::LocaleChoice choice =
            Corvana::chooseLocales(c.code, c.arguments, QString::fromLatin1(c.system));
        EXPECT_EQ(choice.gameLocale, c.gameLocale);
        EXPECT_EQ(choice.uiLocale, c.uiLocale);
    }
}

TEST(UIControllerInstallTicket, MapOfTheTicketAndTheGame) {
    Corvana::InstallTicket ticket{QStringLiteral("Ashgrave_enUS"), QString::fromUtf8("/tmp/G\xc3\xa4me")};
    Corvana::Game game("Ashgrave_enUS");
    game.selectedLanguages = {"deDE", "enUS"};
    game.replaceInstall = true;
    const std::map<std::string, std::string> expected = {{"game", "Ashgrave_enUS"},
                                                         {"target_dir", "/tmp/G\xc3\xa4me"},
                                                         {"target_language", "\"deDE\", \"enUS\""},
                                                         {"replace_install", "true"}};
    EXPECT_EQ(Corvana::installTicketMap(ticket, game), expected);

    game.selectedLanguages.clear();
    game.replaceInstall = false;
    const std::map<std::string, std::string> map = Corvana::installTicketMap(ticket, game);
    EXPECT_EQ(map.at("target_language"), "");
    EXPECT_EQ(map.at("replace_install"), "false");
}

TEST(UIControllerSlides, ListedByNameIgnoringCaseOnlyPicturesOfTwoKinds) {
    EXPECT_TRUE(Corvana::slideImageList().isEmpty()) << "no external file: no slides";
    ASSERT_TRUE(QResource::registerResource(QStringLiteral(LAUNCHER_TEST_SLIDES_RCC)));
    EXPECT_EQ(Corvana::slideImageList(),
              (QStringList{":slideshow/A.jpg", ":slideshow/b.PNG", ":slideshow/d.png"}));
    QResource::unregisterResource(QStringLiteral(LAUNCHER_TEST_SLIDES_RCC));
}

// The external resource file is read from the installer's folder and the
// resource system trusts its offsets: only a whole, consistent file is
// handed on.
TEST(UIControllerExternalResources, OnlyAWholeConsistentFileIsRegistered) {
    std::ifstream in(CORVANA_EXTERNAL_RESOURCES, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(whole.size(), 1000u);
    auto withWord = [&whole](size_t at, uint32_t value) {
        std::string bytes = whole;
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
        bool registrable;
    };
    const Case cases[] = {
        {"the product's file", whole, true},
        {"cut at 90%", whole.substr(0, whole.size() * 9 / 10), false},
        {"cut at half", whole.substr(0, whole.size() / 2), false},
        {"header only", whole.substr(0, 20), false},
        {"empty", std::string(), false},
        {"not qres", "qrez" + whole.substr(4), false},
        {"unknown version", withWord(4, 9), false},
        {"tree beyond the end", withWord(8, static_cast<uint32_t>(whole.size())), false},
        {"data near the end", withWord(12, static_cast<uint32_t>(whole.size() - 2)), false},
        {"names beyond the end", withWord(16, static_cast<uint32_t>(whole.size() + 100)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Corvana::isResourceImage(QByteArray(c.bytes.data(), static_cast<int>(c.bytes.size()))),
                  c.registrable);
    }
}

// A resource image of the given format version: a root directory holding
// one entry, `name`, with `flags`; a file's bytes are `payload` as stored,
// a directory (flag 2) is empty.
std::string resourceImage(uint32_t version, const std::u16string& name, uint16_t flags, const std::string& payload) {
    auto put32 = [](std::string& out, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>(value >> (24 - 8 * i));
    };
    auto put16 = [](std::string& out, uint16_t value) {
        out += static_cast<char>(value >> 8);
        out += static_cast<char>(value & 0xff);
    };
    std::string names;
    put16(names, static_cast<uint16_t>(name.size()));
    put32(names, 0);  // the name's hash, which the check leaves to the resource system
    for (char16_t c : name)
        put16(names, static_cast<uint16_t>(c));
    std::string data;
    put32(data, static_cast<uint32_t>(payload.size()));
    data += payload;
    std::string tree;
    put32(tree, 0);
    put16(tree, 0x02);
    put32(tree, 1);
    put32(tree, 1);
    if (version >= 2)
        tree += std::string(8, '\0');
    put32(tree, 0);
    put16(tree, flags);
    if (flags & 0x02) {
        put32(tree, 0);
        put32(tree, 2);
    } else {
        put16(tree, 0);
        put16(tree, 0);
        put32(tree, 0);
    }
    if (version >= 2)
        tree += std::string(8, '\0');
    const uint32_t header = version >= 3 ? 24 : 20;
    std::string image = "qres";
    put32(image, version);
    put32(image, header + static_cast<uint32_t>(names.size() + data.size()));
    put32(image, header + static_cast<uint32_t>(names.size()));
    put32(image, header);
    if (version >= 3)
        put32(image, 0);
    return image + names + data + tree;
}

// What the resource system would read past the file, allocate on a
// declared size, or walk without end is refused before it is registered.
TEST(UIControllerExternalResources, HeadersSizesAndNamesAreCheckedByTheFormat) {
    const QByteArray text(600, 'a');
    const QByteArray packed = qCompress(text);  // the declared size, then the zlib stream
    std::string huge = std::string(packed.constData(), static_cast<size_t>(packed.size()));
    huge[0] = '\x7f', huge[1] = '\xff', huge[2] = '\xff', huge[3] = '\x19';
    // Version 3 wants 24 bytes of header; these 22 hold a tree the old
    // check walked inside the file.
    const std::string cut = std::string("qres", 4) + std::string("\0\0\0\3", 4) + std::string(4, '\0') +
                            std::string("\0\0\0\x10", 4) + std::string("\0\0\0\2", 4) + std::string(2, '\0');
    struct Case {
        const char* name;
        std::string bytes;
        bool registrable;
    };
    const Case cases[] = {
        {"version 3, a plain file", resourceImage(3, u"a.txt", 0, "hello"), true},
        {"version 2, a plain file", resourceImage(2, u"a.txt", 0, "hello"), true},
        {"version 1, a plain file", resourceImage(1, u"a.txt", 0, "hello"), true},
        {"a zlib file of its true size", resourceImage(3, u"a.txt", 0x01,
                                                       std::string(packed.constData(), static_cast<size_t>(packed.size()))), true},
        {"a named empty folder", resourceImage(3, u"d", 0x02, ""), true},
        {"a version 3 header cut to 22 bytes", cut, false},
        {"a zlib file declaring 2 GiB", resourceImage(3, u"a.txt", 0x01, huge), false},
        {"a zlib file too short for its size", resourceImage(3, u"a.txt", 0x01, "ab"), false},
        {"a zstd file", resourceImage(3, u"a.txt", 0x04, "hello"), false},
        {"a folder without a name", resourceImage(3, u"", 0x02, ""), false},
        {"a file without a name", resourceImage(3, u"", 0, "hello"), false},
        // The resource system joins names with '/' and cleans the path, so
        // a name holding one can lead the walk of a folder back to it
        // ("/", "./", "x/../") without end; the resource compiler never
        // writes one.
        {"a folder named /", resourceImage(1, u"/", 0x02, ""), false},
        {"a folder named ./", resourceImage(3, u"./", 0x02, ""), false},
        {"a folder named x/../", resourceImage(3, u"x/../", 0x02, ""), false},
        {"a file named a/b", resourceImage(3, u"a/b", 0, "hello"), false},
        {"a file named .a", resourceImage(3, u".a", 0, "hello"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes(c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(Corvana::isResourceImage(bytes), c.registrable);
        if (!c.registrable || !Corvana::isResourceImage(bytes))
            continue;
        // What passes registers, and every entry reads whole.
        ASSERT_TRUE(QResource::registerResource(reinterpret_cast<const uchar*>(bytes.constData()), QStringLiteral("/probe")));
        QFile file(QStringLiteral(":/probe/a.txt"));
        if (file.open(QFile::ReadOnly)) {
            EXPECT_FALSE(file.readAll().isEmpty());
        }
        EXPECT_TRUE(QResource::unregisterResource(reinterpret_cast<const uchar*>(bytes.constData()), QStringLiteral("/probe")));
    }
}

TEST(LauncherCrashConfig, NameProjectBuildAndReporter) {
    Vestrane::Test::TemporaryFolder service("service");
    Vestrane::Test::TemporaryFolder empty("noservice");
    ASSERT_EQ(0, system(("mkdir -p '" + service.path() + "/Agent' && touch '" + service.path() +
                         "/Agent/ErrorReporter.exe'").c_str()));
    const std::string seventy(70, 'n');
    const std::string longUtf8 = std::string(62, 'u') + "\xc3\xa9" + "tail";   // é across byte 63
    struct Case {
        std::string path;
        const char* serviceFolder;
        std::string name;
        std::string reporter;
    };
    const Case cases[] = {
        {"/opt/client/Vestrane Launcher.exe", service.path().c_str(), "Vestrane Launcher.exe",
         service.path() + "/Agent/ErrorReporter.exe"},
        {"/opt/client/" + seventy, service.path().c_str(), seventy.substr(0, 63),
         service.path() + "/Agent/ErrorReporter.exe"},
        {"C:\\Games\\" + longUtf8, empty.path().c_str(), std::string(62, 'u'), ""},
        {"/opt/client/Vestrane Launcher.exe", nullptr, "Vestrane Launcher.exe", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Vestrane::Debug::CrashConfig config;
        Corvana::fillCrashConfig(&config, c.path.c_str(), c.serviceFolder);
        EXPECT_EQ(std::string(config.programName), c.name);
        EXPECT_EQ(std::string(config.reporterPath), c.reporter);
        EXPECT_EQ(config.projectId, 19140301);
        EXPECT_EQ(config.build, 888);
        EXPECT_STREQ(config.label, "");
    }
}

} // namespace
