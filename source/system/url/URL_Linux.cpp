// The HTTP client's transport on Linux: libcurl's multi interface.
//
// A Driver runs transfers on one multi handle, on one thread: it feeds header
// lines and body pieces onwards, watches each transfer's idle time and ends
// transfers when they are done. Asynchronous downloads go to the engine's
// driver on the "Vestrane URL Thread": Download queues the request and wakes
// the engine, which builds its transfer. What a transfer receives goes to the
// request's Delivery, which hands it to the request record on a worker of the
// default pool, one run at a time, so the callback calls of one request keep
// their order and a callback that blocks holds up nobody else: the engine
// goes on reading the other transfers, and pauses this one once its queue is
// full, until the callback has caught up. A synchronous download runs on a
// driver of the caller's own thread instead, feeding the record directly, so
// that it costs no hand-over between threads: its callback operations all
// run on that thread, and OnComplete has run before WaitForCompletion is asked.
//
// The idle limit measures the server's silence only: a transfer times out
// when a pass of its driver that began more than the limit after its last
// data found none either, so time the driver spent busy, in a callback or in
// the library, never counts against it, and a paused transfer's clock stands.
// The time limit is a deadline on the clock, counted from when the caller's
// callback gave it, and all time counts against it, the callbacks' included.
// A limit already past when the transfer would start starts none. Otherwise
// what is left of it is the library's own bound on the whole transfer
// (CURLOPT_TIMEOUT_MS), and the driver ends a transfer past its deadline
// itself as well, in whatever phase it is and paused or not: its waits end
// in time for it. The request record holds the limit against the callbacks
// (URLInternal.h): past it, nothing more is handed on, and the result is
// timedOut whatever the transfer's end says.
// Every driver keeps its connections for later requests of its thread; each
// transfer gets an easy handle that no transfer has used before, freed after
// its end, so that nothing a finished transfer left in a handle (libcurl
// keeps some of an answer's header state there) reaches a later one. Making
// and freeing handles is done while the driver waits for the network: it
// keeps one unused handle of each kind ready and frees finished ones then.

#include "system/url/URLInternal.h"

#include "system/lock/Event.h"
#include "system/lock/Mutex.h"
#include "system/string/String.h"
#include "system/thread/Thread.h"
#include "system/thread/ThreadPool.h"
#include "system/using/Using.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace Vestrane {
namespace URL {
namespace Internal {

struct ParsedURL {
    CURLU* handle;
};

void ParsedURLDeleter::operator()(ParsedURL* url) const
{
    if (url != nullptr)
        curl_url_cleanup(url->handle);
    delete url;
}

namespace {

const char k_UserAgent[] = "Vestrane Web Client";
const char k_ThreadName[] = "Vestrane URL Thread";
const long k_MaximumRedirects = 10;
const int k_IdlePollMs = 1000;  // the longest sleep of a driver with nothing to watch

// A request's body bytes waiting for its callback: at the limit the transfer
// pauses, and it goes on once the callback has brought them down to the mark.
const size_t k_QueueLimit = 256 * 1024;
const size_t k_QueueResumeMark = 64 * 1024;

// Handles of ended transfers a driver holds at most before freeing them.
const size_t k_FinishedLimit = 32;

// The cookie store's bounds: the least a user agent should keep, per host and
// in all, so that a server flooding Set-Cookie cannot make it grow for ever.
const size_t k_CookiesPerHost = 50;
const size_t k_CookiesInAll = 3000;

using Clock = std::chrono::steady_clock;

// True while the calling thread runs transfers or callback calls, so is (or
// may be) inside a callback operation.
thread_local bool t_driving = false;

class Driver;
class Delivery;

struct Transfer {
    Request* request = nullptr;    // a synchronous request, fed directly on this thread
    Delivery* delivery = nullptr;  // an asynchronous one, fed through its delivery
    Driver* driver = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    Clock::time_point lastData;    // the start, the last data, or the end of a pause
    Clock::duration idleLimit;
    Clock::time_point deadline;    // the end of the time limit; max when none
    bool paused = false;           // the delivery's queue is full
    bool setCookies = false;       // an answer set cookies: the store is bounded afterwards
    bool cookies = false;          // the handle uses the shared cookie store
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

// The engine's count of deliveries still alive, so that its stop can wait
// until every callback call has been made.
std::atomic<int> g_liveDeliveries{0};
Lock::Event* g_deliveriesDone = nullptr;  // set when the count falls to 0; made with the engine

// The pool tasks that run deliveries. A task runs one delivery's queue at a
// time, then the next delivery's; with none queued it waits a while for more
// before it gives its worker back, so a steady stream of answers costs no
// hand-over to the pool each. Whenever deliveries wait in the queue, one task
// is on its way to it that is not inside a callback: a task that takes a
// delivery while others still wait first wakes (or starts) the next one, so a
// callback that blocks never holds up another request, and the engine wakes
// at most one task for all it queued in a pass.
class Runner {
public:
    // Queues deliveries whose queues are to be run (their flush marked them running).
    void Post(const std::vector<Delivery*>& deliveries);
    // The stop: tasks leave once nothing is queued; returns when all have.
    void StopAndWait();

private:
    static int Task(void* runner);
    void Serve(bool linger);
    // Under m_mutex: makes sure a task is on its way to the queue. True when
    // a task is to be started (outside the lock).
    bool EnsureComing();
    void StartTask();

