// The HTTP client against the loopback server: callback order, results,
// request composition, stopping, time-outs and exactly-once completion.

#include "system/url/URL.h"
#include "system/url/URLInternal.h"

#include "support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Vestrane::URL;
using Vestrane::Test::LoopbackAnswer;
using Vestrane::Test::LoopbackHttpServer;
using Vestrane::Test::LoopbackRequest;

namespace {

const int k_WaitMs = 60000;  // generous: the machine may be loaded

// A callback that is configured by its fields and records every call made
// after the caller's thread let go of it (the calls of the engine thread).
class Recorder : public DownloadCallback {
public:
    // Request description.
    const char* ifModifiedSince = nullptr;
    bool wantsBody = true;
    int timeout = 60000;
    int timeLimit = 0;             // the whole request; 0: none
    DownloadRange range{-1, -1};
    const char* postData = nullptr;
    const char* contentType = nullptr;
    DownloadCookie cookie{nullptr, nullptr};
    bool disableCookies = false;
    bool synchronous = false;
    bool direct = true;            // the tests never go through a proxy by accident
    bool refuseData = false;       // OnData answers false
    bool finishAfterFirst = false; // IsFinished is true after the first piece
    int sleepOnFirstDataMs = 0;    // OnData blocks this long the first time (a slow disk)
    int sleepOnEveryDataMs = 0;    // OnData blocks this long every time
    int sleepOnCookieMs = 0;       // GetCookie blocks this long (a slow cookie store)
    std::function<void()> onFirstData;  // called (and may block) in the first OnData

    Recorder() : m_caller(std::this_thread::get_id()) {}

    const char* GetIfModifiedSince() override { Note("GetIfModifiedSince"); return ifModifiedSince; }
    bool WantsBody() override { Note("WantsBody"); return wantsBody; }
    void OnLastModified(const char* text) override { Note(std::string("LastModified ") + text); }
    void OnContentRange(const char* text) override { Note(std::string("ContentRange ") + text); }
    void OnContentLength(int64_t length) override
    {
        Note("ContentLength " + std::to_string(length));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_contentLength = length;
    }
    void OnResponseStarted() override { Note("ResponseStarted"); }
    void OnStatusCode(int status) override { Note("Status " + std::to_string(status)); }
    int GetTimeout() override { Note("GetTimeout"); return timeout; }
    int GetTimeLimit() override { Note("GetTimeLimit"); return timeLimit; }
    DownloadRange GetRange() override { Note("GetRange"); return range; }
    bool IsFinished() override { Note("IsFinished"); return finishAfterFirst && m_pieces > 0; }
    bool IsSynchronous() override { Note("IsSynchronous"); return synchronous; }
    void WaitForCompletion() override { Note("WaitForCompletion"); ASSERT_TRUE(WaitDone()); }
    const char* GetPostData() override { Note("GetPostData"); return postData; }
    const char* GetContentType() override { Note("GetContentType"); return contentType; }
    bool UseDirectConnection() override { Note("UseDirectConnection"); return direct; }
    DownloadCookie GetCookie() override
    {
        Note("GetCookie");
        std::this_thread::sleep_for(std::chrono::milliseconds(sleepOnCookieMs));
        return cookie;
    }
    bool DisableCookies() override { Note("DisableCookies"); return disableCookies; }

    bool OnData(const void* bytes, uint32_t count) override
    {
        Note("Data " + std::to_string(count));
        if (sleepOnFirstDataMs > 0 && Pieces() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(sleepOnFirstDataMs));
        std::this_thread::sleep_for(std::chrono::milliseconds(sleepOnEveryDataMs));
        if (onFirstData && Pieces() == 0)
            onFirstData();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_body.append(static_cast<const char*>(bytes), count);
        ++m_pieces;
        return !refuseData;
    }

    void OnComplete(DownloadResult result) override
    {
        Note("Complete " + std::to_string(result));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_result = result;
        ++m_completions;
        m_done.notify_all();
    }

    bool WaitDone(int ms = k_WaitMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_done.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_completions > 0; });
    }

    // Calls made on the engine thread, in order.
    // The value given to OnContentLength, -1 when it was not called.
    int64_t ContentLength()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_contentLength;
    }

    std::vector<std::string> EngineCalls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_engineCalls;
    }
    size_t CallerCalls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_callerCalls;
    }
    int Completions()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_completions;
    }
    DownloadResult Result()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_result;
    }
    std::string Body()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_body;
    }
    int Pieces()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pieces;
    }

private:
    void Note(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (std::this_thread::get_id() == m_caller)
            ++m_callerCalls;
        else
            m_engineCalls.push_back(call);
    }

    std::thread::id m_caller;
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::vector<std::string> m_engineCalls;
    size_t m_callerCalls = 0;
    std::string m_body;
    int m_pieces = 0;
    int m_completions = 0;
    int64_t m_contentLength = -1;
    DownloadResult m_result = complete;
};

LoopbackAnswer Answer(int status, std::vector<std::string> pieces)
{
    LoopbackAnswer a;
    a.status = status;
    a.pieces = std::move(pieces);
    return a;
}

// Runs one download to its end; false when it did not start or never ended.
bool Fetch(const std::string& url, Recorder& recorder)
{
    if (!Download(url.c_str(), &recorder))
        return false;
    return recorder.WaitDone();
}

// Lets stray calls after OnComplete (there must be none) show up.
void SettleBriefly()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

const char k_Date[] = "Tue, 15 Nov 1994 12:45:26 GMT";

} // namespace

