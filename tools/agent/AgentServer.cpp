// The stand-in agent's HTTP server: our listener and head reading in front
// of cpp-httplib's processing of a request.

#include "AgentServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace StandIn {

using Clock = std::chrono::steady_clock;

namespace {

// How long a closed connection drains what the client still sends.
const int k_DrainMs = 2000;
// Each send of an answer, and each receive of a body.
const int k_TransferWaitMs = 5000;
// The most a round of the heads thread reads or drains of one connection,
// so no connection keeps it from the others.
const size_t k_RoundBytes = 256 * 1024;

void NameThread(const char* name) {
    pthread_setname_np(pthread_self(), name);
}

int MillisecondsUntil(Clock::time_point when, Clock::time_point now) {
    if (when <= now)
        return 0;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count();
    return ms > 1000000 ? 1000000 : static_cast<int>(ms) + 1;
}

// Waits up to `ms` until the socket can be read or written.
bool WaitFor(int fd, short events, int ms) {
    pollfd entry{fd, events, 0};
    for (;;) {
        int ready = poll(&entry, 1, ms);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0 && (entry.revents & (events | POLLHUP | POLLERR)) != 0;
    }
}

void Address(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    int got = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size)
                   : getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    if (got != 0 || address.sin_family != AF_INET)
        return;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(address.sin_port);
}

const char* StatusText(int status) {
    return status == 431 ? "Request Header Fields Too Large" : "Request Timeout";
}

// Where a head ends ("\r\n\r\n"), searched from `from`: the offset just past
// it, or 0 while it has not come.
size_t HeadEnd(const std::string& bytes, size_t from) {
    size_t at = bytes.find("\r\n\r\n", from > 3 ? from - 3 : 0);
    return at == std::string::npos ? 0 : at + 4;
}

} // namespace

struct AgentServer::Connection {
    explicit Connection(int socket) : fd(socket), since(Clock::now()) {}
    ~Connection() {
        if (fd >= 0)
            close(fd);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Clock::time_point deadline() const {
        return since + std::chrono::milliseconds(closing ? k_DrainMs : k_HeadDeadlineMs);
    }

    int fd;
    std::string bytes;   // read, not yet taken by the library
    size_t scanned = 0;  // bytes searched for the head's end
    Clock::time_point since;  // waiting for a head, or draining, since
    bool closing = false;
    size_t requests = 0;
};

namespace {

// One request's connection as the library reads and writes it: the bytes
// gathered with the head first, then the socket, the body within its
// deadline. It notes whether the answer said the connection ends.
class ConnectionStream : public httplib::Stream {
public:
    explicit ConnectionStream(AgentServer::Connection& connection)
        : m_connection(connection), m_bodyDeadline(Clock::now() + std::chrono::milliseconds(k_BodyDeadlineMs)) {}

    bool is_readable() const override {
        return m_taken < m_connection.bytes.size() || WaitFor(m_connection.fd, POLLIN, readWaitMs());
    }
    bool is_writable() const override { return WaitFor(m_connection.fd, POLLOUT, k_TransferWaitMs); }

    ssize_t read(char* ptr, size_t size) override {
        if (m_taken < m_connection.bytes.size()) {
            size_t n = std::min(size, m_connection.bytes.size() - m_taken);
            memcpy(ptr, m_connection.bytes.data() + m_taken, n);
            m_taken += n;
            return static_cast<ssize_t>(n);
        }
        for (;;) {
            if (!WaitFor(m_connection.fd, POLLIN, readWaitMs()))
                return -1;
            ssize_t got = recv(m_connection.fd, ptr, size, 0);
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            return got;
        }
    }

