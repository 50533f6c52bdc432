// The agent transport against real loopback servers and the stand-in agent.

#include "AgentTransport.h"

#include "StandInAgent.h"
#include "support/FileText.h"
#include "support/LoopbackHttpServer.h"
#include "support/TemporaryFolder.h"

#include "system/log/Log.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace Corvana;
using Vestrane::Test::LoopbackAnswer;
using Vestrane::Test::LoopbackHttpServer;
using Vestrane::Test::TemporaryFolder;

namespace {

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        curl_global_init(CURL_GLOBAL_ALL);
        saved = Transport::limits();
        Vestrane::Log::SetClassOption(Transport::k_LogClass, Vestrane::Log::k_OptionDisabled, true);
    }
    void TearDown() override {
        Transport::limits() = saved;
        curl_global_cleanup();
    }
    Transport::Limits saved;
};

LoopbackAnswer Body(int status, const std::string& body) {
    LoopbackAnswer answer;
    answer.status = status;
    answer.pieces = {body};
    return answer;
}

TEST_F(TransportTest, SendsTheTokenHeaderOnlyWhenThereIsOneAndTheExactUserAgent) {
    LoopbackHttpServer server;
    server.SetAnswer("/agent", Body(200, "{}"));
    struct Case {
        const char* token;
        bool sent;
    };
    const Case cases[] = {{"", false}, {"abc", true}, {"0123456789abcdef0123456789abcdef", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        server.ClearRequests();
        std::string reply;
        int curl = -1, status = -1;
        ASSERT_TRUE(Transport::httpGet(c.token, server.Url("/agent"), reply, &curl, &status));
        auto request = server.LastRequest();
        EXPECT_EQ(request.HasHeader("Authorization"), c.sent);
        if (c.sent) {
            EXPECT_EQ(request.Header("Authorization"), c.token);
        }
        EXPECT_EQ(request.Header("User-Agent"), "corvana-agent/1.0");
    }
}

TEST_F(TransportTest, UsesNoProxyEvenWhenTheEnvironmentNamesOne) {
    LoopbackHttpServer server;
    server.SetAnswer("/agent", Body(200, "ok"));
    std::string dead = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::UnusedPort());
    setenv("http_proxy", dead.c_str(), 1);
    setenv("HTTP_PROXY", dead.c_str(), 1);
    setenv("ALL_PROXY", dead.c_str(), 1);
    std::string reply;
    int curl = -1, status = -1;
    bool ok = Transport::httpGet("", server.Url("/agent"), reply, &curl, &status);
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    unsetenv("ALL_PROXY");
    ASSERT_TRUE(ok) << curl;
    EXPECT_EQ(reply, "ok");
    EXPECT_EQ(server.RequestCount(), 1u);
}

TEST_F(TransportTest, MethodsBodiesAndRedirects) {
    LoopbackHttpServer server;
    LoopbackAnswer moved;
    moved.status = 302;
    moved.headers = {{"Location", server.Url("/target")}};
    moved.pieces = {"moved"};
    server.SetAnswer("/moved", moved);
    server.SetAnswer("/target", Body(201, "target body"));

    const std::string body = "{\t\"uid\":\"ag\",\n\t\"x\" : \"a\\\"b\"\n}\n";
    std::string reply;
    int curl = -1, status = -1;
    ASSERT_TRUE(Transport::httpPost("T", server.Url("/moved"), body, reply, &curl, &status));
    EXPECT_EQ(status, 302);
    EXPECT_EQ(reply, "moved");
    EXPECT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(server.LastRequest().method, "POST");
    EXPECT_EQ(server.LastRequest().body, body);

    server.ClearRequests();
    ASSERT_TRUE(Transport::httpDelete("T", server.Url("/moved"), reply, &curl, &status));
    EXPECT_EQ(status, 302);
    EXPECT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(server.LastRequest().method, "DELETE");

    server.ClearRequests();
    ASSERT_TRUE(Transport::httpGet("T", server.Url("/moved"), reply, &curl, &status));
    EXPECT_EQ(status, 201);
    EXPECT_EQ(reply, "target body");
    EXPECT_EQ(server.RequestCount(), 2u);
}

