// The version query over the core HTTP client.

#include "VersionQuery.h"

#include "Versioning.h"

#include "system/string/Path.h"

#include <vector>

namespace Corvana {
namespace Transport {

HttpPostCallback::HttpPostCallback(std::string* reply, size_t reserve, const std::string* body,
                                   size_t replyCapBytes)
    : m_reply(reply), m_body(body), m_cap(replyCapBytes) {
    m_reply->reserve(reserve);
    m_reply->clear();
}

bool HttpPostCallback::OnData(const void* bytes, uint32_t count) {
    if (count > m_cap - m_reply->size())
        return false;  // past the cap: the answer is refused, and the try fails
    m_reply->append(static_cast<const char*>(bytes), count);
    m_byteCount += static_cast<int>(count);
    return true;
}

void HttpPostCallback::OnComplete(Vestrane::URL::DownloadResult result) {
    m_result = result;
    m_completed.Set();
}

void HttpPostCallback::reset() {
    m_reply->clear();
    m_byteCount = 0;
}

} // namespace Transport

namespace Versioning {

namespace {

const int k_UrlBufferSize = 520;

bool IsWebUrl(const std::string& url) {
    return url.compare(0, 7, "http://") == 0 || url.compare(0, 8, "https://") == 0;
}

} // namespace

QueryAnswer queryInstallDataUrl(const std::string& queryUrl, const std::string& productName,
                                const QueryLimits& limits) {
    QueryAnswer answer;
    if (queryUrl.empty() || productName.empty())
        return answer;

    LdapSimpleParser parser(productName);
    std::string document;
    parser.write(document);
    std::string reply;
    Transport::HttpPostCallback callback(&reply, 4096, &document, limits.replyCapBytes);
    callback.setTimeout(limits.firstTimeoutMs);

    for (int attempt = 0; attempt < 2; ++attempt) {
        bool issued = limits.download(queryUrl.c_str(), &callback);
        if (!issued || callback.result() != Vestrane::URL::complete) {
            int result = issued ? callback.result() : static_cast<int>(Vestrane::URL::failed);
            callback.reset();
            if (result == Vestrane::URL::timedOut)
                callback.setTimeout(callback.GetTimeout() * 2);
            continue;
        }
        // An answer that is not the service's XML (a proxy's error page, a
        // cut document) or names no web URL for the product finds nothing.
        if (!reply.empty() && parser.parse(reply) && IsWebUrl(parser.url()) &&
            parser.url().size() + 2 <= static_cast<size_t>(k_UrlBufferSize)) {
            std::vector<char> buffer(k_UrlBufferSize);
            parser.url().copy(buffer.data(), parser.url().size());
            Vestrane::Path::AddTrailingSeparator(buffer.data(), k_UrlBufferSize, '/');
            answer.url = buffer.data();
            answer.found = true;
        }
        break;
    }
    return answer;
}

} // namespace Versioning
} // namespace Corvana