    std::mutex m_mutex;  // guards what follows
    std::condition_variable m_changed;
    std::deque<Delivery*> m_queue;
    size_t m_waiting = 0;   // tasks waiting for work
    size_t m_claims = 0;    // wakes sent that no waiting task has taken yet
    size_t m_starting = 0;  // tasks started that have not reached the queue
    int m_tasks = 0;
    bool m_stopping = false;
};

// Kept for the life of the process, as the shared state: the engine's stop
// may run late in static teardown.
Runner& TheRunner()
{
    static Runner* s_runner = new Runner;
    return *s_runner;
}

const int k_TaskLingerMs = 2000;  // how long a task without work keeps its worker

// One asynchronous request's way to its callback. The engine's thread queues
// what its transfer receives; after each pass of the engine a delivery with
// something queued and no run under way goes to the runner, whose task hands
// the queue to the request record in order. One run at a time: the record is
// the running task's alone. Freed by whichever lets go last: the engine (once
// it has queued the end) or the last run.
class Delivery {
public:
    Delivery(Request* request, Driver* driver) : m_request(request), m_driver(driver)
    {
        m_lock.Init();
        g_liveDeliveries.fetch_add(1);
    }

    // --- The engine's side -------------------------------------------------

    void HeaderLine(const char* data, size_t size) { Queue(Event(Event::header, std::string(data, size))); }
    void BodyLength(int64_t length)
    {
        Event event(Event::length);
        event.value = length;
        Queue(std::move(event));
    }
    // False: the queue is full; the transfer pauses and this piece comes again.
    bool Body(const char* data, size_t size)
    {
        Lock::AutoLock lock(m_lock);
        if (m_queuedBytes >= k_QueueLimit) {
            m_waitingForRoom = true;
            return false;
        }
        m_queuedBytes += size;
        m_events.emplace_back(Event::body, std::string(data, size));
        Touch();
        return true;
    }
    // The transfer has ended: the last event. `abort` is the engine's own
    // result (an idle time-out, the stop), or complete for none.
    void End(TransportError error, DownloadResult abort)
    {
        Event event(Event::end);
        event.error = error;
        event.abort = abort;
        m_ended = true;
        Queue(std::move(event));
    }
    bool TakeStopWanted() { return m_stopWanted.exchange(false); }
    bool TakeResumeWanted() { return m_resumeWanted.exchange(false); }

    // After the engine's pass: adds the delivery to `toRun` when something
    // waits and no run is under way. False once the delivery has ended: the
    // engine has let go of it.
    bool Flush(std::vector<Delivery*>& toRun);

    // A runner's task: hands the queue to the record until it is empty.
    void Run();

private:
    struct Event {
        enum Kind { header, length, body, end };
        explicit Event(Kind k, std::string b = std::string()) : kind(k), bytes(std::move(b)) {}
        Kind kind;
        std::string bytes;
        int64_t value = 0;
        TransportError error = TransportError::none;
        DownloadResult abort = complete;
    };

    void Queue(Event event)
    {
        Lock::AutoLock lock(m_lock);
        m_events.push_back(std::move(event));
        Touch();
    }
    void Touch();  // the engine's thread: note the delivery for the pass's flush
    void Release();
    void Handle(Event& event);
    void WakeEngine();

