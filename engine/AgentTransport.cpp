// The agent transport over libcurl's easy interface.

#include "AgentTransport.h"

#include "EngineException.h"

#include "system/log/Log.h"
#include "system/string/Format.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>

namespace Corvana {
namespace Transport {

const char k_LogName[] = "agentclient.log";

namespace {

const char k_UserAgent[] = "corvana-agent/1.0";
const long k_MaximumRedirects = 10;

enum class Method { get, post, del };

const char* MethodName(Method method) {
    switch (method) {
    case Method::get: return "GET";
    case Method::post: return "POST";
    case Method::del: return "DELETE";
    }
    return "GET";
}

// The reply as it arrives: malloc'ed, always zero-terminated after `size`.
struct ReplyBuffer {
    char* data = nullptr;
    size_t size = 0;
    size_t cap = 0;        // the most bytes accepted
    bool overflow = false;
};

} // namespace

Limits& limits() {
    static Limits s_limits;
    return s_limits;
}

// The write callback. Taking fewer bytes than offered makes libcurl end the
// transfer with result 23: that is how a reply past the cap, or one the
// buffer cannot grow for, fails instead of ending the process.
size_t collectResponse(void* data, size_t size, size_t count, void* userData) {
    ReplyBuffer* buffer = static_cast<ReplyBuffer*>(userData);
    if (size != 0 && count > SIZE_MAX / size)
        return 0;
    size_t n = size * count;
    if (n > buffer->cap - buffer->size) {
        buffer->overflow = true;
        return 0;
    }
    char* grown = static_cast<char*>(realloc(buffer->data, buffer->size + n + 1));
    if (!grown)
        return 0;
    buffer->data = grown;
    memcpy(buffer->data + buffer->size, data, n);
    buffer->size += n;
    buffer->data[buffer->size] = '\0';
    return n;
}

namespace {

bool Perform(Method method, const std::string& token, const std::string& url,
             const std::string* body, std::string& reply, int* curlResult, int* httpStatus) {
    int localResult = 0, localStatus = 0;
    if (!curlResult)
        curlResult = &localResult;
    if (!httpStatus)
        httpStatus = &localStatus;
    *curlResult = CURLE_FAILED_INIT;
    *httpStatus = 0;

    ReplyBuffer buffer;
    buffer.data = static_cast<char*>(malloc(1));
    if (!buffer.data)
        return false;
    buffer.data[0] = '\0';
    buffer.cap = limits().replyCapBytes;

    CURL* easy = curl_easy_init();
    curl_slist* headers = nullptr;
    double totalTime = 0.0;
    if (easy) {
        bool usable = true;
        if (!token.empty()) {
            // A token with a line break would add header lines of its own.
            if (!isUsableToken(token)) {
                usable = false;
            } else {
                char line[Vestrane::String::k_FormatBufferSize];
                Vestrane::String::FormatBuffer(line, "Authorization: %s", token.c_str());
                headers = curl_slist_append(headers, line);
                usable = headers != nullptr;
            }
        }
        if (usable) {
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(easy, CURLOPT_PROXY, "");
            curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            curl_easy_setopt(easy, CURLOPT_USERAGENT, k_UserAgent);
            curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, limits().requestTimeoutMs);
            switch (method) {
            case Method::get:
                curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
                curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http");
                curl_easy_setopt(easy, CURLOPT_MAXREDIRS, k_MaximumRedirects);
                break;
            case Method::post:
                curl_easy_setopt(easy, CURLOPT_POST, 1L);
                curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->c_str());
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, -1L);
                break;
            case Method::del:
                curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
                break;
            }
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collectResponse);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &buffer);

            *curlResult = curl_easy_perform(easy);
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            *httpStatus = static_cast<int>(status);
            curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME, &totalTime);
        } else {
            *curlResult = CURLE_BAD_FUNCTION_ARGUMENT;
        }

        std::string logged = maskReply(std::string(buffer.data, buffer.size));
        if (method == Method::post) {
            Vestrane::Log::Write(k_LogClass, k_LogName,
                "POST: %s\nCURL RESULT: %d HTTP RESULT: %d Total Time: %g seconds\nFORM DATA: %s\nRESPONSE: %s\n\n",
                url.c_str(), *curlResult, *httpStatus, totalTime, body->c_str(), logged.c_str());
        } else {
            Vestrane::Log::Write(k_LogClass, k_LogName,
                "%s: %s\nCURL RESULT: %d HTTP RESULT: %d Total Time: %g seconds\nRESPONSE: %s\n\n",
                MethodName(method), url.c_str(), *curlResult, *httpStatus, totalTime, logged.c_str());
        }
        curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }

    bool ok = *curlResult == CURLE_OK;
    if (ok)
        reply.assign(buffer.data, buffer.size);
    free(buffer.data);
    return ok;
}

} // namespace

bool httpGet(const std::string& token, const std::string& url, std::string& reply,
             int* curlResult, int* httpStatus) {
    return Perform(Method::get, token, url, nullptr, reply, curlResult, httpStatus);
}

bool httpPost(const std::string& token, const std::string& url, const std::string& body,
              std::string& reply, int* curlResult, int* httpStatus) {
    return Perform(Method::post, token, url, &body, reply, curlResult, httpStatus);
}

bool httpDelete(const std::string& token, const std::string& url, std::string& reply,
                int* curlResult, int* httpStatus) {
    return Perform(Method::del, token, url, nullptr, reply, curlResult, httpStatus);
}

std::string transportErrorMessage(int curlResult, const std::string& url, const char* method,
                                  int httpStatus, int* code) {
    char message[Vestrane::String::k_FormatBufferSize];
    int engineCode = 1;
    switch (curlResult) {
    case CURLE_COULDNT_CONNECT:
        engineCode = 4;
        Vestrane::String::FormatBuffer(message, "AgentClient %s Error - URL: %s - Could not connect",
                                       method, url.c_str());
        break;
    case CURLE_HTTP_RETURNED_ERROR:
        engineCode = 5;
        Vestrane::String::FormatBuffer(message, "AgentClient %s Error - URL: %s - HTTP Error: %d",
                                       method, url.c_str(), httpStatus);
        break;
    case CURLE_OPERATION_TIMEDOUT:
        engineCode = 3;
        Vestrane::String::FormatBuffer(message, "AgentClient %s Error - URL: %s - Connection Timeout",
                                       method, url.c_str());
        break;
    default:
        Vestrane::String::FormatBuffer(message, "AgentClient %s Error - URL: %s - Unknown Failure",
                                       method, url.c_str());
        break;
    }
    if (code)
        *code = engineCode;
    return message;
}

void raiseTransportError(int curlResult, const std::string& url, const char* method, int httpStatus) {
    int code = 1;
    std::string message = transportErrorMessage(curlResult, url, method, httpStatus, &code);
    throw EngineException(code, message);
}

bool isUsableToken(const std::string& token) {
    for (unsigned char c : token) {
        if (c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

} // namespace Transport
} // namespace Corvana