    ssize_t write(const char* ptr, size_t size) override {
        noteWritten(ptr, size);
        size_t done = 0;
        while (done < size) {
            if (!WaitFor(m_connection.fd, POLLOUT, k_TransferWaitMs))
                return -1;
            ssize_t sent = send(m_connection.fd, ptr + done, size - done, MSG_NOSIGNAL);
            if (sent < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (sent <= 0)
                return -1;
            done += static_cast<size_t>(sent);
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        Address(m_connection.fd, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        Address(m_connection.fd, false, ip, port);
    }
    socket_t socket() const override { return m_connection.fd; }

    // The bytes the library did not take: the start of the next request.
    std::string rest() const { return m_connection.bytes.substr(std::min(m_taken, m_connection.bytes.size())); }
    // The answer's head said "Connection: close" (or could not be read).
    bool saidClose() const { return m_saidClose; }

private:
    int readWaitMs() const {
        int left = MillisecondsUntil(m_bodyDeadline, Clock::now());
        return std::min(left, k_TransferWaitMs);
    }

    // Keeps the answer's head until it is whole, past an interim 100.
    void noteWritten(const char* ptr, size_t size) {
        const size_t k_LongestAnswerHead = 16 * 1024;
        if (m_headSeen)
            return;
        m_head.append(ptr, std::min(size, k_LongestAnswerHead - m_head.size()));
        for (size_t end = HeadEnd(m_head, 0); end != 0; end = HeadEnd(m_head, 0)) {
            if (m_head.compare(0, 10, "HTTP/1.1 1") == 0) {
                m_head.erase(0, end);
                continue;
            }
            m_headSeen = true;
            for (size_t line = m_head.find("\r\n"); line != std::string::npos && line < end;
                 line = m_head.find("\r\n", line + 2)) {
                if (strncasecmp(m_head.c_str() + line + 2, "Connection: close\r\n", 19) == 0)
                    m_saidClose = true;
            }
            m_head.clear();
            return;
        }
        if (m_head.size() >= k_LongestAnswerHead) {
            m_headSeen = true;
            m_saidClose = true;
        }
    }

    AgentServer::Connection& m_connection;
    Clock::time_point m_bodyDeadline;
    size_t m_taken = 0;
    std::string m_head;
    bool m_headSeen = false;
    bool m_saidClose = false;
};

} // namespace

AgentServer::AgentServer(size_t workers, std::function<bool()> stopping)
    : m_stopping(std::move(stopping)), m_workerCount(workers) {
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

AgentServer::~AgentServer() {
    svr_sock_ = INVALID_SOCKET;
    if (m_listener >= 0)
        close(m_listener);
    if (m_wake >= 0)
        close(m_wake);
}

void AgentServer::setRefusalNote(std::function<void(const std::string&, const std::string&, int)> note) {
    m_refusalNote = std::move(note);
}

bool AgentServer::bindTo(int port, std::string* error) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || m_wake < 0) {
        *error = std::string("cannot make a socket: ") + strerror(errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    // A restart right after a stop still gets the port; a second agent does
    // not share it (no SO_REUSEPORT).
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0) {
        *error = strerror(errno);
        close(fd);
        return false;
    }
    m_listener = fd;
    // The library takes its listening socket's absence for its stop: an
    // answer's content provider is not asked for more once it is gone.
    svr_sock_ = fd;
    return true;
}

void AgentServer::wake() {
    uint64_t one = 1;
    if (::write(m_wake, &one, sizeof one) < 0) {
        // Already woken past the counter's end: the heads thread looks anyway.
    }
}

void AgentServer::serve() {
    std::vector<std::thread> workers;
    for (size_t i = 0; i < m_workerCount; ++i)
        workers.emplace_back([this] { work(); });

    std::vector<pollfd> fds;
    while (!m_stopping()) {
        std::vector<std::unique_ptr<Connection>> returned;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            returned.swap(m_returned);
        }
        for (auto& connection : returned) {
            if (connection->closing)
                startClosing(std::move(connection));
            else
                examine(std::move(connection));  // the next head may have come with the last request
        }

        fds.clear();
        fds.push_back({m_listener, POLLIN, 0});
        fds.push_back({m_wake, POLLIN, 0});
        const Clock::time_point now = Clock::now();
        int timeout = 100;
        for (const auto& connection : m_waiting) {
            fds.push_back({connection->fd, POLLIN, 0});
            timeout = std::min(timeout, MillisecondsUntil(connection->deadline(), now));
        }
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            break;
        if (fds[1].revents != 0) {
            uint64_t count = 0;
            if (::read(m_wake, &count, sizeof count) < 0) {
                // Nothing to take: woken for nothing.
            }
        }
        std::vector<std::unique_ptr<Connection>> waiting;
        waiting.swap(m_waiting);
        for (size_t i = 0; i < waiting.size(); ++i) {
            std::unique_ptr<Connection> connection = std::move(waiting[i]);
            if (fds[i + 2].revents != 0) {
                readFrom(*connection);
                if (connection->fd < 0)
                    continue;  // the client ended it
            }
            if (connection->closing) {
                if (Clock::now() < connection->deadline())
                    m_waiting.push_back(std::move(connection));
                continue;
            }
            examine(std::move(connection));
        }
        if (fds[0].revents != 0)
            takeConnections();
    }

    svr_sock_ = INVALID_SOCKET;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
        // A worker reading or writing stops at once.
        for (int fd : m_answering)
            shutdown(fd, SHUT_RDWR);
    }
    m_ready.notify_all();
    for (std::thread& worker : workers)
        worker.join();
    m_waiting.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_heads.clear();
    m_returned.clear();
}

void AgentServer::takeConnections() {
    for (int taken = 0; taken < 64; ++taken) {
        int fd = accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors: the connection waiting longest makes room.
            if ((errno == EMFILE || errno == ENFILE) && closeLongestWaiting())
                continue;
            return;
        }
        // Each answer leaves at once: with Nagle's algorithm on, a body
        // written after its head would wait for the client's delayed
        // acknowledgement (some 40 ms on every fresh connection).
        int yes = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        m_waiting.push_back(std::unique_ptr<Connection>(new Connection(fd)));
        while (m_waiting.size() > k_MostWaitingConnections)
            closeLongestWaiting();
    }
}

bool AgentServer::closeLongestWaiting() {
    auto oldest = std::min_element(m_waiting.begin(), m_waiting.end(),
                                   [](const auto& a, const auto& b) { return a->since < b->since; });
    if (oldest == m_waiting.end())
        return false;
    m_waiting.erase(oldest);
    return true;
}

void AgentServer::readFrom(Connection& connection) {
    char buffer[16 * 1024];
    size_t round = 0;
    while (round < k_RoundBytes) {
        // A head is read only until it is known too large.
        size_t room = connection.closing ? sizeof buffer
                                         : std::min(sizeof buffer, k_LargestHeadBytes + 1 - std::min(connection.bytes.size(), k_LargestHeadBytes));
        ssize_t got = recv(connection.fd, buffer, room, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return;
        if (got <= 0) {
            close(connection.fd);
            connection.fd = -1;
            return;
        }
        round += static_cast<size_t>(got);
        if (!connection.closing) {
            connection.bytes.append(buffer, static_cast<size_t>(got));
            if (connection.bytes.size() > k_LargestHeadBytes || HeadEnd(connection.bytes, connection.scanned) != 0)
                return;
        }
    }
}

void AgentServer::examine(std::unique_ptr<Connection> connection) {
    const size_t end = HeadEnd(connection->bytes, connection->scanned);
    connection->scanned = connection->bytes.size();
    if (end > k_LargestHeadBytes || (end == 0 && connection->bytes.size() > k_LargestHeadBytes)) {
        refuse(std::move(connection), 431);
        return;
    }
    if (end != 0) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_heads.push_back(std::move(connection));
        }
        m_ready.notify_one();
        return;
    }
    if (Clock::now() >= connection->deadline()) {
        if (!connection->bytes.empty())
            refuse(std::move(connection), 408);
        return;  // an idle connection simply ends
    }
    m_waiting.push_back(std::move(connection));
}