    Request* m_request;
    Driver* m_driver;
    std::atomic<int> m_references{1};  // the engine's
    bool m_touched = false;            // the engine's thread only
    bool m_ended = false;              // the engine's thread only
    bool m_stopped = false;            // the tasks only: the record said stop

    Lock::Mutex m_lock;  // guards what follows
    std::deque<Event> m_events;
    size_t m_queuedBytes = 0;
    bool m_running = false;            // a task is started or running
    bool m_waitingForRoom = false;     // the transfer paused on a full queue

    std::atomic<bool> m_stopWanted{false};
    std::atomic<bool> m_resumeWanted{false};
};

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
        FreeFinished();
        for (CURL*& easy : m_unused) {
            if (easy != nullptr)
                curl_easy_cleanup(easy);
            easy = nullptr;
        }
        if (m_multi != nullptr)
            curl_multi_cleanup(m_multi);
        m_multi = nullptr;
    }
    CURLM* Multi() const { return m_multi; }
    bool Idle() const { return m_active.empty(); }

    // Builds the request's transfer and starts it; one that cannot be built
    // or that libcurl refuses ends at once with failed. `delivery` null: the
    // request is fed directly on this thread.
    void Start(Request* request, Delivery* delivery, CURLSH* share);
    // Runs the transfers as far as they can go now and ends those that are
    // done or went idle. Gives the milliseconds until the next idle deadline.
    int Perform();
    // Sleeps until there is something to do, at most `ms` milliseconds.
    void Wait(int ms)
    {
        Prepare();
        curl_multi_poll(m_multi, nullptr, 0, ms, nullptr);
    }
    // Ends every running transfer with this result.
    void AbortAll(DownloadResult result);
    // Starts the tasks of the deliveries the last pass queued something for.
    void FlushDeliveries();

    // From a delivery's task: it has a stop or a resume for its transfer.
    void WakeForControls()
    {
        m_controls.store(true);
        curl_multi_wakeup(m_multi);
    }
    void Touched(Delivery* delivery) { m_touched.push_back(delivery); }

private:
    void Remove(Transfer* transfer);  // out of the multi handle and the active list
    static CURL* NewHandle(bool cookies, CURLSH* share);
    CURL* TakeHandle(bool cookies, CURLSH* share);  // an unused one, made now if none is ready
    // Before a wait: frees the finished handles and makes unused ones ready.
    void Prepare();
    void FreeFinished();
    void End(Transfer* transfer, TransportError error, DownloadResult abort);
    void HandleControls();

    CURLM* m_multi = nullptr;
    CURLSH* m_share = nullptr;  // the shared cookie store, once a transfer started
    // Handles no transfer has used, [1] with the cookie engine on the shared
    // store, [0] without one.
    CURL* m_unused[2] = {nullptr, nullptr};
    std::vector<CURL*> m_finished;  // handles of ended transfers, to be freed
    std::vector<Transfer*> m_active;
    std::vector<Delivery*> m_touched;
    std::atomic<bool> m_controls{false};
};

void Delivery::Touch()
{
    if (!m_touched) {
        m_touched = true;
        m_driver->Touched(this);
    }
}

bool Delivery::Flush(std::vector<Delivery*>& toRun)
{
    m_touched = false;
    bool start = false;
    {
        Lock::AutoLock lock(m_lock);
        if (!m_running && !m_events.empty()) {
            m_running = true;
            start = true;
        }
    }
    bool ended = m_ended;  // read before a task may free the delivery
    if (start) {
        m_references.fetch_add(1);  // the run's, released at its end
        toRun.push_back(this);
    }
    if (ended)
        Release();
    return !ended;
}

void Delivery::Release()
{
    if (m_references.fetch_sub(1) != 1)
        return;
    m_lock.Destroy();
    delete this;
    if (g_liveDeliveries.fetch_sub(1) == 1 && g_deliveriesDone != nullptr)
        g_deliveriesDone->Set();
}

void Runner::Post(const std::vector<Delivery*>& deliveries)
{
    if (deliveries.empty())
        return;
    bool start;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.insert(m_queue.end(), deliveries.begin(), deliveries.end());
        start = EnsureComing();
    }
    if (start)
        StartTask();
}

bool Runner::EnsureComing()
{
    if (m_claims + m_starting > 0)
        return false;
    if (m_waiting > 0) {
        ++m_claims;
        m_changed.notify_one();
        return false;
    }
    ++m_starting;
    ++m_tasks;
    return true;
}

void Runner::StartTask()
{
    if (!Thread::RunOnPoolDetached(nullptr, &Runner::Task, this))
        Serve(false);  // no worker to be had: run on this thread instead
}

int Runner::Task(void* runner)
{
    static_cast<Runner*>(runner)->Serve(true);
    return 0;
}

void Runner::Serve(bool linger)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    --m_starting;
    for (;;) {
        if (m_queue.empty()) {
            if (!linger || m_stopping)
                break;
            ++m_waiting;
            bool woken = m_changed.wait_for(lock, std::chrono::milliseconds(k_TaskLingerMs),
                                            [&] { return m_claims > 0 || m_stopping; });
            --m_waiting;
            if (!woken)
                break;  // no work for a while: the worker goes back to the pool
            if (m_claims > 0)
                --m_claims;
            continue;
        }
        Delivery* delivery = m_queue.front();
        m_queue.pop_front();
        bool start = !m_queue.empty() && EnsureComing();
        lock.unlock();
        if (start)
            StartTask();
        delivery->Run();
        lock.lock();
    }
    if (--m_tasks == 0)
        m_changed.notify_all();
}

