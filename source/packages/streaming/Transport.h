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

#include <cstdint>
#include <vector>

#include "packages/streaming/Registry.h"
#include "system/lock/Event.h"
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

// One request: bytes [first, last] of the piece file at `url`, yielding
// `yield` archive bytes after dropping `skip` at the start of the verified data.
struct PieceRequest {
    CoreString url;
    int64_t first;
    int64_t last;
    int32_t skip;
    int32_t yield;
};

struct TransportOptions {
    int32_t timeout;       // ms for connecting and each wait for data; doubles after a time-out
    bool synchronous;
    CoreString cookieName;
    CoreString cookieValue;
};
// The process-wide options (the base time-out may be changed by tests).
TransportOptions* GetTransportOptions();

bool Fetch(const TransportItem& item, void* buffer, int64_t archiveSize, int64_t offset, int32_t length);
bool DownloadURL(const TransportItem& item, void* buffer, int64_t archiveSize, int64_t offset, int32_t length);
bool ReadLocalFile(const TransportItem& item, void* buffer, int64_t offset, int32_t length);

// The piece requests for archive bytes [offset, offset + length), one per piece
// touched: the skip applies to the first only, middle pieces are whole. False
// for a range outside the archive or an unusable layout.
bool SplitIntoPieces(const char* url, const PieceLayout& layout, int64_t archiveSize, int64_t offset,
                     int64_t length, std::vector<PieceRequest>* pieces);

// Checks every block of a piece body against the checksum after it and moves
// the blocks together at the start. `*size` becomes the archive bytes kept.
bool VerifyPieceMD5(char* body, int64_t* size, int32_t blockSize);

// The callback of one piece request.
class TransportHttpCallback : public URL::DownloadCallback {
public:
    explicit TransportHttpCallback(CoreString* output);
    ~TransportHttpCallback() override;

    int GetTimeout() override { return m_timeout; }
    URL::DownloadRange GetRange() override { return URL::DownloadRange{m_first, m_last}; }
    bool IsFinished() override { return m_finished; }
    bool IsSynchronous() override;
    void WaitForCompletion() override;
    URL::DownloadCookie GetCookie() override;
    void OnStatusCode(int status) override { m_status = status; }
    bool OnData(const void* bytes, uint32_t count) override;
    void OnComplete(URL::DownloadResult result) override;

    void SetRange(int64_t first, int64_t last);
    void SetCookie(const char* name, const char* value);
    void SetTimeout(int32_t milliseconds) { m_timeout = milliseconds; }

    // Before an attempt: output, count and flags cleared.
    void Reset();
    bool Succeeded() const { return m_success; }
    URL::DownloadResult Result() const { return m_result; }
    int64_t Received() const { return m_received; }

private:
    CoreString* m_output;
    CoreString m_cookieName;
    CoreString m_cookieValue;
    int64_t m_received = 0;
    int64_t m_first = -1;
    int64_t m_last = -1;
    int32_t m_timeout;
    int m_status = 0;
    Lock::Event m_done;
    bool m_finished = false;
    URL::DownloadResult m_result = URL::complete;
    bool m_success = false;
};

} // namespace Transport
} // namespace Streaming
} // namespace Vestrane
