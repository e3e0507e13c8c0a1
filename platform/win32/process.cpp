#include "platform/process.hpp"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <thread>

#include "platform/text.hpp"
#include "platform/win32/native.hpp"
#include "platform/win32/wide.hpp"

namespace tesmir::platform {

struct ChildProcess::State {
    UniqueHandle process;
    UniqueHandle thread;
    // Everything the child starts stays in its job unless it breaks away on
    // purpose: the job is the tree that terminate_and_wait stops.
    UniqueHandle job;
    DWORD pid = 0;
    bool stopped = false;
};

namespace {

// The environment block: the inherited variables with the overrides over
// them (names compared without case, as Windows does), sorted by name as the
// system keeps it.
std::wstring environment_block(const EnvironmentOverrides& overrides) {
    auto upper = [](std::wstring_view text) {
        std::wstring out(text);
        for (auto& c : out) c = static_cast<wchar_t>(std::towupper(c));
        return out;
    };
    std::map<std::wstring, std::wstring> entries;  // upper-case name -> "Name=value"
    if (LPWCH inherited = ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = inherited; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            std::wstring_view text(entry);
            // "=C:=C:\\dir" entries keep the drives' working folders; their name starts after the first '='.
            auto equals = text.find(L'=', 1);
            entries[upper(text.substr(0, equals))] = std::wstring(text);
        }
        ::FreeEnvironmentStringsW(inherited);
    }
    for (const auto& [name, value] : overrides) {
        std::wstring wide_name = to_wide(name);
        entries[upper(wide_name)] = wide_name + L"=" + to_wide(value);
    }
    std::wstring block;
    for (const auto& [name, entry] : entries) {
        block += entry;
        block += L'\0';
    }
    if (block.empty()) block += L'\0';
    block += L'\0';
    return block;
}

// A pipe whose write end the child inherits and whose read end stays ours.
std::expected<std::pair<UniqueHandle, UniqueHandle>, OsError> child_output_pipe() {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) return std::unexpected(last_os_error());
    UniqueHandle ours(read_end);
    UniqueHandle theirs(write_end);
    if (!::SetHandleInformation(ours.get(), HANDLE_FLAG_INHERIT, 0)) return std::unexpected(last_os_error());
    return std::pair{std::move(ours), std::move(theirs)};
}

// The attribute list that names the only handles the child inherits.
class HandleList {
public:
    std::expected<void, OsError> init(std::vector<HANDLE> handles) {
        handles_ = std::move(handles);
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        buffer_.resize(size);
        auto* list = get();
        if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return std::unexpected(last_os_error());
        ready_ = true;
        if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                         handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            return std::unexpected(last_os_error());
        }
        return {};
    }
    ~HandleList() {
        if (ready_) ::DeleteProcThreadAttributeList(get());
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data()); }

private:
    std::vector<HANDLE> handles_;
    std::vector<BYTE> buffer_;
    bool ready_ = false;
};

std::wstring command_line(const std::filesystem::path& executable, const std::vector<std::string>& args) {
    // The program's own name is read without escapes: plain quotation marks
    // (a path cannot hold one).
    std::wstring line = L"\"" + executable.wstring() + L"\"";
    for (const auto& arg : args) {
        line += L' ';
        line += quote_windows_argument(to_wide(arg));
    }
    return line;
}

}  // namespace

std::wstring quote_windows_argument(std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        return std::wstring(argument);
    }
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // Every backslash before a quotation mark is doubled, and the mark escaped.
            out.append(backslashes * 2 + 1, L'\\');
            out += L'"';
        } else {
            out.append(backslashes, L'\\');
            out += c;
        }
        backslashes = 0;
    }
    // Before the closing mark too: "C:\dir\" stays C:\dir\.
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

