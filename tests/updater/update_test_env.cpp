/*
 * Provides helpers for the updater tests: running external tools, reading and writing files, a
 * Base64 encoder, an unused local port, a local HTTPS server process, minisign keys and a settings
 * builder. UpdateServer spawns a Python script with its own directory, a root, a request log and
 * an OpenSSL path. It reads the port from the script's first output line and stops the process on
 * destruction. put and answer_status write files and status files under the root. SigningKey
 * drives the minisign tool in its own directory, and test_settings points an UpdaterSettings at
 * one server, one key and a download directory.
 */
#include "update_test_env.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace tesmir::updater::testing {
namespace {

namespace fs = std::filesystem;

// Runs a program to its end with standard input on /dev/null; its exit code.
int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    // posix_spawn takes mutable char pointers, so the arguments are copied and the copies' buffers
    // are used, followed by the null terminator.
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input and output go to /dev/null so the tool can neither wait for input nor write
    // into the test output; standard error is inherited.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first argument must be a path to the program.
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn and an exit by signal both give -1, which can never be a real exit code.
    if (rc != 0) return -1;
    int status = 0;
    // The wait is retried when a signal interrupts it, so the child is always reaped.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string read_file(const fs::path& file) {
    // A file that cannot be opened yields an empty string.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& file, std::string_view bytes) {
    // Missing parent directories are created, and an existing file is truncated.
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Every three bytes become four characters. The test i + 2 < size avoids the unsigned
    // underflow that size - 2 would have on short input.
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
    }
    // A final single byte gives two characters plus "=="; two bytes give three plus "=". For
    // example, "M" (0x4D) makes v = 0x4D0000, whose top six bits are 19 ('T') and next six are 16
    // ('Q'), giving "TQ==".
    if (i + 1 == bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
    }
    return out;
}

int closed_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    // Binding to port 0 lets the kernel choose a free loopback port. It is read back and the
    // socket closed, so nothing is listening on that port right after return; 0 means no port was
    // obtained.
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    if (fd >= 0) close(fd);
    return port;
}

UpdateServer::UpdateServer(const fs::path& work_dir) : dir_(work_dir / "server"), root_(work_dir / "server" / "root") {
    fs::create_directories(root_);
    int in[2], out[2];
    // On any pipe or spawn failure the constructor returns early, starting no process and leaving
    // the port as the class initialises it.
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    std::vector<std::string> args = {TESMIR_UPDATER_PYTHON3,
                                     std::string(TESMIR_UPDATER_TEST_DIR) + "/update_server.py",
                                     "--dir", dir_.string(), "--root", root_.string(),
                                     "--log", (dir_ / "requests.log").string(),
                                     "--openssl", TESMIR_UPDATER_OPENSSL, "--lifetime", "300"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The dup2 copies on standard input and output lose close-on-exec, so the child keeps them
    // while the O_CLOEXEC originals close at exec.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends so that reading the output reaches end of file if the
    // server exits.
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        return;
    }
    pid_ = pid;
    // The write end of the child's input stays open for the object's lifetime; the destructor
    // closes it first.
    stdin_fd_ = in[1];
    // The first line is the port; end of file means the server gave up.
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    // atoi turns an empty or non-numeric line into port 0.
    port_ = std::atoi(line.c_str());
}

UpdateServer::~UpdateServer() {
    // Input is closed and SIGTERM sent, then the child is reaped, with the wait retried if
    // interrupted.
    if (stdin_fd_ >= 0) close(stdin_fd_);
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

std::string UpdateServer::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void UpdateServer::put(std::string_view path, std::string_view bytes, int status) {
    // relative_path drops the leading slash, since appending an absolute path would replace root_
    // instead of extending it.
    fs::path file = root_ / fs::path(path).relative_path();
    write_file(file, bytes);
    fs::path status_file = file.string() + ".status";
    // A non-200 status is kept in a .status file beside the content; 200 removes any earlier one
    // so no stale status remains.
    if (status == 200) {
        fs::remove(status_file);
    } else {
        write_file(status_file, std::to_string(status));
    }
}

void UpdateServer::answer_status(std::string_view path, int status) {
    fs::path file = root_ / fs::path(path).relative_path();
    // The content is removed, so only the status file is left for this path.
    fs::remove(file);
    write_file(file.string() + ".status", std::to_string(status));
}

std::vector<std::string> UpdateServer::requests() const {
    // One entry per log line; a log not yet written gives no entries.
    std::vector<std::string> lines;
    std::istringstream in(read_file(dir_ / "requests.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

SigningKey::SigningKey(const fs::path& dir) : dir_(dir / "key") {
    fs::create_directories(dir_);
    // -G generates a key pair, -W without a password and -f overwriting old files; made_ is true
    // only if minisign exits with 0.
    made_ = run({TESMIR_UPDATER_MINISIGN, "-G", "-W", "-f", "-p", (dir_ / "key.pub").string(), "-s",
                 (dir_ / "key.sec").string()}) == 0;
}

// The whole .pub file, both the comment line and the key line, is Base64-encoded.
std::string SigningKey::pubkey() const { return base64(read_file(dir_ / "key.pub")); }

std::string SigningKey::sign_file(std::string_view bytes, bool legacy, std::string_view trusted_comment) const {
    fs::path file = dir_ / "to-sign";
    fs::path sig = dir_ / "to-sign.minisig";
    write_file(file, bytes);
    // Removing the old signature means a failed signing returns empty text, not the previous
    // signature.
    fs::remove(sig);
    std::vector<std::string> args = {TESMIR_UPDATER_MINISIGN, "-S", "-s", (dir_ / "key.sec").string(), "-m",
                                     file.string(), "-x", sig.string(), "-t", std::string(trusted_comment)};
    // -l asks for the legacy signature form.
    if (legacy) args.emplace_back("-l");
    // A signing failure is recorded without stopping the test.
    EXPECT_EQ(run(args), 0) << "minisign could not sign";
    return read_file(sig);
}

std::string SigningKey::sign(std::string_view bytes, bool legacy, std::string_view trusted_comment) const {
    return base64(sign_file(bytes, legacy, trusted_comment));
}

std::string fake_installer() { return read_file(std::string(TESMIR_UPDATER_TEST_DIR) + "/fake_installer.sh"); }

bool wait_for_file(const fs::path& file) {
    // A bound for a slow machine, not a measure of speed.
    for (int i = 0; i < 1500; ++i) {
        if (fs::exists(file)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::vector<fs::path> files_below(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    // Errors end the walk quietly, so a missing directory gives an empty list; only regular files
    // are collected.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file()) files.push_back(it->path());
    }
    return files;
}

UpdaterSettings test_settings(const UpdateServer& server, const SigningKey& key, const fs::path& dir) {
    UpdaterSettings s;
    // The endpoint, CA file, key and download directory come from the arguments, while passive
    // mode, the linux-x86_64 target and running version 0.4.0 are fixed.
    s.endpoint = server.url("/dl/tesmir/latest.json");
    s.pubkey = key.pubkey();
    s.install_mode = "passive";
    s.target = "linux-x86_64";
    s.current_version = "0.4.0";
    s.ca_file = server.ca_file();
    s.download_dir = dir;
    return s;
}

}  // namespace tesmir::updater::testing
