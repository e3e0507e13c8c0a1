#include "platform/private_files.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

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
    return fmt::format("the folder {} cannot be made private: {}", dir.string(), os.text());
}

std::expected<void, PrivateDirError> make_private_dir(const std::filesystem::path& dir) {
    if (auto made = create_private_dirs(dir); !made) return std::unexpected(PrivateDirError{false, made.error()});
    // Asked of the opened folder itself, so what is checked is what is narrowed.
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(PrivateDirError{false, last_os_error()});
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(PrivateDirError{false, last_os_error()});
    if (info.st_uid != ::geteuid()) return std::unexpected(PrivateDirError{true, {}});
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