ChildProcess::ChildProcess() noexcept = default;
ChildProcess::ChildProcess(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

std::uint32_t ChildProcess::id() const noexcept { return state_ ? static_cast<std::uint32_t>(state_->pid) : 0; }

std::uint32_t current_process_id() noexcept { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

void adopt_orphaned_descendants() noexcept {}

std::expected<bool, OsError> ChildProcess::has_exited() {
    if (!state_ || !state_->process) return true;
    switch (::WaitForSingleObject(state_->process.get(), 0)) {
        case WAIT_TIMEOUT:
            return false;
        case WAIT_OBJECT_0: {
            DWORD code = 0;
            if (!::GetExitCodeProcess(state_->process.get(), &code)) return std::unexpected(last_os_error());
            return true;
        }
        default:
            return std::unexpected(last_os_error());
    }
}

void ChildProcess::terminate_and_wait(std::chrono::milliseconds) noexcept {
    if (!state_ || !state_->process || state_->stopped) return;
    State& s = *state_;
    // A process that has already ended refuses the termination; that is fine.
    (void)::TerminateProcess(s.process.get(), 1);
    if (s.job) (void)::TerminateJobObject(s.job.get(), 1);
    (void)::WaitForSingleObject(s.process.get(), INFINITE);
    DWORD code = 0;
    (void)::GetExitCodeProcess(s.process.get(), &code);
    if (s.job) {
        // The rest of the tree ends at once; the bound only covers a machine under load.
        const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
            if (!::QueryInformationJobObject(s.job.get(), JobObjectBasicAccountingInformation, &info, sizeof info,
                                             nullptr) ||
                info.ActiveProcesses == 0 || std::chrono::steady_clock::now() >= settle) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    s.stopped = true;
}

std::expected<SpawnedChild, OsError> spawn_process(const std::filesystem::path& executable,
                                                   const std::vector<std::string>& args,
                                                   const EnvironmentOverrides& environment) {
    auto out = child_output_pipe();
    if (!out) return std::unexpected(out.error());
    auto err = child_output_pipe();
    if (!err) return std::unexpected(err.error());

    // Standard input stays the program's own: an inheritable copy of it, when
    // there is one (a GUI program may have none).
    UniqueHandle input;
    HANDLE own_input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (own_input != nullptr && own_input != INVALID_HANDLE_VALUE) {
        HANDLE copy = nullptr;
        if (::DuplicateHandle(::GetCurrentProcess(), own_input, ::GetCurrentProcess(), &copy, 0, TRUE,
                              DUPLICATE_SAME_ACCESS)) {
            input.reset(copy);
        }
    }
    std::vector<HANDLE> inherited{out->second.get(), err->second.get()};
    if (input) inherited.push_back(input.get());
    HandleList handles;
    if (auto ready = handles.init(inherited); !ready) return std::unexpected(ready.error());

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input ? input.get() : nullptr;
    startup.StartupInfo.hStdOutput = out->second.get();
    startup.StartupInfo.hStdError = err->second.get();
    startup.lpAttributeList = handles.get();

    std::wstring application = executable.wstring();
    std::wstring line = command_line(executable, args);
    std::wstring block = environment_block(environment);
    PROCESS_INFORMATION info{};
    // Suspended until it is in its job, so nothing it starts escapes the job.
    const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED;
    if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, flags, block.data(), nullptr,
                          &startup.StartupInfo, &info)) {
        return std::unexpected(last_os_error());
    }
    auto state = std::make_unique<ChildProcess::State>();
    state->process.reset(info.hProcess);
    state->thread.reset(info.hThread);
    state->pid = info.dwProcessId;
    // Without a job (a system that refuses one here) the child alone is stopped.
    UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
    if (job && ::AssignProcessToJobObject(job.get(), info.hProcess)) state->job = std::move(job);
    ::ResumeThread(info.hThread);

    // Our copies of the write ends go now, so the readers see the end of the
    // stream when the child (and whatever holds its pipes) ends.
    out->second.reset();
    err->second.reset();
    return SpawnedChild{ChildProcess(std::move(state)), pipe_end_from(std::move(out->first)),
                        pipe_end_from(std::move(err->first))};
}

std::expected<void, OsError> start_detached(const std::filesystem::path& executable,
                                            const std::vector<std::string>& args) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring application = executable.wstring();
    std::wstring line = command_line(executable, args);
    PROCESS_INFORMATION info{};
    // Nothing inherited, no console of ours, a process group of its own, and
    // out of our job so that it outlives us.
    const DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | CREATE_BREAKAWAY_FROM_JOB;
    BOOL started = ::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                                    &startup, &info);
    if (!started && ::GetLastError() == ERROR_ACCESS_DENIED) {
        // A job that does not allow breaking away: started inside it, then.
        started = ::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE,
                                   flags & ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB), nullptr, nullptr, &startup,
                                   &info);
    }
    if (!started) return std::unexpected(last_os_error());
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return {};
}

}  // namespace tesmir::platform
