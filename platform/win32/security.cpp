/*
 * Reads the user SID from an access token, copies it into bytes the Sid owns, and renders it as
 * text. It also builds a descriptor whose access list grants that SID full access and is inherited
 * by new objects inside. current_user opens this process's token and passes it to token_user.
 */
#include "platform/win32/security.hpp"

#include <sddl.h>

#include "platform/win32/native.hpp"
#include "platform/win32/wide.hpp"

namespace tesmir::platform {

std::string Sid::text() const {
    LPWSTR text = nullptr;
    // If conversion fails, the text is the placeholder "S-?" rather than an error.
    if (!::ConvertSidToStringSidW(get(), &text)) return "S-?";
    // The string comes back system-allocated, so it is copied before LocalFree releases it.
    std::string out = from_wide(text);
    ::LocalFree(text);
    return out;
}

std::expected<Sid, OsError> token_user(HANDLE token) {
    // The first call has no buffer and only learns the size, so its failure is expected; a size
    // still at zero means the query itself failed.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        return std::unexpected(last_os_error());
    }
    // The SID lies inside buffer, which is freed on return, so its bytes are copied out.
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    Sid out;
    out.bytes.resize(::GetLengthSid(sid));
    if (!::CopySid(static_cast<DWORD>(out.bytes.size()), out.get(), sid)) return std::unexpected(last_os_error());
    return out;
}

std::string token_user_sid(HANDLE token) {
    auto user = token_user(token);
    return user ? user->text() : std::string();
}

std::expected<Sid, OsError> current_user() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return std::unexpected(last_os_error());
    // Closes the token on every return path.
    UniqueHandle owned(token);
    return token_user(token);
}

std::expected<PrivateSecurity, OsError> PrivateSecurity::for_user(const Sid& user) {
    PrivateSecurity security;
    // Room for the ACL header plus one allow entry holding this SID.
    const DWORD size = static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(user.get()));
    security.acl_.resize(size);
    if (!::InitializeAcl(security.acl(), size, ACL_REVISION) ||
        !::AddAccessAllowedAceEx(security.acl(), ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, GENERIC_ALL,
                                 user.get()) ||
        !::InitializeSecurityDescriptor(&security.descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&security.descriptor_, TRUE, security.acl(), FALSE) ||
        // What the parent folder would pass down does not count.
        !::SetSecurityDescriptorControl(&security.descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        return std::unexpected(last_os_error());
    }
    // The attributes point at this object's own descriptor, which is why the move assignment
    // rebuilds them.
    security.attributes_ = {sizeof security.attributes_, &security.descriptor_, FALSE};
    return security;
}

}  // namespace tesmir::platform