TEST_F(TransportTest, RedirectsGoToHttpOnlyAndAtMostTenTimes) {
    LoopbackHttpServer server;
    LoopbackAnswer toFile;
    toFile.status = 302;
    toFile.headers = {{"Location", "file:///etc/passwd"}};
    server.SetAnswer("/file", toFile);
    LoopbackAnswer loop;
    loop.status = 302;
    loop.headers = {{"Location", server.Url("/loop")}};
    server.SetAnswer("/loop", loop);

    std::string reply = "unchanged";
    int curl = -1, status = -1;
    EXPECT_FALSE(Transport::httpGet("", server.Url("/file"), reply, &curl, &status));
    EXPECT_EQ(curl, CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(reply, "unchanged");

    EXPECT_FALSE(Transport::httpGet("", server.Url("/loop"), reply, &curl, &status));
    EXPECT_EQ(curl, CURLE_TOO_MANY_REDIRECTS);
    EXPECT_EQ(server.RequestCount(), 1u + 11u);  // the first, then ten redirects followed
}

TEST_F(TransportTest, HttpErrorsAndEmptyBodiesAreAnswers) {
    LoopbackHttpServer server;
    server.SetAnswer("/error", Body(500, "broken"));
    server.SetAnswer("/empty", Body(200, ""));
    std::string reply;
    int curl = -1, status = -1;
    EXPECT_TRUE(Transport::httpGet("", server.Url("/error"), reply, &curl, &status));
    EXPECT_EQ(curl, 0);
    EXPECT_EQ(status, 500);
    EXPECT_EQ(reply, "broken");
    EXPECT_TRUE(Transport::httpGet("", server.Url("/empty"), reply, &curl, &status));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(reply, "");
}

TEST_F(TransportTest, FailuresGiveTheirCurlResultAndError) {
    Transport::limits().requestTimeoutMs = 500;
    Transport::limits().replyCapBytes = 1000;
    LoopbackHttpServer server;
    LoopbackAnswer hang;
    hang.delayBeforeHeadersMs = 5000;
    server.SetAnswer("/hang", hang);
    LoopbackAnswer big;
    big.generatedSize = 1001;
    server.SetAnswer("/big", big);
    LoopbackAnswer cut;
    cut.pieces = {"0123456789"};
    cut.cutAfterBytes = 4;
    server.SetAnswer("/cut", cut);
    std::string dead = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::UnusedPort()) + "/agent";

    struct Case {
        std::string url;
        int curl;
        int code;
        const char* suffix;
    };
    const Case cases[] = {
        {dead, CURLE_COULDNT_CONNECT, 4, " - Could not connect"},
        {server.Url("/hang"), CURLE_OPERATION_TIMEDOUT, 3, " - Connection Timeout"},
        {server.Url("/big"), CURLE_WRITE_ERROR, 1, " - Unknown Failure"},
        {server.Url("/cut"), CURLE_PARTIAL_FILE, 1, " - Unknown Failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::string reply = "unchanged";
        int curl = -1, status = -1;
        EXPECT_FALSE(Transport::httpGet("", c.url, reply, &curl, &status));
        EXPECT_EQ(curl, c.curl);
        EXPECT_EQ(reply, "unchanged");
        int code = 0;
        EXPECT_EQ(Transport::transportErrorMessage(curl, c.url, "GET", status, &code),
                  "AgentClient GET Error - URL: " + c.url + c.suffix);
        EXPECT_EQ(code, c.code);
    }

    int code = 0;
    EXPECT_EQ(Transport::transportErrorMessage(0, "u", "DELETE", 500, &code),
              "AgentClient DELETE Error - URL: u - Unknown Failure");
    EXPECT_EQ(code, 1);
    EXPECT_EQ(Transport::transportErrorMessage(22, "u", "POST", 503, &code),
              "AgentClient POST Error - URL: u - HTTP Error: 503");
    EXPECT_EQ(code, 5);
    std::string longUrl(3000, 'x');
    EXPECT_EQ(Transport::transportErrorMessage(7, longUrl, "GET", 0, &code).size(), 1023u);
}

TEST_F(TransportTest, AConnectionClosedWithoutAnAnswerIsAFailure) {
    TemporaryFolder folder("agent-transport");
    Vestrane::Test::StandInAgent agent(folder.path(), "require_token false\nanswer GET /agent/download 200 drop\n");
    ASSERT_TRUE(agent.Start());
    std::string reply;
    int curl = -1, status = -1;
    EXPECT_FALSE(Transport::httpGet("", agent.Url("/agent/download"), reply, &curl, &status));
    EXPECT_EQ(curl, CURLE_GOT_NOTHING);
}

TEST_F(TransportTest, RefusesATokenThatWouldAddHeaderLines) {
    LoopbackHttpServer server;
    server.SetAnswer("/agent", Body(200, "{}"));
    std::string reply;
    int curl = -1, status = -1;
    EXPECT_FALSE(Transport::httpGet("T\r\nX-Injected: 1", server.Url("/agent"), reply, &curl, &status));
    EXPECT_NE(curl, 0);
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(TransportTest, TheRequestLogHasItsFormatAndMasksTheToken) {
    TemporaryFolder folder("agent-log");
    LoopbackHttpServer server;
    server.SetAnswer("/install", Body(202, "{\"authorization\" : \"secret-token-1\", \"a\" : 1}"));
    std::string directory = folder.path() + "/";
    Vestrane::Log::SetClassOption(Transport::k_LogClass, Vestrane::Log::k_OptionDirectory, directory.c_str());
    Vestrane::Log::SetClassOption(Transport::k_LogClass, Vestrane::Log::k_OptionNoTimestamp, true);

    std::string reply;
    int curl = -1, status = -1;
    // Off: nothing is written.
    ASSERT_TRUE(Transport::httpPost("secret-token-1", server.Url("/install"), "{\"uid\":\"ag\"}", reply, &curl, &status));
    Vestrane::Log::CloseIdleFiles(true);
    EXPECT_EQ(Vestrane::Test::ReadFile(folder / "agentclient.log"), "");

    Vestrane::Log::SetClassOption(Transport::k_LogClass, Vestrane::Log::k_OptionDisabled, false);
    ASSERT_TRUE(Transport::httpPost("secret-token-1", server.Url("/install"), "{\"uid\":\"ag\"}", reply, &curl, &status));
    Vestrane::Log::SetClassOption(Transport::k_LogClass, Vestrane::Log::k_OptionDisabled, true);
    Vestrane::Log::CloseIdleFiles(true);
    std::string log = Vestrane::Test::ReadFile(folder / "agentclient.log");
    std::string expectedStart = "POST: " + server.Url("/install") + "\nCURL RESULT: 0 HTTP RESULT: 202 Total Time: ";
    std::string expectedEnd = " seconds\nFORM DATA: {\"uid\":\"ag\"}\nRESPONSE: {\"authorization\" : \"secr...\", \"a\" : 1}\n\n";
    ASSERT_NE(log.find(expectedStart), std::string::npos) << log;
    EXPECT_NE(log.find(expectedEnd), std::string::npos) << log;
    EXPECT_EQ(log.find("secret-token-1"), std::string::npos);
    Vestrane::Log::SetClassOption(Transport::k_LogClass, Vestrane::Log::k_OptionDirectory, nullptr);
}

TEST(TransportMask, MasksEveryAuthorizationValue) {
    struct Case {
        const char* reply;
        const char* logged;
    };
    const Case cases[] = {
        {"{\"authorization\" : \"abcdefgh\"}", "{\"authorization\" : \"abcd...\"}"},
        {"{\"authorization\":\"ab\",\"authorization\" : \"xyz12\"}", "{\"authorization\":\"ab...\",\"authorization\" : \"xyz1...\"}"},
        {"{\"authorization\" : \"\"}", "{\"authorization\" : \"\"}"},
        {"{\"authorization\" : 5}", "{\"authorization\" : 5}"},
        {"{\"authorization\" : \"a\\\"bcdef\"}", "{\"authorization\" : \"a\\\"b...\"}"},
        {"{\"authorization\" : \"unterminated", "{\"authorization\" : \"unte..."},
        {"no token here", "no token here"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Transport::maskReply(c.reply), c.logged) << c.reply;
}

TEST_F(TransportTest, ParallelRequestsEachGetTheirOwnAnswer) {
    LoopbackHttpServer server;
    for (int t = 0; t < 8; ++t)
        server.SetAnswer("/t" + std::to_string(t), Body(200, "answer " + std::to_string(t)));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                std::string reply;
                int curl = -1, status = -1;
                if (!Transport::httpGet("tok" + std::to_string(t), server.Url("/t" + std::to_string(t)), reply, &curl,
                                        &status) ||
                    status != 200 || reply != "answer " + std::to_string(t))
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(server.RequestCount(), 400u);
}

} // namespace
