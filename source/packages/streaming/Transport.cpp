#include "packages/streaming/Transport.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "system/debug/ErrorStack.h"
#include "system/file/File.h"
#include "system/lock/Time.h"
#include "system/memory/Memory.h"
#include "system/string/String.h"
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

// The calling thread's receive buffer, reused by its later calls.
struct ReceiveBuffer {
    char* data = nullptr;
    size_t capacity = 0;

    char* Reserve(size_t size) {
        if (size > capacity) {
            Memory::Free(data);
            data = static_cast<char*>(Memory::Allocate(size));
            capacity = size;
        }
        return data;
    }
};

TLSSlot g_BufferSlot;

void* MakeBuffer(void*) { return new ReceiveBuffer(); }
void FreeBuffer(void* buffer) {
    ReceiveBuffer* receive = static_cast<ReceiveBuffer*>(buffer);
    Memory::Free(receive->data);
    delete receive;
}

ReceiveBuffer* ThreadBuffer() {
    return static_cast<ReceiveBuffer*>(ThreadLocalStorage::GetOrCreate(g_BufferSlot, &MakeBuffer, nullptr, &FreeBuffer));
}

enum class Failure { none, notStarted, requestFailed, wrongRange, noContentRange, shortBody, badChecksum, shortCopy };

const char* FailureText(Failure failure, URL::DownloadResult result) {
    switch (failure) {
    case Failure::notStarted: return "DownloadURL failed with no error";
    case Failure::requestFailed:
        if (result == URL::timedOut)
            return "DownloadURL failed - Timed out";
        if (result == URL::notFound)
            return "DownloadURL failed - File not found";
        return "DownloadURL failed";
    case Failure::wrongRange: return "DownloadURL failed - Answered another range";
    case Failure::noContentRange: return "DownloadURL failed - Partial answer without Content-Range";
    case Failure::shortBody: return "Downloaded smaller than expected";
    case Failure::badChecksum: return "MD5 check failed";
    case Failure::shortCopy: return "Copied smaller than expected";
    case Failure::none: break;
    }
    return "Unknown error";
}

bool HasScheme(const CoreString& url, const char* scheme) { return String::StartsWithNoCase(url.c_str(), scheme); }

} // namespace

TransportOptions* GetTransportOptions() {
    static TransportOptions options{10000, 60000, false, CoreString(), CoreString()};
    return &options;
}

// ---------------------------------------------------------------------------
// Callback

TransportHttpCallback::TransportHttpCallback() : m_timeout(GetTransportOptions()->timeout) {}

TransportHttpCallback::~TransportHttpCallback() = default;

bool TransportHttpCallback::IsSynchronous() { return GetTransportOptions()->synchronous; }

bool TransportHttpCallback::PastDeadline() const { return m_deadline != 0 && Time::Milliseconds() >= m_deadline; }

int TransportHttpCallback::GetTimeout() {
    if (m_deadline == 0)
        return m_timeout;
    const uint64_t now = Time::Milliseconds();
    const uint64_t left = now < m_deadline ? m_deadline - now : 1;
    return static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(std::max(m_timeout, 1)), left));
}

int TransportHttpCallback::GetTimeLimit() {
    if (m_deadline == 0)
        return 0;
    const uint64_t now = Time::Milliseconds();
    return now < m_deadline ? static_cast<int>(std::min<uint64_t>(m_deadline - now, INT_MAX)) : 1;
}

// Asked after every piece: a dripping server is stopped at the deadline.
bool TransportHttpCallback::IsFinished() { return m_finished || PastDeadline(); }

void TransportHttpCallback::WaitForCompletion() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_completed; });
}

bool TransportHttpCallback::WaitForProgress(int64_t wanted) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_wanted = wanted;
    m_changed.wait(lock, [&] { return m_completed || m_received.load(std::memory_order_acquire) >= wanted; });
    return m_completed;
}

URL::DownloadCookie TransportHttpCallback::GetCookie() {
    if (m_cookieName.empty())
        return URL::DownloadCookie{nullptr, nullptr};
    return URL::DownloadCookie{m_cookieName.c_str(), m_cookieValue.c_str()};
}

void TransportHttpCallback::SetRange(int64_t first, int64_t last, int64_t total) {
    m_first = first;
    m_last = last;
    m_total = total;
}

// "bytes first-last/total" or "bytes first-last/*": the asked range, and the
// file's size where the server tells it.
void TransportHttpCallback::OnContentRange(const char* text) {
    m_hasContentRange = true;
    m_contentRangeMatches = false;
    long long first = 0, last = 0, total = 0;
    int used = 0;
    if (std::sscanf(text, "bytes %lld-%lld/%lld%n", &first, &last, &total, &used) == 3 && text[used] == '\0') {
        m_contentRangeMatches = first == m_first && last == m_last && (m_total < 0 || total == m_total);
    } else if (std::sscanf(text, "bytes %lld-%lld/*%n", &first, &last, &used) == 2 && used > 0 && text[used] == '\0') {
        m_contentRangeMatches = first == m_first && last == m_last;
    }
}

