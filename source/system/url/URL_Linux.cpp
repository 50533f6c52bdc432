// The HTTP client's transport on Linux: libcurl's multi interface on one
// engine thread, the "Vestrane URL Thread".
//
// Download builds the easy handle on the caller's thread and queues it; the
// engine thread adds queued handles to its multi handle, runs the transfers,
// feeds header lines and body pieces to the request records, watches each
// request's idle time and finishes requests when their transfers end. Every
// callback operation after the start runs on this thread.

#include "system/url/URLInternal.h"

#include "system/lock/Mutex.h"
#include "system/thread/Thread.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace Vestrane {
namespace URL {
namespace Internal {

namespace {

const char k_UserAgent[] = "Vestrane Web Client";
const char k_ThreadName[] = "Vestrane URL Thread";
const long k_MaximumRedirects = 10;
const int k_IdlePollMs = 1000;  // the longest sleep of the engine with nothing to watch

using Clock = std::chrono::steady_clock;

struct Transfer {
    Request* request = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    Clock::time_point lastData;      // the start, or the last header line or body piece
    Clock::duration idleLimit;
};

class Engine {
public:
    Engine()
    {
        m_mutex.Init();
        for (Lock::Mutex& lock : m_shareLocks)
            lock.Init();
    }
    ~Engine() { Shutdown(); }

    bool Start(Request* request);
    bool OnThread() const
    {
        uint32_t id = m_threadId.load();
        return id != 0 && id == Thread::CurrentThreadId();
    }
    void Shutdown();

private:
    bool EnsureRunning();  // under m_mutex
    static int ThreadProc(void* engine);
    void Run();
    void AddPending();
    void FinishTransfer(Transfer* transfer, TransportError error);
    int WatchIdle();  // finishes idle transfers; the milliseconds until the next deadline

    static size_t OnHeader(char* data, size_t size, size_t count, void* user);
    static size_t OnBody(char* data, size_t size, size_t count, void* user);
    static void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* user);
    static void UnlockShare(CURL*, curl_lock_data data, void* user);

    Lock::Mutex m_mutex;  // guards m_pending, m_stopped, starting and stopping the thread
    std::vector<Transfer*> m_pending;
    bool m_stopped = false;
    bool m_running = false;
    std::atomic<bool> m_stopRequested{false};
    Thread::ThreadRecord* m_thread = nullptr;
    std::atomic<uint32_t> m_threadId{0};  // set by the engine thread itself
    CURLM* m_multi = nullptr;
    CURLSH* m_share = nullptr;
    Lock::Mutex m_shareLocks[CURL_LOCK_DATA_LAST];

    std::vector<Transfer*> m_active;  // engine thread only
};

Engine g_engine;

void Engine::LockShare(CURL*, curl_lock_data data, curl_lock_access, void* user)
{
    static_cast<Engine*>(user)->m_shareLocks[data].Enter();
}

void Engine::UnlockShare(CURL*, curl_lock_data data, void* user)
{
    static_cast<Engine*>(user)->m_shareLocks[data].Leave();
}

bool Engine::EnsureRunning()
{
    if (m_running)
        return true;
    if (m_stopped)
        return false;
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        return false;
    m_multi = curl_multi_init();
    m_share = curl_share_init();
    if (m_multi == nullptr || m_share == nullptr) {
        if (m_multi)
            curl_multi_cleanup(m_multi);
        if (m_share)
            curl_share_cleanup(m_share);
        m_multi = nullptr;
        m_share = nullptr;
        curl_global_cleanup();
        return false;
    }
    // One in-memory cookie store for the process, never written to disk.
    curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &Engine::LockShare);
    curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &Engine::UnlockShare);
    curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);

    m_stopRequested = false;
    if (!Thread::Create(&Engine::ThreadProc, this, &m_thread, k_ThreadName)) {
        curl_multi_cleanup(m_multi);
        curl_share_cleanup(m_share);
        m_multi = nullptr;
        m_share = nullptr;
        curl_global_cleanup();
        return false;
    }
    m_running = true;
    return true;
}

bool Engine::Start(Request* request)
{
    const RequestPlan& plan = request->Plan();
    Transfer* transfer = new Transfer;
    transfer->request = request;
    transfer->idleLimit = std::chrono::milliseconds(plan.timeoutMs);

    Lock::AutoLock lock(m_mutex);
    if (!EnsureRunning()) {
        delete transfer;
        return false;
    }
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        delete transfer;
        return false;
    }
    transfer->easy = easy;
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer);
    curl_easy_setopt(easy, CURLOPT_URL, plan.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, k_UserAgent);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, k_MaximumRedirects);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(plan.timeoutMs));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (plan.direct)
        curl_easy_setopt(easy, CURLOPT_PROXY, "");  // no proxy, whatever the environment says

    if (plan.verb == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (plan.hasPostData || plan.verb == "POST") {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(plan.postData.size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, plan.postData.c_str());
        if (plan.verb != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, plan.verb.c_str());
    } else if (plan.verb != "GET") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, plan.verb.c_str());
    }

    for (const std::string& line : plan.headers)
        transfer->headers = curl_slist_append(transfer->headers, line.c_str());
    transfer->headers = curl_slist_append(transfer->headers, "Expect:");  // no 100-continue round trip
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);

    if (plan.useCookieJar) {
        curl_easy_setopt(easy, CURLOPT_SHARE, m_share);
        curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // the cookie engine on, nothing read from disk
        if (!plan.cookie.empty())
            curl_easy_setopt(easy, CURLOPT_COOKIE, plan.cookie.c_str());
    }

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Engine::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Engine::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer);

    transfer->lastData = Clock::now();
    m_pending.push_back(transfer);
    curl_multi_wakeup(m_multi);
    return true;
}

