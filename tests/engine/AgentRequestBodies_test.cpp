// The agent request bodies, byte for byte.

#include "AgentRequestBodies.h"

#include <gtest/gtest.h>

using namespace Corvana;

namespace {

TEST(AgentRequestBodies, Templates) {
    struct Case {
        const char* name;
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {"ticket", buildInstallTicketData(77, "ag", "D:\\Games\\A\"B", true, "\"enUS\", \"deDE\""),
         "{\t\"monitor_pid\":77,\n\t\"uid\":\"ag\",\n\t\"config\":{\n\t\t\"form\":{\t\t\t\"eula\":{\"eula\":true},\n"
         "\t\t\t\"game_dir\":{\"game_dir\":\"D:/Games/A\\\"B\", \"replace_install\":true},\n"
         "\t\t\t\"language\":{\"language\":[\"enUS\", \"deDE\"]}\n\t\t}\n\t}\n}\n"},
        {"folder", buildInstallFolderData("ag", "/g/A", false),
         "{\t\"uid\":\"ag\",\n\t\"config\":{\n\t\t\"form\":{\t\t\t\"eula\":{\"eula\":false},\n"
         "\t\t\t\"game_dir\":{\"game_dir\":\"/g/A\", \"replace_install\":false}\n\t\t}\n\t}\n}\n"},
        {"languages", buildInstallLanguagesData("ag", {"enUS", "deDE"}),
         "{\t\"uid\":\"ag\",\n\t\"config\":{\n\t\t\"form\":{\t\t\t\"language\":{\"language\":[\"enUS\", \"deDE\"]}\n\t\t}\n\t}\n}\n"},
        {"no languages", buildInstallLanguagesData("ag", {}),
         "{\t\"uid\":\"ag\",\n\t\"config\":{\n\t\t\"form\":{\t\t\t\"language\":{\"language\":[]}\n\t\t}\n\t}\n}\n"},
        {"blob url", buildBlobUrlInstallData(77, "ag", "http://h/d/AG.data"),
         "{\t\"monitor_pid\":77,\n\t\"uid\":\"ag\",\n\t\"blob_url\":\"http://h/d/AG.data\"\n}\n"},
        {"a blob url that would add members", buildBlobUrlInstallData(77, "ag", "http://h/\",\"x\":\"1"),
         "{\t\"monitor_pid\":77,\n\t\"uid\":\"ag\",\n\t\"blob_url\":\"http://h/\\\",\\\"x\\\":\\\"1\"\n}\n"},
        {"scrivel path", buildScrivelPathData("ag", "E:\\Installer Scrivel 1.kpt"),
         "{\t\"uid\":\"ag\",\n\t\"config\":{\n\t\t\"form\":{\n\t\t\t\"scrivel_path\":{\n"
         "\t\t\t\t\"scrivel_path\":\"E:/Installer Scrivel 1.kpt\"\t\t\t}\n\t\t}\n\t}\n}\n"},
        {"update", buildUpdateBody(77, "ag"), "{ \n\t\"monitor_pid\":77,\n\t\"uid\":\"ag\"\n}\n"},
        {"launch", buildUidBody("client"), "{\"uid\":\"client\"}"},
        {"config", buildConfigInstallBody("ag", "C:\\G\\A"), "{\n\t\"uid\" : \"ag\",\n\t\"install_dir\" : \"C:/G/A\"\n}"},
        {"options", buildOptionsBody({{"p2penable", "false"}, {"ignorespeedtest", "false"},
                                      {"backfillwhileplaying", "false"}, {"backfillafterquitting", "false"}}),
         "{\n\t\"backfillafterquitting\" : false,\n\t\"backfillwhileplaying\" : false,\n\t\"ignorespeedtest\" : false,\n"
         "\t\"p2penable\" : false\n}"},
        {"options, true only for true", buildOptionsBody({{"p2penable", "true"}, {"ignorespeedtest", "TRUE"}}),
         "{\n\t\"ignorespeedtest\" : false,\n\t\"p2penable\" : true\n}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.body, c.expected);
    }
}

TEST(AgentRequestBodies, LongPathsAreSentWhole) {
    std::string path = "C:\\" + std::string(300, 'p') + "\\Installer.kpt";
    std::string body = buildScrivelPathData("ag", path);
    EXPECT_NE(body.find("C:/" + std::string(300, 'p') + "/Installer.kpt\""), std::string::npos);
    std::string dir = "/" + std::string(9000, 'd');
    EXPECT_NE(buildConfigInstallBody("ag", dir).find(dir + "\""), std::string::npos);
    EXPECT_NE(buildInstallFolderData("ag", dir, true).find(dir + "\""), std::string::npos);
}

TEST(AgentRequestBodies, EscapesControlBytesAndBackslashes) {
    EXPECT_EQ(escapeJsonText("a\tb\nc\"d\\e/f"), "a\\tb\\nc\\\"d\\\\e/f");
    EXPECT_EQ(escapeJsonText(""), "");
    // Every byte below 0x20, not only those with a short escape.
    const struct {
        std::string text;
        const char* escaped;
    } cases[] = {
        {std::string(1, '\0'), "\\u0000"},
        {"\x01\x1f", "\\u0001\\u001f"},
        {"a\x1b[31mb", "a\\u001b[31mb"},
        {"\b\f\r", "\\b\\f\\r"},
        {"\x7f\xc3\xa9 ", "\x7f\xc3\xa9 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.escaped);
        EXPECT_EQ(escapeJsonText(c.text), c.escaped);
    }
}

// The install ticket's list and the languages body are built alike: each
// code escaped and quoted.
TEST(AgentRequestBodies, LanguageListsEscapeEachCode) {
    EXPECT_EQ(buildLanguageList({}), "");
    EXPECT_EQ(buildLanguageList({"enUS", "deDE"}), "\"enUS\", \"deDE\"");
    EXPECT_EQ(buildLanguageList({"en\"], \"x\":[\"y"}), "\"en\\\"], \\\"x\\\":[\\\"y\"");
    EXPECT_NE(buildInstallLanguagesData("ag", {"enUS", "de\nDE"}).find("[" + buildLanguageList({"enUS", "de\nDE"}) + "]"),
              std::string::npos);
}

} // namespace
