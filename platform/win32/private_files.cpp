/*
 * Windows forms of the private folders and files. Privacy comes from a security descriptor that
 * PrivateSecurity builds for the current user and that folders get when they are made, so
 * keep_new_files_private does nothing. make_private_dir makes the path, checks that it is owned by
 * this user or by the Administrators group, then replaces its access list with a protected one;
 * exposed_by is never set here. Files are written through a PipeEnd over the file handle so that
 * its write loop can be reused.
 */
#include "platform/private_files.hpp"

#include <windows.h>

#include <aclapi.h>

#include <fmt/format.h>

#include "platform/random.hpp"
#include "platform/text.hpp"
#include "platform/win32/native.hpp"
#include "platform/win32/security.hpp"

namespace tesmir::platform {
namespace {

// Also false when the attributes cannot be read, as for a path that does not exist.
bool is_folder(const std::filesystem::path& dir) {
    DWORD attributes = ::GetFileAttributesW(dir.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The accounts a folder of ours may be owned by: ourselves, and the
// Administrators group that owns what an elevated run of ours made.
bool owned_by_us(PSID owner, const Sid& user) {
    if (::EqualSid(owner, user.get())) return true;
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buffer;
    // The buffer fits any SID; if the Administrators SID cannot be built, the owner counts as not
    // ours.
    return ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, buffer, &size) && ::EqualSid(owner, buffer);
}

std::filesystem::path temporary_beside(const std::filesystem::path& file) {
    // Six random bytes give twelve hex digits, so "config.json" becomes ".config.json." plus those
    // digits in the same folder; without randomness the suffix is "tmp".
    auto suffix = random_hex(6);
    return file.parent_path() / path_from_utf8("." + path_to_utf8(file.filename()) + "." + suffix.value_or("tmp"));
}

}  // namespace

void keep_new_files_private() noexcept {}

std::expected<void, OsError> create_private_dirs(const std::filesystem::path& dir) {
    auto user = current_user();
    if (!user) return std::unexpected(user.error());
    auto security = PrivateSecurity::for_user(*user);
    if (!security) return std::unexpected(security.error());
    std::filesystem::path partial;
    // Makes each prefix of the path in turn so that every folder made gets the private descriptor:
    // C:\a\b tries C:\a and then C:\a\b.
    for (const auto& part : dir) {
        partial /= part;
        // "C:" and "\" of the root need no making.
        if (!partial.has_relative_path()) continue;
        if (::CreateDirectoryW(partial.c_str(), security->attributes())) continue;
        DWORD error = ::GetLastError();
        // Access denied counts only when a folder is in fact there, so an existing parent that
        // cannot be created again does not stop the walk.
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) {
            if (is_folder(partial)) continue;
        }
        // A file rather than a folder holds the name: reported as ERROR_DIRECTORY.
        if (error == ERROR_ALREADY_EXISTS) return std::unexpected(OsError{ERROR_DIRECTORY});
        return std::unexpected(OsError{static_cast<int>(error)});
    }
    // Checked again at the end, so an empty path, or one made only of root parts, fails unless a
    // folder is there.
    if (!is_folder(dir)) return std::unexpected(OsError{ERROR_DIRECTORY});
    return {};
}

std::string PrivateDirError::text(const std::filesystem::path& dir) const {
    if (other_owner) return fmt::format("the folder {} belongs to another user", path_to_utf8(dir));
    if (!exposed_by.empty() && exposed_by_owner) {
        return fmt::format("the folder {} is refused: {} above it belongs to another user", path_to_utf8(dir),
                           path_to_utf8(exposed_by));
    }
    if (!exposed_by.empty()) {
        return fmt::format("the folder {} is refused: other users may write to {} above it", path_to_utf8(dir),
                           path_to_utf8(exposed_by));
    }
    return fmt::format("the folder {} cannot be made private: {}", path_to_utf8(dir), os.text());
}

std::expected<void, PrivateDirError> make_private_dir(const std::filesystem::path& dir) {
    // Every failure before the ownership check has other_owner false, so refused() is false for
    // it.
    if (auto made = create_private_dirs(dir); !made) return std::unexpected(PrivateDirError{false, made.error()});
    auto user = current_user();
    if (!user) return std::unexpected(PrivateDirError{false, user.error()});
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD error = ::GetNamedSecurityInfoW(dir.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                          nullptr, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) return std::unexpected(PrivateDirError{false, OsError{static_cast<int>(error)}});
    // A missing owner counts as another user's; the descriptor is freed before the decision is
    // used.
    const bool ours = owner != nullptr && owned_by_us(owner, *user);
    ::LocalFree(descriptor);
    if (!ours) return std::unexpected(PrivateDirError{true, {}});
    // Narrowed to this user alone, whatever the folder allowed before.
    auto security = PrivateSecurity::for_user(*user);
    if (!security) return std::unexpected(PrivateDirError{false, security.error()});
    std::wstring name = dir.wstring();
    // A mutable copy of the name, because the call takes a non-const pointer; PROTECTED keeps
    // entries inherited from the parents out, so only this user's entries remain.
    error = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    security->acl(), nullptr);
    if (error != ERROR_SUCCESS) return std::unexpected(PrivateDirError{false, OsError{static_cast<int>(error)}});
    return {};
}