void Runner::StopAndWait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_stopping = true;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_tasks == 0; });
    m_stopping = false;  // a later engine start may use it again
}

void Delivery::Run()
{
    bool outer = t_driving;
    t_driving = true;
    for (;;) {
        std::deque<Event> batch;
        {
            Lock::AutoLock lock(m_lock);
            if (m_events.empty()) {
                m_running = false;
                break;
            }
            batch.swap(m_events);
        }
        for (Event& event : batch)
            Handle(event);
    }
    t_driving = outer;
    Release();
}

void Delivery::Handle(Event& event)
{
    switch (event.kind) {
    case Event::header:
        m_request->HeaderLine(event.bytes.data(), event.bytes.size());
        break;
    case Event::length:
        m_request->BodyLength(event.value);
        break;
    case Event::body: {
        if (!m_stopped && !m_request->Piece(event.bytes.data(), event.bytes.size())) {
            m_stopped = true;
            m_stopWanted.store(true);
            WakeEngine();
        }
        bool resume = false;
        {
            Lock::AutoLock lock(m_lock);
            m_queuedBytes -= event.bytes.size();
            if (m_waitingForRoom && m_queuedBytes <= k_QueueResumeMark) {
                m_waitingForRoom = false;
                resume = !m_stopped;
            }
        }
        if (resume) {
            m_resumeWanted.store(true);
            WakeEngine();
        }
        break;
    }
    case Event::end:
        if (event.abort != complete)
            m_request->Abort(event.abort);
        m_request->Finish(event.error);  // OnComplete: the last call on the callback
        delete m_request;
        m_request = nullptr;
        break;
    }
}

void Delivery::WakeEngine()
{
    m_driver->WakeForControls();
}

size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    Transfer* transfer = static_cast<Transfer*>(user);
    size_t bytes = size * count;
    const Clock::time_point now = Clock::now();
    if (LineStartsWith(data, bytes, "Set-Cookie:"))
        transfer->setCookies = true;
    if (!Request::HeaderLineMatters(data, bytes)) {
        transfer->lastData = now;
        return bytes;
    }
    const bool blank = IsBlankLine(data, bytes);
    // The length the transport holds the body to, by its own reading of the
    // headers (none for a chunked body or one that runs to the close).
    curl_off_t length = -1;
    if (blank && curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        length = -1;
    if (transfer->delivery != nullptr) {
        transfer->delivery->HeaderLine(data, bytes);
        if (blank)
            transfer->delivery->BodyLength(length);
    } else {
        transfer->request->HeaderLine(data, bytes);
        if (blank)
            transfer->request->BodyLength(length);
    }
    transfer->lastData = Clock::now();  // after the callback: its time is not the server's silence
    return bytes;
}

size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    Transfer* transfer = static_cast<Transfer*>(user);
    size_t bytes = size * count;
    if (bytes == 0)
        return 0;
    const Clock::time_point now = Clock::now();
    if (transfer->delivery != nullptr) {
        if (!transfer->delivery->Body(data, bytes)) {
            transfer->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        transfer->lastData = now;
        return bytes;
    }
    // Returning less than was given stops the transfer; the record keeps its
    // own result and the write error that follows is not looked at.
    bool more = transfer->request->Piece(data, bytes);
    transfer->lastData = Clock::now();
    return more ? bytes : 0;
}

