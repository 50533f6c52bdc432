#pragma once
// A scripted HTTP/1.1 server for tests, on 127.0.0.1 and a free port only.
//
// Each path has an answer: status, headers, body pieces, delays, a stall, a
// connection cut mid-body, optional Range and If-Modified-Since handling. Every
// request the server received is recorded. Unknown paths answer 404.
// Connections are kept alive unless the answer cuts them or the client closes.
//
//     Vestrane::Test::LoopbackHttpServer server;
//     Vestrane::Test::LoopbackAnswer ok;
//     ok.pieces = {"hello"};
//     server.SetAnswer("/ok", ok);
//     ... Download(server.Url("/ok").c_str(), ...) ...
//     EXPECT_EQ(server.LastRequest().method, "GET");

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Vestrane {
namespace Test {

struct LoopbackRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;    // the target without its query
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
    std::string body;

    // The value of the first header of that name (any letter case); "" when absent.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

struct LoopbackAnswer {
    int status = 200;
    std::string reason;  // empty: the usual text for the status
    std::vector<std::pair<std::string, std::string>> headers;

    // The body: these pieces, each written on its own, or, when generatedSize
    // is not 0, that many bytes of GeneratedByte(0), GeneratedByte(1), ...
    std::vector<std::string> pieces;
    uint64_t generatedSize = 0;

    int delayBeforeHeadersMs = 0;  // wait before anything is written
    int delayBetweenPiecesMs = 0;  // wait between two pieces
    // When > 0: the status line goes at once, then the rest of the header
    // block one byte at a time, with this wait before each byte.
    int delayBetweenHeaderBytesMs = 0;
    int64_t stallAfterBytes = -1;  // after this many body bytes, go silent ...
    int stallMs = -1;              // ... for this long (-1: until the client leaves)
    int64_t cutAfterBytes = -1;    // after this many body bytes, close the connection

    bool sendContentLength = true;  // Content-Length of the whole body
    int64_t declaredLength = -1;    // when >= 0: the Content-Length sent instead

    bool honourRange = false;  // "Range: bytes=a-b" / "bytes=a-" give 206 (416 when unsatisfiable)
    std::string lastModified;  // non-empty: sent as Last-Modified; an equal If-Modified-Since gives 304
};

class LoopbackHttpServer {
public:
    // Starts listening on 127.0.0.1 on a free port. Aborts the test program
    // when no socket can be had.
    LoopbackHttpServer();
    // Closes every connection and joins the server's threads.
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>" + path.
    std::string Url(const std::string& path) const;

    // The answer for a path (without query). Replaces an earlier one.
    void SetAnswer(const std::string& path, const LoopbackAnswer& answer);
    // An answer made per request.
    void SetHandler(const std::string& path, std::function<LoopbackAnswer(const LoopbackRequest&)> handler);

    // Every request received so far, in order of arrival.
    std::vector<LoopbackRequest> Requests() const;
    size_t RequestCount() const;
    // The last request received; an empty record when there was none.
    LoopbackRequest LastRequest() const;
    void ClearRequests();
    // Connections accepted so far.
    size_t ConnectionCount() const;

    // The byte at `index` of a generated body.
    static uint8_t GeneratedByte(uint64_t index) { return static_cast<uint8_t>(index % 251); }

    // A loopback port on which nothing listens (bound, never listening, then
    // closed), for "cannot connect" tests.
    static int UnusedPort();

    struct Impl;

private:
    Impl* m_impl;
    int m_port = 0;
};

} // namespace Test
} // namespace Vestrane