void TransportHttpCallback::SetCookie(const char* name, const char* value) {
    m_cookieName = name != nullptr ? name : "";
    m_cookieValue = value != nullptr ? value : "";
}

void TransportHttpCallback::Reset(char* output) {
    m_output = output;
    m_received.store(0, std::memory_order_relaxed);
    m_completed = false;
    m_wanted = 0;
    m_finished = false;
    m_success = false;
    m_status = 0;
    m_result = URL::complete;
    m_hasContentRange = false;
    m_contentRangeMatches = false;
    m_wrongRange = false;
    m_noContentRange = false;
}

bool TransportHttpCallback::OnData(const void* bytes, uint32_t count) {
    const int64_t expected = m_last - m_first + 1;
    const int64_t received = m_received.load(std::memory_order_relaxed);
    if (received >= expected)
        m_finished = true;
    if (count == 0 || m_finished)
        return true;
    // More than asked for is cut: the request then ends as stopped, not failed.
    const int64_t taken = std::min<int64_t>(count, expected - received);
    std::memcpy(m_output + received, bytes, static_cast<size_t>(taken));
    bool wake;
    {
        // Under the mutex, so a waiter cannot miss the arrival between its check and its wait.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.store(received + taken, std::memory_order_release);
        wake = received < m_wanted && received + taken >= m_wanted;
    }
    if (wake)
        m_changed.notify_one();
    if (taken < count)
        m_finished = true;
    return true;
}

void TransportHttpCallback::OnComplete(URL::DownloadResult result) {
    m_result = result;
    // Only the asked range counts: a 206 whose Content-Range names it (each
    // block carries its own checksum, so bytes from elsewhere would pass the
    // block check; a 206 without one says nothing of where its bytes are), or
    // a whole answer that starts where the range does.
    m_wrongRange = m_status == 206 && m_hasContentRange && !m_contentRangeMatches;
    m_noContentRange = m_status == 206 && !m_hasContentRange;
    const bool ranged = (m_status == 206 && m_hasContentRange && m_contentRangeMatches) ||
                        (m_status == 200 && m_first == 0);
    m_success = (result == URL::complete || result == URL::stopped) && ranged;
    // Signalled with the mutex held: the caller sees the completion only after
    // this thread let go of the mutex, its last touch of the callback.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_completed = true;
    m_changed.notify_one();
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
        request.total = pieceLength + 32 * ((pieceLength + d - 1) / d);
        pieces->push_back(std::move(request));
    }
    return true;
}

bool PieceVerifier::Advance(int64_t available) {
    const int64_t hexLength = static_cast<int64_t>(Util::MD5::k_HexLength);
    available = std::min(available, m_size);
    while (!m_failed && m_unitStart < m_size) {
        // A block has d bytes or, at the end, whatever is left before the final checksum.
        const int64_t left = m_size - m_unitStart - hexLength;
        if (left <= 0) {
            m_failed = true;
            break;
        }
        const int64_t block = std::min<int64_t>(m_blockSize, left);
        if (m_unitStart + block + hexLength > available)
            break;
        const char* data = m_body + m_unitStart;
        Util::MD5::Digest digest;
        Util::MD5::Compute(&digest, data, static_cast<size_t>(block));
        char hex[Util::MD5::k_HexLength + 1];
        Util::MD5::ToHex(digest, hex, sizeof hex);
        if (!String::StartsWithNoCase(data + block, hex, static_cast<int>(Util::MD5::k_HexLength))) {
            m_failed = true;
            break;
        }
        const int64_t first = std::max(m_archivePosition, m_skip);
        const int64_t end = std::min(m_archivePosition + block, m_skip + m_wanted);
        if (end > first) {
            std::memmove(m_out + (first - m_skip), data + (first - m_archivePosition), static_cast<size_t>(end - first));
            m_copied += end - first;
        }
        m_archivePosition += block;
        m_unitStart += block + hexLength;
    }
    return !m_failed;
}

