// Sets or unsets one environment variable for a scope and puts the earlier
// value back at its end.
#pragma once

#include <optional>
#include <string>

#include "platform/environment.hpp"

namespace tesmir::testing {

class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value)
        : name_(std::move(name)), old_(platform::environment_variable(name_)) {
        set(value);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() { set(old_); }

private:
    void set(const std::optional<std::string>& value) const {
        if (value) {
            (void)platform::set_environment_variable(name_, *value);
        } else {
            (void)platform::unset_environment_variable(name_);
        }
    }

    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace tesmir::testing
