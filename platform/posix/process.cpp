#include "platform/process.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <optional>
#include <set>
#include <spawn.h>
#include <string_view>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/posix/native.hpp"

extern char** environ;

namespace tesmir::platform {

struct ChildProcess::State {
    int pid = 0;
    bool reaped = false;
    bool stopped = false;
    std::string mark;
    unsigned long long start_time = 0;
    // Members found while they were alive, until reaped here.
    std::set<int> seen;

    // What of the child's tree is still there (the child itself excluded).
    [[nodiscard]] std::vector<int> left_behind();
    void signal_all(int signal);
    // Reaps the child and any ended member that is our own child; true when
    // nothing of the tree is left.
    bool reap_ended();
};

namespace {

// Owns the spawn attribute objects so every exit path destroys them.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    bool actions_ready = false;
    bool attributes_ready = false;

    SpawnSetup() = default;
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        if (actions_ready) posix_spawn_file_actions_destroy(&actions);
        if (attributes_ready) posix_spawnattr_destroy(&attributes);
    }
};

// waitpid that survives signals; returns the pid, 0 (still running) or -1.
pid_t wait_for(pid_t pid, int options) {
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, options);
        if (r >= 0 || errno != EINTR) return r;
    }
}

// The environment variable that marks a child's whole tree: descendants
// inherit it, whatever session or group they move to.
constexpr std::string_view kTreeMark = "TESMIR_PROCESS_TREE";

// What /proc/PID/stat says of one process.
struct ProcessInfo {
    int pid = 0;
    int parent = 0;
    int group = 0;
    int session = 0;
    char state = 0;
    unsigned long long start_time = 0;
};

