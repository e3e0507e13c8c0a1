/*
 * Creates owner-only folders and files with raw POSIX calls, so their modes are given at creation.
 */
#include "src/platform/private_files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "src/platform/unique_fd.hpp"

namespace tesmir::platform {

std::expected<void, OsError> create_private_dirs(const std::filesystem::path& dir) {
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        // Each prefix of the path is made in turn. One that already exists, root included, counts
        // as success and keeps its mode.
        if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
        return std::unexpected(last_os_error());
    }
    struct stat info {};
    // EEXIST is also set when a file stands in the way, so the final stat checks that the result
    // really is a folder.
    if (::stat(dir.c_str(), &info) != 0) return std::unexpected(last_os_error());
    if (!S_ISDIR(info.st_mode)) return std::unexpected(OsError{ENOTDIR});
    return {};
}

std::expected<void, OsError> write_private_file(const std::filesystem::path& file, std::string_view bytes) {
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(last_os_error());
    // An older file may have been created with wider permissions.
    if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(last_os_error());
    if (auto written = write_all(fd, bytes); !written) return written;
    // The descriptor is closed explicitly, so a close failure is reported rather than dropped by
    // the destructor.
    if (::close(fd.release()) != 0) return std::unexpected(last_os_error());
    return {};
}

}  // namespace tesmir::platform
