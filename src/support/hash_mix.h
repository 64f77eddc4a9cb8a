#pragma once
// The one step of multiplicative hashing that evtkit's hash tables and direct-mapped caches
// share: a value mixed into a running hash by exclusive or, then a multiplication by an odd
// constant (2^64 divided by the golden ratio), which spreads every bit of the value upwards.
// The high bits of the result are the well-mixed ones: callers that want few bits take the top
// ones, or fold the high half down.
#include <cstdint>

namespace evtkit::support {

inline constexpr std::uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ull;

constexpr std::uint64_t HashMix(std::uint64_t hash, std::uint64_t value) { return (hash ^ value) * kHashMultiplier; }

}  // namespace evtkit::support