size_t Engine::OnHeader(char* data, size_t size, size_t count, void* user)
{
    Transfer* transfer = static_cast<Transfer*>(user);
    transfer->lastData = Clock::now();
    transfer->request->HeaderLine(data, size * count);
    return size * count;
}

size_t Engine::OnBody(char* data, size_t size, size_t count, void* user)
{
    Transfer* transfer = static_cast<Transfer*>(user);
    size_t bytes = size * count;
    if (bytes == 0)
        return 0;
    Clock::time_point now = Clock::now();
    bool idleExpired = now - transfer->lastData > transfer->idleLimit;
    transfer->lastData = now;
    // Returning less than was given stops the transfer; the record keeps its
    // own result and the write error that follows is not looked at.
    return transfer->request->Piece(data, bytes, idleExpired) ? bytes : 0;
}

void Engine::AddPending()
{
    std::vector<Transfer*> pending;
    {
        Lock::AutoLock lock(m_mutex);
        pending.swap(m_pending);
    }
    for (Transfer* transfer : pending) {
        transfer->lastData = Clock::now();
        if (curl_multi_add_handle(m_multi, transfer->easy) != CURLM_OK) {
            FinishTransfer(transfer, TransportError::failed);
            continue;
        }
        m_active.push_back(transfer);
    }
}

void Engine::FinishTransfer(Transfer* transfer, TransportError error)
{
    Request* request = transfer->request;
    curl_easy_cleanup(transfer->easy);
    curl_slist_free_all(transfer->headers);
    delete transfer;
    request->Finish(error);  // the last call on the callback
    delete request;
}

int Engine::WatchIdle()
{
    Clock::time_point now = Clock::now();
    Clock::duration next = std::chrono::milliseconds(k_IdlePollMs);
    for (size_t i = 0; i < m_active.size();) {
        Transfer* transfer = m_active[i];
        Clock::duration idle = now - transfer->lastData;
        if (idle > transfer->idleLimit) {
            m_active[i] = m_active.back();
            m_active.pop_back();
            curl_multi_remove_handle(m_multi, transfer->easy);
            transfer->request->Abort(timedOut);
            FinishTransfer(transfer, TransportError::timedOut);
            continue;
        }
        if (transfer->idleLimit - idle < next)
            next = transfer->idleLimit - idle;
        ++i;
    }
    long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(next).count()) + 1;
    return static_cast<int>(ms < 1 ? 1 : ms);
}

int Engine::ThreadProc(void* engine)
{
    static_cast<Engine*>(engine)->Run();
    return 0;
}

void Engine::Run()
{
    m_threadId = Thread::CurrentThreadId();

    while (!m_stopRequested) {
        AddPending();
        int running = 0;
        curl_multi_perform(m_multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            CURL* easy = message->easy_handle;
            CURLcode code = message->data.result;
            Transfer* transfer = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&transfer));
            curl_multi_remove_handle(m_multi, easy);
            for (size_t i = 0; i < m_active.size(); ++i) {
                if (m_active[i] == transfer) {
                    m_active[i] = m_active.back();
                    m_active.pop_back();
                    break;
                }
            }
            FinishTransfer(transfer, TransportErrorForCode(code));
        }
        int wait = WatchIdle();
        if (m_stopRequested)
            break;
        curl_multi_poll(m_multi, nullptr, 0, wait, nullptr);
    }

    // Shutting down: what still runs, and what was queued, completes with failed.
    AddPending();
    for (Transfer* transfer : m_active) {
        curl_multi_remove_handle(m_multi, transfer->easy);
        transfer->request->Abort(failed);
        FinishTransfer(transfer, TransportError::failed);
    }
    m_active.clear();
    m_threadId = 0;
}

void Engine::Shutdown()
{
    m_mutex.Enter();
    m_stopped = true;
    if (!m_running) {
        m_mutex.Leave();
        return;
    }
    m_stopRequested = true;
    curl_multi_wakeup(m_multi);
    m_mutex.Leave();
    Thread::Join(m_thread);  // a download queued meanwhile is completed by the thread's last pass
    Thread::Release(m_thread);
    m_thread = nullptr;
    Lock::AutoLock lock(m_mutex);
    // Anything queued after that last pass (none: m_stopped refuses new ones).
    for (Transfer* transfer : m_pending) {
        transfer->request->Abort(failed);
        FinishTransfer(transfer, TransportError::failed);
    }
    m_pending.clear();
    m_running = false;
    curl_multi_cleanup(m_multi);
    curl_share_cleanup(m_share);
    m_multi = nullptr;
    m_share = nullptr;
    curl_global_cleanup();
}

} // namespace

bool EngineAcceptsURL(const char* url)
{
    CURLU* parsed = curl_url();
    if (parsed == nullptr)
        return false;
    bool ok = false;
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        ok = (curl_strequal(scheme, "http") || curl_strequal(scheme, "https")) && host[0] != '\0';
    }
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(parsed);
    return ok;
}

bool EngineStart(Request* request)
{
    return g_engine.Start(request);
}

bool OnEngineThread()
{
    return g_engine.OnThread();
}

void EngineShutdown()
{
    g_engine.Shutdown();
}

TransportError TransportErrorForCode(int code)
{
    switch (static_cast<CURLcode>(code)) {
    case CURLE_OK: return TransportError::none;
    case CURLE_OPERATION_TIMEDOUT: return TransportError::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return TransportError::hostNotResolved;
    case CURLE_COULDNT_CONNECT: return TransportError::cannotConnect;
    case CURLE_PARTIAL_FILE: return TransportError::cutShort;
    default: return TransportError::failed;
    }
}

} // namespace Internal
} // namespace URL
} // namespace Vestrane
