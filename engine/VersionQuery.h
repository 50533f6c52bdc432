#pragma once
// The version query: POSTs the product's version records to the product's
// query URL through the core HTTP client (with the environment's proxy
// settings) and reads the URL of the product's install data from the answer.
//
// Up to two tries; a transport failure or an answer other than a complete
// 2xx is tried again, and only a time-out doubles the wait (5000, then
// 10000 ms), each bounding its whole try. The URL is found only when Expat read the answer whole and the
// product's record holds an http or https URL; it is given back ending in '/'.

#include "system/url/URL.h"

#include "system/lock/Event.h"

#include <string>

namespace Corvana {
namespace Transport {

// One synchronous POST of a text body; the reply is collected up to a cap.
// The time-out bounds the whole of each try, not only each wait for data: a
// try still running when it has passed, in its headers or its body, ends as
// timed out.
class HttpPostCallback : public Vestrane::URL::DownloadCallback {
public:
    HttpPostCallback(std::string* reply, size_t reserve, const std::string* body, size_t replyCapBytes);

    int GetTimeout() override { return m_timeoutMs; }
    // Asked as each try starts: the whole try is held to its time-out.
    int GetTimeLimit() override { return m_timeoutMs; }
    bool IsSynchronous() override { return true; }
    void WaitForCompletion() override { m_completed.Wait(); }
    const char* GetPostData() override { return m_body->c_str(); }
    bool OnData(const void* bytes, uint32_t count) override;
    void OnComplete(Vestrane::URL::DownloadResult result) override;

    void setTimeout(int milliseconds) { m_timeoutMs = milliseconds; }
    const char* contentType() const { return "text/html"; }

    int result() const { return m_result; }
    int byteCount() const { return m_byteCount; }
    // Empties the reply and the byte count for another try.
    void reset();

private:
    Vestrane::Lock::Event m_completed;
    std::string* m_reply;
    int m_byteCount = 0;
    int m_result = Vestrane::URL::failed;
    int m_timeoutMs = 5000;
    const std::string* m_body;
    size_t m_cap;
};

} // namespace Transport

namespace Versioning {

struct QueryLimits {
    int firstTimeoutMs = 5000;
    size_t replyCapBytes = 64 * 1024;
    // Vestrane::URL::Download unless a test replaces it.
    bool (*download)(const char* url, Vestrane::URL::DownloadCallback* callback) = &Vestrane::URL::Download;
};

struct QueryAnswer {
    bool found = false;
    std::string url;
};

// The whole query for one product. Nothing is sent when either text is empty.
QueryAnswer queryInstallDataUrl(const std::string& queryUrl, const std::string& productName,
                                const QueryLimits& limits = QueryLimits());

} // namespace Versioning
} // namespace Corvana
