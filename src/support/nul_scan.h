#pragma once
// The length of a text that ends at its first NUL or at a limit, reading no byte past the
// limit (a buffer that a Windows call filled, which need not be terminated). A scalar
// reference, always compiled, and an SSE2 form where the target has SSE2; the plain name picks
// the SSE2 form there. tests/support runs both on the same inputs.
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace evtkit::support {

inline std::size_t LengthBeforeNulScalar(const char* text, std::size_t limit) {
  std::size_t length = 0;
  while (length < limit && text[length] != '\0') ++length;
  return length;
}

#if defined(__SSE2__)
inline std::size_t LengthBeforeNulSse2(const char* text, std::size_t limit) {
  if (limit < 16) return strnlen(text, limit);
  const __m128i zero = _mm_setzero_si128();
  std::size_t at = 0;
  for (; at + 16 <= limit; at += 16) {
    const int nul = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at)), zero));
    if (nul) return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(nul)));
  }
  if (at == limit) return limit;
  // The last sixteen, overlapping bytes already known to be no NUL.
  const int nul =
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + limit - 16)), zero));
  return nul ? limit - 16 + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(nul))) : limit;
}
#endif

inline std::size_t LengthBeforeNul(const char* text, std::size_t limit) {
#if defined(__SSE2__)
  return LengthBeforeNulSse2(text, limit);
#else
  return LengthBeforeNulScalar(text, limit);
#endif
}

}  // namespace evtkit::support
