#pragma once
// The agent client's transport: one synchronous HTTP request to the local
// agent per call, each on a fresh libcurl easy handle.
//
// The three request functions never throw. They return true exactly when
// libcurl finished the transfer (result code 0), whatever the HTTP status;
// the status and the reply are then meaningful. On false the reply string is
// left unchanged and the caller decides, usually by raiseTransportError.
//
// No proxy is ever used (also not one named by the environment). Only GET
// follows redirects, to http URLs only, at most 10 times. Every request is
// bounded: it fails with libcurl result 28 when it takes longer than the
// request time-out, and with result 23 when the reply grows past the reply
// cap. Every request is written to "agentclient.log" (log class 2), with the
// agent's token masked wherever a reply carries it.
//
// libcurl's global state must be set up (curl_global_init) before the first
// request; the agent client does that for the life of its private part.

#include <string>

#include "TokenMask.h"  // maskToken, maskReply

namespace Corvana {
namespace Transport {

// Bounds of every request; the defaults hold unless a test lowers them.
struct Limits {
    long requestTimeoutMs = 30000;        // the whole request, connect to last byte
    size_t replyCapBytes = 1024 * 1024;   // a longer reply fails the transfer
};

// The bounds in force (process-wide; set before requests run).
Limits& limits();

// The request log: log class and file name.
enum { k_LogClass = 2 };
extern const char k_LogName[];  // "agentclient.log"

bool httpGet(const std::string& token, const std::string& url, std::string& reply,
             int* curlResult, int* httpStatus);
bool httpPost(const std::string& token, const std::string& url, const std::string& body,
              std::string& reply, int* curlResult, int* httpStatus);
bool httpDelete(const std::string& token, const std::string& url, std::string& reply,
                int* curlResult, int* httpStatus);

// Throws Corvana::EngineException for a failed transfer (or for an answer the
// caller does not accept, with curlResult 0): "AgentClient <method> Error -
// URL: <url>" and a suffix by libcurl result: 7 " - Could not connect"
// (code 4), 22 " - HTTP Error: <status>" (code 5), 28 " - Connection Timeout"
// (code 3), anything else " - Unknown Failure" (code 1). The message ends
// after 1023 characters.
[[noreturn]] void raiseTransportError(int curlResult, const std::string& url,
                                      const char* method, int httpStatus);
// The message and the EngineException code raiseTransportError throws.
std::string transportErrorMessage(int curlResult, const std::string& url, const char* method,
                                  int httpStatus, int* code);

// The libcurl write callback: appends to the request's reply buffer.
size_t collectResponse(void* data, size_t size, size_t count, void* replyBuffer);

// True when the token may go into a header line: no control bytes.
bool isUsableToken(const std::string& token);

} // namespace Transport
} // namespace Corvana