// Puts the callback's cookie in the cookie store for the request's host (that
// host only, every path, for the life of the process), so it goes with this
// request and later ones to that host, and never to another host a redirect
// leads to.
void StoreCookie(CURL* easy, const RequestPlan& plan)
{
    char* host = nullptr;
    if (plan.parsed != nullptr && curl_url_get(plan.parsed->handle, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        // A cookie-file record: host, host only, path, not secure only, no expiry, name, value.
        std::string record = std::string(host) + "\tFALSE\t/\tFALSE\t0\t" + plan.cookieName + "\t" + plan.cookieValue;
        curl_easy_setopt(easy, CURLOPT_COOKIELIST, record.c_str());
    }
    curl_free(host);
}

// Keeps the shared cookie store within its bounds after an answer set
// cookies, dropping the oldest of a host past its share (a record given
// again with an expiry in the past leaves the store).
void BoundCookieStore(CURL* easy)
{
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &list) != CURLE_OK)
        return;
    std::vector<std::string> records;
    for (curl_slist* item = list; item != nullptr; item = item->next)
        records.emplace_back(item->data);
    curl_slist_free_all(list);
    if (records.size() <= k_CookiesPerHost)
        return;
    for (const std::string& record : CookiesOverBounds(records, k_CookiesPerHost, k_CookiesInAll)) {
        // host, host only, path, secure only, expiry, name, value: the expiry becomes 1.
        size_t begin = 0;
        for (int tabs = 0; tabs < 4 && begin != std::string::npos; ++tabs) {
            begin = record.find('\t', begin);
            if (begin != std::string::npos)
                ++begin;
        }
        size_t end = begin == std::string::npos ? begin : record.find('\t', begin);
        if (end == std::string::npos)
            continue;
        std::string expired = record.substr(0, begin) + "1" + record.substr(end);
        curl_easy_setopt(easy, CURLOPT_COOKIELIST, expired.c_str());
    }
}

// A new handle with what every request of the client sets; `cookies`: with
// the cookie engine on the shared store.
CURL* Driver::NewHandle(bool cookies, CURLSH* share)
{
    CURL* easy = curl_easy_init();
    if (easy == nullptr)
        return nullptr;
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, k_UserAgent);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, k_MaximumRedirects);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
    if (cookies) {
        curl_easy_setopt(easy, CURLOPT_SHARE, share);
        curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // the cookie engine on, nothing read from disk
    }
    return easy;
}

CURL* Driver::TakeHandle(bool cookies, CURLSH* share)
{
    m_share = share;
    CURL*& unused = m_unused[cookies ? 1 : 0];
    CURL* easy = unused != nullptr ? unused : NewHandle(cookies, share);
    unused = nullptr;
    return easy;
}

void Driver::Prepare()
{
    FreeFinished();
    if (m_share == nullptr)
        return;  // no transfer yet: nothing tells which kinds are wanted
    for (int cookies = 0; cookies < 2; ++cookies) {
        if (m_unused[cookies] == nullptr)
            m_unused[cookies] = NewHandle(cookies != 0, m_share);
    }
}

void Driver::FreeFinished()
{
    for (CURL* easy : m_finished)
        curl_easy_cleanup(easy);
    m_finished.clear();
}

void Driver::Start(Request* request, Delivery* delivery, CURLSH* share)
{
    const RequestPlan& plan = request->Plan();
    Transfer* transfer = new Transfer;
    transfer->request = delivery == nullptr ? request : nullptr;
    transfer->delivery = delivery;
    transfer->driver = this;
    transfer->idleLimit = std::chrono::milliseconds(plan.timeoutMs);
    transfer->deadline = plan.timeLimitMs > 0 ? plan.asked + std::chrono::milliseconds(plan.timeLimitMs)
                                              : Clock::time_point::max();
    transfer->cookies = plan.useCookieJar;
    if (request->LimitReached()) {
        // Spent before the transfer could start: none is started.
        End(transfer, TransportError::timedOut, timedOut);
        return;
    }
    transfer->easy = TakeHandle(transfer->cookies, share);
    CURL* easy = transfer->easy;
    if (easy == nullptr || plan.parsed == nullptr) {
        End(transfer, TransportError::failed, complete);
        return;
    }

    // What differs between requests.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer);
    curl_easy_setopt(easy, CURLOPT_CURLU, plan.parsed->handle);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(plan.timeoutMs));
    // What is left of the time limit (0: none) bounds the transfer in the
    // library as well; the driver ends it at the deadline itself too.
    long leftMs = 0;
    if (transfer->deadline != Clock::time_point::max()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(transfer->deadline - Clock::now());
        leftMs = left.count() > 0 ? static_cast<long>(left.count()) : 1L;
    }
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, leftMs);
    // "": no proxy, whatever the environment says; null: the environment's.
    curl_easy_setopt(easy, CURLOPT_PROXY, plan.direct ? "" : static_cast<const char*>(nullptr));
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
    if (transfer->cookies && !plan.cookie.empty())
        StoreCookie(easy, plan);

    transfer->lastData = Clock::now();
    if (curl_multi_add_handle(m_multi, easy) != CURLM_OK) {
        End(transfer, TransportError::failed, complete);
        return;
    }
    m_active.push_back(transfer);
}

