#include "platform/private_files.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/folders.hpp"
#include "platform/posix/unique_fd.hpp"

namespace tesmir::platform {

void keep_new_files_private() noexcept { ::umask(077); }

std::expected<void, OsError> create_private_dirs(const std::filesystem::path& dir) {
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
        return std::unexpected(last_os_error());
    }
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0) return std::unexpected(last_os_error());
    if (!S_ISDIR(info.st_mode)) return std::unexpected(OsError{ENOTDIR});
    return {};
}

std::string PrivateDirError::text(const std::filesystem::path& dir) const {
    if (other_owner) return fmt::format("the folder {} belongs to another user", dir.string());
    if (!exposed_by.empty() && exposed_by_owner) {
        return fmt::format("the folder {} is refused: {} above it belongs to another user", dir.string(),
                           exposed_by.string());
    }
    if (!exposed_by.empty()) {
        return fmt::format("the folder {} is refused: other users may write to {} above it", dir.string(),
                           exposed_by.string());
    }
    return fmt::format("the folder {} cannot be made private: {}", dir.string(), os.text());
}

namespace {

// The parts of an absolute path, "/" first, without the empty one that a
// trailing separator leaves.
std::vector<std::filesystem::path> parts_of(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> parts;
    for (const auto& part : path) {
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

// Whether `group` is the user's alone: the user is its one member, as the
// primary group of an account or named in the group's list. Where every
// user has a group of their own, folders are often group-writable.
bool users_own_group(::gid_t group) {
    std::vector<char> buffer(1 << 16);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
    std::vector<char> own_buffer(1 << 14);
    passwd own{};
    passwd* me = nullptr;
    if (::getpwuid_r(::geteuid(), &own, own_buffer.data(), own_buffer.size(), &me) != 0 || me == nullptr) return false;
    int members = 0;
    for (char** name = found->gr_mem; *name != nullptr; ++name) {
        if (std::string_view(*name) != me->pw_name) return false;
        members = 1;
    }
    // Accounts whose primary group it is. Read once, at set-up, when no
    // other thread walks the user database.
    ::setpwent();
    std::vector<char> each_buffer(1 << 14);
    passwd each{};
    passwd* next = nullptr;
    bool others = false;
    while (::getpwent_r(&each, each_buffer.data(), each_buffer.size(), &next) == 0 && next != nullptr) {
        if (next->pw_gid != group) continue;
        if (next->pw_uid != ::geteuid()) others = true;
        members = 1;
    }
    ::endpwent();
    return !others && members == 1;
}

// Whether others than the owner may write to a folder that has these
// attributes in a way that lets them rename what is in it.
bool others_may_rename(const struct stat& info) {
    if ((info.st_mode & S_ISVTX) != 0) return false;  // sticky: only their own
    if ((info.st_mode & S_IWOTH) != 0) return true;
    return (info.st_mode & S_IWGRP) != 0 && !users_own_group(info.st_gid);
}

// The first folder above `dir` (an absolute, normal path) whose owner or
// writers could rename `dir` or a folder between: from `home` when `dir`
// lies below it, else from the root. Each is asked with its links followed.
std::optional<PrivateDirError> exposed_chain(const std::filesystem::path& dir, const std::filesystem::path& home) {
    const auto parts = parts_of(dir);
    const auto home_parts = parts_of(home);
    std::size_t first = 0;  // the root
    if (home_parts.size() > 1 && home_parts.size() < parts.size() &&
        std::equal(home_parts.begin(), home_parts.end(), parts.begin())) {
        first = home_parts.size() - 1;  // the home folder itself
    }
    std::filesystem::path folder;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        folder /= parts[i];
        if (i < first) continue;
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0) return PrivateDirError{false, last_os_error()};
        if (info.st_uid != ::geteuid() && info.st_uid != 0) return PrivateDirError{false, {}, folder, true};
        if (others_may_rename(info)) return PrivateDirError{false, {}, folder, false};
    }
    return std::nullopt;
}

std::optional<PrivateDirError> exposed(const std::filesystem::path& dir) {
    std::error_code ec;
    const std::filesystem::path given = std::filesystem::absolute(dir, ec).lexically_normal();
    if (ec) return PrivateDirError{false, OsError{ec.value()}};
    const std::filesystem::path home = home_dir().lexically_normal();
    if (auto found = exposed_chain(given, home)) return found;
    // Links along the way lead elsewhere: the folders there count as well.
    const std::filesystem::path real = std::filesystem::canonical(dir, ec);
    if (ec) return PrivateDirError{false, OsError{ec.value()}};
    std::filesystem::path real_home = std::filesystem::canonical(home, ec);
    if (ec) real_home.clear();
    return exposed_chain(real, real_home);
}

}  // namespace

std::expected<void, PrivateDirError> make_private_dir(const std::filesystem::path& dir) {
    if (auto made = create_private_dirs(dir); !made) return std::unexpected(PrivateDirError{false, made.error()});
    // Asked of the opened folder itself, so what is checked is what is narrowed.
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(PrivateDirError{false, last_os_error()});
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(PrivateDirError{false, last_os_error()});
    if (info.st_uid != ::geteuid()) return std::unexpected(PrivateDirError{true, {}});
    if (auto found = exposed(dir)) return std::unexpected(std::move(*found));
    if ((info.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
        return std::unexpected(PrivateDirError{false, last_os_error()});
    }
    return {};
}

std::expected<void, OsError> write_private_file(const std::filesystem::path& file, std::string_view bytes) {
    // The new file is made with O_EXCL (mkostemp), so it is always a fresh
    // regular file of ours, 0600, and never something already standing there.
    std::string temporary = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) return std::unexpected(last_os_error());
    auto give_up = [&](OsError error) {
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    };
    if (::fchmod(fd.get(), 0600) != 0) return give_up(last_os_error());
    if (auto written = write_all(fd, bytes); !written) return give_up(written.error());
    if (::close(fd.release()) != 0) return give_up(last_os_error());
    // rename replaces the name, whatever it named (a link, a FIFO, an older file).
    if (::rename(temporary.c_str(), file.c_str()) != 0) return give_up(last_os_error());
    return {};
}

std::expected<std::filesystem::path, OsError> make_private_temp_dir(const std::filesystem::path& base,
                                                                 std::string_view prefix) {
    std::string templ = (base / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(templ.data()) == nullptr) return std::unexpected(last_os_error());
    return std::filesystem::path(templ);
}

std::expected<void, OsError> write_new_executable(const std::filesystem::path& file, std::string_view bytes) {
    // Close-on-exec: a child that another thread forks meanwhile must not keep
    // the file open for writing, or the exec of it fails as busy.
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
    if (!fd) return std::unexpected(last_os_error());
    if (auto written = write_all(fd, bytes); !written) return std::unexpected(written.error());
    if (::close(fd.release()) != 0) return std::unexpected(last_os_error());
    return {};
}

}  // namespace tesmir::platform
