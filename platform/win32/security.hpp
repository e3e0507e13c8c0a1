// The current user's security identifier and the owner-only access list the
// program's folders carry.
#pragma once

#include <windows.h>

#include <expected>
#include <string>
#include <vector>

#include "platform/os_error.hpp"

namespace tesmir::platform {

// A SID copied out of the token it came from.
struct Sid {
    std::vector<BYTE> bytes;
    [[nodiscard]] PSID get() const { return const_cast<BYTE*>(bytes.data()); }
    [[nodiscard]] std::string text() const;
};

[[nodiscard]] std::expected<Sid, OsError> token_user(HANDLE token);
[[nodiscard]] std::expected<Sid, OsError> current_user();

// A security descriptor whose protected access list lets only `user` in, and
// is inherited by what is made inside.
class PrivateSecurity {
public:
    [[nodiscard]] static std::expected<PrivateSecurity, OsError> for_user(const Sid& user);
    [[nodiscard]] SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
    [[nodiscard]] PACL acl() { return reinterpret_cast<PACL>(acl_.data()); }

    PrivateSecurity(PrivateSecurity&& other) noexcept { *this = std::move(other); }
    PrivateSecurity& operator=(PrivateSecurity&& other) noexcept {
        acl_ = std::move(other.acl_);
        descriptor_ = other.descriptor_;
        ::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl(), FALSE);
        attributes_ = {sizeof attributes_, &descriptor_, FALSE};
        return *this;
    }

private:
    PrivateSecurity() = default;
    std::vector<BYTE> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace tesmir::platform
