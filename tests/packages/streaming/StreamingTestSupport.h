#pragma once
// Helpers of the streamed-storage tests: archive bytes, piece files, a content
// server on the loopback server, a child process holding a file open, and
// little-endian reads of part files.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackHttpServer.h"
#ifdef VESTRANE_TEST_PROGRAMS
#include "support/HeldByChild.h"  // file_share_probe holding a file open
#endif
#include "packages/streaming/Registry.h"
#include "system/util/Bits.h"
#include "system/util/MD5.h"

namespace Vestrane {
namespace Test {

// Deterministic bytes that differ from chunk to chunk.
inline std::string ArchiveBytes(size_t size, uint32_t seed = 1) {
    std::string bytes(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

// A piece file: each block of `blockSize` bytes followed by its MD5 in
// lower-case hexadecimal.
inline std::string PieceFile(const std::string& archive, int64_t first, int64_t count, int32_t blockSize) {
    std::string piece;
    for (int64_t at = first; at < first + count; at += blockSize) {
        const int64_t length = std::min<int64_t>(blockSize, first + count - at);
        piece.append(archive, static_cast<size_t>(at), static_cast<size_t>(length));
        uint8_t digest[16];
        Util::MD5::Compute(digest, archive.data() + at, static_cast<size_t>(length));
        char hex[33];
        Util::MD5::ToHex(digest, hex, sizeof hex);
        for (char& c : hex)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        piece.append(hex, 32);
    }
    return piece;
}

struct ByteRange {
    int64_t first;
    int64_t last;
};

// "bytes=a-b" of a request; false when absent or unreadable.
inline bool RequestRange(const LoopbackRequest& request, ByteRange* range) {
    const std::string value = request.Header("Range");
    long long a = 0, b = 0;
    if (std::sscanf(value.c_str(), "bytes=%lld-%lld", &a, &b) != 2)
        return false;
    *range = ByteRange{a, b};
    return true;
}

// One archive published on a loopback server as piece files
// (<path>.0, <path>.1, ...) that honour Range; `fault` may change an answer.
class ContentServer {
public:
    using Fault = std::function<void(int piece, const LoopbackRequest& request, LoopbackAnswer* answer)>;

    ContentServer(std::string bytes, Streaming::PieceLayout layout, std::string path = "/data/a.kpt")
        : archive(std::move(bytes)), layout(layout), path(std::move(path)) {
        const int64_t size = static_cast<int64_t>(archive.size());
        for (int64_t first = 0, k = 0; first < size; first += layout.pieceSize, ++k) {
            pieces.push_back(PieceFile(archive, first, std::min<int64_t>(layout.pieceSize, size - first),
                                       layout.blockSize));
            const int piece = static_cast<int>(k);
            server.SetHandler(this->path + "." + std::to_string(k), [this, piece](const LoopbackRequest& request) {
                LoopbackAnswer answer;
                answer.pieces = {pieces[static_cast<size_t>(piece)]};
                answer.honourRange = true;
                Fault fault;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    fault = m_fault;
                }
                if (fault)
                    fault(piece, request, &answer);
                return answer;
            });
        }
    }

    void SetFault(Fault fault) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fault = std::move(fault);
    }

    // The server location and the archive's URL.
    std::string Location() const { return server.Url(""); }
    std::string ArchiveUrl() const { return server.Url(path); }

    // The archive ranges asked for so far, as [piece, first, last] of the piece file.
    struct Asked {
        int piece;
        ByteRange range;
    };
    std::vector<Asked> AskedRanges() const {
        std::vector<Asked> asked;
        for (const LoopbackRequest& request : server.Requests()) {
            const size_t dot = request.path.rfind('.');
            ByteRange range{-1, -1};
            RequestRange(request, &range);
            asked.push_back(Asked{std::atoi(request.path.c_str() + dot + 1), range});
        }
        return asked;
    }

    LoopbackHttpServer server;
    std::string archive;
    Streaming::PieceLayout layout;
    std::string path;
    std::vector<std::string> pieces;

private:
    std::mutex m_mutex;
    Fault m_fault;
};

// Polls `done` every millisecond for at most 30 s; its last answer.
inline bool WaitUntil(const std::function<bool()>& done) {
    for (int waited = 0; !done() && waited < 30000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

// The 32-bit little-endian word at `at` of a file's bytes.
inline uint32_t Le32(const std::string& bytes, size_t at) {
    return Util::Load32(reinterpret_cast<const uint8_t*>(bytes.data() + at));
}

} // namespace Test
} // namespace Vestrane
