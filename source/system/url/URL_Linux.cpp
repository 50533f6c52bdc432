// The HTTP client's transport on Linux: libcurl's multi interface.
//
// A Driver runs transfers on one multi handle, on one thread: it feeds header
// lines and body pieces to the request records, watches each request's idle
// time and finishes requests when their transfers end. Asynchronous downloads
// go to the engine's driver on the "Vestrane URL Thread": Download builds the
// easy handle on the caller's thread, queues it and wakes the engine. A
// synchronous download runs on a driver of the caller's own thread instead,
// so that it costs no hand-over between threads: its callback operations all
// run on that thread, and OnComplete has run before WaitForCompletion is asked.
// Every driver keeps its connections for later requests of its thread.

#include "system/url/URLInternal.h"

#include "system/lock/Mutex.h"
#include "system/thread/Thread.h"
#include "system/using/Using.h"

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
const int k_IdlePollMs = 1000;  // the longest sleep of a driver with nothing to watch

using Clock = std::chrono::steady_clock;

// True while the calling thread runs transfers, so is (or may be) inside a
// callback operation.
thread_local bool t_driving = false;

struct Transfer {
    Request* request = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    Clock::time_point lastData;      // the start, or the last header line or body piece
    Clock::duration idleLimit;
};

// What every transfer of the process shares, set up on first use and kept for
// the life of the process (threads may still run transfers while static
// objects are destroyed): libcurl's global state and the one in-memory cookie
// store, never written to disk.
class SharedState {
public:
    // Null when libcurl cannot be set up.
    static SharedState* Get()
    {
        static SharedState* s_state = Make();
        return s_state;
    }

    CURLSH* share = nullptr;

private:
    static SharedState* Make()
    {
        if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
            return nullptr;
        CURLSH* share = curl_share_init();
        if (share == nullptr) {
            curl_global_cleanup();
            return nullptr;
        }
        SharedState* state = new SharedState;
        for (Lock::Mutex& lock : state->m_locks)
            lock.Init();
        state->share = share;
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &SharedState::LockShare);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &SharedState::UnlockShare);
        curl_share_setopt(share, CURLSHOPT_USERDATA, state);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        return state;
    }

    static void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* user)
    {
        static_cast<SharedState*>(user)->m_locks[data].Enter();
    }
    static void UnlockShare(CURL*, curl_lock_data data, void* user)
    {
        static_cast<SharedState*>(user)->m_locks[data].Leave();
    }

    Lock::Mutex m_locks[CURL_LOCK_DATA_LAST];
};

size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    Transfer* transfer = static_cast<Transfer*>(user);
    transfer->lastData = Clock::now();
    transfer->request->HeaderLine(data, size * count);
    return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user)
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

// Puts the callback's cookie in the cookie store for the request's host (that
// host only, every path, for the life of the process), so it goes with this
// request and later ones to that host, and never to another host a redirect
// leads to.
void StoreCookie(CURL* easy, const RequestPlan& plan)
{
    CURLU* parsed = curl_url();
    char* host = nullptr;
    if (parsed != nullptr && curl_url_set(parsed, CURLUPART_URL, plan.url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        // A cookie-file record: host, host only, path, not secure only, no expiry, name, value.
        std::string record = std::string(host) + "\tFALSE\t/\tFALSE\t0\t" + plan.cookieName + "\t" + plan.cookieValue;
        curl_easy_setopt(easy, CURLOPT_COOKIELIST, record.c_str());
    }
    curl_free(host);
    curl_url_cleanup(parsed);
}

// Frees the transfer's handles; the request is left alone.
void FreeTransfer(Transfer* transfer)
{
    if (transfer->easy != nullptr)
        curl_easy_cleanup(transfer->easy);
    curl_slist_free_all(transfer->headers);
    delete transfer;
}

// The easy handle for a request, built on the calling thread; null when
// libcurl cannot make one. The request is not touched.
Transfer* MakeTransfer(Request* request, CURLSH* share)
{
    const RequestPlan& plan = request->Plan();
    CURL* easy = curl_easy_init();
    if (easy == nullptr)
        return nullptr;
    Transfer* transfer = new Transfer;
    transfer->request = request;
    transfer->easy = easy;
    transfer->idleLimit = std::chrono::milliseconds(plan.timeoutMs);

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
        curl_easy_setopt(easy, CURLOPT_SHARE, share);
        curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // the cookie engine on, nothing read from disk
        if (!plan.cookie.empty())
            StoreCookie(easy, plan);
    }

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer);
    transfer->lastData = Clock::now();
    return transfer;
}

