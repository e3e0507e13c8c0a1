// Folders and files only their owner may read: the engine configurations and
// the page's storage carry the servers' credentials.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "platform/os_error.hpp"

namespace tesmir::platform {

// From now on everything this process (and what it starts) creates is
// private to its user, whatever mode the creating code asks for (POSIX: the
// umask; Windows: nothing, our folders carry an owner-only access list that
// what is made inside inherits).
void keep_new_files_private() noexcept;

// Creates `dir` and every missing parent with mode 0700 or, on Windows, an
// access list for this user alone (folders that exist keep theirs).
// Succeeds when the folder is there afterwards.
[[nodiscard]] std::expected<void, OsError> create_private_dirs(const std::filesystem::path& dir);

// Why a folder cannot be the program's private folder.
struct PrivateDirError {
    PrivateDirError() = default;
    PrivateDirError(bool other_owner_, OsError os_, std::filesystem::path exposed_by_ = {},
                    bool exposed_by_owner_ = false)
        : other_owner(other_owner_), os(os_), exposed_by(std::move(exposed_by_)), exposed_by_owner(exposed_by_owner_) {}

    // The folder exists but belongs to another user, who could read or swap
    // whatever is kept there.
    bool other_owner = false;
    OsError os;  // otherwise: why it could not be made or narrowed
    // A folder above it through which another user could swap it for one of
    // theirs between two uses: one they own (exposed_by_owner) or may write
    // to. Empty when there is none.
    std::filesystem::path exposed_by;
    bool exposed_by_owner = false;

    // The folder is there but must not be used (rather than merely not made).
    [[nodiscard]] bool refused() const { return other_owner || !exposed_by.empty(); }
    [[nodiscard]] std::string text(const std::filesystem::path& dir) const;
};

// The program's own folder: created with its missing parents (0700, or for
// this user alone) or, when it exists and is ours, narrowed to that. A folder
// of another user is refused, and so (POSIX) is one below a folder that
// another user owns or that others may write to, counting from the user's
// home folder when it lies there, else from the root: only root and the user
// may own those folders, and others may write to one only when it is sticky
// (like /tmp), where nobody can rename what is not theirs. A group that is
// the user's alone is no others. The path as given and the path with its
// links resolved are both checked.
[[nodiscard]] std::expected<void, PrivateDirError> make_private_dir(const std::filesystem::path& dir);

// Writes the whole file as a new owner-only regular file beside it and then
// renames it into place: a link planted at `file` is replaced, not followed,
// and a special file there (a FIFO) is never opened.
[[nodiscard]] std::expected<void, OsError> write_private_file(const std::filesystem::path& file, std::string_view bytes);

// A new private folder below `base` whose name starts with `prefix` and ends
// in random characters (mkdtemp).
[[nodiscard]] std::expected<std::filesystem::path, OsError> make_private_temp_dir(const std::filesystem::path& base,
                                                                                std::string_view prefix);

// Creates `file` (it must not exist) as an owner-only program with `bytes` in
// it, closed before this returns, so a program started from it right after
// does not find it busy.
[[nodiscard]] std::expected<void, OsError> write_new_executable(const std::filesystem::path& file,
                                                               std::string_view bytes);

}  // namespace tesmir::platform