// Ends a transfer that is in no multi handle: its handle is set aside to be
// freed before the next wait (its connection stays in the multi handle's
// cache), then the request gets its end (for a synchronous one, OnComplete
// runs here; the record is freed after it).
void Driver::End(Transfer* transfer, TransportError error, DownloadResult abort)
{
    if (CURL* easy = transfer->easy) {
        if (transfer->setCookies)
            BoundCookieStore(easy);
        // No pointer into this request stays with the handle.
        curl_easy_setopt(easy, CURLOPT_CURLU, static_cast<CURLU*>(nullptr));
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        curl_easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void*>(nullptr));
        m_finished.push_back(easy);
        if (m_finished.size() >= k_FinishedLimit)
            FreeFinished();  // a driver kept busy without a wait
    }
    curl_slist_free_all(transfer->headers);
    Request* request = transfer->request;
    Delivery* delivery = transfer->delivery;
    delete transfer;
    if (delivery != nullptr) {
        delivery->End(error, abort);
        return;
    }
    if (abort != complete)
        request->Abort(abort);
    request->Finish(error);
    delete request;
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

void Driver::HandleControls()
{
    for (size_t i = 0; i < m_active.size();) {
        Transfer* transfer = m_active[i];
        Delivery* delivery = transfer->delivery;
        if (delivery != nullptr && delivery->TakeStopWanted()) {
            // The record has its result: the rest of the answer is not read.
            Remove(transfer);  // the last entry takes slot i
            End(transfer, TransportError::failed, complete);
            continue;
        }
        if (delivery != nullptr && delivery->TakeResumeWanted() && transfer->paused) {
            transfer->paused = false;
            transfer->lastData = Clock::now();
            curl_easy_pause(transfer->easy, CURLPAUSE_CONT);  // may hand on what it kept, and pause again
        }
        ++i;
    }
}

int Driver::Perform()
{
    Clock::time_point passStart = Clock::now();
    if (m_controls.exchange(false))
        HandleControls();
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
        // The library's bound on the whole transfer (or on connecting) ends
        // it as timed out, whatever answer was under way.
        if (code == CURLE_OPERATION_TIMEDOUT)
            End(transfer, TransportError::timedOut, timedOut);
        else
            End(transfer, TransportErrorForCode(code), complete);
    }

    // Silent for longer than allowed: no data came since the limit before
    // this pass began, and the pass found none either. Past its time limit,
    // paused or not, whatever the library makes of it.
    Clock::duration next = std::chrono::milliseconds(k_IdlePollMs);
    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < m_active.size();) {
        Transfer* transfer = m_active[i];
        if ((!transfer->paused && passStart - transfer->lastData > transfer->idleLimit) ||
            now >= transfer->deadline) {
            Remove(transfer);  // the last entry takes slot i
            End(transfer, TransportError::timedOut, timedOut);
            continue;
        }
        if (!transfer->paused) {
            Clock::duration wait = transfer->lastData + transfer->idleLimit - now;
            if (wait < next)
                next = wait;
        }
        if (transfer->deadline - now < next)
            next = transfer->deadline - now;
        ++i;
    }
    FlushDeliveries();
    long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(next).count()) + 1;
    return static_cast<int>(ms < 1 ? 1 : ms);
}

void Driver::FlushDeliveries()
{
    std::vector<Delivery*> touched, toRun;
    touched.swap(m_touched);
    for (Delivery* delivery : touched)
        delivery->Flush(toRun);
    TheRunner().Post(toRun);
}