// Ends a transfer that is in no multi handle: OnComplete, the last call on
// the callback, then the request is freed.
void FinishTransfer(Transfer* transfer, TransportError error)
{
    Request* request = transfer->request;
    FreeTransfer(transfer);
    request->Finish(error);
    delete request;
}

// The transfers one thread runs on one multi handle; its connection cache
// serves later requests of that thread.
class Driver {
public:
    ~Driver() { Close(); }

    bool Open()
    {
        if (m_multi == nullptr)
            m_multi = curl_multi_init();
        return m_multi != nullptr;
    }
    void Close()
    {
        if (m_multi != nullptr)
            curl_multi_cleanup(m_multi);
        m_multi = nullptr;
    }
    CURLM* Multi() const { return m_multi; }
    bool Idle() const { return m_active.empty(); }

    // Starts running the transfer; one that libcurl refuses ends at once with failed.
    void Add(Transfer* transfer);
    // Runs the transfers as far as they can go now and finishes those that
    // ended or went idle. Gives the milliseconds until the next idle deadline.
    int Perform();
    // Sleeps until there is something to do, at most `ms` milliseconds.
    void Wait(int ms) { curl_multi_poll(m_multi, nullptr, 0, ms, nullptr); }
    // Ends every running transfer with this result.
    void AbortAll(DownloadResult result);

private:
    void Remove(Transfer* transfer);  // out of the multi handle and the active list

    CURLM* m_multi = nullptr;
    std::vector<Transfer*> m_active;
};

void Driver::Add(Transfer* transfer)
{
    transfer->lastData = Clock::now();
    if (curl_multi_add_handle(m_multi, transfer->easy) != CURLM_OK) {
        FinishTransfer(transfer, TransportError::failed);
        return;
    }
    m_active.push_back(transfer);
}

void Driver::Remove(Transfer* transfer)
{
    curl_multi_remove_handle(m_multi, transfer->easy);
    for (size_t i = 0; i < m_active.size(); ++i) {
        if (m_active[i] == transfer) {
            m_active[i] = m_active.back();
            m_active.pop_back();
            break;
        }
    }
}

