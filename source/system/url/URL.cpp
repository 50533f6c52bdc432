// The HTTP client's portable part: the callback's base behaviours, the
// request's header block, the status and error tables, and the sequencing of
// callback calls for one request. The transport is in URL_Linux.cpp.

#include "system/url/URL.h"
#include "system/url/URLInternal.h"

#include "system/debug/Assert.h"
#include "system/string/String.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <utility>

namespace Vestrane {
namespace URL {

// --- Base behaviours of the callback ---------------------------------------

DownloadCallback::~DownloadCallback() {}
const char* DownloadCallback::GetIfModifiedSince() { return nullptr; }
bool DownloadCallback::WantsBody() { return true; }
void DownloadCallback::OnLastModified(const char*) {}
void DownloadCallback::OnContentRange(const char*) {}
void DownloadCallback::OnContentLength(int64_t) {}
void DownloadCallback::OnResponseStarted() {}
void DownloadCallback::OnStatusCode(int) {}
int DownloadCallback::GetTimeout() { return 60000; }
int DownloadCallback::GetTimeLimit() { return 0; }
DownloadRange DownloadCallback::GetRange() { return DownloadRange{-1, -1}; }
bool DownloadCallback::IsFinished() { return false; }
bool DownloadCallback::IsSynchronous() { return false; }
void DownloadCallback::WaitForCompletion() {}
const char* DownloadCallback::GetPostData() { return nullptr; }
const char* DownloadCallback::GetContentType() { return nullptr; }

const char* DownloadCallback::GetVerb()
{
    if (GetPostData() != nullptr)
        return "POST";
    return WantsBody() ? "GET" : "HEAD";
}

bool DownloadCallback::UseDirectConnection() { return false; }
DownloadCookie DownloadCallback::GetCookie() { return DownloadCookie{nullptr, nullptr}; }
bool DownloadCallback::DisableCookies() { return false; }

namespace Internal {

namespace {

// Fixed sizes of the request's header block (the block, with its terminator,
// and each line, with its line end) and of the header values read back.
const size_t k_HeaderBlockSize = 1024;
const size_t k_HeaderLineSize = 1024;
const size_t k_HeaderQuerySize = 256;

// A value from a callback, with CR and LF removed so that it cannot end its
// header line early and add lines of its own (and tabs, which would split a
// cookie's record in the cookie store).
std::string CleanValue(const char* text)
{
    std::string out;
    for (const char* p = text; *p; ++p)
        if (*p != '\r' && *p != '\n' && *p != '\t')
            out += *p;
    return out;
}

void AppendLine(std::vector<std::string>& lines, size_t& blockSize, std::string line)
{
    if (line.size() > k_HeaderLineSize - 2)  // the line and its end fit the line buffer
        line.resize(k_HeaderLineSize - 2);
    if (blockSize + line.size() + 1 >= k_HeaderBlockSize)  // and the block keeps its terminator
        return;
    blockSize += line.size() + 1;
    lines.push_back(std::move(line));
}

bool IsTokenCharacter(char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// The value after the header's colon: blanks and the line end trimmed, at
// most 255 characters (the size of the original header queries).
std::string HeaderValue(const char* data, size_t size, size_t nameLength)
{
    size_t b = nameLength, e = size;
    while (b < e && (data[b] == ' ' || data[b] == '\t'))
        ++b;
    while (e > b && (data[e - 1] == '\r' || data[e - 1] == '\n' || data[e - 1] == ' ' || data[e - 1] == '\t'))
        --e;
    std::string value(data + b, e - b);
    if (value.size() > k_HeaderQuerySize - 1)
        value.resize(k_HeaderQuerySize - 1);
    return value;
}

bool IsFollowedRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

bool LineStartsWith(const char* data, size_t size, const char* prefix)
{
    return String::StartsWithNoCase(data, prefix, size > INT_MAX ? INT_MAX : static_cast<int>(size));
}

bool IsBlankLine(const char* data, size_t size)
{
    return size <= 2 && (size == 0 || data[0] == '\r' || data[0] == '\n');
}

bool BuildHeaderLines(const char* postData, const char* contentType, const char* ifModifiedSince,
                      DownloadRange range, std::vector<std::string>& lines)
{
    size_t blockSize = 0;
    if (postData != nullptr) {
        // One line for the type: no blank line inside the header block.
        AppendLine(lines, blockSize, "Content-Type: " + CleanValue(contentType ? contentType : "text/html"));
        AppendLine(lines, blockSize, "Content-Length: " + std::to_string(std::strlen(postData)));
    }
    if (ifModifiedSince != nullptr)
        AppendLine(lines, blockSize, "If-Modified-Since: " + CleanValue(ifModifiedSince));
    if (range.first != -1 || range.last != -1) {
        // A range needs its start; an open end reads to the end of the body.
        if (range.first < 0 || range.last < -1 || (range.last >= 0 && range.last < range.first))
            return false;
        std::string line = "Range: bytes=" + std::to_string(range.first) + "-";
        if (range.last >= 0)
            line += std::to_string(range.last);
        AppendLine(lines, blockSize, std::move(line));
    }
    return true;
}

bool BuildPlan(const char* url, DownloadCallback* callback, RequestPlan& plan)
{
    plan.url = url;
    plan.direct = callback->UseDirectConnection();
    int timeout = callback->GetTimeout();
    plan.timeoutMs = timeout > 0 ? timeout : 60000;
    plan.asked = std::chrono::steady_clock::now();
    int limit = callback->GetTimeLimit();
    plan.timeLimitMs = limit > 0 ? limit : 0;

    const char* verb = callback->GetVerb();
    if (verb == nullptr || *verb == '\0')
        return false;
    for (const char* p = verb; *p; ++p)
        if (!IsTokenCharacter(*p))
            return false;
    plan.verb = verb;
    plan.useCookieJar = !callback->DisableCookies();

    const char* postData = callback->GetPostData();
    const char* contentType = postData != nullptr ? callback->GetContentType() : nullptr;
    const char* ifModifiedSince = callback->GetIfModifiedSince();
    DownloadRange range = callback->GetRange();
    if (!BuildHeaderLines(postData, contentType, ifModifiedSince, range, plan.headers))
        return false;
    if (postData != nullptr) {
        plan.hasPostData = true;
        plan.postData = postData;
    }

    DownloadCookie cookie = callback->GetCookie();
    if (cookie.name != nullptr && *cookie.name != '\0' && cookie.value != nullptr) {
        plan.cookieName = CleanValue(cookie.name);
        plan.cookieValue = CleanValue(cookie.value);
        plan.cookie = plan.cookieName + "=" + plan.cookieValue;
    }
    return true;
}

DownloadResult ResultForStatus(int status)
{
    if (status >= 200 && status <= 299)
        return complete;
    switch (status) {
    case 304: return notModified;
    case 400: return badRequest;
    case 403: return forbidden;
    case 404: return notFound;
    default: return failed;
    }
}

DownloadResult ResultForTransportError(TransportError error)
{
    switch (error) {
    case TransportError::none: return complete;
    case TransportError::timedOut: return timedOut;
    case TransportError::hostNotResolved: return hostNotResolved;
    case TransportError::cannotConnect: return cannotConnect;
    case TransportError::cutShort: return failed;
    case TransportError::failed: return failed;
    }
    return failed;
}

namespace {

// The host a cookie-file line is kept for: its first field, without the mark
// of an HTTP-only cookie and the dot of a domain cookie.
std::string CookieHost(const std::string& record)
{
    static const char k_HttpOnly[] = "#HttpOnly_";
    size_t begin = record.compare(0, sizeof k_HttpOnly - 1, k_HttpOnly) == 0 ? sizeof k_HttpOnly - 1 : 0;
    size_t end = record.find('\t', begin);
    if (end == std::string::npos)
        end = record.size();
    if (begin < end && record[begin] == '.')
        ++begin;
    std::string host = record.substr(begin, end - begin);
    String::ToLower(&host[0]);
    return host;
}

} // namespace

std::vector<std::string> CookiesOverBounds(const std::vector<std::string>& records, size_t perHost, size_t total)
{
    // Each host's records, oldest first, and how many of them (the oldest) go.
    struct HostRecords {
        std::vector<size_t> records;
        size_t dropped = 0;
    };
    std::map<std::string, HostRecords> hosts;
    for (size_t i = 0; i < records.size(); ++i)
        hosts[CookieHost(records[i])].records.push_back(i);
    std::vector<bool> dropped(records.size(), false);
    size_t left = records.size();
    for (auto& host : hosts) {
        HostRecords& h = host.second;
        h.dropped = h.records.size() > perHost ? h.records.size() - perHost : 0;
        for (size_t i = 0; i < h.dropped; ++i)
            dropped[h.records[i]] = true;
        left -= h.dropped;
    }
    while (left > total) {
        // The oldest cookie of the host holding the most.
        HostRecords* largest = nullptr;
        size_t most = 0;
        for (auto& host : hosts) {
            const size_t count = host.second.records.size() - host.second.dropped;
            if (count > most) {
                most = count;
                largest = &host.second;
            }
        }
        dropped[largest->records[largest->dropped++]] = true;
        --left;
    }
    std::vector<std::string> out;
    for (size_t i = 0; i < records.size(); ++i)
        if (dropped[i])
            out.push_back(records[i]);
    return out;
}

// --- One request's sequencing ----------------------------------------------

Request::Request(DownloadCallback* callback, RequestPlan plan)
    : m_callback(callback), m_plan(std::move(plan))
{
}

bool Request::HeaderLineMatters(const char* data, size_t size)
{
    return IsBlankLine(data, size) || LineStartsWith(data, size, "HTTP/") || LineStartsWith(data, size, "Last-Modified:") ||
           LineStartsWith(data, size, "Content-Range:");
}

bool Request::LimitReached() const
{
    return m_plan.timeLimitMs > 0 &&
           std::chrono::steady_clock::now() - m_plan.asked >= std::chrono::milliseconds(m_plan.timeLimitMs);
}

void Request::HeaderLine(const char* data, size_t size)
{
    if (LineStartsWith(data, size, "HTTP/")) {
        if (!m_responseStarted && !LimitReached()) {
            m_responseStarted = true;
            m_callback->OnResponseStarted();
        }
        m_status = 0;
        m_blockComplete = false;
        m_hasLastModified = false;
        m_lastModified.clear();
        m_hasContentRange = false;
        m_contentRange.clear();
        m_bodyLength = -1;
        const char* space = static_cast<const char*>(std::memchr(data, ' ', size));
        if (space != nullptr) {
            const char* end = data + size;
            const char* p = space + 1;
            int status = 0, digits = 0;
            for (; p < end && *p >= '0' && *p <= '9' && digits < 3; ++p, ++digits)
                status = status * 10 + (*p - '0');
            if (digits == 3)
                m_status = status;
        }
    } else if (IsBlankLine(data, size)) {
        m_blockComplete = true;
    } else if (LineStartsWith(data, size, "Last-Modified:")) {
        m_hasLastModified = true;
        m_lastModified = HeaderValue(data, size, std::strlen("Last-Modified:"));
    } else if (LineStartsWith(data, size, "Content-Range:")) {
        m_hasContentRange = true;
        m_contentRange = HeaderValue(data, size, std::strlen("Content-Range:"));
    }
}

void Request::BodyLength(int64_t length)
{
    m_bodyLength = length < 0 ? -1 : length;
}

bool Request::RunHeaderPhase()
{
    m_headerPhaseDone = true;
    m_callback->OnStatusCode(m_status);
    if (m_status < 200 || m_status > 299) {
        m_result = ResultForStatus(m_status);
        m_bodyWanted = false;
        return false;
    }
    if (m_hasLastModified)
        m_callback->OnLastModified(m_lastModified.c_str());
    if (m_hasContentRange)
        m_callback->OnContentRange(m_contentRange.c_str());
    if (m_bodyLength >= 0)
        m_callback->OnContentLength(m_bodyLength);
    m_bodyWanted = m_callback->WantsBody();
    return m_bodyWanted;
}

bool Request::Piece(const void* bytes, size_t size)
{
    if (m_aborted)
        return false;
    if (LimitReached()) {
        Abort(timedOut);
        return false;
    }
    if (!m_headerPhaseDone && !RunHeaderPhase()) {
        m_aborted = true;  // not 2xx, or the body is not wanted: nothing is handed on
        return false;
    }
    if (m_bodyLength >= 0 && size > static_cast<uint64_t>(m_bodyLength) - m_delivered) {
        // More than the callback was told to expect (it may have sized its
        // buffer by it): nothing of it is handed on.
        m_result = failed;
        m_aborted = true;
        return false;
    }
    m_delivered += size;
    if (!m_callback->OnData(bytes, static_cast<uint32_t>(size)))
        m_result = refused;
    if (m_callback->IsFinished())
        m_result = stopped;
    if (m_result != complete) {
        m_aborted = true;
        return false;
    }
    return true;
}

void Request::Abort(DownloadResult result)
{
    if (m_aborted)
        return;
    m_result = result;
    m_aborted = true;
}

void Request::Finish(TransportError error)
{
    if (LimitReached()) {
        // Whatever came in time, the result was not handed over in time.
        m_result = timedOut;
        m_aborted = true;
    }
    if (!m_aborted) {
        if (error == TransportError::none) {
            if (!m_headerPhaseDone)
                RunHeaderPhase();
        } else {
            // An answer whose headers were complete is reported as such (a 404
            // cut short is still a 404); a redirect being followed is not the answer.
            if (!m_headerPhaseDone && m_blockComplete && m_status != 0 && !IsFollowedRedirect(m_status))
                RunHeaderPhase();
            if (!m_headerPhaseDone || (m_result == complete && m_bodyWanted))
                m_result = ResultForTransportError(error);
        }
    }
    DownloadCallback* callback = m_callback;
    m_callback = nullptr;
    callback->OnComplete(m_result);
}

} // namespace Internal

// --- Starting a request ------------------------------------------------------

bool Download(const char* url, DownloadCallback* callback)
{
    if (url == nullptr || *url == '\0' || callback == nullptr)
        return false;
    Internal::RequestPlan plan;
    plan.parsed.reset(Internal::EngineParseURL(url));
    if (plan.parsed == nullptr)
        return false;
    if (!Internal::BuildPlan(url, callback, plan))
        return false;

    // Asked before the engine has the request: once it has, OnComplete may run
    // (and the callback be gone) at any moment.
    bool synchronous = callback->IsSynchronous();
    VESTRANE_ASSERT_MSG(!(synchronous && Internal::OnEngineThread()),
                        "a synchronous download cannot start from inside a download callback");

    // A synchronous request runs on this thread: the caller waits anyway, and
    // no hand-over to the engine's thread and back is needed.
    Internal::Request* request = new Internal::Request(callback, std::move(plan));
    if (!(synchronous ? Internal::EngineRun(request) : Internal::EngineStart(request))) {
        delete request;
        return false;
    }
    if (synchronous)
        callback->WaitForCompletion();
    return true;
}

} // namespace URL
} // namespace Vestrane
