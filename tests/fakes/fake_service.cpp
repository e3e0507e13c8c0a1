// fake-service: stands in for the background service in tests. It listens on
// a Unix socket and answers each connection by a script.
//
//   fake-service --socket PATH --script FILE --log FILE [--as-user UID]
//
// The script is one JSON object. Each connection's first line is the request;
// its "cmd" picks the list script[cmd] (else script["default"]), and the
// connection numbered i of that cmd (from 0) runs its i-th entry, the last one
// again once the list is used up. An entry is a list of steps:
//   {"send": TEXT}       write TEXT as it is (line ends included)
//   {"send_hex": HEX}    write these bytes (for bytes that are not UTF-8)
//   {"sleep_ms": N}      pause
//   {"fill": TEXT, "times": N}  write TEXT N times over (a line of any length
//                        without holding it); stops when the client has gone
//   {"await": CMD}       wait until a request with that cmd has been answered
//   {"close": true}      close the connection now
//   {"exit": true}       the whole service leaves (socket removed)
// Without a script entry a status request gets {"kind":"status","state":"disconnected"}
// and a subscription is held open. After the steps the connection stays
// open until the client closes it.
//
// The log gets one JSON line for each connection, once its request has been
// read: {"n":..., "cmd":..., "line":RAW, "accept_ns":..., "others_open":K},
// with K the earlier request connections whose client had not closed by then.
// "ready" on standard output once it listens.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

char g_socket_path[sizeof(sockaddr_un{}.sun_path)] = {};

[[noreturn]] void leave(int code) {
    ::unlink(g_socket_path);
    ::_exit(code);
}

void on_term(int) { leave(0); }

long long monotonic_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

bool write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one line (without its LF); false when the client closed first.
bool read_line(int fd, std::string& line) {
    char c = 0;
    for (;;) {
        ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (c == '\n') return true;
        line.push_back(c);
    }
}

// Waits until the client closes (or the connection fails).
void drain(int fd) {
    char buffer[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
    }
}

struct Connection {
    int fd = -1;
    bool request = false;  // known once its first line is read
    bool closed_by_us = false;
};

class Service {
public:
    Service(Json script, const std::string& log_path) : script_(std::move(script)), log_(log_path, std::ios::app) {}

    void serve(int fd) {
        const long long accept_ns = monotonic_ns();
        const int others_open = count_open_requests();
        auto self = register_connection(fd);
        std::string line;
        if (!read_line(fd, line)) {
            finish(self);
            return;
        }
        std::string cmd = "?";
        auto parsed = Json::parse(line, nullptr, false);
        if (parsed.is_object() && parsed.contains("cmd") && parsed["cmd"].is_string()) cmd = parsed["cmd"];
        int index = 0;
        {
            std::lock_guard lock(mutex_);
            self->request = cmd != "subscribe";
            index = counts_[cmd]++;
            Json entry = {{"n", sequence_++}, {"cmd", cmd},          {"line", line},
                          {"accept_ns", accept_ns}, {"others_open", others_open}};
            log_ << entry.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
            log_.flush();
        }
        run_steps(self, steps_for(cmd, index));
        if (!self->closed_by_us) {
            mark_answered(cmd);
            drain(fd);
        }
        finish(self);
    }

private:
    Json steps_for(const std::string& cmd, int index) const {
        const Json* list = nullptr;
        if (script_.contains(cmd)) {
            list = &script_[cmd];
        } else if (script_.contains("default")) {
            list = &script_["default"];
        }
        if (list == nullptr || !list->is_array() || list->empty()) {
            if (cmd == "subscribe") return Json::array();
            if (cmd == "ping") return Json::array({{{"send", "{\"kind\":\"pong\",\"version\":\"fake\"}\n"}}});
            return Json::array({{{"send", "{\"kind\":\"status\",\"state\":\"disconnected\"}\n"}}});
        }
        const auto at = std::min<std::size_t>(static_cast<std::size_t>(index), list->size() - 1);
        return (*list)[at];
    }

