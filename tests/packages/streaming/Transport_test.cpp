// The piece transport against a loopback content server: the mapping of
// archive ranges to piece requests, checksums, retries, time-outs and the
// answers a server or proxy may give instead of the asked range.
#include <atomic>
#include <chrono>
#include <functional>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "packages/streaming/StreamingTestSupport.h"
#include "packages/streaming/Transport.h"
#include "support/TemporaryFolder.h"
#include "system/debug/ErrorStack.h"

using namespace Vestrane;
using namespace Vestrane::Streaming;
namespace VT = Vestrane::Test;

namespace {

const PieceLayout kBig{16384, 1048576};
const PieceLayout kSmall{1024, 4096};

std::string NewestError(int32_t* code = nullptr) {
    const Debug::ErrorEntry* entry = Debug::ErrorStack();
    if (entry == nullptr)
        return "";
    if (code != nullptr)
        *code = entry->code;
    EXPECT_EQ(entry->category, Debug::k_CategoryDownload);
    return entry->text;
}

// A 206 written by hand for the asked range of the piece the answer holds:
// its Content-Range names that range; the body is left to the caller.
VT::ByteRange AnswerAsked(const VT::LoopbackRequest& request, VT::LoopbackAnswer* a) {
    VT::ByteRange range;
    VT::RequestRange(request, &range);
    a->honourRange = false;
    a->status = 206;
    a->headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                 std::to_string(range.last) + "/" +
                                                 std::to_string(a->pieces[0].size()));
    return range;
}

// Answers the asked range of the first piece as a 206 sent in parts of
// `size` bytes, for faults that only change how the bytes arrive.
void AnswerRangeInPieces(const VT::LoopbackRequest& request, VT::LoopbackAnswer* a, size_t size) {
    const VT::ByteRange range = AnswerAsked(request, a);
    const std::string body =
        a->pieces[0].substr(static_cast<size_t>(range.first), static_cast<size_t>(range.last - range.first + 1));
    a->pieces.clear();
    for (size_t at = 0; at < body.size(); at += size)
        a->pieces.push_back(body.substr(at, size));
}

class TransportTest : public ::testing::Test {
protected:
    void TearDown() override {
        Transport::GetTransportOptions()->timeout = 10000;
        Transport::GetTransportOptions()->fetchTimeLimit = 60000;
    }

    bool Fetch(VT::ContentServer& content, std::string* out, int64_t offset, int32_t length, int retries = 3,
               const PieceLayout* layout = nullptr) {
        Transport::TransportItem item{layout != nullptr ? layout : &content.layout,
                                      CoreString(content.ArchiveUrl().c_str()), retries};
        out->assign(static_cast<size_t>(length), '\0');
        return Transport::Fetch(item, &(*out)[0], static_cast<int64_t>(content.archive.size()), offset, length);
    }
};