std::string read_small_file(const std::string& path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

std::optional<ProcessInfo> process_info(int pid) {
    std::string stat = read_small_file(fmt::format("/proc/{}/stat", pid));
    // "pid (name) state ppid pgrp session ...": the name may hold anything, so
    // the fields are counted from the last ')'.
    auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::vector<std::string_view> fields;
    std::string_view rest = std::string_view(stat).substr(close + 1);
    while (!rest.empty() && fields.size() < 20) {
        auto start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        auto end = rest.find(' ');
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    if (fields.size() < 20 || fields[0].empty()) return std::nullopt;
    auto number = [](std::string_view text) { return std::strtoll(std::string(text).c_str(), nullptr, 10); };
    ProcessInfo info;
    info.pid = pid;
    info.state = fields[0][0];
    info.parent = static_cast<int>(number(fields[1]));
    info.group = static_cast<int>(number(fields[2]));
    info.session = static_cast<int>(number(fields[3]));
    info.start_time = std::strtoull(std::string(fields[19]).c_str(), nullptr, 10);
    return info;
}

// Every process this one descends to, by parent links.
std::vector<ProcessInfo> our_descendants() {
    std::map<int, std::vector<ProcessInfo>> children;
    if (DIR* proc = ::opendir("/proc")) {
        while (dirent* entry = ::readdir(proc)) {
            char* end = nullptr;
            long pid = std::strtol(entry->d_name, &end, 10);
            if (pid <= 0 || *end != '\0') continue;
            if (auto info = process_info(static_cast<int>(pid))) children[info->parent].push_back(*info);
        }
        ::closedir(proc);
    }
    std::vector<ProcessInfo> found;
    std::vector<int> queue{::getpid()};
    while (!queue.empty()) {
        int parent = queue.back();
        queue.pop_back();
        for (const auto& child : children[parent]) {
            found.push_back(child);
            queue.push_back(child.pid);
        }
    }
    return found;
}

bool carries_mark(int pid, std::string_view entry) {
    std::string environ_text = read_small_file(fmt::format("/proc/{}/environ", pid));
    std::string_view rest = environ_text;
    while (!rest.empty()) {
        auto end = rest.find('\0');
        if (rest.substr(0, end) == entry) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

}  // namespace

void adopt_orphaned_descendants() noexcept { (void)::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

ChildProcess::ChildProcess() noexcept = default;
ChildProcess::ChildProcess(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

std::uint32_t ChildProcess::id() const noexcept { return state_ ? static_cast<std::uint32_t>(state_->pid) : 0; }

std::uint32_t current_process_id() noexcept { return static_cast<std::uint32_t>(::getpid()); }

std::expected<bool, OsError> ChildProcess::has_exited() {
    if (!state_ || state_->pid <= 0 || state_->reaped) return true;
    auto& reaped = state_->reaped;
    pid_t r = wait_for(state_->pid, WNOHANG);
    if (r == 0) return false;
    if (r < 0) {
        OsError error = last_os_error();
        // Not our child any more (someone else reaped it): never signal that id again.
        if (error.code == ECHILD) reaped = true;
        return std::unexpected(error);
    }
    reaped = true;
    return true;
}

std::vector<int> ChildProcess::State::left_behind() {
    const auto descendants = our_descendants();
    // Group and session ids stay taken while a member lives, so a process in
    // the child's group or session is the child's, unless the id now names a
    // newer process: then the child's group is long gone.
    bool id_reused = false;
    for (const auto& p : descendants) {
        id_reused = id_reused || (p.pid == pid && start_time != 0 && p.start_time != start_time);
    }
    const std::string entry = fmt::format("{}={}", kTreeMark, mark);
    std::set<int> members;
    for (const auto& p : descendants) {
        if (p.pid == pid) continue;
        bool in_tree = (!id_reused && (p.group == pid || p.session == pid || p.parent == pid)) ||
                       members.contains(p.parent) || seen.contains(p.pid);
        // A zombie's environment is gone: one that left a session of its own
        // is known from when it was alive.
        if (!in_tree && p.state != 'Z') in_tree = carries_mark(p.pid, entry);
        if (in_tree) members.insert(p.pid);
    }
    // Descendants of members found after them in the list.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& p : descendants) {
            if (p.pid != pid && !members.contains(p.pid) && members.contains(p.parent)) grew = members.insert(p.pid).second;
        }
    }
    seen.insert(members.begin(), members.end());
    return {members.begin(), members.end()};
}

void ChildProcess::State::signal_all(int signal) {
    // While the child is unreaped its id is still its own: the group signal is safe.
    if (!reaped && ::kill(-pid, signal) != 0) ::kill(pid, signal);
    for (int member : left_behind()) ::kill(member, signal);
}

bool ChildProcess::State::reap_ended() {
    if (!reaped && wait_for(pid, WNOHANG) != 0) reaped = true;
    bool none_left = reaped;
    for (int member : left_behind()) {
        auto info = process_info(member);
        // An ended member handed to us is reaped; one still running, or whose
        // parent (a member too) will go, keeps the tree alive.
        if (info && info->state == 'Z' && info->parent == ::getpid() && wait_for(member, WNOHANG) == member) {
            seen.erase(member);
            continue;
        }
        none_left = false;
    }
    return none_left;
}

void ChildProcess::terminate_and_wait(std::chrono::milliseconds grace) noexcept {
    if (!state_ || state_->pid <= 0 || state_->stopped) return;
    State& s = *state_;
    try {
        s.signal_all(SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + grace;
        while (!s.reap_ended()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                s.signal_all(SIGKILL);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!s.reaped) {
            (void)wait_for(s.pid, 0);
            s.reaped = true;
        }
        // Killed members end at once; the bound only covers a machine under load.
        auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!s.reap_ended() && std::chrono::steady_clock::now() < settle) {
            s.signal_all(SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    } catch (...) {
        // Out of memory while listing processes: the child itself is still stopped.
        if (!s.reaped) {
            ::kill(s.pid, SIGKILL);
            (void)wait_for(s.pid, 0);
            s.reaped = true;
        }
    }
    s.stopped = true;
}

std::expected<SpawnedChild, OsError> spawn_process(const std::filesystem::path& executable,
                                                   const std::vector<std::string>& args,
                                                   const EnvironmentOverrides& environment) {
    auto out = make_pipe();
    if (!out) return std::unexpected(out.error());
    auto err = make_pipe();
    if (!err) return std::unexpected(err.error());

    SpawnSetup setup;
    if (int e = posix_spawn_file_actions_init(&setup.actions); e != 0) return std::unexpected(OsError{e});
    setup.actions_ready = true;
    if (int e = posix_spawnattr_init(&setup.attributes); e != 0) return std::unexpected(OsError{e});
    setup.attributes_ready = true;

    // dup2 onto 1 and 2 clears close-on-exec there; the originals close at exec.
    int e = posix_spawn_file_actions_adddup2(&setup.actions, out->write_end.native()->fd.get(), STDOUT_FILENO);
    if (e == 0) e = posix_spawn_file_actions_adddup2(&setup.actions, err->write_end.native()->fd.get(), STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors that some library opened without close-on-exec stay ours too.
    if (e == 0) e = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
#endif
    if (e != 0) return std::unexpected(OsError{e});

    sigset_t no_signals;
    sigset_t all_signals;
    sigemptyset(&no_signals);
    sigfillset(&all_signals);
    e = posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
    if (e == 0) e = posix_spawnattr_setsigdefault(&setup.attributes, &all_signals);
    if (e == 0) {
        e = posix_spawnattr_setflags(&setup.attributes,
                                     static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    }
    if (e != 0) return std::unexpected(OsError{e});

    std::string path = executable.string();
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(path.data());
    std::vector<std::string> arg_copies(args);
    for (auto& arg : arg_copies) argv.push_back(arg.data());
    argv.push_back(nullptr);

    static std::atomic<unsigned long long> children_started{0};
    const std::string mark = fmt::format("{}.{}", ::getpid(), ++children_started);
    EnvironmentOverrides overrides = environment;
    overrides.emplace_back(kTreeMark, mark);
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text = *entry;
        std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [key, value] : overrides) replaced = replaced || name == key;
        if (!replaced) entries.emplace_back(text);
    }
    for (const auto& [key, value] : overrides) entries.push_back(key + "=" + value);
    std::vector<char*> envp;
    envp.reserve(entries.size() + 1);
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    // glibc reports a failed exec (missing file, no permission) as the result here.
    e = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (e != 0) return std::unexpected(OsError{e});
    // Until it is reaped the child's entry stays, so its start time can be read even if it has ended.
    auto info = process_info(pid);

    // Our copies of the write ends go now, so the readers see end of stream when the child ends.
    out->write_end.close();
    err->write_end.close();
    auto state = std::make_unique<ChildProcess::State>();
    state->pid = pid;
    state->mark = mark;
    state->start_time = info ? info->start_time : 0;
    return SpawnedChild{ChildProcess(std::move(state)), std::move(out->read_end), std::move(err->read_end)};
}

}  // namespace tesmir::platform
