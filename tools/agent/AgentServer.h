#pragma once
// The stand-in agent's HTTP server: cpp-httplib's routing and answering,
// behind a listener and a reading of each request's head of our own.
//
// cpp-httplib (0.11, the library Debian builds) gives each connection a
// worker of a fixed pool for its whole life and reads a request's head there
// with a time-out for each receive, none for the whole head, and no limit to
// the head's size: clients that send a header line now and then hold every
// worker for as long as they like, idle kept-alive connections hold them for
// seconds, and a head of any size is kept whole. Neither can be set from
// outside the library. So here one thread, the one that serves (the heads
// thread), takes the connections and gathers the heads of all of them at
// once, each within k_HeadDeadlineMs of the connection's starting to wait
// for it and within k_LargestHeadBytes; only a complete head goes to a
// worker ("agent worker"), which hands the connection to the library's
// processing of one request through a stream that gives the gathered bytes
// first. Between requests a kept-alive connection waits on that thread
// again, never on a worker, and the connections waiting there are bounded
// as well: past k_MostWaitingConnections the one waiting longest is closed.
//
// A head that is too large is answered 431, one that does not come in time
// 408 (an idle connection is closed without a word); either way the
// connection is closed. A closed connection first lets the client's
// remaining bytes drain for a moment (unread, never kept), so the client
// reads the answer rather than a reset.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace StandIn {

const int k_HeadDeadlineMs = 5000;
const size_t k_LargestHeadBytes = 64 * 1024;
// A request's body arrives within this of its head, each receive within
// the library's 5 s; an answer's every send within 5 s.
const int k_BodyDeadlineMs = 10000;
const size_t k_MostWaitingConnections = 256;
const size_t k_MostRequestsPerConnection = 100;

class AgentServer : public httplib::Server {
public:
    // `stopping` is asked at least every 100 ms while the server serves.
    AgentServer(size_t workers, std::function<bool()> stopping);
    ~AgentServer() override;
    AgentServer(const AgentServer&) = delete;
    AgentServer& operator=(const AgentServer&) = delete;

    // Told of each request refused before the library saw it (431 or 408),
    // with the method and target of its first line when that came (cut).
    void setRefusalNote(std::function<void(const std::string& method, const std::string& target, int status)> note);

    // Listens on 127.0.0.1:port, a port no other socket may share. False,
    // with the reason, when it cannot.
    bool bindTo(int port, std::string* error);

    // Serves until `stopping` says so, gathering heads on the calling
    // thread; then every connection is closed and the workers have ended.
    void serve();

    struct Connection;

private:
    // On the thread that serves: new connections, what came on one (its fd
    // is -1 once the client ended it), and what a head calls for: a worker,
    // a refusal, more waiting, or the end of an idle connection.
    void takeConnections();
    // Closes the connection that has waited longest; false when none waits.
    bool closeLongestWaiting();
    void readFrom(Connection& connection);
    void examine(std::unique_ptr<Connection> connection);
    void refuse(std::unique_ptr<Connection> connection, int status);
    void startClosing(std::unique_ptr<Connection> connection);
    // A worker: answers one complete head at a time and gives the
    // connection back.
    void work();
    void wake();

    std::function<bool()> m_stopping;
    std::function<void(const std::string&, const std::string&, int)> m_refusalNote;
    int m_listener = -1;
    int m_wake = -1;  // an eventfd: connections were given back
    size_t m_workerCount;

    // The connections waiting for a head or closing, on the heads thread only.
    std::vector<std::unique_ptr<Connection>> m_waiting;

    std::mutex m_mutex;  // guards what follows
    std::condition_variable m_ready;
    std::deque<std::unique_ptr<Connection>> m_heads;      // complete heads for the workers
    std::vector<std::unique_ptr<Connection>> m_returned;  // from the workers
    std::vector<int> m_answering;                         // sockets the workers hold
    bool m_ending = false;
};

} // namespace StandIn