int Driver::Perform()
{
    int running = 0;
    curl_multi_perform(m_multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURLcode code = message->data.result;
        Transfer* transfer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&transfer));
        Remove(transfer);
        FinishTransfer(transfer, TransportErrorForCode(code));
    }

    Clock::time_point now = Clock::now();
    Clock::duration next = std::chrono::milliseconds(k_IdlePollMs);
    for (size_t i = 0; i < m_active.size();) {
        Transfer* transfer = m_active[i];
        Clock::duration idle = now - transfer->lastData;
        if (idle > transfer->idleLimit) {
            Remove(transfer);  // the last entry takes slot i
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

void Driver::AbortAll(DownloadResult result)
{
    while (!m_active.empty()) {
        Transfer* transfer = m_active.back();
        Remove(transfer);
        transfer->request->Abort(result);
        FinishTransfer(transfer, TransportError::failed);
    }
}

// The engine: the driver of asynchronous downloads on its own thread.
class Engine {
public:
    Engine() { m_mutex.Init(); }
    ~Engine() { Shutdown(); }

    bool Start(Request* request);
    bool Stopped() const { return m_stopped; }
    void Shutdown();

private:
    bool EnsureRunning();  // under m_mutex
    static int ThreadProc(void* engine);
    void Run();
    void AddPending();

    Lock::Mutex m_mutex;  // guards m_pending, starting and stopping the thread
    std::vector<Transfer*> m_pending;
    std::atomic<bool> m_stopped{false};
    bool m_running = false;
    std::atomic<bool> m_stopRequested{false};
    Thread::ThreadRecord* m_thread = nullptr;
    Driver m_driver;  // its thread only, once running
};

Engine g_engine;

bool Engine::EnsureRunning()
{
    if (m_stopped)
        return false;  // also for a retry made from a completion during the stop
    if (m_running)
        return true;
    if (!m_driver.Open())
        return false;
    m_stopRequested = false;
    if (!Thread::Create(&Engine::ThreadProc, this, &m_thread, k_ThreadName)) {
        m_driver.Close();
        return false;
    }
    m_running = true;
    return true;
}

bool Engine::Start(Request* request)
{
    SharedState* shared = SharedState::Get();
    if (shared == nullptr)
        return false;
    Transfer* transfer = MakeTransfer(request, shared->share);
    if (transfer == nullptr)
        return false;

    Lock::AutoLock lock(m_mutex);
    if (!EnsureRunning()) {
        FreeTransfer(transfer);
        return false;
    }
    m_pending.push_back(transfer);
    curl_multi_wakeup(m_driver.Multi());
    return true;
}

void Engine::AddPending()
{
    std::vector<Transfer*> pending;
    {
        Lock::AutoLock lock(m_mutex);
        pending.swap(m_pending);
    }
    for (Transfer* transfer : pending)
        m_driver.Add(transfer);
}

int Engine::ThreadProc(void* engine)
{
    static_cast<Engine*>(engine)->Run();
    return 0;
}

void Engine::Run()
{
    t_driving = true;
    while (!m_stopRequested) {
        AddPending();
        int wait = m_driver.Perform();
        if (m_stopRequested)
            break;
        m_driver.Wait(wait);
    }

    // Shutting down: what still runs, and what was queued, completes with failed.
    AddPending();
    m_driver.AbortAll(failed);
    t_driving = false;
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
    curl_multi_wakeup(m_driver.Multi());
    m_mutex.Leave();
    Thread::Join(m_thread);  // a download queued meanwhile is completed by the thread's last pass
    Thread::Release(m_thread);
    m_thread = nullptr;
    Lock::AutoLock lock(m_mutex);
    // Anything queued after that last pass (none: m_stopped refuses new ones).
    // Taken out first: a completion may start another download.
    std::vector<Transfer*> pending;
    pending.swap(m_pending);
    for (Transfer* transfer : pending) {
        transfer->request->Abort(failed);
        FinishTransfer(transfer, TransportError::failed);
    }
    m_running = false;
    m_driver.Close();
}

// The driver of the calling thread's synchronous downloads.
thread_local Driver t_driver;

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

bool EngineRun(Request* request)
{
    SharedState* shared = SharedState::Get();
    if (shared == nullptr || g_engine.Stopped() || !t_driver.Open())
        return false;
    Transfer* transfer = MakeTransfer(request, shared->share);
    if (transfer == nullptr)
        return false;
    t_driving = true;
    t_driver.Add(transfer);
    for (;;) {
        int wait = t_driver.Perform();
        if (t_driver.Idle())
            break;
        t_driver.Wait(wait);
    }
    t_driving = false;
    return true;
}

bool OnEngineThread()
{
    return t_driving;
}

void EngineShutdown()
{
    g_engine.Shutdown();
}

namespace {

// The engine's use of the modules its completions may call: they stay up
// until the engine has stopped and completed what was still running,
// whatever order the static destructors run in.
struct EngineRegistration : Using::UsingRegistration {
    EngineRegistration() : UsingRegistration("Vestrane::URL", &EngineShutdown)
    {
        for (const char* used : {"Vestrane::Memory", "Vestrane::File", "Vestrane::Log", "Vestrane::Thread",
                                 "Vestrane::ThreadLocalStorage", "Vestrane::Time"})
            Using::AddDependency("Vestrane::URL", used);
    }
};

EngineRegistration s_engineRegistration;

} // namespace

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
