// A stand-in for sing-box and Xray. Tests copy it into a resource folder as
// bin/sing-box and bin/xray and set its behaviour in the file beside it,
// <executable>.script, one instruction a line:
//
//   out TEXT       TEXT and a line feed on standard output
//   err TEXT       TEXT and a line feed on standard error
//   outhex HEX     raw bytes on standard output (for CR, bad UTF-8, no LF)
//   errhex HEX     raw bytes on standard error
//   errlines N     "line 1" to "line N" on standard error
//   flood RATE S   lines at RATE a second on standard output for S seconds,
//                  alternating with standard error; then logs "flooded" and
//                  the number of lines and nanoseconds it took
//   sleep MS       wait
//   exit CODE      end now with CODE
//   ignoreterm     ignore SIGTERM from here on
//   ontermcopy     on SIGTERM, copy the -c file to <executable>.termcfg, then end
//   describe       append to the log: "describe", whether it leads its own
//                  session, its open descriptors and what its stdin is
//   env NAME       append to the log: "env", NAME, and "set" and the value
//                  or "unset"
//   leavechild     start a child that stays in our process group, holds our
//                  pipes and lives until killed; log "child" and its pid
//   leavegrandchild  start a child that starts a grandchild and ends at
//                  once: the grandchild leads a session of its own, holds our
//                  pipes and lives until killed; log "grandchild" and its pid
//
// Without "exit" it lives until it is killed. Every start appends one line to
// <executable>.log: "start", the CLOCK_MONOTONIC time in ns, the pid and the
// arguments, separated by tabs.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string self_path() {
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) std::exit(90);
    return std::string(buffer, static_cast<std::size_t>(n));
}

void write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

void append_log(const std::string& self, const std::string& line) {
    int fd = ::open((self + ".log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) std::exit(91);
    write_all(fd, line);
    ::close(fd);
}

void record_start(const std::string& self, int argc, char** argv) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    long long ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    std::string line = "start\t" + std::to_string(ns) + "\t" + std::to_string(::getpid());
    for (int i = 1; i < argc; ++i) line += std::string("\t") + argv[i];
    line += "\n";
    append_log(self, line);
}

void describe(const std::string& self) {
    std::string fds;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == ".." || std::stoi(name) == ::dirfd(dir)) continue;
            fds += (fds.empty() ? "" : ",") + name;
        }
        ::closedir(dir);
    }
    char target[4096];
    ssize_t n = ::readlink("/proc/self/fd/0", target, sizeof target - 1);
    std::string stdin_target = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "";
    std::string line = std::string("describe\t") + (::getsid(0) == ::getpid() ? "session-leader" : "no-session") +
                       "\t" + fds + "\t" + stdin_target + "\n";
    append_log(self, line);
}

[[noreturn]] void live_until_killed() {
    for (;;) ::pause();
}

void leave_child(const std::string& self) {
    pid_t child = ::fork();
    if (child < 0) std::exit(92);
    if (child == 0) {
        append_log(self, "child\t" + std::to_string(::getpid()) + "\n");
        live_until_killed();
    }
}

// Returns once the grandchild is logged and its parent has ended, so it is an
// orphan by then.
void leave_grandchild(const std::string& self) {
    int ready[2];
    if (::pipe(ready) != 0) std::exit(92);
    pid_t middle = ::fork();
    if (middle < 0) std::exit(92);
    if (middle == 0) {
        pid_t grandchild = ::fork();
        if (grandchild < 0) ::_exit(92);
        if (grandchild == 0) {
            ::close(ready[0]);
            ::setsid();
            append_log(self, "grandchild\t" + std::to_string(::getpid()) + "\n");
            ::close(ready[1]);
            live_until_killed();
        }
        ::close(ready[1]);
        char byte;
        while (::read(ready[0], &byte, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(ready[0]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
}

long long monotonic_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// An engine at a debug log level: bursts every 10 ms, as many lines as keep
// the rate (a reader that falls behind slows it through the full pipe).
void flood(const std::string& self, long rate, long seconds) {
    const long long start = monotonic_ns();
    const long long end = start + seconds * 1000000000LL;
    long long written = 0;
    long long bursts = 0;
    std::string burst;
    for (long long now = start; now < end; now = monotonic_ns()) {
        const long long due = rate * (now - start) / 1000000000LL;
        burst.clear();
        while (written < due && burst.size() < 60000) {
            burst += "2026/01/01 00:00:00.000000 [Debug] flood: line " + std::to_string(written++) +
                     " of a flood that no window can show whole\n";
        }
        write_all(++bursts % 2 == 0 ? STDOUT_FILENO : STDERR_FILENO, burst);
        if (written >= due) ::usleep(10000);
    }
    append_log(self, "flooded\t" + std::to_string(written) + "\t" + std::to_string(monotonic_ns() - start) + "\n");
}

std::string config_path(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "-c") return argv[i + 1];
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const std::string self = self_path();
    std::vector<std::string> lines;
    {
        std::ifstream script(self + ".script");
        for (std::string line; std::getline(script, line);) lines.push_back(line);
    }
    bool copy_on_term = false;
    for (const auto& line : lines) copy_on_term = copy_on_term || line == "ontermcopy";
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    // Blocked before anything else, so an early SIGTERM is still seen by sigwait.
    if (copy_on_term) ::sigprocmask(SIG_BLOCK, &term, nullptr);
    record_start(self, argc, argv);

    for (const auto& line : lines) {
        auto blank = line.find(' ');
        std::string op = line.substr(0, blank);
        std::string arg = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        if (op == "out") {
            write_all(STDOUT_FILENO, arg + "\n");
        } else if (op == "err") {
            write_all(STDERR_FILENO, arg + "\n");
        } else if (op == "outhex") {
            write_all(STDOUT_FILENO, from_hex(arg));
        } else if (op == "errhex") {
            write_all(STDERR_FILENO, from_hex(arg));
        } else if (op == "errlines") {
            int n = std::stoi(arg);
            for (int i = 1; i <= n; ++i) write_all(STDERR_FILENO, "line " + std::to_string(i) + "\n");
        } else if (op == "flood") {
            flood(self, std::stol(arg), std::stol(arg.substr(arg.find(' ') + 1)));
        } else if (op == "sleep") {
            ::usleep(static_cast<useconds_t>(std::stoi(arg)) * 1000);
        } else if (op == "exit") {
            return std::stoi(arg);
        } else if (op == "describe") {
            describe(self);
        } else if (op == "ignoreterm") {
            std::signal(SIGTERM, SIG_IGN);
        } else if (op == "env") {
            const char* value = std::getenv(arg.c_str());
            append_log(self, "env\t" + arg + (value != nullptr ? std::string("\tset\t") + value : "\tunset") + "\n");
        } else if (op == "leavechild") {
            leave_child(self);
        } else if (op == "leavegrandchild") {
            leave_grandchild(self);
        }
    }

    if (copy_on_term) {
        int signal = 0;
        ::sigwait(&term, &signal);
        std::ifstream in(config_path(argc, argv), std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        std::ofstream(self + ".termcfg", std::ios::binary) << content.str();
        return 0;
    }
    live_until_killed();
}
