#pragma once
// A benchmark's size from the environment: the number in variable `name`,
// or `fallback` when it is unset, not a number or zero.

#include <cstdint>
#include <cstdlib>

namespace KaptaBench {

inline uint64_t Setting(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    const uint64_t value = text ? std::strtoull(text, nullptr, 10) : 0;
    return value ? value : fallback;
}

} // namespace KaptaBench