TEST(PieceMapping, RangesBecomeOnePieceRequestEach) {
    struct Request {
        const char* url;
        int64_t first;
        int64_t last;
        int32_t skip;
        int32_t yield;
    };
    struct Case {
        const char* name;
        int64_t archiveSize;
        int64_t offset;
        int64_t length;
        std::vector<Request> requests;
    };
    const Case cases[] = {
        {"one block", 4 << 20, 0, 16384, {{"u.0", 0, 16415, 0, 16384}}},
        {"inside a block", 4 << 20, 100, 100, {{"u.0", 0, 16415, 100, 100}}},
        {"the short last block", 20000, 16384, 3616, {{"u.0", 16416, 20063, 0, 3616}}},
        {"across two pieces",
         4 << 20,
         1032192,
         32768,
         {{"u.0", 1034208, 1050623, 0, 16384}, {"u.1", 0, 16415, 0, 16384}}},
        {"unaligned over three pieces",
         4 << 20,
         1048576 - 10,
         1048576 + 20,
         {{"u.0", 1048576 - 16384 + 32 * 63, 1050623, 16374, 10},
          {"u.1", 0, 1050623, 0, 1048576},
          {"u.2", 0, 16415, 0, 10}}},
        {"the archive's short last piece", 1048576 + 5000, 1048576, 5000, {{"u.1", 0, 5031, 0, 5000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Transport::PieceRequest> pieces;
        ASSERT_TRUE(Transport::SplitIntoPieces("u", kBig, c.archiveSize, c.offset, c.length, &pieces));
        ASSERT_EQ(pieces.size(), c.requests.size());
        for (size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(std::string(pieces[i].url.c_str()), c.requests[i].url);
            EXPECT_EQ(pieces[i].first, c.requests[i].first);
            EXPECT_EQ(pieces[i].last, c.requests[i].last);
            EXPECT_EQ(pieces[i].skip, c.requests[i].skip);
            EXPECT_EQ(pieces[i].yield, c.requests[i].yield);
        }
    }
    std::vector<Transport::PieceRequest> pieces;
    EXPECT_FALSE(Transport::SplitIntoPieces("u", kBig, 100, 50, 51, &pieces)) << "past the archive";
    EXPECT_FALSE(Transport::SplitIntoPieces("u", PieceLayout{0, 0}, 100, 0, 10, &pieces));
}

TEST(PieceMapping, VerifyChecksBlocksAndCompactsThem) {
    const std::string archive = VT::ArchiveBytes(2500);
    std::string body = VT::PieceFile(archive, 0, 2500, 1024);
    int64_t size = static_cast<int64_t>(body.size());
    ASSERT_TRUE(Transport::VerifyPieceMD5(&body[0], &size, 1024));
    EXPECT_EQ(size, 2500);
    EXPECT_EQ(body.substr(0, 2500), archive);

    struct Case {
        const char* name;
        std::function<void(std::string&)> spoil;
    };
    const Case cases[] = {
        {"a checksum character", [](std::string& b) { b[1024 + 5] = b[1024 + 5] == '0' ? '1' : '0'; }},
        {"a data byte", [](std::string& b) { b[2000] ^= 1; }},
        {"the last checksum cut", [](std::string& b) { b.resize(b.size() - 1); }},
        {"nothing but a checksum", [](std::string& b) { b = b.substr(1024, 32); }},
        {"empty", [](std::string& b) { b.clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string spoiled = VT::PieceFile(archive, 0, 2500, 1024);
        c.spoil(spoiled);
        spoiled.reserve(spoiled.size() + 1);
        int64_t length = static_cast<int64_t>(spoiled.size());
        EXPECT_FALSE(Transport::VerifyPieceMD5(&spoiled[0], &length, 1024));
    }
    std::string upper = VT::PieceFile(archive, 0, 1024, 1024);
    for (size_t i = 1024; i < upper.size(); ++i)
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    size = static_cast<int64_t>(upper.size());
    EXPECT_TRUE(Transport::VerifyPieceMD5(&upper[0], &size, 1024)) << "checksums in either case";
}

TEST_F(TransportTest, RangesComeFromThePiecesTheyTouch) {
    VT::ContentServer content(VT::ArchiveBytes(20000), kSmall);
    struct Case {
        int64_t offset;
        int32_t length;
        size_t requests;
    };
    const Case cases[] = {{0, 1024, 1}, {100, 10, 1}, {4000, 200, 2}, {1000, 12000, 4}, {19000, 1000, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
        content.server.ClearRequests();
        std::string out;
        ASSERT_TRUE(Fetch(content, &out, c.offset, c.length));
        EXPECT_EQ(out, content.archive.substr(static_cast<size_t>(c.offset), static_cast<size_t>(c.length)));
        EXPECT_EQ(content.server.RequestCount(), c.requests);
    }
    content.server.ClearRequests();
    std::string out;
    ASSERT_TRUE(Fetch(content, &out, 4096 + 1024, 1024));
    ASSERT_EQ(content.server.RequestCount(), 1u);
    EXPECT_EQ(content.server.LastRequest().path, "/data/a.kpt.1");
    EXPECT_EQ(content.server.LastRequest().Header("Range"), "bytes=1056-2111");
}

TEST_F(TransportTest, FailedAttemptsAreRetriedAndReported) {
    struct Case {
        const char* name;
        VT::ContentServer::Fault fault;
        const char* error;
        int32_t code;
    };
    const Case cases[] = {
        {"a wrong checksum",
         [](int, const VT::LoopbackRequest&, VT::LoopbackAnswer* a) {
             std::string& piece = a->pieces[0];
             for (size_t at = 1024 + 3; at < piece.size(); at += 1024 + 32)
                 piece[at] = piece[at] == 'a' ? 'b' : 'a';
         },
         "MD5 check failed", 0},
        {"a body cut short",
         [](int, const VT::LoopbackRequest&, VT::LoopbackAnswer* a) { a->cutAfterBytes = 500; },
         "DownloadURL failed", 1},
        {"not found",
         [](int, const VT::LoopbackRequest&, VT::LoopbackAnswer* a) {
             a->status = 404;
             a->pieces = {"gone"};
         },
         "DownloadURL failed - File not found", 3},
        {"Range ignored: the whole piece with 200",
         [](int, const VT::LoopbackRequest&, VT::LoopbackAnswer* a) { a->honourRange = false; },
         "DownloadURL failed", 9},
        {"not modified",
         [](int, const VT::LoopbackRequest&, VT::LoopbackAnswer* a) {
             a->status = 304;
             a->pieces.clear();
         },
         "DownloadURL failed", 4},
        {"a 206 shorter than asked",
         [](int, const VT::LoopbackRequest& request, VT::LoopbackAnswer* a) {
             const VT::ByteRange range = AnswerAsked(request, a);
             a->pieces = {a->pieces[0].substr(static_cast<size_t>(range.first),
                                              static_cast<size_t>(range.last - range.first))};
         },
         "Downloaded smaller than expected", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VT::ContentServer content(VT::ArchiveBytes(20000), kSmall);
        content.SetFault(c.fault);
        std::string out;
        EXPECT_FALSE(Fetch(content, &out, 1024, 2048, 4));
        EXPECT_EQ(content.server.RequestCount(), 4u) << "every attempt";
        int32_t code = -1;
        EXPECT_EQ(NewestError(&code), std::string(c.error) + " - " + content.ArchiveUrl());
        EXPECT_EQ(code, c.code);
    }
}

TEST_F(TransportTest, AnswersThatStillCarryTheRangeAreTaken) {
    struct Case {
        const char* name;
        int64_t offset;
        VT::ContentServer::Fault fault;
    };
    const Case cases[] = {
        {"extra bytes after the range", 1024,
         [](int, const VT::LoopbackRequest& request, VT::LoopbackAnswer* a) {
             const VT::ByteRange range = AnswerAsked(request, a);
             a->pieces = {a->pieces[0].substr(static_cast<size_t>(range.first),
                                              static_cast<size_t>(range.last - range.first + 1 + 700))};
         }},
        {"a whole piece with 200 for a range from its start", 0,
         [](int, const VT::LoopbackRequest&, VT::LoopbackAnswer* a) { a->honourRange = false; }},
        {"a slow server", 1024,
         [](int, const VT::LoopbackRequest& request, VT::LoopbackAnswer* a) {
             AnswerRangeInPieces(request, a, 300);
             a->delayBeforeHeadersMs = 100;
             a->delayBetweenPiecesMs = 40;
         }},
    };
    Transport::GetTransportOptions()->timeout = 2000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VT::ContentServer content(VT::ArchiveBytes(20000), kSmall);
        content.SetFault(c.fault);
        std::string out;
        EXPECT_TRUE(Fetch(content, &out, c.offset, 2048, 3));
        EXPECT_EQ(out, content.archive.substr(static_cast<size_t>(c.offset), 2048));
        EXPECT_EQ(content.server.RequestCount(), 1u);
    }
}

TEST_F(TransportTest, PartialAnswersThatDoNotNameTheAskedRangeAreFailedAttempts) {
    // A piece of 4096 archive bytes in blocks of 1024 is a file of 4096 + 4 * 32 bytes.
    const int64_t total = 4096 + 4 * 32;
    struct Case {
        const char* name;
        // The answer's Content-Range ("": none) and where its body starts, for the asked range.
        std::function<std::string(const VT::ByteRange&)> contentRange;
        std::function<int64_t(const VT::ByteRange&)> bodyStart;
        const char* error;
    };
    const auto asked = [](const VT::ByteRange& r) { return r.first; };
    const auto elsewhere = [](const VT::ByteRange&) { return int64_t(0); };
    const char* another = "DownloadURL failed - Answered another range";
    const Case cases[] = {
        {"the blocks of another offset",
         [](const VT::ByteRange& r) { return "bytes 0-" + std::to_string(r.last - r.first) + "/" + std::to_string(4224); },
         elsewhere, another},
        {"another end",
         [](const VT::ByteRange& r) { return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last + 1) + "/*"; },
         asked, another},
        {"another file size",
         [](const VT::ByteRange& r) {
             return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" + std::to_string(4225);
         },
         asked, another},
        {"no range in it", [](const VT::ByteRange&) { return std::string("bytes"); }, asked, another},
        // Block-aligned bytes of another place pass their blocks' checksums.
        {"no Content-Range, the blocks of another offset", [](const VT::ByteRange&) { return std::string(); },
         elsewhere, "DownloadURL failed - Partial answer without Content-Range"},
        {"no Content-Range, the asked bytes", [](const VT::ByteRange&) { return std::string(); }, asked,
         "DownloadURL failed - Partial answer without Content-Range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VT::ContentServer content(VT::ArchiveBytes(20000), kSmall);
        ASSERT_EQ(static_cast<int64_t>(content.pieces[0].size()), total);
        std::atomic<int> answers{0};
        content.SetFault([&](int, const VT::LoopbackRequest& request, VT::LoopbackAnswer* a) {
            if (answers++ > 0)
                return;  // the second attempt is answered right
            VT::ByteRange range;
            VT::RequestRange(request, &range);
            a->honourRange = false;
            a->status = 206;
            const std::string contentRange = c.contentRange(range);
            if (!contentRange.empty())
                a->headers = {{"Content-Range", contentRange}};
            a->pieces = {a->pieces[0].substr(static_cast<size_t>(c.bodyStart(range)),
                                             static_cast<size_t>(range.last - range.first + 1))};
        });
        std::string out;
        EXPECT_TRUE(Fetch(content, &out, 1024, 2048, 2));
        EXPECT_TRUE(out == content.archive.substr(1024, 2048)) << "the bytes of another place were taken";
        EXPECT_EQ(content.server.RequestCount(), 2u);
        answers = 0;
        EXPECT_FALSE(Fetch(content, &out, 1024, 2048, 1));
        EXPECT_EQ(NewestError(), std::string(c.error) + " - " + content.ArchiveUrl());
    }
    // The right range, with or without the file size, is taken.
    for (const char* size : {"/4224", "/*"}) {
        SCOPED_TRACE(size);
        VT::ContentServer content(VT::ArchiveBytes(20000), kSmall);
        content.SetFault([&](int, const VT::LoopbackRequest& request, VT::LoopbackAnswer* a) {
            VT::ByteRange range;
            VT::RequestRange(request, &range);
            a->honourRange = false;
            a->status = 206;
            a->headers = {{"Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                std::to_string(range.last) + size}};
            a->pieces = {a->pieces[0].substr(static_cast<size_t>(range.first),
                                             static_cast<size_t>(range.last - range.first + 1))};
        });
        std::string out;
        EXPECT_TRUE(Fetch(content, &out, 1024, 2048, 1));
        EXPECT_EQ(out, content.archive.substr(1024, 2048));
    }
}

TEST_F(TransportTest, EachTimeOutDoublesTheNext) {
    VT::ContentServer content(VT::ArchiveBytes(20000), kSmall);
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    content.SetFault([&](int, const VT::LoopbackRequest&, VT::LoopbackAnswer* a) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            arrivals.push_back(std::chrono::steady_clock::now());
        }
        a->stallAfterBytes = 10;
        a->stallMs = 5000;
    });
    const int base = 250;
    Transport::GetTransportOptions()->timeout = base;
    std::string out;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Fetch(content, &out, 0, 1024, 3));
    const auto end = std::chrono::steady_clock::now();
    int32_t code = -1;
    EXPECT_EQ(NewestError(&code), "DownloadURL failed - Timed out - " + content.ArchiveUrl());
    EXPECT_EQ(code, 2);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(arrivals.size(), 3u);
    auto ms = [](std::chrono::steady_clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    // Each attempt waits at least its own time-out: base, 2 x base, 4 x base.
    EXPECT_GE(ms(arrivals[1] - arrivals[0]), base);
    EXPECT_GE(ms(arrivals[2] - arrivals[1]), 2 * base);
    EXPECT_GE(ms(end - arrivals[2]), 4 * base);
    EXPECT_GE(ms(end - start), 7 * base);
}

TEST_F(TransportTest, AFetchEndsAtItsTimeLimit) {
    struct Case {
        const char* name;
        VT::ContentServer::Fault fault;
    };
    const Case cases[] = {
        {"a silent server: the doubling tries stop at the limit",
         [](int, const VT::LoopbackRequest&, VT::LoopbackAnswer* a) {
             a->stallAfterBytes = 10;
             a->stallMs = 20000;
         }},
        {"a server that drips: each wait is short, the whole is not",
         [](int, const VT::LoopbackRequest& request, VT::LoopbackAnswer* a) {
             AnswerRangeInPieces(request, a, 20);
             a->delayBetweenPiecesMs = 100;
         }},
        {"a server that drips its headers: each line is quick, the whole is not",
         [](int, const VT::LoopbackRequest&, VT::LoopbackAnswer* a) {
             a->headers.assign(200, {"a", "b"});
             a->delayBetweenHeaderBytesMs = 40;  // a line every 0.24 s, 48 s in all
         }},
    };
    Transport::GetTransportOptions()->timeout = 300;
    Transport::GetTransportOptions()->fetchTimeLimit = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VT::ContentServer content(VT::ArchiveBytes(20000), kSmall);
        content.SetFault(c.fault);
        std::string out;
        URL::DownloadResult result = URL::complete;
        Transport::TransportItem item{&content.layout, CoreString(content.ArchiveUrl().c_str()), 5};
        out.assign(2048, '\0');
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(Transport::Fetch(item, &out[0], 20000, 0, 2048, &result));
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                      .count(),
                  10000);
        EXPECT_EQ(result, URL::timedOut);
        EXPECT_EQ(NewestError(), "DownloadURL failed - Timed out - " + content.ArchiveUrl());
        EXPECT_LT(content.server.RequestCount(), 5u);
    }
}

TEST_F(TransportTest, OnlyPlainHttpAndLocalFilesAreFetched) {
    VT::ContentServer content(VT::ArchiveBytes(20000), kSmall);
    const std::string hostAndPath = content.ArchiveUrl().substr(std::string("http://").size());
    for (const std::string scheme : {"https://", "ftp://", "gopher://", ""}) {
        SCOPED_TRACE(scheme);
        Transport::TransportItem item{&kSmall, CoreString((scheme + hostAndPath).c_str()), 3};
        char buffer[100];
        EXPECT_FALSE(Transport::Fetch(item, buffer, 20000, 0, 100));
    }
    EXPECT_EQ(content.server.RequestCount(), 0u);

    VT::TemporaryFolder folder("transport");
    const std::string path = folder / "plain.bin";
    const std::string bytes = VT::ArchiveBytes(5000, 4);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    Transport::TransportItem local{nullptr, CoreString(("FILE://" + path).c_str()), 1};
    char buffer[100];
    ASSERT_TRUE(Transport::Fetch(local, buffer, 5000, 4000, 100));
    EXPECT_EQ(std::string(buffer, 100), bytes.substr(4000, 100));
    EXPECT_FALSE(Transport::Fetch(local, buffer, 5000, 4950, 100)) << "past the file's end";
    Transport::TransportItem missing{nullptr, CoreString(("file://" + folder / "none").c_str()), 1};
    EXPECT_FALSE(Transport::Fetch(missing, buffer, 5000, 0, 100));
}

TEST_F(TransportTest, SynchronousRequestsAreCheckedAlike) {
    VT::ContentServer content(VT::ArchiveBytes(20000), kSmall);
    Transport::GetTransportOptions()->synchronous = true;
    std::string out;
    const bool fetched = Fetch(content, &out, 1000, 12000);
    content.SetFault([](int, const VT::LoopbackRequest&, VT::LoopbackAnswer* a) { a->pieces[0][2000] ^= 1; });
    std::string spoiled;
    const bool spoiledFetched = Fetch(content, &spoiled, 0, 4096, 2);
    Transport::GetTransportOptions()->synchronous = false;
    EXPECT_TRUE(fetched);
    EXPECT_EQ(out, content.archive.substr(1000, 12000));
    EXPECT_FALSE(spoiledFetched);
}

TEST_F(TransportTest, AnArchiveWithoutLayoutIsOnePlainFile) {
    VT::LoopbackHttpServer server;
    const std::string bytes = VT::ArchiveBytes(3 << 20, 6);
    VT::LoopbackAnswer answer;
    answer.pieces = {bytes};
    answer.honourRange = true;
    server.SetAnswer("/plain.bin", answer);
    Transport::TransportItem item{nullptr, CoreString(server.Url("/plain.bin").c_str()), 2};
    std::string out((1 << 20) + 300, '\0');
    ASSERT_TRUE(Transport::Fetch(item, &out[0], static_cast<int64_t>(bytes.size()), 1000,
                                 static_cast<int32_t>(out.size())));
    EXPECT_EQ(out, bytes.substr(1000, out.size()));
    ASSERT_EQ(server.RequestCount(), 2u) << "no request over a bound";
    EXPECT_EQ(server.Requests()[0].Header("Range"), "bytes=1000-1049575");
}

} // namespace
