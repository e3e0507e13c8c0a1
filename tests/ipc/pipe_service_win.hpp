// The named-pipe fake service for the Windows tests: it serves a pipe from a
// thread of the test itself, one scripted session per connection.
#pragma once

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tesmir::testing {

// One accepted connection.
class PipeSession {
public:
    explicit PipeSession(HANDLE pipe) : pipe_(pipe) {}
    // The bytes up to and including the next line feed ("" at the end).
    std::string read_line() {
        std::string line;
        char c = 0;
        DWORD n = 0;
        while (::ReadFile(pipe_, &c, 1, &n, nullptr) && n == 1) {
            line += c;
            if (c == '\n') break;
        }
        return line;
    }
    void write(const std::string& bytes) {
        DWORD n = 0;
        ::WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
        ::FlushFileBuffers(pipe_);
    }
    // Waits until the client has gone (a read that fails).
    void wait_for_close() {
        char c = 0;
        DWORD n = 0;
        while (::ReadFile(pipe_, &c, 1, &n, nullptr) && n == 1) {
        }
    }

private:
    HANDLE pipe_;
};

class PipeService {
public:
    using Session = std::function<void(PipeSession&)>;

    // Serves `name` (\\.\pipe\…) until destroyed; every connection runs
    // `session` on a thread of its own and is closed when it returns.
    PipeService(std::wstring name, Session session) : name_(std::move(name)), session_(std::move(session)) {
        listen_one();  // the first instance exists before the constructor returns
        listener_ = std::thread([this] { accept_loop(); });
    }
    PipeService(const PipeService&) = delete;
    PipeService& operator=(const PipeService&) = delete;
    ~PipeService() {
        stopping_ = true;
        // A connection of our own wakes the listener.
        HANDLE wake = ::CreateFileW(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (wake != INVALID_HANDLE_VALUE) ::CloseHandle(wake);
        listener_.join();
        {
            // Sessions that wait on a client that never leaves (a
            // subscription) end when their pipe is cut.
            std::lock_guard lock(mutex_);
            for (HANDLE pipe : open_) ::DisconnectNamedPipe(pipe);
        }
        for (auto& t : sessions_) t.join();
    }

    [[nodiscard]] int connections() const { return connections_; }
    [[nodiscard]] const std::wstring& name() const { return name_; }

private:
    void listen_one() {
        next_ = ::CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                   PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr);
    }
    void accept_loop() {
        for (;;) {
            HANDLE pipe = next_;
            if (pipe == INVALID_HANDLE_VALUE) return;
            BOOL connected = ::ConnectNamedPipe(pipe, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED;
            if (stopping_) {
                ::CloseHandle(pipe);
                return;
            }
            listen_one();  // a free instance is always there for the next client
            if (!connected) {
                ::CloseHandle(pipe);
                continue;
            }
            ++connections_;
            {
                std::lock_guard lock(mutex_);
                open_.push_back(pipe);
            }
            sessions_.emplace_back([this, pipe] {
                PipeSession session(pipe);
                session_(session);
                ::FlushFileBuffers(pipe);
                std::lock_guard lock(mutex_);
                ::DisconnectNamedPipe(pipe);
                ::CloseHandle(pipe);
                std::erase(open_, pipe);
            });
        }
    }

    std::wstring name_;
    Session session_;
    HANDLE next_ = INVALID_HANDLE_VALUE;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread listener_;
    std::vector<std::thread> sessions_;
    std::mutex mutex_;
    std::vector<HANDLE> open_;
};

// A pipe name no other test uses.
inline std::wstring unique_pipe_name() {
    static std::atomic<int> counter{0};
    return L"\\\\.\\pipe\\tesmir-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
}

inline std::string utf8_of(const std::wstring& text) {
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace tesmir::testing
