#pragma once
// The length of a NUL-terminated UTF-16LE text inside bounds: the scan that checks every name
// and string of an .evt record. Two forms give the same answer: the scalar reference, and
// the SSE2 form that tests sixteen units at a step; Utf16LeLength takes the fast one where the
// target has it. Both are always built (the tests compare them on the same inputs).
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/byte_reader.h"

namespace evtkit::support {

// The units of the UTF-16LE text at `text` before its first NUL unit; `maxUnits` when none of
// the first `maxUnits` is NUL. Reads only the first 2 * maxUnits bytes; `text` needs no
// alignment.
inline std::uint32_t Utf16LeLengthScalar(const std::uint8_t* text, std::uint32_t maxUnits) {
  for (std::uint32_t i = 0; i < maxUnits; ++i)
    if (LoadLe16(text + 2 * i) == 0) return i;
  return maxUnits;
}

#if defined(__SSE2__)
inline std::uint32_t Utf16LeLengthSse2(const std::uint8_t* text, std::uint32_t maxUnits) {
  std::uint32_t i = 0;
  const __m128i zero = _mm_setzero_si128();
  // Sixteen units at a step: each unit's test, packed to one byte, is one bit of the mask.
  for (; i + 16 <= maxUnits; i += 16) {
    const __m128i low = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 2 * i)), zero);
    const __m128i high = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 2 * i + 16)), zero);
    const int terminators = _mm_movemask_epi8(_mm_packs_epi16(low, high));
    if (terminators != 0) return i + std::uint32_t(__builtin_ctz(unsigned(terminators)));
  }
  // Eight units: each unit's test is two bits of the mask.
  for (; i + 8 <= maxUnits; i += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 2 * i));
    const int terminators = _mm_movemask_epi8(_mm_cmpeq_epi16(units, zero));
    if (terminators != 0) return i + std::uint32_t(__builtin_ctz(unsigned(terminators))) / 2;
  }
  return i + Utf16LeLengthScalar(text + 2 * i, maxUnits - i);
}
#endif

inline std::uint32_t Utf16LeLength(const std::uint8_t* text, std::uint32_t maxUnits) {
#if defined(__SSE2__)
  return Utf16LeLengthSse2(text, maxUnits);
#else
  return Utf16LeLengthScalar(text, maxUnits);
#endif
}

}  // namespace evtkit::support
