#pragma once
// The transport: fetches a byte range of a streamed archive from where it lives.
//
// "http://" URLs name content servers that keep an archive as numbered pieces
// ("%s.%d" of the archive's URL and the piece number, from 0), each block of d
// archive bytes followed by the 32 hexadecimal characters of its MD5. Archive
// byte x of piece k lies at offset x' + 32 * floor(x' / d) of that piece file,
// x' = x - k * P. One ranged request per piece; every block is checked, the
// checksums are stripped and the archive bytes copied out. An archive without
// a layout is one plain file at its URL.
//
// "file://" URLs are read through the file stack. Any other scheme fails.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "packages/streaming/Registry.h"
#include "system/memory/CoreString.h"
#include "system/url/URL.h"

namespace Vestrane {
namespace Streaming {
namespace Transport {

struct TransportItem {
    const PieceLayout* layout;  // null: no pieces
    CoreString uncPath;         // the archive's URL
    int32_t retryCount;         // attempts per piece
};

// One request: bytes [first, last] of the piece file at `url` (of `total`
// bytes), yielding `yield` archive bytes after dropping `skip` at the start of
// the verified data.
struct PieceRequest {
    CoreString url;
    int64_t first;
    int64_t last;
    int32_t skip;
    int32_t yield;
    int64_t total;
};

struct TransportOptions {
    int32_t timeout;       // ms for connecting and each wait for data; doubles after a time-out
    // ms one fetch may take in all, its tries and their waits together: a
    // stalled or dripping server cannot hold a read longer than this.
    int32_t fetchTimeLimit;
    bool synchronous;
    CoreString cookieName;
    CoreString cookieValue;
};
// The process-wide options (the base time-out may be changed by tests).
TransportOptions* GetTransportOptions();

// `result`, when given, gets the last attempt's result (timedOut also when the
// fetch ran out of its time limit).
bool Fetch(const TransportItem& item, void* buffer, int64_t archiveSize, int64_t offset, int32_t length,
           URL::DownloadResult* result = nullptr);
bool DownloadURL(const TransportItem& item, void* buffer, int64_t archiveSize, int64_t offset, int32_t length,
                 URL::DownloadResult* result = nullptr);
bool ReadLocalFile(const TransportItem& item, void* buffer, int64_t offset, int32_t length);

// The piece requests for archive bytes [offset, offset + length), one per piece
// touched: the skip applies to the first only, middle pieces are whole. False
// for a range outside the archive or an unusable layout.
bool SplitIntoPieces(const char* url, const PieceLayout& layout, int64_t archiveSize, int64_t offset,
                     int64_t length, std::vector<PieceRequest>* pieces);

// Checks every block of a piece body against the checksum after it and moves
// the blocks together at the start. `*size` becomes the archive bytes kept.
bool VerifyPieceMD5(char* body, int64_t* size, int32_t blockSize);

// Checks a piece body block by block as it arrives and copies archive bytes
// [skip, skip + wanted) of the checked blocks to `out` (which may be the body
// itself: blocks only move towards its start).
class PieceVerifier {
public:
    PieceVerifier(const char* body, int64_t size, int32_t blockSize, char* out, int64_t skip, int64_t wanted)
        : m_body(body), m_size(size), m_blockSize(blockSize), m_out(out), m_skip(skip), m_wanted(wanted) {}
    // Checks the blocks that lie wholly in the first `available` bytes. False
    // once a block failed (or no block fits where one must).
    bool Advance(int64_t available);
    // Every block of the body was checked.
    bool Done() const { return !m_failed && m_unitStart == m_size; }
    int64_t ArchiveBytes() const { return m_archivePosition; }
    int64_t Copied() const { return m_copied; }

private:
    const char* m_body;
    int64_t m_size;
    int32_t m_blockSize;
    char* m_out;
    int64_t m_skip;
    int64_t m_wanted;
    int64_t m_unitStart = 0;        // where the next block starts in the body
    int64_t m_archivePosition = 0;  // archive bytes before it
    int64_t m_copied = 0;
    bool m_failed = false;
};

// The callback of one piece request. The body is received into a buffer the
// caller sized for the range; the caller may look at the bytes received so
// far (Received) while the request runs, and is woken at each arrival.
class TransportHttpCallback : public URL::DownloadCallback {
public:
    TransportHttpCallback();
    ~TransportHttpCallback() override;

    // The time-out, or the time left before the deadline when that is less.
    int GetTimeout() override;
    // The time left before the deadline; none without one.
    int GetTimeLimit() override;
    URL::DownloadRange GetRange() override { return URL::DownloadRange{m_first, m_last}; }
    bool IsFinished() override;
    bool IsSynchronous() override;
    void WaitForCompletion() override;
    URL::DownloadCookie GetCookie() override;
    void OnStatusCode(int status) override { m_status = status; }
    void OnContentRange(const char* text) override;
    bool OnData(const void* bytes, uint32_t count) override;
    void OnComplete(URL::DownloadResult result) override;

    // The range asked for, in a file of `total` bytes (-1: not known).
    void SetRange(int64_t first, int64_t last, int64_t total);
    void SetCookie(const char* name, const char* value);
    void SetTimeout(int32_t milliseconds) { m_timeout = milliseconds; }
    int32_t BaseTimeout() const { return m_timeout; }
    // The monotonic milliseconds after which the request is stopped; 0: none.
    void SetDeadline(uint64_t milliseconds) { m_deadline = milliseconds; }
    bool PastDeadline() const;

    // Before an attempt: the buffer (room for the whole range), count and flags.
    void Reset(char* output);
    // Waits until at least `wanted` bytes arrived or the request completed;
    // true once it completed (the callback is then no longer touched by the client).
    bool WaitForProgress(int64_t wanted);
    bool Succeeded() const { return m_success; }
    // The answer was a 206 for another range than the one asked for.
    bool AnsweredAnotherRange() const { return m_wrongRange; }
    // The answer was a 206 that did not say which range it carries.
    bool AnsweredWithoutContentRange() const { return m_noContentRange; }
    URL::DownloadResult Result() const { return m_result; }
    // Bytes received so far; those bytes may be read while the request runs.
    int64_t Received() const { return m_received.load(std::memory_order_acquire); }

private:
    char* m_output = nullptr;
    CoreString m_cookieName;
    CoreString m_cookieValue;
    std::atomic<int64_t> m_received{0};
    int64_t m_first = -1;
    int64_t m_last = -1;
    int64_t m_total = -1;
    bool m_hasContentRange = false;
    bool m_contentRangeMatches = false;
    bool m_wrongRange = false;
    bool m_noContentRange = false;
    int32_t m_timeout;
    uint64_t m_deadline = 0;
    int m_status = 0;
    // Guards m_completed; arrivals and the completion are signalled through m_changed.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_completed = false;
    int64_t m_wanted = 0;  // the waiter is woken once this many bytes are in
    bool m_finished = false;
    URL::DownloadResult m_result = URL::complete;
    bool m_success = false;
};

} // namespace Transport
} // namespace Streaming
} // namespace Vestrane