    void run_steps(const std::shared_ptr<Connection>& self, const Json& steps) {
        for (const auto& step : steps) {
            if (step.contains("send")) {
                if (!write_all(self->fd, step["send"].get<std::string>())) return;
            } else if (step.contains("send_hex")) {
                const std::string hex = step["send_hex"];
                std::string bytes;
                for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
                    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
                }
                if (!write_all(self->fd, bytes)) return;
            } else if (step.contains("fill")) {
                const std::string text = step["fill"];
                std::string block;
                while (block.size() < (1 << 16)) block += text;
                std::uint64_t left = step["times"].get<std::uint64_t>() * text.size();
                while (left > 0) {
                    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
                    if (!write_all(self->fd, std::string_view(block).substr(0, n))) return;
                    left -= n;
                }
            } else if (step.contains("sleep_ms")) {
                std::this_thread::sleep_for(std::chrono::milliseconds(step["sleep_ms"].get<int>()));
            } else if (step.contains("await")) {
                const std::string what = step["await"];
                std::unique_lock lock(mutex_);
                answered_cv_.wait(lock, [&] { return answered_[what] > 0; });
            } else if (step.contains("close")) {
                std::lock_guard lock(mutex_);
                ::shutdown(self->fd, SHUT_RDWR);
                self->closed_by_us = true;
                return;
            } else if (step.contains("exit")) {
                leave(0);
            }
        }
    }

    // A request counts as answered once its steps ran; the client may not
    // have read it yet, but it has been written.
    void mark_answered(const std::string& cmd) {
        std::lock_guard lock(mutex_);
        ++answered_[cmd];
        answered_cv_.notify_all();
    }

    std::shared_ptr<Connection> register_connection(int fd) {
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        std::lock_guard lock(mutex_);
        connections_.push_back(connection);
        return connection;
    }

    void finish(const std::shared_ptr<Connection>& self) {
        std::lock_guard lock(mutex_);
        ::close(self->fd);
        self->fd = -1;
        std::erase(connections_, self);
    }

    // Earlier request connections whose client has not closed yet: a closed
    // peer reads as the end of the stream at once.
    int count_open_requests() {
        std::lock_guard lock(mutex_);
        int open = 0;
        for (const auto& c : connections_) {
            if (!c->request || c->fd < 0 || c->closed_by_us) continue;
            char byte = 0;
            const ssize_t n = ::recv(c->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n != 0) ++open;
        }
        return open;
    }

    const Json script_;
    std::ofstream log_;
    std::mutex mutex_;
    std::condition_variable answered_cv_;
    std::map<std::string, int> counts_;
    std::map<std::string, int> answered_;
    std::vector<std::shared_ptr<Connection>> connections_;
    long long sequence_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    std::string socket_path, script_path, log_path;
    long as_user = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--socket") socket_path = argv[i + 1];
        else if (flag == "--script") script_path = argv[i + 1];
        else if (flag == "--log") log_path = argv[i + 1];
        else if (flag == "--as-user") as_user = std::strtol(argv[i + 1], nullptr, 10);
    }
    if (socket_path.empty() || socket_path.size() >= sizeof g_socket_path || log_path.empty()) {
        std::fprintf(stderr, "usage: fake-service --socket PATH --log FILE [--script FILE] [--as-user UID]\n");
        return 2;
    }
    std::memcpy(g_socket_path, socket_path.c_str(), socket_path.size() + 1);

    // Never outlive the test that started us, and leave no socket behind.
    std::signal(SIGTERM, on_term);
    std::signal(SIGPIPE, SIG_IGN);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);

    Json script = Json::object();
    if (!script_path.empty()) {
        std::ifstream in(script_path);
        std::stringstream text;
        text << in.rdbuf();
        script = Json::parse(text.str(), nullptr, false);
        if (script.is_discarded()) {
            std::fprintf(stderr, "fake-service: bad script\n");
            return 2;
        }
    }

    if (as_user >= 0) {
        if (::setgid(static_cast<gid_t>(as_user)) != 0 || ::setuid(static_cast<uid_t>(as_user)) != 0) {
            std::perror("fake-service: setuid");
            return 2;
        }
    }

    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, g_socket_path, sizeof g_socket_path);
    // A service that was killed leaves its socket file; take its place.
    ::unlink(g_socket_path);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0) {
        std::perror("fake-service: listen");
        leave(2);
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);

    auto service = std::make_shared<Service>(std::move(script), log_path);
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            std::perror("fake-service: accept");
            leave(2);
        }
        std::thread([service, fd] { service->serve(fd); }).detach();
    }
}
