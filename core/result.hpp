// Passing a failed std::expected's error on, unchanged.
#pragma once

#include <expected>
#include <utility>

// Returns from the enclosing function with the error of `result` (a
// std::expected, named or made here) when it holds one, moved out of it. The
// function's own result must take a std::unexpected of that error type.
#define TESMIR_RETURN_IF_ERROR(result)                                                 \
    do {                                                                               \
        if (auto&& tesmir_failed_ = (result); !tesmir_failed_) {                       \
            return std::unexpected(std::move(tesmir_failed_.error()));                 \
        }                                                                              \
    } while (false)
