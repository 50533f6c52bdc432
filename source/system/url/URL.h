#pragma once
// The asynchronous HTTP client: one HTTP or HTTPS request per call of Download.
//
// The caller describes the request and receives its outcome through an object
// that implements DownloadCallback. The callback is asked for the verb, the
// headers, the range, the body, the cookie, the connection kind and the time-out
// on the caller's thread; the answer is then reported on a worker of the
// default thread pool, one call after another for each request (for a
// synchronous download, on the caller's thread, before WaitForCompletion is
// asked): OnResponseStarted, OnStatusCode, OnLastModified, OnContentRange and
// OnContentLength (2xx only), each piece of the body through OnData (followed by IsFinished)
// and finally exactly one OnComplete. OnComplete is the last call the client
// makes on the callback, so a callback may delete itself there. The client
// never deletes a callback; the caller keeps it alive until OnComplete has run.
//
// A callback may block (a slow disk write): that holds up its own request
// only. Its transfer pauses once the client holds a quarter of a megabyte of
// its body that the callback has not taken yet, and goes on when it has.
//
// The client queues no requests of its own and makes no retries. Two bounds
// end a request as timed out: the time-out applies to connecting and to every
// wait for data and counts only the server's silence (time the callback or
// the client itself takes never counts against it), and the time limit, when
// the callback gives one, bounds the whole request, from Download's start to
// its end (connecting, the headers and the body alike), whatever the server
// sends meanwhile and however long the callback takes: a request whose limit
// passes before OnComplete is called ends timedOut, whatever the transport
// made of it, and no other callback operation is called past the limit (a
// piece that came in time but would be handed on late is dropped). A limit
// already spent while Download asks the callback starts no transfer.

#include <cstdint>

namespace Vestrane {
namespace URL {

// The completion code given to OnComplete.
enum DownloadResult {
    complete = 0,         // 2xx answer whose body was read to the end (or was not wanted)
    failed = 1,           // any other error, a status not listed here, a body cut short
    timedOut = 2,         // no data within GetTimeout milliseconds (connecting, or between pieces),
                          // or the request ran past GetTimeLimit
    notFound = 3,         // status 404
    notModified = 4,      // status 304
    refused = 5,          // OnData returned false
    forbidden = 6,        // status 403
    hostNotResolved = 7,  // the host name could not be resolved
    cannotConnect = 8,    // the connection was refused or could not be made
    stopped = 9,          // IsFinished returned true while the body was read
    badRequest = 10,      // status 400
};

// A byte range of the body, both ends inclusive; -1 marks an open end.
struct DownloadRange {
    int64_t first;
    int64_t last;
};

// A cookie sent with the request.
struct DownloadCookie {
    const char* name;
    const char* value;
};

class DownloadCallback {
public:
    virtual ~DownloadCallback();

    // Request description, asked on the caller's thread while Download starts.

    // Null: no If-Modified-Since header.
    virtual const char* GetIfModifiedSince();
    // True: the body is read. Also asked again once the answer's headers are in.
    virtual bool WantsBody();

    // Answer, reported on a pool worker (a synchronous download: the caller's thread).

    // The Last-Modified header of a 2xx answer, when present.
    virtual void OnLastModified(const char* text);
    // The Content-Range header of a 2xx answer, when present: its value as
    // sent ("bytes 100-199/1000"), blanks trimmed, at most 255 characters.
    virtual void OnContentRange(const char* text);
    // The length the body of a 2xx answer is held to, as a 64-bit value, when
    // the answer announces one the transport goes by (none for a chunked body
    // or an unreadable or overflowing Content-Length). No more than that many
    // bytes reach OnData: a body that would run longer fails the request. A
    // callback that cannot hold that many bytes records it here and refuses
    // the body by returning false from its first OnData, before it allocates.
    virtual void OnContentLength(int64_t length);
    // The first line of the answer arrived.
    virtual void OnResponseStarted();
    // The answer's status code (0 when it could not be read).
    virtual void OnStatusCode(int status);

    // Milliseconds allowed for connecting and for each wait for data; 60000.
    // A value below 1 means the default.
    virtual int GetTimeout();
    // Milliseconds the whole request may take, counted from this question
    // (asked while Download starts), headers, body and the callback's own
    // time included; past it the request ends as timedOut. A value below 1
    // means no such limit, the default.
    virtual int GetTimeLimit();
    // {-1, -1}: no Range header. {first, -1}: from first to the end.
    // A range without a start, or with its end before its start, is refused:
    // Download returns false.
    virtual DownloadRange GetRange();
    // Asked after every piece of the body; true stops the download (result stopped).
    virtual bool IsFinished();
    // True: the request runs on the caller's thread, and Download calls
    // WaitForCompletion (after OnComplete) before it returns; a callback that
    // waits on an event set in OnComplete finds it set. WaitForCompletion must
    // block until OnComplete has run. Never start a synchronous download from
    // inside a callback operation: that is an assertion.
    virtual bool IsSynchronous();
    virtual void WaitForCompletion();
    // Null: no body. A zero-terminated text sent as the request's body.
    virtual const char* GetPostData();
    // The body's content type; null means "text/html".
    virtual const char* GetContentType();
    // "POST" when GetPostData is not null, else "GET" when WantsBody is true, else "HEAD".
    virtual const char* GetVerb();
    // True: no proxy at all. False: the proxy settings of the environment.
    virtual bool UseDirectConnection();
    // Both null: no cookie.
    virtual DownloadCookie GetCookie();
    // True: no cookies are sent or kept for this request.
    virtual bool DisableCookies();

    // A piece of the body; false refuses the rest (result refused).
    virtual bool OnData(const void* bytes, uint32_t count) = 0;
    // The one completion of the request.
    virtual void OnComplete(DownloadResult result) = 0;
};

// Starts the request for `url` (http or https). True: OnComplete will be called
// exactly once. False (a null, empty or unusable URL, another scheme, a refused
// range, an unusable verb): nothing beyond the operations asked while starting
// is called, and no OnComplete.
bool Download(const char* url, DownloadCallback* callback);

} // namespace URL
} // namespace Vestrane