void AgentServer::refuse(std::unique_ptr<Connection> connection, int status) {
    if (m_refusalNote) {
        // The method and target of the first line, as far as they came.
        const std::string& bytes = connection->bytes;
        size_t lineEnd = std::min(bytes.find("\r\n"), std::min<size_t>(bytes.size(), 1024));
        std::string line = bytes.substr(0, lineEnd);
        size_t space = line.find(' ');
        std::string method = line.substr(0, std::min(space, size_t(16)));
        std::string target = space == std::string::npos ? std::string() : line.substr(space + 1);
        target = target.substr(0, target.rfind(" HTTP/"));
        m_refusalNote(method, target, status);
    }
    const std::string body = "{\"error\" : " + std::to_string(status) + "}";
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) +
                               "\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    // A small answer into an empty send buffer: it goes whole, or the
    // client is gone.
    if (send(connection->fd, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) {
        // Nothing more to tell a client that is gone.
    }
    startClosing(std::move(connection));
}

void AgentServer::startClosing(std::unique_ptr<Connection> connection) {
    shutdown(connection->fd, SHUT_WR);
    connection->closing = true;
    connection->bytes.clear();
    connection->bytes.shrink_to_fit();
    connection->since = Clock::now();
    m_waiting.push_back(std::move(connection));
}

void AgentServer::work() {
    NameThread("agent worker");
    for (;;) {
        std::unique_ptr<Connection> connection;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            while (!m_ending && m_heads.empty())
                m_ready.wait_for(lock, std::chrono::milliseconds(100));
            if (m_ending)
                return;
            connection = std::move(m_heads.front());
            m_heads.pop_front();
            m_answering.push_back(connection->fd);
        }
        const int fd = connection->fd;
        ConnectionStream stream(*connection);
        ++connection->requests;
        const bool last = connection->requests >= k_MostRequestsPerConnection;
        bool closed = false;
        const bool answered = process_request(stream, last, closed, [](httplib::Request&) {});
        const bool keep = answered && !closed && !last && !stream.saidClose();
        connection->bytes = stream.rest();
        connection->scanned = 0;
        connection->since = Clock::now();
        connection->closing = !keep;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_answering.erase(std::find(m_answering.begin(), m_answering.end(), fd));
            m_returned.push_back(std::move(connection));
        }
        wake();
    }
}

} // namespace StandIn
