#include "packages/streaming/Transport.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <strings.h>

#include "system/debug/ErrorStack.h"
#include "system/file/File.h"
#include "system/thread/Thread.h"
#include "system/thread/ThreadLocalStorage.h"
#include "system/util/MD5.h"

namespace Vestrane {
namespace Streaming {
namespace Transport {

namespace {

// Without a layout no request asks for more than this.
const int64_t k_PlainRequestBytes = int64_t(1) << 20;
const uint32_t k_RetrySleepMs = 10;

TLSSlot g_BufferSlot;

void* MakeBuffer(void*) { return new CoreString(); }
void FreeBuffer(void* buffer) { delete static_cast<CoreString*>(buffer); }

CoreString* ThreadBuffer() {
    return static_cast<CoreString*>(ThreadLocalStorage::GetOrCreate(g_BufferSlot, &MakeBuffer, nullptr, &FreeBuffer));
}

enum class Failure { none, notStarted, requestFailed, shortBody, badChecksum, shortCopy };

const char* FailureText(Failure failure, URL::DownloadResult result) {
    switch (failure) {
    case Failure::notStarted: return "DownloadURL failed with no error";
    case Failure::requestFailed:
        if (result == URL::timedOut)
            return "DownloadURL failed - Timed out";
        if (result == URL::notFound)
            return "DownloadURL failed - File not found";
        return "DownloadURL failed";
    case Failure::shortBody: return "Downloaded smaller than expected";
    case Failure::badChecksum: return "MD5 check failed";
    case Failure::shortCopy: return "Copied smaller than expected";
    case Failure::none: break;
    }
    return "Unknown error";
}

bool HasScheme(const CoreString& url, const char* scheme) {
    return strncasecmp(url.c_str(), scheme, std::strlen(scheme)) == 0;
}

} // namespace

TransportOptions* GetTransportOptions() {
    static TransportOptions options{10000, false, CoreString(), CoreString()};
    return &options;
}

// ---------------------------------------------------------------------------
// Callback

TransportHttpCallback::TransportHttpCallback(CoreString* output)
    : m_output(output), m_timeout(GetTransportOptions()->timeout) {}

TransportHttpCallback::~TransportHttpCallback() = default;

bool TransportHttpCallback::IsSynchronous() { return GetTransportOptions()->synchronous; }

void TransportHttpCallback::WaitForCompletion() { m_done.Wait(); }

URL::DownloadCookie TransportHttpCallback::GetCookie() {
    if (m_cookieName.empty())
        return URL::DownloadCookie{nullptr, nullptr};
    return URL::DownloadCookie{m_cookieName.c_str(), m_cookieValue.c_str()};
}

void TransportHttpCallback::SetRange(int64_t first, int64_t last) {
    m_first = first;
    m_last = last;
}

void TransportHttpCallback::SetCookie(const char* name, const char* value) {
    m_cookieName = name != nullptr ? name : "";
    m_cookieValue = value != nullptr ? value : "";
}

void TransportHttpCallback::Reset() {
    m_output->clear();
    m_received = 0;
    m_finished = false;
    m_success = false;
    m_status = 0;
    m_result = URL::complete;
}

bool TransportHttpCallback::OnData(const void* bytes, uint32_t count) {
    const int64_t expected = m_last - m_first + 1;
    if (m_received >= expected)
        m_finished = true;
    if (count == 0 || m_finished)
        return true;
    const int64_t taken = std::min<int64_t>(count, expected - m_received);
    m_output->append(static_cast<const char*>(bytes), static_cast<size_t>(taken));
    m_received += taken;
    if (taken < count)
        m_finished = true;
    return true;
}

void TransportHttpCallback::OnComplete(URL::DownloadResult result) {
    m_result = result;
    // Only the asked range counts: 206, or a whole answer that starts where the range does.
    const bool ranged = m_status == 206 || (m_status == 200 && m_first == 0);
    m_success = (result == URL::complete || result == URL::stopped) && ranged;
    m_done.Set();  // the last touch: the caller may end the callback's life at once
}

// ---------------------------------------------------------------------------
// Pieces

bool SplitIntoPieces(const char* url, const PieceLayout& layout, int64_t archiveSize, int64_t offset,
                     int64_t length, std::vector<PieceRequest>* pieces) {
    pieces->clear();
    const int64_t d = layout.blockSize;
    const int64_t p = layout.pieceSize;
    if (d <= 0 || p <= 0 || p % d != 0 || offset < 0 || length <= 0 || offset > archiveSize - length)
        return false;
    const int64_t end = offset + length - 1;
    for (int64_t k = offset / p; k <= end / p; ++k) {
        const int64_t pieceStart = k * p;
        const int64_t pieceLength = std::min(p, archiveSize - pieceStart);
        const int64_t a = std::max(offset, pieceStart) - pieceStart;
        const int64_t b = std::min(end, pieceStart + p - 1) - pieceStart;
        const int64_t skip = a % d;
        const int64_t blockStart = a - skip;
        const int64_t lastBlock = b / d;
        const int64_t blockEnd = std::min((lastBlock + 1) * d - 1, pieceLength - 1);
        PieceRequest request;
        request.url = CoreString(url) + "." + CoreString(std::to_string(k).c_str());
        request.first = blockStart + 32 * (blockStart / d);
        request.last = blockEnd + 32 * (lastBlock + 1);
        request.skip = static_cast<int32_t>(skip);
        request.yield = static_cast<int32_t>(b - a + 1);
        pieces->push_back(std::move(request));
    }
    return true;
}

bool VerifyPieceMD5(char* body, int64_t* size, int32_t blockSize) {
    const int64_t total = *size;
    if (total <= 0 || blockSize <= 0)
        return false;
    int64_t read = 0;
    int64_t write = 0;
    while (read < total) {
        const int64_t remaining = total - read;
        if (remaining <= static_cast<int64_t>(Util::MD5::k_HexLength))
            return false;
        const int64_t block = std::min<int64_t>(blockSize, remaining - Util::MD5::k_HexLength);
        uint8_t digest[Util::MD5::k_DigestSize];
        Util::MD5::Compute(digest, body + read, static_cast<size_t>(block));
        char hex[Util::MD5::k_HexLength + 1];
        Util::MD5::ToHex(digest, hex, sizeof hex);
        if (strncasecmp(hex, body + read + block, Util::MD5::k_HexLength) != 0)
            return false;
        if (write != read)
            std::memmove(body + write, body + read, static_cast<size_t>(block));
        read += block + Util::MD5::k_HexLength;
        write += block;
    }
    *size = write;
    return true;
}

// ---------------------------------------------------------------------------
// Fetching

bool ReadLocalFile(const TransportItem& item, void* buffer, int64_t offset, int32_t length) {
    if (item.uncPath.size() < 7 || buffer == nullptr || length < 0 || offset < 0)
        return false;
    File::StreamRecord* file = nullptr;
    if (!File::Open(item.uncPath.c_str() + 7, File::Mode::read | File::Mode::shareRead | File::Mode::mustExist, &file))
        return false;
    const bool ok = File::ReadBlockFromOffset(file, buffer, offset, static_cast<uint32_t>(length));
    File::Close(file);
    return ok;
}

bool DownloadURL(const TransportItem& item, void* buffer, int64_t archiveSize, int64_t offset, int32_t length) {
    if (buffer == nullptr || length < 0)
        return false;
    if (length == 0)
        return true;
    std::vector<PieceRequest> pieces;
    if (item.layout != nullptr) {
        SplitIntoPieces(item.uncPath.c_str(), *item.layout, archiveSize, offset, length, &pieces);
    } else if (offset >= 0 && offset <= archiveSize - length) {
        for (int64_t first = offset; first < offset + length; first += k_PlainRequestBytes) {
            const int64_t count = std::min(k_PlainRequestBytes, offset + length - first);
            pieces.push_back(PieceRequest{item.uncPath, first, first + count - 1, 0, static_cast<int32_t>(count)});
        }
    }

    TransportOptions* options = GetTransportOptions();
    CoreString* body = ThreadBuffer();
    TransportHttpCallback callback(body);
    if (!options->cookieName.empty() && !options->cookieValue.empty())
        callback.SetCookie(options->cookieName.c_str(), options->cookieValue.c_str());
    char* out = static_cast<char*>(buffer);
    int64_t copied = 0;
    Failure failure = Failure::none;
    URL::DownloadResult lastResult = URL::complete;
    bool ok = !pieces.empty();
    for (const PieceRequest& piece : pieces) {
        const int64_t expected = piece.last - piece.first + 1;
        body->reserve(static_cast<size_t>(expected));
        callback.SetRange(piece.first, piece.last);
        bool pieceOk = false;
        for (int32_t attempt = 0; attempt < item.retryCount && !pieceOk; ++attempt) {
            callback.Reset();
            if (!URL::Download(piece.url.c_str(), &callback)) {
                failure = Failure::notStarted;
                Thread::Sleep(k_RetrySleepMs);
                continue;
            }
            if (!options->synchronous)
                callback.WaitForCompletion();
            lastResult = callback.Result();
            if (!callback.Succeeded()) {
                failure = Failure::requestFailed;
                if (lastResult == URL::timedOut)
                    callback.SetTimeout(std::min(callback.GetTimeout(), INT_MAX / 2) * 2);
                Thread::Sleep(k_RetrySleepMs);
                continue;
            }
            if (callback.Received() != expected || static_cast<int64_t>(body->size()) != expected) {
                failure = Failure::shortBody;
                continue;
            }
            int64_t kept = expected;
            if (item.layout != nullptr && !VerifyPieceMD5(&(*body)[0], &kept, item.layout->blockSize)) {
                failure = Failure::badChecksum;
                continue;
            }
            const int64_t wanted = std::min<int64_t>(piece.yield, length - copied);
            if (kept - piece.skip < wanted) {
                failure = Failure::shortCopy;
                continue;
            }
            std::memcpy(out + copied, body->data() + piece.skip, static_cast<size_t>(wanted));
            copied += wanted;
            pieceOk = true;
            failure = Failure::none;
        }
        if (!pieceOk) {
            ok = false;
            break;  // the call fails: later pieces are not worth asking for
        }
    }
    if (ok && copied != length) {
        failure = Failure::shortCopy;
        ok = false;
    }
    body->clear();
    if (!ok) {
        CoreString text = CoreString(FailureText(failure, lastResult)) + " - " + item.uncPath;
        Debug::PushError(static_cast<int32_t>(lastResult), text.c_str(), Debug::k_CategoryDownload);
    }
    return ok;
}

bool Fetch(const TransportItem& item, void* buffer, int64_t archiveSize, int64_t offset, int32_t length) {
    if (HasScheme(item.uncPath, "file://"))
        return ReadLocalFile(item, buffer, offset, length);
    if (HasScheme(item.uncPath, "http://"))
        return DownloadURL(item, buffer, archiveSize, offset, length);
    return false;
}

} // namespace Transport
} // namespace Streaming
} // namespace Vestrane
