// Subscription bodies: Xray JSON, a Clash document with a "proxies:" section,
// Base64 of a list of share links, or the plain list. The import never fails:
// whatever cannot be read is skipped.
#pragma once

#include <cstdint>
#include <concepts>
#include <functional>
#include <type_traits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/profile.hpp"

namespace tesmir::core {

// One list item of a Clash "proxies:" section as flat key/value texts; a key
// given twice keeps its last value.
using ClashEntry = std::map<std::string, std::string, std::less<>>;

// The profiles a body lists, in order; empty when it lists none.
[[nodiscard]] std::vector<Profile> parse_subscription(std::string_view body);

// A vless, hysteria2 or hy2 entry into a profile, or nothing.
[[nodiscard]] std::optional<Profile> profile_from_clash_entry(const ClashEntry& entry);

// A callable that takes each profile in turn, by reference; it must outlive
// the call it is passed to.
class ProfileVisitor {
public:
    template <class F>
        requires(std::invocable<F&, const Profile&> && !std::same_as<std::remove_cv_t<F>, ProfileVisitor>)
    ProfileVisitor(F& f) noexcept  // NOLINT: a reference to any callable
        : target_(const_cast<void*>(static_cast<const void*>(&f))),
          call_([](void* target, const Profile& p) { (*static_cast<F*>(target))(p); }) {}

    void operator()(const Profile& profile) const { call_(target_, profile); }

private:
    void* target_;
    void (*call_)(void*, const Profile&);
};

// The profiles of a body one at a time, without keeping them: the same
// profiles in the same order as parse_subscription. Visiting again gives them
// again, reading only the winning shape a second time; that lets a caller size
// its output exactly before writing it. The body must outlive the reader.
class SubscriptionReader {
public:
    explicit SubscriptionReader(std::string_view body) noexcept : body_(body) {}

    void visit(ProfileVisitor visitor);

private:
    enum class Shape : std::uint8_t { undecided, json, clash, lines };

    std::string_view body_;
    Shape shape_ = Shape::undecided;
    // Xray documents are kept once read: reading them again costs more than
    // holding them, and they are held in the answer anyway.
    std::vector<Profile> documents_;
    std::string decoded_;     // the Base64 reading, when the body is Base64
    std::string_view lines_;  // the text the line reading reads
};

}  // namespace tesmir::core
