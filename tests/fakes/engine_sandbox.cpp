// The POSIX side of EngineSandbox: engines are our children, found by the
// ids they logged and checked through /proc.
#include "engine_sandbox.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tesmir::testing {

// Every pid the fakes logged is probed with a non-blocking waitpid: 0 means it is still our
// running child, so it is killed and then reaped with a blocking wait; a positive result means
// that call just reaped it; a negative one means it is not our child (a fake's own child or
// orphaned grandchild), so it is killed only if /proc still shows one of the fakes at that pid.
EngineSandbox::~EngineSandbox() {
    for (int pid : all_pids()) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        } else if (r < 0 && is_our_fake(pid)) {
            // Someone else's child (tesmir-invoke's, say): only kill it if it is still our fake.
            ::kill(pid, SIGKILL);
        }
    }
}

std::string EngineSandbox::config_at_term(std::string_view engine) const {
    auto file = engine_exe(engine);
    file += ".termcfg";
    return read_file(file);
}

bool EngineSandbox::is_our_fake(int pid) const {
    std::error_code ec;
    // The link cannot be read once the process is gone or is out of reach, and then the pid counts
    // as not ours.
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) return false;
    return exe == engine_exe("sing-box") || exe == engine_exe("xray");
}

bool EngineSandbox::no_engine_left() const {
    bool none = true;
    for (int pid : all_pids()) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        // Still our child: running (0) or a zombie nobody reaped (pid).
        if (r >= 0) none = false;
        // A process that is not our child counts as left over while its exe still resolves to a
        // fake's path.
        if (r < 0 && is_our_fake(pid)) none = false;
    }
    return none;
}

bool EngineSandbox::wait_until_dead(int pid) {
    return eventually([pid] {
        // A process that has fully gone leaves no stat file, so the read gives empty text and that
        // counts as dead.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        if (text.empty()) return true;
        // The state letter is two places after the last ')' because the command name in
        // parentheses may itself hold ')'; in "123 (sing-box) Z 1" close+2 lands on 'Z', so a
        // zombie counts as dead and is left unreaped.
        auto close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
    });
}

std::vector<int> live_descendants() {
    // Zombies are recorded with alive false so the walk below still follows their children while
    // leaving them out of the result.
    std::map<int, std::vector<std::pair<int, bool>>> children;  // parent -> (pid, alive)
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = read_file(entry.path() / "stat");
        auto close = stat.rfind(')');
        // Skips entries whose stat vanished (empty read) or is too short to hold both the state
        // and the parent pid.
        if (close == std::string::npos || close + 4 >= stat.size()) continue;
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        int parent = 0;
        fields >> state >> parent;
        children[parent].emplace_back(std::stoi(name), state != 'Z');
    }
    std::vector<int> live;
    std::vector<int> queue{::getpid()};
    while (!queue.empty()) {
        int parent = queue.back();
        // Walks depth-first from this process, so only processes below it are returned and
        // unrelated ones are never visited.
        queue.pop_back();
        for (auto [pid, alive] : children[parent]) {
            if (alive) live.push_back(pid);
            queue.push_back(pid);
        }
    }
    return live;
}

std::size_t open_descriptors() {
    std::error_code ec;
    auto entries = std::filesystem::directory_iterator("/proc/self/fd", ec);
    // The iterator's own descriptor is among them.
    return ec ? 0 : static_cast<std::size_t>(std::distance(entries, std::filesystem::directory_iterator())) - 1;
}


unsigned file_mode(const std::filesystem::path& file) {
    struct stat info {};
    // A failed stat gives 0, the same value as a file whose mode is really 0.
    if (::stat(file.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

}  // namespace tesmir::testing