std::expected<void, OsError> write_private_file(const std::filesystem::path& file, std::string_view bytes) {
    // A fresh file of ours beside the target (CREATE_NEW never opens what is
    // already there), then moved over it: a link at the target is replaced,
    // not followed.
    const std::filesystem::path temporary = temporary_beside(file);
    // Share mode 0, so nothing else can open the temporary while it is written.
    UniqueHandle handle(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                      nullptr));
    if (!handle) return std::unexpected(last_os_error());
    // Closes the handle before deleting, since an open file without delete sharing cannot be
    // removed.
    auto give_up = [&](OsError error) {
        handle.reset();
        ::DeleteFileW(temporary.c_str());
        return std::unexpected(error);
    };
    // WriteFile works on a file handle as on a pipe, so the handle moves into a PipeEnd to reuse
    // write_all.
    auto piece = pipe_end_from(std::move(handle));
    if (auto written = piece.write_all(bytes); !written) {
        piece.close();
        ::DeleteFileW(temporary.c_str());
        return std::unexpected(written.error());
    }
    piece.close();
    // The temporary is in the same folder, so the move is a rename; on failure the temporary is
    // deleted and the target is left as it was.
    if (!::MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING)) return give_up(last_os_error());
    return {};
}

std::expected<std::filesystem::path, OsError> make_private_temp_dir(const std::filesystem::path& base,
                                                                 std::string_view prefix) {
    auto user = current_user();
    if (!user) return std::unexpected(user.error());
    auto security = PrivateSecurity::for_user(*user);
    if (!security) return std::unexpected(security.error());
    // Up to 100 random names are tried; only a name already taken moves on to the next, and any
    // other error stops at once. Prefix "run-" gives base\run- plus twelve hex digits.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto suffix = random_hex(6);
        if (!suffix) return std::unexpected(suffix.error());
        std::filesystem::path dir = base / path_from_utf8(std::string(prefix) + *suffix);
        if (::CreateDirectoryW(dir.c_str(), security->attributes())) return dir;
        if (::GetLastError() != ERROR_ALREADY_EXISTS) return std::unexpected(last_os_error());
    }
    // All 100 names were already taken.
    return std::unexpected(OsError{ERROR_ALREADY_EXISTS});
}

std::expected<void, OsError> write_new_executable(const std::filesystem::path& file, std::string_view bytes) {
    // CREATE_NEW fails when the file exists, so nothing is overwritten; no descriptor is passed,
    // so the file gets what its folder hands down.
    UniqueHandle handle(::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return std::unexpected(last_os_error());
    auto piece = pipe_end_from(std::move(handle));
    // piece closes the handle as it goes out of scope, so the file is closed on both returns.
    if (auto written = piece.write_all(bytes); !written) return std::unexpected(written.error());
    return {};
}

}  // namespace tesmir::platform