TEST(URLDownload, CallsTheCallbackInOrderAndNothingAfterCompletion)
{
    LoopbackHttpServer server;
    LoopbackAnswer hello = Answer(200, {"hello"});
    hello.lastModified = k_Date;
    server.SetAnswer("/hello", hello);
    LoopbackAnswer empty = Answer(200, {});
    empty.lastModified = k_Date;
    server.SetAnswer("/empty", empty);
    server.SetAnswer("/missing", Answer(404, {"no such page"}));

    struct Case {
        const char* name;
        const char* path;
        bool wantsBody;
        std::vector<std::string> expected;
        const char* verb;
    };
    const std::string lm = std::string("LastModified ") + k_Date;
    const Case kCases[] = {
        {"200 with a body", "/hello", true,
         {"ResponseStarted", "Status 200", lm, "ContentLength 5", "WantsBody", "Data 5", "IsFinished", "Complete 0"},
         "GET"},
        {"200 with an empty body", "/empty", true,
         {"ResponseStarted", "Status 200", lm, "ContentLength 0", "WantsBody", "Complete 0"}, "GET"},
        {"no body wanted", "/hello", false,
         {"ResponseStarted", "Status 200", lm, "ContentLength 5", "WantsBody", "Complete 0"}, "HEAD"},
        {"404: no header calls, no body", "/missing", true, {"ResponseStarted", "Status 404", "Complete 3"}, "GET"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        r.wantsBody = c.wantsBody;
        ASSERT_TRUE(Fetch(server.Url(c.path), r));
        SettleBriefly();
        EXPECT_EQ(r.EngineCalls(), c.expected);
        EXPECT_EQ(r.Completions(), 1);
        LoopbackRequest seen = server.LastRequest();
        EXPECT_EQ(seen.method, c.verb);
        EXPECT_EQ(seen.Header("User-Agent"), "Vestrane Web Client");
        EXPECT_FALSE(seen.HasHeader("Expect"));
    }
}

TEST(URLDownload, MapsAnswersToResults)
{
    LoopbackHttpServer server;
    server.SetAnswer("/ok", Answer(200, {"fine"}));
    LoopbackAnswer dated = Answer(200, {"rules"});
    dated.lastModified = k_Date;
    server.SetAnswer("/dated", dated);
    server.SetAnswer("/partial", Answer(206, {"part"}));
    for (int status : {304, 400, 403, 404, 500, 418})
        server.SetAnswer("/status" + std::to_string(status), Answer(status, status == 304 ? std::vector<std::string>{}
                                                                                            : std::vector<std::string>{"x"}));
    LoopbackAnswer moved = Answer(302, {});
    moved.headers = {{"Location", "/ok"}};
    server.SetAnswer("/moved", moved);
    LoopbackAnswer elsewhere = Answer(302, {});
    elsewhere.headers = {{"Location", "ftp://127.0.0.1/file"}};
    server.SetAnswer("/to-ftp", elsewhere);

    struct Case {
        const char* path;
        const char* ifModifiedSince;
        DownloadResult result;
        const char* body;
    };
    const Case kCases[] = {
        {"/ok", nullptr, complete, "fine"},
        {"/partial", nullptr, complete, "part"},
        {"/dated", k_Date, notModified, ""},           // revalidated with If-Modified-Since
        {"/dated", "Mon, 14 Nov 1994 00:00:00 GMT", complete, "rules"},
        {"/status304", nullptr, notModified, ""},
        {"/status400", nullptr, badRequest, ""},
        {"/status403", nullptr, forbidden, ""},
        {"/status404", nullptr, notFound, ""},
        {"/status500", nullptr, failed, ""},
        {"/status418", nullptr, failed, ""},
        {"/moved", nullptr, complete, "fine"},         // redirects are followed
        {"/to-ftp", nullptr, failed, ""},              // but only to http and https
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        Recorder r;
        r.ifModifiedSince = c.ifModifiedSince;
        ASSERT_TRUE(Fetch(server.Url(c.path), r));
        EXPECT_EQ(r.Result(), c.result);
        EXPECT_EQ(r.Body(), c.body);
    }
}

TEST(URLDownload, ComposesTheRequest)
{
    LoopbackHttpServer server;
    server.SetAnswer("/echo", Answer(200, {"ok"}));

    struct Case {
        const char* name;
        const char* postData;
        const char* contentType;
        const char* ifModifiedSince;
        DownloadRange range;
        const char* verb;
        std::vector<std::pair<const char*, const char*>> headers;  // expected; "" = absent
    };
    const Case kCases[] = {
        {"plain GET", nullptr, nullptr, nullptr, {-1, -1}, "GET",
         {{"Range", ""}, {"If-Modified-Since", ""}, {"Content-Type", ""}}},
        {"post without a type", "a=1&b=2", nullptr, nullptr, {-1, -1}, "POST",
         {{"Content-Type", "text/html"}, {"Content-Length", "7"}}},
        {"post with a type, a date and a range: no header is lost", "{\"uid\":\"x\"}", "application/json", k_Date,
         {0, 99}, "POST",
         {{"Content-Type", "application/json"}, {"Content-Length", "11"}, {"If-Modified-Since", k_Date},
          {"Range", "bytes=0-99"}}},
        {"closed range", nullptr, nullptr, nullptr, {0, 99}, "GET", {{"Range", "bytes=0-99"}}},
        {"range without an end", nullptr, nullptr, nullptr, {100, -1}, "GET", {{"Range", "bytes=100-"}}},
        {"line breaks in a value are removed", nullptr, nullptr, "x\r\nX-Injected: 1", {-1, -1}, "GET",
         {{"If-Modified-Since", "xX-Injected: 1"}, {"X-Injected", ""}}},
        {"line breaks in a content type are removed", "p", "text/plain\r\n\r\nGET / HTTP/1.1", nullptr, {-1, -1},
         "POST", {{"Content-Type", "text/plainGET / HTTP/1.1"}, {"Content-Length", "1"}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        r.postData = c.postData;
        r.contentType = c.contentType;
        r.ifModifiedSince = c.ifModifiedSince;
        r.range = c.range;
        ASSERT_TRUE(Fetch(server.Url("/echo"), r));
        LoopbackRequest seen = server.LastRequest();
        EXPECT_EQ(seen.method, c.verb);
        EXPECT_EQ(seen.body, c.postData ? c.postData : "");
        for (const auto& h : c.headers) {
            SCOPED_TRACE(h.first);
            EXPECT_EQ(seen.Header(h.first), h.second);
            if (*h.second == '\0') {
                EXPECT_FALSE(seen.HasHeader(h.first));
            }
        }
        // Every header is sent once.
        for (size_t i = 0; i < seen.headers.size(); ++i)
            for (size_t j = i + 1; j < seen.headers.size(); ++j)
                EXPECT_NE(seen.headers[i].first, seen.headers[j].first);
    }
}

TEST(URLDownload, RefusesUnusableRequestsWithoutCallingTheCallbackLater)
{
    LoopbackHttpServer server;
    server.SetAnswer("/echo", Answer(200, {"ok"}));

    // URLs that cannot be fetched: nothing at all is asked of the callback.
    const char* kURLs[] = {nullptr, "", "not a url", "ftp://127.0.0.1/file", "file:///etc/passwd", "http://"};
    for (const char* url : kURLs) {
        SCOPED_TRACE(url ? url : "(null)");
        Recorder r;
        EXPECT_FALSE(Download(url, &r));
        EXPECT_EQ(r.CallerCalls(), 0u);
    }

    // Ranges without a start, or ending before their start: refused while starting.
    const DownloadRange kRanges[] = {{-1, 99}, {50, 10}, {5, -2}, {-5, -1}};
    for (const DownloadRange& range : kRanges) {
        SCOPED_TRACE(std::to_string(range.first) + "," + std::to_string(range.last));
        Recorder r;
        r.range = range;
        EXPECT_FALSE(Download(server.Url("/echo").c_str(), &r));
        SettleBriefly();
        EXPECT_TRUE(r.EngineCalls().empty());
        EXPECT_EQ(r.Completions(), 0);
    }
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(URLDownload, ReadsRangesAndReportsLongContentLengths)
{
    LoopbackHttpServer server;
    LoopbackAnswer big;
    big.generatedSize = 100000;
    big.honourRange = true;
    server.SetAnswer("/big", big);

    struct Case {
        DownloadRange range;
        uint64_t first;
        uint64_t size;
    };
    const Case kCases[] = {{{-1, -1}, 0, 100000}, {{10, 19}, 10, 10}, {{99990, -1}, 99990, 10}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.first);
        Recorder r;
        r.range = c.range;
        ASSERT_TRUE(Fetch(server.Url("/big"), r));
        EXPECT_EQ(r.Result(), complete);
        std::string body = r.Body();
        ASSERT_EQ(body.size(), c.size);
        for (uint64_t i = 0; i < c.size; ++i)
            ASSERT_EQ(static_cast<uint8_t>(body[i]), LoopbackHttpServer::GeneratedByte(c.first + i)) << i;
    }

    // A length past 32 bits arrives whole, so a callback can refuse a body it
    // cannot hold before it allocates anything.
    LoopbackAnswer huge = Answer(200, {"abc"});
    huge.declaredLength = 5000000000LL;
    server.SetAnswer("/huge", huge);
    Recorder r;
    r.refuseData = true;
    ASSERT_TRUE(Fetch(server.Url("/huge"), r));
    EXPECT_EQ(r.Result(), refused);
    std::vector<std::string> calls = r.EngineCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "ContentLength 5000000000"), calls.end());
}

TEST(URLDownload, StopsOnRequestAndOnFailures)
{
    LoopbackHttpServer server;
    LoopbackAnswer pieces = Answer(200, {"first", "second", "third"});
    pieces.delayBetweenPiecesMs = 50;
    server.SetAnswer("/pieces", pieces);
    LoopbackAnswer stall = Answer(200, {std::string(10, 'a'), std::string(20, 'b')});
    stall.stallAfterBytes = 10;  // then silent until the client leaves
    server.SetAnswer("/stall", stall);
    LoopbackAnswer silent = Answer(200, {"late"});
    silent.delayBeforeHeadersMs = 3000;
    server.SetAnswer("/silent", silent);
    LoopbackAnswer cut = Answer(200, {std::string(100, 'c')});
    cut.cutAfterBytes = 10;
    server.SetAnswer("/cut", cut);

    struct Case {
        const char* name;
        const char* path;
        bool refuseData;
        bool finishAfterFirst;
        int timeout;
        DownloadResult result;
        int pieces;        // -1: not checked
        int64_t bodySize;  // -1: pieces may merge in transit, so some bytes from the start
        bool synchronous = false;  // run on the caller's thread
    };
    const Case kCases[] = {
        {"refused on the first piece", "/pieces", true, false, 60000, refused, 1, -1},
        {"finished after the first piece", "/pieces", false, true, 60000, stopped, 1, -1},
        {"refused and finished: finished wins", "/pieces", true, true, 60000, stopped, 1, -1},
        {"stall between pieces", "/stall", false, false, 300, timedOut, -1, 10},
        {"no answer at all", "/silent", false, false, 300, timedOut, 0, 0},
        {"connection cut mid-body", "/cut", false, false, 60000, failed, -1, 10},
        {"stall, synchronous", "/stall", false, false, 300, timedOut, -1, 10, true},
        {"refused, synchronous", "/pieces", true, false, 60000, refused, 1, -1, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        r.refuseData = c.refuseData;
        r.finishAfterFirst = c.finishAfterFirst;
        r.timeout = c.timeout;
        r.synchronous = c.synchronous;
        ASSERT_TRUE(Fetch(server.Url(c.path), r));
        SettleBriefly();
        EXPECT_EQ(r.Result(), c.result);
        if (c.pieces >= 0) {
            EXPECT_EQ(r.Pieces(), c.pieces);
        }
        std::string body = r.Body();
        if (c.bodySize >= 0) {
            EXPECT_EQ(body.size(), static_cast<size_t>(c.bodySize));
        } else {
            EXPECT_FALSE(body.empty());
            EXPECT_EQ(std::string("firstsecondthird").compare(0, body.size(), body), 0) << body;
        }
        EXPECT_EQ(r.Completions(), 1);
        if (!c.synchronous) {
            EXPECT_EQ(r.EngineCalls().back(), "Complete " + std::to_string(c.result));
        }
    }
}

// The time limit bounds the whole request whatever the server sends and
// however long the callback takes: a server that drips its headers (each
// line well inside the wait for data) or its body, one that never answers,
// and a callback that blocks, its transfer paused on a full queue or not.
TEST(URLDownload, EndsAtItsTimeLimitWhateverTheServerSends)
{
    LoopbackHttpServer server;
    LoopbackAnswer headers = Answer(200, {"late"});
    headers.headers.assign(40, {"a", "b"});
    headers.delayBetweenHeaderBytesMs = 500;  // a line every 3 s, 2 minutes in all
    server.SetAnswer("/headers", headers);
    LoopbackAnswer body = Answer(200, std::vector<std::string>(200, "t"));
    body.delayBetweenPiecesMs = 100;  // 20 s in all
    server.SetAnswer("/body", body);
    LoopbackAnswer silent = Answer(200, {"late"});
    silent.delayBeforeHeadersMs = 60000;
    server.SetAnswer("/silent", silent);
    LoopbackAnswer ticks = Answer(200, std::vector<std::string>(12, "t"));
    ticks.delayBetweenPiecesMs = 100;
    server.SetAnswer("/ticks", ticks);
    LoopbackAnswer big;
    big.generatedSize = 8 << 20;  // more than the client queues for a callback that does not keep up
    server.SetAnswer("/big", big);
    server.SetAnswer("/quick", Answer(200, {"quick"}));

    struct Case {
        const char* name;
        const char* path;
        bool synchronous;
        int timeLimit;
        int sleepOnFirstDataMs;
        DownloadResult result;
        std::vector<std::string> calls;  // the engine's calls of an asynchronous request; empty: not checked
    };
    const Case kCases[] = {
        {"headers dripped", "/headers", false, 600, 0, timedOut, {"ResponseStarted", "Complete 2"}},
        {"headers dripped, synchronous", "/headers", true, 600, 0, timedOut, {}},
        {"body dripped", "/body", false, 600, 0, timedOut, {}},
        {"no answer at all", "/silent", false, 300, 0, timedOut, {"Complete 2"}},
        {"its callback blocks past the limit", "/ticks", false, 300, 700, timedOut, {}},
        {"its callback blocks past the limit, synchronous", "/ticks", true, 300, 700, timedOut, {}},
        {"its callback blocks, its transfer paused", "/big", false, 300, 700, timedOut, {}},
        {"done within the limit", "/quick", false, 10000, 0, complete,
         {"ResponseStarted", "Status 200", "ContentLength 5", "WantsBody", "Data 5", "IsFinished", "Complete 0"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        r.timeout = 5000;  // never reached: each wait is shorter
        r.timeLimit = c.timeLimit;
        r.sleepOnFirstDataMs = c.sleepOnFirstDataMs;
        r.synchronous = c.synchronous;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(Fetch(server.Url(c.path), r));
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_LT(elapsed.count(), 10000);
        SettleBriefly();
        EXPECT_EQ(r.Result(), c.result);
        EXPECT_EQ(r.Completions(), 1);
        if (!c.calls.empty()) {
            EXPECT_EQ(r.EngineCalls(), c.calls);
        }
    }
}

// Once the time limit has passed, the request ends as timed out whatever the
// transport says, and nothing but OnComplete is called any more: a limit
// already spent while the request is described starts no transfer at all, a
// body that arrived at once is handed on only while the limit lasts, and
// time a callback takes after the last data counts against it.
TEST(URLDownload, NothingButATimeOutOnceItsLimitHasPassed)
{
    LoopbackHttpServer server;
    server.SetAnswer("/quick", Answer(200, {"quick"}));
    server.SetAnswer("/at-once", Answer(200, {std::string(100 * 1024, 'a')}));
    LoopbackAnswer big;
    big.generatedSize = 4 << 20;  // more than the client queues for a callback that does not keep up
    server.SetAnswer("/big", big);

    struct Case {
        const char* name;
        const char* path;
        int timeLimit;
        int sleepOnCookieMs;
        int sleepOnFirstDataMs;
        int sleepOnEveryDataMs;
        int mostPieces;     // OnData calls at most: each begins before the limit
        bool reachesServer;
    };
    const Case kCases[] = {
        {"the limit is spent while the request is described", "/quick", 20, 40, 0, 0, 0, false},
        {"a body that came at once, each piece taking a while", "/at-once", 300, 0, 0, 100, 3, true},
        {"a short body whose callback blocks past the limit", "/quick", 300, 0, 800, 0, 1, true},
        {"a paused transfer whose callback blocks past the limit", "/big", 1000, 0, 1500, 0, 1, true},
    };
    for (const Case& c : kCases) {
        for (bool synchronous : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (synchronous ? ", synchronous" : ""));
            server.ClearRequests();
            Recorder r;
            r.timeout = 30000;
            r.timeLimit = c.timeLimit;
            r.sleepOnCookieMs = c.sleepOnCookieMs;
            r.sleepOnFirstDataMs = c.sleepOnFirstDataMs;
            r.sleepOnEveryDataMs = c.sleepOnEveryDataMs;
            r.synchronous = synchronous;
            ASSERT_TRUE(Fetch(server.Url(c.path), r));
            SettleBriefly();
            EXPECT_EQ(r.Result(), timedOut);
            EXPECT_EQ(r.Completions(), 1);
            EXPECT_LE(r.Pieces(), c.mostPieces);
            if (!c.reachesServer) {
                EXPECT_EQ(server.RequestCount(), 0u);
                if (!synchronous) {
                    EXPECT_EQ(r.EngineCalls(), std::vector<std::string>{"Complete 2"});
                }
            }
        }
    }
}

// One connection on 127.0.0.1 answered 200 with a body of a gigabyte, sent
// as fast as the client takes it, until the client leaves; it tells when.
class EndlessServer {
public:
    EndlessServer()
    {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(m_listener, 1) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~EndlessServer()
    {
        m_stop = true;
        shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        close(m_listener);
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/endless"; }

    // Waits at most `ms` for the client to leave; true when it has.
    bool WaitClientLeft(int ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_left; });
    }

private:
    void Serve()
    {
        int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return;
        timeval tick{0, 100000};
        setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &tick, sizeof tick);
        setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
        std::string request;
        char buffer[4096];
        while (!m_stop && request.find("\r\n\r\n") == std::string::npos) {
            ssize_t got = recv(connection, buffer, sizeof buffer, 0);
            if (got == 0)
                break;
            if (got > 0)
                request.append(buffer, static_cast<size_t>(got));
        }
        std::string out = "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n";
        out.resize(out.size() + 65536, 'x');
        size_t offset = 0;
        while (!m_stop) {
            ssize_t sent = send(connection, out.data() + offset, out.size() - offset, MSG_NOSIGNAL);
            if (sent > 0) {
                offset += static_cast<size_t>(sent);
                if (offset == out.size()) {
                    out.assign(65536, 'x');
                    offset = 0;
                }
            } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                break;  // the client left
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_left = !m_stop;
        }
        m_changed.notify_all();
        close(connection);
    }

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_left = false;
    std::thread m_thread;
};

// A transfer paused because its callback does not keep up is ended at its
// time limit while it is paused: the connection is closed while the callback
// still blocks, and the result is a time-out.
TEST(URLDownload, APausedTransferEndsAtItsTimeLimit)
{
    EndlessServer server;
    Recorder r;
    r.timeout = 30000;
    r.timeLimit = 500;
    bool leftWhileBlocked = false;
    r.onFirstData = [&] { leftWhileBlocked = server.WaitClientLeft(20000); };
    ASSERT_TRUE(Fetch(server.Url(), r));
    EXPECT_TRUE(leftWhileBlocked);
    EXPECT_EQ(r.Result(), timedOut);
    EXPECT_EQ(r.Completions(), 1);
}

TEST(URLDownload, ABlockingCallbackStallsOnlyItsOwnRequest)
{
    // A request allowed 500 ms of silence whose server sends a piece every
    // 100 ms: it completes whoever's callback blocks for longer than that.
    LoopbackHttpServer server;
    LoopbackAnswer ticks = Answer(200, std::vector<std::string>(12, "t"));
    ticks.delayBetweenPiecesMs = 100;
    server.SetAnswer("/ticks", ticks);
    server.SetAnswer("/other", Answer(200, {"other"}));
    LoopbackAnswer big;
    big.generatedSize = 8 << 20;  // more than the client queues for a callback that does not keep up
    server.SetAnswer("/big", big);

    struct Case {
        const char* name;
        const char* sleeperPath;  // the request whose callback blocks; null: the timed one's own
        bool synchronous;         // the timed request
        const char* timedPath;
        int sleepMs;
    };
    const Case kCases[] = {
        {"beside another request's callback that blocks", "/other", false, "/ticks", 2000},
        {"its own callback blocks", nullptr, false, "/ticks", 1000},
        {"its own callback blocks, synchronous", nullptr, true, "/ticks", 1000},
        {"its own callback blocks while a large body waits", nullptr, false, "/big", 1000},
        {"its own callback blocks while a large body waits, synchronous", nullptr, true, "/big", 1000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Recorder timed;
        timed.timeout = 500;
        timed.synchronous = c.synchronous;
        Recorder sleeper;
        sleeper.sleepOnFirstDataMs = c.sleepMs;
        if (c.sleeperPath != nullptr) {
            // The timed request is under way when the other callback blocks.
            ASSERT_TRUE(Download(server.Url(c.timedPath).c_str(), &timed));
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            ASSERT_TRUE(Download(server.Url(c.sleeperPath).c_str(), &sleeper));
            ASSERT_TRUE(timed.WaitDone());
        } else {
            timed.sleepOnFirstDataMs = c.sleepMs;
            ASSERT_TRUE(Fetch(server.Url(c.timedPath), timed));
        }
        EXPECT_EQ(timed.Result(), complete);
        std::string body = timed.Body();
        if (std::string(c.timedPath) == "/ticks") {
            EXPECT_EQ(body, std::string(12, 't'));
        } else if (body.size() != static_cast<size_t>(big.generatedSize)) {
            ADD_FAILURE() << "received " << body.size() << " bytes";
        } else {
            for (size_t i = 0; i < body.size(); ++i)
                ASSERT_EQ(static_cast<uint8_t>(body[i]), LoopbackHttpServer::GeneratedByte(i)) << i;
        }
        if (c.sleeperPath != nullptr) {
            ASSERT_TRUE(sleeper.WaitDone());
            EXPECT_EQ(sleeper.Result(), complete);
        }
    }
}

TEST(URLDownload, ReportsTheLengthTheBodyIsHeldTo)
{
    // Content-Length texts the transport reads its own way: OnContentLength
    // gives exactly what the body is then held to, or nothing.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;          // as written on the connection, which closes after it
        int64_t reported;          // -1: no OnContentLength
        size_t received;
    };
    const std::string chunked = "7d0\r\n" + std::string(2000, 'x') + "\r\n0\r\n\r\n";
    const Case kCases[] = {
        {"a sign", {{"Content-Length", "+8"}}, "12345678", 8, 8},
        {"leading zeros past 255 characters", {{"Content-Length", std::string(300, '0') + "64"}},
         std::string(64, 'z'), 64, 64},
        {"chunked beside a length", {{"Content-Length", "500"}, {"Transfer-Encoding", "chunked"}}, chunked, -1,
         2000},
        {"a length past 64 bits", {{"Content-Length", "99999999999999999999"}}, "abc", -1, 3},
        {"two lengths: the last counts", {{"Content-Length", "3"}, {"Content-Length", "5"}}, "abcdef", 5, 5},
        {"more body than announced", {{"Content-Length", "3"}}, "abcdef", 3, 3},
    };
    LoopbackHttpServer server;
    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        const Case& c = kCases[i];
        SCOPED_TRACE(c.name);
        LoopbackAnswer a = Answer(200, {c.body});
        a.headers = c.headers;
        a.sendContentLength = false;
        std::string path = "/length" + std::to_string(i);
        server.SetAnswer(path, a);
        for (bool synchronous : {false, true}) {
            SCOPED_TRACE(synchronous ? "synchronous" : "asynchronous");
            Recorder r;
            r.synchronous = synchronous;
            ASSERT_TRUE(Fetch(server.Url(path), r));
            EXPECT_EQ(r.Result(), complete);
            EXPECT_EQ(r.ContentLength(), c.reported);
            EXPECT_EQ(r.Body().size(), c.received);
        }
    }
}

TEST(URLDownload, BoundsTheCookiesAHostCanSet)
{
    // Each answer sets 40 new cookies; the store keeps the newest 50 of the
    // host (a request sends every cookie kept for its host, up to 150).
    static int s_run = 0;
    const std::string tag = "flood" + std::to_string(++s_run) + "_";
    LoopbackHttpServer server;
    std::atomic<int> answers{0};
    server.SetHandler("/flood", [&](const LoopbackRequest&) {
        int n = answers.fetch_add(1);
        LoopbackAnswer a = Answer(200, {"x"});
        for (int k = 0; k < 40; ++k)
            a.headers.push_back({"Set-Cookie", tag + std::to_string(n) + "_" + std::to_string(k) + "=1; Path=/"});
        return a;
    });
    server.SetAnswer("/echo", Answer(200, {"ok"}));
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        Recorder r;
        r.synchronous = i % 2 == 1;
        ASSERT_TRUE(Fetch(server.Url("/flood"), r));
        EXPECT_EQ(r.Result(), complete);
    }
    Recorder r;
    ASSERT_TRUE(Fetch(server.Url("/echo"), r));
    std::string sent = server.LastRequest().Header("Cookie");
    size_t count = sent.empty() ? 0 : 1;
    for (char ch : sent)
        count += ch == ';';
    EXPECT_EQ(count, 50u) << sent;
    for (int k = 0; k < 40; ++k)
        EXPECT_NE(sent.find(tag + "4_" + std::to_string(k) + "=1"), std::string::npos) << k;
}