void Driver::AbortAll(DownloadResult result)
{
    while (!m_active.empty()) {
        Transfer* transfer = m_active.back();
        Remove(transfer);
        End(transfer, TransportError::failed, result);
    }
    FlushDeliveries();
}

// The engine: the driver of asynchronous downloads on its own thread. The
// one engine is never destroyed (see TheEngine): its stop is the module
// registry's shutdown of "Vestrane::URL".
class Engine {
public:
    Engine()
    {
        m_mutex.Init();
        g_deliveriesDone = &m_deliveriesDone;
    }
    ~Engine() = delete;

    bool Start(Request* request);
    bool Stopped() const { return m_stopped; }
    void Shutdown();

private:
    bool EnsureRunning();  // under m_mutex
    static int ThreadProc(void* engine);
    void Run();
    void StartPending(CURLSH* share);

    Lock::Mutex m_mutex;  // guards m_pending, starting and stopping the thread
    std::vector<Request*> m_pending;
    std::atomic<bool> m_stopped{false};
    bool m_running = false;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_polling{false};  // the thread is about to wait, or waits
    Thread::ThreadRecord* m_thread = nullptr;
    Lock::Event m_deliveriesDone;
    Driver m_driver;  // its thread only, once running
};

// Made on first use and kept for the life of the process, as the shared
// state: the registry stops the engine when the last module that depends on
// this one has shut down, which may be after every static object here has
// been destroyed, and a download asked for after that is refused.
Engine& TheEngine()
{
    static Engine* s_engine = new Engine;
    return *s_engine;
}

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
    if (SharedState::Get() == nullptr)
        return false;
    Lock::AutoLock lock(m_mutex);
    if (!EnsureRunning())
        return false;
    m_pending.push_back(request);
    if (m_polling.load())
        curl_multi_wakeup(m_driver.Multi());  // else its next pass takes it anyway
    return true;
}

void Engine::StartPending(CURLSH* share)
{
    std::vector<Request*> pending;
    {
        Lock::AutoLock lock(m_mutex);
        pending.swap(m_pending);
    }
    for (Request* request : pending)
        m_driver.Start(request, new Delivery(request, &m_driver), share);
}

int Engine::ThreadProc(void* engine)
{
    static_cast<Engine*>(engine)->Run();
    return 0;
}

void Engine::Run()
{
    t_driving = true;
    CURLSH* share = SharedState::Get()->share;
    while (!m_stopRequested) {
        StartPending(share);
        int wait = m_driver.Perform();
        if (m_stopRequested)
            break;
        // Downloads started from now on wake the wait; one started before is
        // seen here.
        m_polling.store(true);
        bool pending;
        {
            Lock::AutoLock lock(m_mutex);
            pending = !m_pending.empty();
        }
        if (!pending)
            m_driver.Wait(wait);
        m_polling.store(false);
    }

    // Shutting down: what still runs, and what was queued, completes with failed.
    std::vector<Request*> pending;
    {
        Lock::AutoLock lock(m_mutex);
        pending.swap(m_pending);
    }
    for (Request* request : pending) {
        Delivery* delivery = new Delivery(request, &m_driver);
        delivery->End(TransportError::failed, failed);
    }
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
    // Every completion handed to the pool has run (a completion may start
    // another download, which m_stopped refuses).
    TheRunner().StopAndWait();
    while (g_liveDeliveries.load() > 0)
        m_deliveriesDone.TimedWait(50);
    Lock::AutoLock lock(m_mutex);
    m_running = false;
    m_driver.Close();
}

// The driver of the calling thread's synchronous downloads.
thread_local Driver t_driver;

} // namespace

ParsedURL* EngineParseURL(const char* url)
{
    CURLU* parsed = curl_url();
    if (parsed == nullptr)
        return nullptr;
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
    if (!ok) {
        curl_url_cleanup(parsed);
        return nullptr;
    }
    return new ParsedURL{parsed};
}

bool EngineStart(Request* request)
{
    return TheEngine().Start(request);
}

bool EngineRun(Request* request)
{
    SharedState* shared = SharedState::Get();
    if (shared == nullptr || TheEngine().Stopped() || !t_driver.Open())
        return false;
    t_driving = true;
    t_driver.Start(request, nullptr, shared->share);
    while (!t_driver.Idle()) {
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
    TheEngine().Shutdown();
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
