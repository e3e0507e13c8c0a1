// What the POSIX implementation keeps behind the platform's opaque types.
#pragma once

#include "platform/pipe.hpp"
#include "platform/posix/unique_fd.hpp"

namespace tesmir::platform {

struct PipeEnd::Native {
    UniqueFd fd;
};

[[nodiscard]] inline PipeEnd pipe_end_from(UniqueFd fd) {
    return PipeEnd(std::make_unique<PipeEnd::Native>(PipeEnd::Native{std::move(fd)}));
}

}  // namespace tesmir::platform
