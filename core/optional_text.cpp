#include "core/optional_text.hpp"

#include <cstring>
#include <new>
#include <ostream>

namespace tesmir::core {
// The block every empty present text points at; never written, never freed.
constinit OptionalText::Header OptionalText::empty_block_{0};

void OptionalText::assign(std::string_view text) {
    if (text.empty()) {
        release();
        block_ = &empty_block_;
        return;
    }
    if (block_ != nullptr && block_->size == text.size() && block_ != &empty_block_) {
        std::memmove(const_cast<char*>(data()), text.data(), text.size());
        return;
    }
    // The new block is filled before the old one goes: `text` may view it.
    auto* fresh = static_cast<Header*>(::operator new(sizeof(Header) + text.size()));
    fresh->size = text.size();
    std::memcpy(reinterpret_cast<char*>(fresh + 1), text.data(), text.size());
    release();
    block_ = fresh;
}

void OptionalText::free_block() noexcept { ::operator delete(block_); }

void PrintTo(const OptionalText& text, std::ostream* out) {
    if (text) {
        *out << '"' << *text << '"';
    } else {
        *out << "nullopt";
    }
}

}  // namespace tesmir::core