TEST(URLCookies, DropsTheOldestPastTheBounds)
{
    struct Case {
        const char* name;
        std::vector<std::string> records;  // host field only; the rest is the same for all
        size_t perHost;
        size_t total;
        std::vector<std::string> dropped;  // in the listing's order
    };
    const Case kCases[] = {
        {"within the bounds", {"a", "b", "a"}, 2, 3, {}},
        {"a host past its share loses its oldest", {"a1", "b", "a1", "a1", "b"}, 2, 10, {"a1"}},
        {"past the total, the host holding the most gives first",
         {"a", "b", "b", "c", "b", "b", "b", "a", "a"}, 4, 6, {"a", "b", "b"}},
        {"the mark of an HTTP-only cookie and a domain's dot name the same host",
         {"#HttpOnly_x", ".x", "X", "y"}, 2, 10, {"#HttpOnly_x"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> records;
        for (size_t i = 0; i < c.records.size(); ++i)
            records.push_back(c.records[i] + "\tFALSE\t/\tFALSE\t0\tname" + std::to_string(i) + "\tv");
        std::vector<std::string> dropped = Internal::CookiesOverBounds(records, c.perHost, c.total);
        std::vector<std::string> hosts;
        for (const std::string& record : dropped)
            hosts.push_back(record.substr(0, record.find('\t')));
        EXPECT_EQ(hosts, c.dropped);
        // The oldest of each host: its first records in the listing.
        for (size_t i = 1; i < dropped.size(); ++i)
            if (hosts[i] == hosts[i - 1]) {
                EXPECT_LT(std::find(records.begin(), records.end(), dropped[i - 1]),
                          std::find(records.begin(), records.end(), dropped[i]));
            }
    }
}

// The sequencing of one request fed directly, for what the loopback server
// cannot produce exactly: header blocks of several answers, the transport's
// length figure against what arrives, and transfers that end early. A line
// "=N" stands for the transport's figure N for the block just ended.
TEST(URLRequest, SequencesTheCallbackForWhatTheTransportSaw)
{
    struct Case {
        const char* name;
        std::vector<std::string> headerLines;
        std::vector<const char*> pieces;
        Internal::TransportError end;
        std::vector<std::string> expected;
    };
    using TE = Internal::TransportError;
    const Case kCases[] = {
        {"a piece past the announced length is not handed on",
         {"HTTP/1.1 200 OK\r\n", "Content-Length: 3\r\n", "\r\n", "=3"}, {"ab", "cd"}, TE::none,
         {"ResponseStarted", "Status 200", "ContentLength 3", "WantsBody", "Data 2", "IsFinished", "Complete 1"}},
        {"a body of exactly the announced length", {"HTTP/1.1 200 OK\r\n", "\r\n", "=4"}, {"ab", "cd"}, TE::none,
         {"ResponseStarted", "Status 200", "ContentLength 4", "WantsBody", "Data 2", "IsFinished", "Data 2",
          "IsFinished", "Complete 0"}},
        {"no figure: no length reported, any length read", {"HTTP/1.1 200 OK\r\n", "\r\n", "=-1"}, {"abc"},
         TE::none, {"ResponseStarted", "Status 200", "WantsBody", "Data 3", "IsFinished", "Complete 0"}},
        {"only the last answer's headers count",
         {"HTTP/1.1 302 Found\r\n", "Last-Modified: Tue, 15 Nov 1994 12:45:26 GMT\r\n", "Location: /b\r\n",
          "\r\n", "=0", "HTTP/1.1 200 OK\r\n", "\r\n", "=2"},
         {"ok"}, TE::none,
         {"ResponseStarted", "Status 200", "ContentLength 2", "WantsBody", "Data 2", "IsFinished", "Complete 0"}},
        {"a 206 reports its range",
         {"HTTP/1.1 206 Partial Content\r\n", "content-range:  bytes 2-3/10 \r\n", "\r\n", "=2"}, {"ab"},
         TE::none,
         {"ResponseStarted", "Status 206", "ContentRange bytes 2-3/10", "ContentLength 2", "WantsBody", "Data 2",
          "IsFinished", "Complete 0"}},
        {"only the last answer's range counts",
         {"HTTP/1.1 206 Partial Content\r\n", "Content-Range: bytes 0-1/10\r\n", "Location: /b\r\n", "\r\n",
          "=0", "HTTP/1.1 200 OK\r\n", "\r\n", "=2"},
         {"ok"}, TE::none,
         {"ResponseStarted", "Status 200", "ContentLength 2", "WantsBody", "Data 2", "IsFinished", "Complete 0"}},
        {"no range for an error", {"HTTP/1.1 416 Range Not Satisfiable\r\n", "Content-Range: bytes */10\r\n", "\r\n"},
         {}, TE::none, {"ResponseStarted", "Status 416", "Complete 1"}},
        {"headers in, body cut before its first byte", {"HTTP/1.1 200 OK\r\n", "\r\n", "=10"}, {}, TE::cutShort,
         {"ResponseStarted", "Status 200", "ContentLength 10", "WantsBody", "Complete 1"}},
        {"a 404 cut short is still a 404", {"HTTP/1.1 404 Not Found\r\n", "\r\n", "=10"}, {}, TE::cutShort,
         {"ResponseStarted", "Status 404", "Complete 3"}},
        {"a redirect whose target cannot be reached", {"HTTP/1.1 302 Found\r\n", "Location: /b\r\n", "\r\n"},
         {}, TE::cannotConnect, {"ResponseStarted", "Complete 8"}},
        {"headers cut short", {"HTTP/1.1 200 OK\r\n", "Content-Length: 10\r\n"}, {}, TE::failed,
         {"ResponseStarted", "Complete 1"}},
        {"a status that cannot be read", {"HTTP/1.1 abc\r\n", "\r\n"}, {}, TE::none,
         {"ResponseStarted", "Status 0", "Complete 1"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        // On a thread of its own, so that the recorder counts these as engine calls.
        std::thread([&] {
            Internal::Request request(&r, Internal::RequestPlan());
            for (const std::string& line : c.headerLines) {
                if (line[0] == '=')
                    request.BodyLength(std::stoll(line.substr(1)));
                else
                    request.HeaderLine(line.data(), line.size());
            }
            for (const char* piece : c.pieces)
                if (!request.Piece(piece, std::strlen(piece)))
                    break;
            request.Finish(c.end);
        }).join();
        EXPECT_EQ(r.EngineCalls(), c.expected);
    }
}

TEST(URLDownload, ReportsAConnectionThatCannotBeMade)
{
    Recorder r;
    ASSERT_TRUE(Fetch("http://127.0.0.1:" + std::to_string(LoopbackHttpServer::UnusedPort()) + "/x", r));
    EXPECT_EQ(r.Result(), cannotConnect);
    EXPECT_EQ(r.EngineCalls(), std::vector<std::string>{"Complete 8"});
}

TEST(URLDownload, MapsTransportErrorsToResults)
{
    struct Case {
        CURLcode code;
        DownloadResult result;
    };
    const Case kCases[] = {
        {CURLE_OK, complete},
        {CURLE_OPERATION_TIMEDOUT, timedOut},
        {CURLE_COULDNT_RESOLVE_HOST, hostNotResolved},
        {CURLE_COULDNT_RESOLVE_PROXY, hostNotResolved},
        {CURLE_COULDNT_CONNECT, cannotConnect},
        {CURLE_PARTIAL_FILE, failed},  // a body cut short is no complete download
        {CURLE_RECV_ERROR, failed},
        {CURLE_SSL_CONNECT_ERROR, failed},
        {CURLE_PEER_FAILED_VERIFICATION, failed},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(curl_easy_strerror(c.code));
        EXPECT_EQ(Internal::ResultForTransportError(Internal::TransportErrorForCode(c.code)), c.result);
    }
}

TEST(URLDownload, KeepsCookiesInMemoryUnlessDisabled)
{
    // The store is the process's and keyed by host, not port: names of this run only.
    static int s_run = 0;
    const std::string tag = std::to_string(++s_run);
    const std::string session = "launcherSession" + tag + "=abc123", ownName = "n" + tag, own = ownName + "=v";

    LoopbackHttpServer server;
    LoopbackAnswer setter = Answer(200, {"set"});
    setter.headers = {{"Set-Cookie", session + "; Path=/"}};
    server.SetAnswer("/set", setter);
    server.SetAnswer("/echo", Answer(200, {"ok"}));
    LoopbackAnswer away = Answer(302, {});  // the same server under another host name
    away.headers = {{"Location", "http://localhost:" + std::to_string(server.Port()) + "/echo"}};
    server.SetAnswer("/away", away);

    // Set by a synchronous answer, which runs on this thread: the store is the
    // process's, shared with the engine's thread.
    Recorder first;
    first.synchronous = true;
    ASSERT_TRUE(Fetch(server.Url("/set"), first));

    // In order: the store keeps what earlier rows put in it.
    struct Case {
        const char* name;
        const char* path;
        bool disableCookies;
        DownloadCookie cookie;
        bool sessionSent;
        bool ownSent;
        bool synchronous;
    };
    const DownloadCookie none{nullptr, nullptr}, mine{ownName.c_str(), "v"};
    const Case kCases[] = {
        {"kept cookie sent", "/echo", false, none, true, false, false},
        {"kept cookie sent, synchronous", "/echo", false, none, true, false, true},
        {"own cookie added", "/echo", false, mine, true, true, false},
        {"own cookie kept for its host", "/echo", false, none, true, true, true},
        {"no cookie for another host a redirect leads to", "/away", false, mine, false, false, false},
        {"cookies disabled", "/echo", true, mine, false, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        r.disableCookies = c.disableCookies;
        r.cookie = c.cookie;
        r.synchronous = c.synchronous;
        ASSERT_TRUE(Fetch(server.Url(c.path), r));
        EXPECT_EQ(r.Result(), complete);
        std::string sent = server.LastRequest().Header("Cookie");
        EXPECT_EQ(sent.find(session) != std::string::npos, c.sessionSent) << sent;
        EXPECT_EQ(sent.find(own) != std::string::npos, c.ownSent) << sent;
    }
}

TEST(URLDownload, DirectRequestsIgnoreTheProxyOfTheEnvironment)
{
    // The loopback server stands in for a proxy: a request through it names
    // the whole URL in its request line.
    LoopbackHttpServer server;
    server.SetAnswer("http://through-proxy.invalid/page", Answer(200, {"proxied"}));
    server.SetAnswer("/page", Answer(200, {"direct"}));
    struct Saved {
        const char* name;
        std::string value;
        bool set;
    };
    std::vector<Saved> saved;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* v = std::getenv(name);
        saved.push_back({name, v ? v : "", v != nullptr});
        unsetenv(name);
    }
    setenv("http_proxy", server.Url("").c_str(), 1);

    Recorder proxied;
    proxied.direct = false;
    EXPECT_TRUE(Fetch("http://through-proxy.invalid/page", proxied));
    EXPECT_EQ(proxied.Body(), "proxied");

    Recorder direct;
    EXPECT_TRUE(Fetch(server.Url("/page"), direct));
    EXPECT_EQ(direct.Body(), "direct");
    EXPECT_EQ(server.LastRequest().target, "/page");

    for (const Saved& s : saved) {
        if (s.set)
            setenv(s.name, s.value.c_str(), 1);
        else
            unsetenv(s.name);
    }
}

TEST(URLDownload, SynchronousDownloadHasCompletedWhenItReturns)
{
    LoopbackHttpServer server;
    LoopbackAnswer slow = Answer(200, {"done"});
    slow.delayBeforeHeadersMs = 200;
    server.SetAnswer("/slow", slow);
    Recorder r;
    r.synchronous = true;
    ASSERT_TRUE(Download(server.Url("/slow").c_str(), &r));
    EXPECT_EQ(r.Completions(), 1);
    EXPECT_EQ(r.Result(), complete);
    EXPECT_EQ(r.Body(), "done");
}

TEST(URLDownload, ReusesConnectionsForLaterRequests)
{
    struct Case {
        const char* name;
        bool synchronous;
    };
    const Case kCases[] = {{"asynchronous", false}, {"synchronous", true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server;
        server.SetAnswer("/ok", Answer(200, {"ok"}));
        for (int i = 0; i < 5; ++i) {
            Recorder r;
            r.synchronous = c.synchronous;
            ASSERT_TRUE(Fetch(server.Url("/ok"), r));
            EXPECT_EQ(r.Result(), complete);
        }
        EXPECT_EQ(server.RequestCount(), 5u);
        EXPECT_EQ(server.ConnectionCount(), 1u);
    }
}

// A hostile answer whose first header line is folded (it starts with a
// space, as the continuation of a header that is not there), however often
// it comes, leaves nothing behind that a later request on the same client
// reads: libcurl keeps, in a handle, a pointer into the headers of its last
// transfer after freeing them, and a later transfer on that handle unfolds
// such a line into them. On its own the line fails the request; after a
// redirect it continues the redirect's last header, which the transfer
// still holds.
TEST(URLDownload, AFoldedFirstHeaderLeavesNothingForLaterRequests)
{
    LoopbackHttpServer server;
    LoopbackAnswer folded = Answer(200, {"folded"});
    folded.headers = {{" Folded", "line"}};
    server.SetAnswer("/folded", folded);
    LoopbackAnswer moved = Answer(302, {});
    moved.headers = {{"Location", "/folded"}, {"X-Before", "redirect"}};
    server.SetAnswer("/moved", moved);
    server.SetAnswer("/plain", Answer(200, {"plain"}));

    struct Case {
        const char* name;
        const char* hostile;  // the path whose answer has (or leads to) a folded first header
        bool synchronous;
        DownloadResult hostileResult;
        const char* hostileBody;
    };
    const Case kCases[] = {
        {"asynchronous", "/folded", false, failed, ""},
        {"synchronous", "/folded", true, failed, ""},
        {"asynchronous, after a redirect", "/moved", false, complete, "folded"},
        {"synchronous, after a redirect", "/moved", true, complete, "folded"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(round);
            Recorder hostile;
            hostile.synchronous = c.synchronous;
            ASSERT_TRUE(Fetch(server.Url(c.hostile), hostile));
            EXPECT_EQ(hostile.Result(), c.hostileResult);
            EXPECT_EQ(hostile.Body(), c.hostileBody);
            EXPECT_EQ(hostile.Completions(), 1);

            Recorder plain;
            plain.synchronous = c.synchronous;
            ASSERT_TRUE(Fetch(server.Url("/plain"), plain));
            EXPECT_EQ(plain.Result(), complete);
            EXPECT_EQ(plain.Body(), "plain");
        }
    }
}

TEST(URLDownload, RunsSynchronousDownloadsOnSeveralThreadsAtOnce)
{
    LoopbackHttpServer server;
    LoopbackAnswer setter = Answer(200, {"ab", "cd"});
    setter.headers = {{"Set-Cookie", "shared=1; Path=/"}};  // every thread writes the one cookie store
    server.SetAnswer("/page", setter);
    const int k_Threads = 8, k_PerThread = 10;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < k_Threads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < k_PerThread; ++i) {
                Recorder r;
                r.synchronous = true;
                if (Download(server.Url("/page").c_str(), &r) && r.Completions() == 1 && r.Result() == complete &&
                    r.Body() == "abcd")
                    good.fetch_add(1);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(good, k_Threads * k_PerThread);
}

namespace {

// Deletes itself in OnComplete, counting its completions in a shared table.
class SelfDeleting : public DownloadCallback {
public:
    SelfDeleting(std::atomic<int>* completions, std::atomic<int>* results, std::atomic<int>* finished)
        : m_completions(completions), m_results(results), m_finished(finished) {}
    bool OnData(const void*, uint32_t count) override
    {
        m_bytes += count;
        return true;
    }
    void OnComplete(DownloadResult result) override
    {
        m_completions->fetch_add(1);
        if (result == complete && m_bytes == 4)
            m_results->fetch_add(1);
        std::atomic<int>* finished = m_finished;
        delete this;
        finished->fetch_add(1);
    }

private:
    std::atomic<int>* m_completions;
    std::atomic<int>* m_results;
    std::atomic<int>* m_finished;
    uint32_t m_bytes = 0;
};

} // namespace

TEST(URLDownload, CompletesEachOfManyConcurrentRequestsExactlyOnce)
{
    LoopbackHttpServer server;
    for (int i = 0; i < 5; ++i) {
        LoopbackAnswer a = Answer(200, {"ab", "cd"});
        a.delayBetweenPiecesMs = 10 * i;
        server.SetAnswer("/r" + std::to_string(i), a);
    }
    const int k_Requests = 50;
    std::atomic<int> completions[k_Requests];
    std::atomic<int> good{0}, finished{0};
    for (auto& c : completions)
        c = 0;
    for (int i = 0; i < k_Requests; ++i)
        ASSERT_TRUE(Download(server.Url("/r" + std::to_string(i % 5)).c_str(),
                             new SelfDeleting(&completions[i], &good, &finished)));
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(k_WaitMs);
    while (finished < k_Requests && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    SettleBriefly();
    for (int i = 0; i < k_Requests; ++i)
        EXPECT_EQ(completions[i], 1) << i;
    EXPECT_EQ(good, k_Requests);
}

namespace {

// Starts a synchronous download from inside its own completion.
class NestedSynchronous : public Recorder {
public:
    std::string url;
    void OnComplete(DownloadResult) override
    {
        Recorder inner;
        inner.synchronous = true;
        Download(url.c_str(), &inner);
    }
};

} // namespace

TEST(URLDownloadDeathTest, SynchronousDownloadFromACallbackIsAnAssertion)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The outer callback runs on the engine's thread, or (synchronous) on this one.
    for (bool outerSynchronous : {false, true}) {
        SCOPED_TRACE(outerSynchronous ? "synchronous outer download" : "asynchronous outer download");
        EXPECT_DEATH(
            {
                LoopbackHttpServer server;
                server.SetAnswer("/ok", Answer(200, {"ok"}));
                NestedSynchronous outer;
                outer.url = server.Url("/ok");
                outer.synchronous = outerSynchronous;
                Download(outer.url.c_str(), &outer);
                std::this_thread::sleep_for(std::chrono::milliseconds(k_WaitMs));
            },
            "synchronous download cannot start from inside a download callback");
    }
}

namespace {

// Writes its completion to standard error, for a child process to show.
class ReportsCompletion : public DownloadCallback {
public:
    bool OnData(const void*, uint32_t) override { return true; }
    void OnComplete(DownloadResult result) override
    {
        std::fprintf(stderr, "completed with %d\n", result);
        delete this;
    }
};

// Tries again from its completion, as a transport with retries does, and
// writes whether the new download was taken.
class RetriesFromCompletion : public DownloadCallback {
public:
    explicit RetriesFromCompletion(std::string url) : m_url(std::move(url)) {}
    bool OnData(const void*, uint32_t) override { return true; }
    void OnComplete(DownloadResult result) override
    {
        ReportsCompletion* retry = new ReportsCompletion;
        bool accepted = Download(m_url.c_str(), retry);
        if (!accepted)
            delete retry;
        std::fprintf(stderr, "completed with %d, retry %s\n", result, accepted ? "accepted" : "refused");
        delete this;
    }

private:
    std::string m_url;
};

} // namespace

TEST(URLDownloadDeathTest, RequestsStillRunningAtExitCompleteAsFailed)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // A second download asked for from a completion during the stop is
    // refused: it would never complete.
    struct Case {
        const char* name;
        bool retry;
        const char* expected;
    };
    const Case kCases[] = {
        {"plain", false, "completed with 1"},
        {"retrying", true, "completed with 1, retry refused"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                // A socket that listens but never answers: the request waits for
                // its headers until the process ends.
                int fd = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                socklen_t size = sizeof address;
                if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0 ||
                    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
                    std::exit(2);
                std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/silent";
                if (c.retry)
                    Download(url.c_str(), new RetriesFromCompletion(url));
                else
                    Download(url.c_str(), new ReportsCompletion);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                std::exit(0);
            },
            testing::ExitedWithCode(0), c.expected);
    }
}
