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

// Where a reading of a body puts its profiles, one at a time, as it reads
// them. `read` of the `total` bytes of the text being read lie behind the
// profile, so a sink that builds an answer can judge the room the rest will
// take. The Xray reading knows only at the end of its text whether its
// profiles count: when they do not, it takes back all it gave with discard()
// before the next reading starts.
class ProfileSink {
public:
    // The profile may be taken (moved from).
    virtual void add(Profile& profile, std::size_t read, std::size_t total) = 0;
    virtual void discard() = 0;

protected:
    ~ProfileSink() = default;
};

// The profiles parse_subscription returns, in the same order, each handed to
// `sink` as soon as it is read rather than kept.
void read_subscription(std::string_view body, ProfileSink& sink);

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

// The profiles of a body for callers that go over them more than once: the
// same profiles in the same order as parse_subscription at every visit, read
// once and kept. The body must outlive the reader.
class SubscriptionReader {
public:
    explicit SubscriptionReader(std::string_view body) noexcept : body_(body) {}

    void visit(ProfileVisitor visitor);

private:
    std::string_view body_;
    bool read_ = false;
    std::vector<Profile> profiles_;
};

}  // namespace tesmir::core