bool VerifyPieceMD5(char* body, int64_t* size, int32_t blockSize) {
    if (*size <= 0 || blockSize <= 0)
        return false;
    PieceVerifier verifier(body, *size, blockSize, body, 0, *size);
    if (!verifier.Advance(*size) || !verifier.Done())
        return false;
    *size = verifier.ArchiveBytes();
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

bool DownloadURL(const TransportItem& item, void* buffer, int64_t archiveSize, int64_t offset, int32_t length,
                 URL::DownloadResult* result) {
    if (result != nullptr)
        *result = URL::failed;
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
            pieces.push_back(
                PieceRequest{item.uncPath, first, first + count - 1, 0, static_cast<int32_t>(count), archiveSize});
        }
    }

    TransportOptions* options = GetTransportOptions();
    ReceiveBuffer* receive = ThreadBuffer();
    TransportHttpCallback callback;
    if (options->fetchTimeLimit > 0)
        callback.SetDeadline(Time::Milliseconds() + static_cast<uint64_t>(options->fetchTimeLimit));
    if (!options->cookieName.empty() && !options->cookieValue.empty())
        callback.SetCookie(options->cookieName.c_str(), options->cookieValue.c_str());
    char* out = static_cast<char*>(buffer);
    int64_t copied = 0;
    Failure failure = Failure::none;
    URL::DownloadResult lastResult = URL::complete;
    bool ok = !pieces.empty();
    for (const PieceRequest& piece : pieces) {
        const int64_t expected = piece.last - piece.first + 1;
        const int64_t wanted = std::min<int64_t>(piece.yield, length - copied);
        char* body = receive->Reserve(static_cast<size_t>(expected));
        callback.SetRange(piece.first, piece.last, piece.total);
        bool pieceOk = false;
        for (int32_t attempt = 0; attempt < item.retryCount && !pieceOk && !callback.PastDeadline(); ++attempt) {
            callback.Reset(body);
            if (!URL::Download(piece.url.c_str(), &callback)) {
                failure = Failure::notStarted;
                Thread::Sleep(k_RetrySleepMs);
                continue;
            }
            // Blocks are checked and copied out while the rest of the body arrives.
            PieceVerifier verifier(body, expected, item.layout != nullptr ? item.layout->blockSize : 1, out + copied,
                                   piece.skip, wanted);
            // Woken every few blocks (or at the end) rather than at every arrival.
            const int64_t step = item.layout != nullptr ? 4 * (int64_t(item.layout->blockSize) + 32) : expected;
            for (int64_t waitFor = std::min(step, expected);;) {
                const bool completed = callback.WaitForProgress(waitFor);
                const int64_t received = callback.Received();
                if (item.layout != nullptr)
                    verifier.Advance(received);
                if (completed)
                    break;
                // All there: only the completion is left to wait for.
                waitFor = received >= expected ? expected + 1 : std::min(received + step, expected);
            }
            lastResult = callback.Result();
            if (callback.PastDeadline() && !(callback.Succeeded() && callback.Received() == expected)) {
                // Out of time, whatever the try was doing: no more tries.
                lastResult = URL::timedOut;
                failure = Failure::requestFailed;
                break;
            }
            if (!callback.Succeeded()) {
                failure = callback.AnsweredAnotherRange()      ? Failure::wrongRange
                          : callback.AnsweredWithoutContentRange() ? Failure::noContentRange
                                                                   : Failure::requestFailed;
                if (lastResult == URL::timedOut)
                    callback.SetTimeout(std::min(callback.BaseTimeout(), INT_MAX / 2) * 2);
                Thread::Sleep(k_RetrySleepMs);
                continue;
            }
            if (callback.Received() != expected) {
                failure = Failure::shortBody;
                continue;
            }
            if (item.layout != nullptr && !verifier.Done()) {
                failure = Failure::badChecksum;
                continue;
            }
            if (item.layout == nullptr)
                std::memcpy(out + copied, body, static_cast<size_t>(wanted));
            else if (verifier.Copied() != wanted) {
                failure = Failure::shortCopy;
                continue;
            }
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
    if (!ok) {
        CoreString text = CoreString(FailureText(failure, lastResult)) + " - " + item.uncPath;
        Debug::PushError(static_cast<int32_t>(lastResult), text.c_str(), Debug::k_CategoryDownload);
    }
    if (result != nullptr)
        *result = ok ? URL::complete : lastResult;
    return ok;
}

bool Fetch(const TransportItem& item, void* buffer, int64_t archiveSize, int64_t offset, int32_t length,
           URL::DownloadResult* result) {
    if (result != nullptr)
        *result = URL::failed;
    if (HasScheme(item.uncPath, "file://")) {
        const bool ok = ReadLocalFile(item, buffer, offset, length);
        if (result != nullptr)
            *result = ok ? URL::complete : URL::failed;
        return ok;
    }
    if (HasScheme(item.uncPath, "http://"))
        return DownloadURL(item, buffer, archiveSize, offset, length, result);
    return false;
}

} // namespace Transport
} // namespace Streaming
} // namespace Vestrane
