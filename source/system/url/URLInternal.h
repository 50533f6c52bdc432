#pragma once
// The HTTP client's inside: the portable request record that turns what the
// transport sees into callback calls, and the narrow interface of the transport
// engine (URL_Linux.cpp, over libcurl's multi interface).
//
// The engine runs the transfers of asynchronous requests on its one thread and
// hands what they receive to each request's own delivery, which calls the
// callback on a worker of the default pool, in order, so that a callback that
// blocks holds up its own request only. A synchronous request runs on the
// caller's thread, transfer and callback calls alike. Either way the record
// is fed the answer's header lines, the transport's figure for the body's
// length and the body pieces as they arrive, and finally the transport's
// outcome; it calls the callback in the order the client promises and
// computes the DownloadResult.

#include "system/url/URL.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vestrane {
namespace URL {
namespace Internal {

// How a transfer ended, in the client's own terms.
enum class TransportError {
    none,             // the answer was read to its end
    timedOut,         // connecting or waiting took longer than allowed
    hostNotResolved,  // the host (or proxy) name could not be resolved
    cannotConnect,    // the connection was refused or could not be made
    cutShort,         // the connection closed before the body's announced end
    failed,           // anything else
};

// Everything asked of the callback while starting, in transport-neutral form.
struct ParsedURL;  // the engine's parsed form of a URL (EngineParseURL)

struct ParsedURLDeleter {
    void operator()(ParsedURL* url) const;
};

struct RequestPlan {
    std::string url;
    std::unique_ptr<ParsedURL, ParsedURLDeleter> parsed;  // the URL, parsed once; null in tests
    std::string verb;                  // "GET", "HEAD", "POST", ...
    std::vector<std::string> headers;  // "Name: value", no line ends, no empty lines
    bool hasPostData = false;
    std::string postData;
    std::string cookie;                // "name=value", or empty
    std::string cookieName;            // the two parts of the cookie (no CR, LF or tab)
    std::string cookieValue;
    bool useCookieJar = true;          // false when the callback disables cookies
    bool direct = false;               // no proxy at all
    int timeoutMs = 60000;             // connecting and every wait for data
    int timeLimitMs = 0;               // the whole request, from `asked`; 0: no limit
    std::chrono::steady_clock::time_point asked;  // when the callback was asked for the limits
};

// Builds the plan by asking the callback, in the order the client asks.
// False when the request cannot be made (a refused range, an unusable verb).
bool BuildPlan(const char* url, DownloadCallback* callback, RequestPlan& plan);

// The header lines of a request (the first part of BuildPlan): post data's
// type and length, If-Modified-Since and Range, each value cleaned of CR and
// LF. False for a range without a start or ending before its start.
bool BuildHeaderLines(const char* postData, const char* contentType, const char* ifModifiedSince,
                      DownloadRange range, std::vector<std::string>& lines);

// Whether an answer's header line begins with `prefix`, letter case aside,
// looking at no more than its `size` bytes.
bool LineStartsWith(const char* data, size_t size, const char* prefix);
// Whether an answer's header line is the blank one that ends a header block.
bool IsBlankLine(const char* data, size_t size);

// Maps the status of a complete answer: 2xx complete, 304, 400, 403, 404, else failed.
DownloadResult ResultForStatus(int status);
DownloadResult ResultForTransportError(TransportError error);

// The callback sequencing of one request; lives on the thread that runs the
// transfer once the request starts.
class Request {
public:
    Request(DownloadCallback* callback, RequestPlan plan);

    const RequestPlan& Plan() const { return m_plan; }

    // One header line of the answer, as received (with its line end). A status
    // line starts the capture anew, so only the last answer's headers count
    // (redirects and interim answers each send their own).
    void HeaderLine(const char* data, size_t size);
    // True for the lines HeaderLine looks at (status lines, the blank line
    // ending a block, Last-Modified, Content-Range); the others need not be
    // handed to it.
    static bool HeaderLineMatters(const char* data, size_t size);

    // The length the transport holds the current answer's body to (what it
    // read from the headers, by its own rules), -1 when it reads to the end
    // of the connection or by chunks. Given after the blank line of each
    // header block; reported by OnContentLength when known.
    void BodyLength(int64_t length);

    // A piece of the body. False: stop the transfer (the record has its
    // result). A piece that would take the body past its announced length
    // is not handed on: the request fails.
    bool Piece(const void* bytes, size_t size);

    // The engine stops the transfer with this result (an idle time-out, shut-down).
    void Abort(DownloadResult result);

    // The request's time limit has passed. From then on the record calls
    // nothing on the callback but OnComplete, with timedOut, whatever the
    // transport reports: a request reaches its end only by handing over its
    // result within the limit.
    bool LimitReached() const;

    // The transfer has ended: computes the result and calls OnComplete, the
    // last call on the callback. The record is freed afterwards.
    void Finish(TransportError error);

    bool Aborted() const { return m_aborted; }
    DownloadResult Result() const { return m_result; }

private:
    // OnStatusCode and, for 2xx, OnLastModified, OnContentRange, OnContentLength and WantsBody.
    // True when the body is to be read.
    bool RunHeaderPhase();

    DownloadCallback* m_callback;
    RequestPlan m_plan;
    DownloadResult m_result = complete;
    bool m_responseStarted = false;
    bool m_headerPhaseDone = false;
    bool m_bodyWanted = false;
    bool m_aborted = false;

    // The last answer's headers.
    int m_status = 0;
    bool m_blockComplete = false;
    bool m_hasLastModified = false;
    std::string m_lastModified;
    bool m_hasContentRange = false;
    std::string m_contentRange;
    int64_t m_bodyLength = -1;
    uint64_t m_delivered = 0;  // body bytes handed to OnData
};

// The cookie store's bounds: records to drop from `records` (the store's
// listing, one cookie-file line each, in the store's order, which is the
// order cookies of a host arrived in) so that no host keeps more than
// `perHost` cookies and the store no more than `total`. The oldest of a host
// go first; past the total, from the hosts that hold the most.
std::vector<std::string> CookiesOverBounds(const std::vector<std::string>& records, size_t perHost,
                                           size_t total);

// --- The transport engine -------------------------------------------------

// The URL parsed, when the engine can fetch it (it parses, its scheme is http
// or https, it has a host); null otherwise.
ParsedURL* EngineParseURL(const char* url);

// Hands the request to the engine, which owns it from then on (it calls
// Finish exactly once and frees it). False: the engine could not take it;
// the caller still owns the request, and nothing was called on its callback.
bool EngineStart(Request* request);

// Runs the request to its end on the calling thread (a synchronous download):
// every callback operation runs here, and OnComplete has run when it returns
// true. False: it could not be started; the caller still owns the request,
// and nothing was called on its callback.
bool EngineRun(Request* request);

// True on a thread that is running transfers or callback calls: the engine's
// thread, a worker delivering an asynchronous request's answer, or a thread
// inside its synchronous download (so, inside a callback operation).
bool OnEngineThread();

// Stops the engine: requests still running complete with failed, and every
// callback call still to be made has been made when it returns. Later
// downloads are refused. Runs at static teardown.
void EngineShutdown();

// The transport error for one of the engine library's result codes.
TransportError TransportErrorForCode(int code);

} // namespace Internal
} // namespace URL
} // namespace Vestrane
