// Game codes, the registry and its records, and the unknown-code path.

#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "Game.h"
#include "ProductSpecific.h"

namespace {

TEST(GameCode, ClassifiesByName) {
    struct Case {
        const char* code;
        int kind;
    };
    const Case cases[] = {
        {"", 4},
        {"Ashgrave_Beta_enUS", 1},
        {"ASHGRAVE_BETA", 1},
        {"ashgrave", 2},
        {"my-ashgrave", 2},
        {"Ashgrave_enUS", 2},
        {"ashgrave-beta", 2},   // a hyphen is not the beta's underscore
        {"voidmarch", 4},
        {"emberholt", 4},
        {"ashgrav", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.kind, Corvana::classifyProductCode(QString::fromLatin1(c.code)));
    }
}

TEST(GameCode, OnlyLettersDigitsUnderscoresAndHyphens) {
    struct Case {
        const char* code;
        bool valid;
    };
    const Case cases[] = {
        {"Ashgrave_enUS", true},   {"my-ashgrave", true},           {"AG_BETA_09", true},
        {"", false},               {"ashgrave/../../agent", false}, {"ashgrave\\", false},
        {"ashgrave\"", false},     {"ashgrave enUS", false},        {"ashgrave\n", false},
        {"ashgrave%2F", false},    {"ashgrav\xc3\xa9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.valid, Corvana::isValidGameCode(QString::fromUtf8(c.code)));
    }
}

class GameRegistryTest : public ::testing::Test {
protected:
    void TearDown() override { Corvana::GameRegistry::destroyInstance(); }
};

TEST_F(GameRegistryTest, OneRecordPerCodeAndCopiesShareTheProduct) {
    Corvana::Game* first = Corvana::gameForCode("Ashgrave_enUS");
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, Corvana::gameForCode("Ashgrave_enUS"));
    EXPECT_EQ("Ashgrave_enUS", first->gameCode);
    ASSERT_NE(nullptr, first->product);
    EXPECT_EQ(2, first->product->productIndex());
    EXPECT_EQ(0, first->requiredSpace);
    EXPECT_FALSE(first->playable || first->replaceInstall || first->installed ||
                 first->diskInstall || first->externalResourcesRegistered);

    Corvana::Game* beta = Corvana::gameForCode("Ashgrave_Beta_enUS");
    ASSERT_NE(nullptr, beta);
    EXPECT_NE(first, beta);
    EXPECT_TRUE(beta->product->isBeta());

    first->selectedLanguages = {"enUS"};
    Corvana::Game copy;
    ASSERT_TRUE(Corvana::GameRegistry::instance()->copyOf("Ashgrave_enUS", &copy));
    EXPECT_EQ(first->product, copy.product);
    copy.selectedLanguages.push_back("deDE");
    copy.installDir = "/elsewhere";
    EXPECT_EQ(std::vector<std::string>{"enUS"}, first->selectedLanguages);
    EXPECT_EQ("", first->installDir);
    {
        Corvana::Game second = *first;   // destroying a copy leaves the product alone
        EXPECT_EQ(first->product, second.product);
    }
    EXPECT_EQ(QString::fromLatin1("Ashgrave"), first->product->title());

    Corvana::setCurrentGame("Ashgrave_enUS");
    EXPECT_EQ("Ashgrave_enUS", Corvana::currentGameCode());
    EXPECT_EQ(first->product, Corvana::currentProductSpecific());
}

std::string g_handledMessage;

void RecordingHandler(const QString& message) {
    g_handledMessage = message.toStdString();
}

TEST_F(GameRegistryTest, MalformedCodesMakeNoRecord) {
    Corvana::UnknownProductHandler previous = Corvana::setUnknownProductHandler(&RecordingHandler);
    struct Case {
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        {"", "Please run the game launcher from your game directory."},
        {"voidmarch", "Product code ( voidmarch ) not recognized."},
        {"ashgrave/../../agent", "Product code ( ashgrave/../../agent ) not recognized."},
        {"ashgrave\\", "Product code ( ashgrave\\ ) not recognized."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        g_handledMessage.clear();
        EXPECT_EQ(nullptr, Corvana::gameForCode(c.code));
        EXPECT_EQ(c.message, g_handledMessage);
        EXPECT_EQ(nullptr, Corvana::GameRegistry::instance()->find(c.code));
        Corvana::Game untouched("kept");
        EXPECT_FALSE(Corvana::GameRegistry::instance()->copyOf(c.code, &untouched));
        EXPECT_EQ("kept", untouched.gameCode);
    }
    Corvana::setUnknownProductHandler(previous);
}

// Whether another thread could take the registry's mutex while the handler ran
// (the interface's handler shows a modal box; nothing may wait on it).
bool g_otherThreadGotTheLock = false;

void LockProbingHandler(const QString&) {
    auto probe = std::async(std::launch::async, [] {
        Corvana::GameRegistry::instance()->setCurrentGame("probed");
        return true;
    });
    g_otherThreadGotTheLock = probe.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!g_otherThreadGotTheLock)
        std::_Exit(4);   // the probe is stuck on the lock: no clean way on
}

TEST_F(GameRegistryTest, HandlerRunsWithoutTheRegistryLock) {
    Corvana::UnknownProductHandler previous = Corvana::setUnknownProductHandler(&LockProbingHandler);
    Corvana::GameRegistry* registry = Corvana::GameRegistry::instance();
    // Through the lookups that callers make, with and without their own lock.
    EXPECT_EQ(nullptr, registry->game("unknown_code"));
    EXPECT_TRUE(g_otherThreadGotTheLock);
    g_otherThreadGotTheLock = false;
    Corvana::Game copy;
    EXPECT_FALSE(registry->copyOf("unknown_code", &copy));
    EXPECT_TRUE(g_otherThreadGotTheLock);
    g_otherThreadGotTheLock = false;
    registry->setCurrentGame("unknown_code");
    EXPECT_EQ(nullptr, Corvana::currentProductSpecific());
    EXPECT_TRUE(g_otherThreadGotTheLock);
    Corvana::setUnknownProductHandler(previous);
}

void ExitingTestHandler(const QString& message) {
    std::fprintf(stderr, "test hook: %s\n", message.toUtf8().constData());
    std::fflush(stderr);
    std::_Exit(3);
}

TEST(GameRegistryDeathTest, UnknownCodesEndTheProcessWithAFailure) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The default handler: the message on standard error, status 1.
    EXPECT_EXIT(Corvana::gameForCode("ashgrave/../../agent"), testing::ExitedWithCode(1),
                "Product code \\( ashgrave/\\.\\./\\.\\./agent \\) not recognized\\.");
    EXPECT_EXIT(Corvana::gameForCode(""), testing::ExitedWithCode(1),
                "Please run the game launcher from your game directory\\.");
    // A replaced handler sees the same text.
    EXPECT_EXIT(
        {
            Corvana::setUnknownProductHandler(&ExitingTestHandler);
            Corvana::gameForCode("emberholt");
        },
        testing::ExitedWithCode(3), "test hook: Product code \\( emberholt \\) not recognized\\.");
}

} // namespace
