#pragma once
// UTF-16 units narrowed to single bytes where they are ASCII: nearly every text that evtkit
// reads (message texts, names, paths, registry strings) is, and its ANSI form is then the
// units' low bytes whatever the code page. Each routine has a scalar reference, always
// compiled, and an SSE2 form where the target has SSE2; the plain name picks the SSE2 form
// there. tests/support runs both on the same inputs.
//
// `in` as bytes is UTF-16LE, read unaligned; as char16_t it is the host's units.
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace evtkit::support {

// --- The ASCII run before a NUL --------------------------------------------------------------
// Copies the units in 1..0x7F from the start of `maxUnits` UTF-16LE units as bytes, up to the
// first unit that is NUL or above ASCII; returns how many it copied. `out` has room for
// maxUnits bytes: the SSE2 form may write any bytes from the returned count on.

inline std::size_t NarrowAsciiUntilNulScalar(const std::uint8_t* in, std::size_t maxUnits, char* out) {
  std::size_t i = 0;
  for (; i < maxUnits; ++i) {
    if (in[2 * i + 1] != 0 || in[2 * i] == 0 || in[2 * i] >= 0x80) break;
    out[i] = static_cast<char>(in[2 * i]);
  }
  return i;
}

#if defined(__SSE2__)
inline std::size_t NarrowAsciiUntilNulSse2(const std::uint8_t* in, std::size_t maxUnits, char* out) {
  // Sixteen units, then eight, at a time: packed to bytes with unsigned saturation, a unit in
  // 1..0x7F stays itself and any other becomes 0 or a byte above 0x7F, which stops the copy.
  const __m128i zero = _mm_setzero_si128();
  std::size_t i = 0;
  int stops = 0;
  for (; i + 16 <= maxUnits; i += 16) {
    const __m128i packed = _mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 16)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
    stops = _mm_movemask_epi8(packed) | _mm_movemask_epi8(_mm_cmpeq_epi8(packed, zero));
    if (stops != 0) break;
  }
  if (stops == 0)
    for (; i + 8 <= maxUnits; i += 8) {
      const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
      const __m128i packed = _mm_packus_epi16(units, units);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), packed);
      stops = (_mm_movemask_epi8(packed) | _mm_movemask_epi8(_mm_cmpeq_epi8(packed, zero))) & 0xFF;
      if (stops != 0) break;
    }
  if (stops != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(stops)));
  return i + NarrowAsciiUntilNulScalar(in + 2 * i, maxUnits - i, out + i);  // fewer than eight left
}
#endif

inline std::size_t NarrowAsciiUntilNul(const std::uint8_t* in, std::size_t maxUnits, char* out) {
#if defined(__SSE2__)
  return NarrowAsciiUntilNulSse2(in, maxUnits, out);
#else
  return NarrowAsciiUntilNulScalar(in, maxUnits, out);
#endif
}

// --- The ASCII run --------------------------------------------------------------------------
// Copies the units below 0x80 (NUL among them) from the start of `count` units as bytes, up to
// the first unit above ASCII; returns how many it copied. `out` has room for count bytes.

inline std::size_t NarrowAsciiScalar(const char16_t* in, std::size_t count, char* out) {
  std::size_t i = 0;
  for (; i < count; ++i) {
    if (in[i] >= 0x80) break;
    out[i] = static_cast<char>(in[i]);
  }
  return i;
}

#if defined(__SSE2__)
inline std::size_t NarrowAsciiSse2(const char16_t* in, std::size_t count, char* out) {
  // Eight units at a time while all eight are ASCII; the scalar form takes the rest.
  const __m128i zero = _mm_setzero_si128();
  const __m128i aboveAscii = _mm_set1_epi16(static_cast<short>(0xFF80));
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, aboveAscii), zero)) != 0xFFFF) break;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(units, units));
  }
  return i + NarrowAsciiScalar(in + i, count - i, out + i);
}
#endif

inline std::size_t NarrowAscii(const char16_t* in, std::size_t count, char* out) {
#if defined(__SSE2__)
  return NarrowAsciiSse2(in, count, out);
#else
  return NarrowAsciiScalar(in, count, out);
#endif
}

// --- Low bytes ------------------------------------------------------------------------------
// The low byte of each of `count` UTF-16LE units (the ANSI form of a text known to be ASCII).
// Writes exactly count bytes.

inline void NarrowLowBytesScalar(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = in[2 * i];
}

#if defined(__SSE2__)
inline void NarrowLowBytesSse2(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
  std::size_t i = 0;
  if (count >= 8) {
    // Sixteen at a time, a last eight overlapping the ones before.
    const __m128i low = _mm_set1_epi16(0x00FF);
    for (; i + 16 <= count; i += 16) {
      const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
      const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                       _mm_packus_epi16(_mm_and_si128(first, low), _mm_and_si128(second, low)));
    }
    for (std::size_t at = i;;) {
      // Eight at a time; the last step at count - 8 (rewriting a few bytes already written).
      if (at + 8 > count) at = count - 8;
      const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * at));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + at), _mm_packus_epi16(_mm_and_si128(eight, low), low));
      at += 8;
      if (at >= count) return;
    }
  }
  // Below eight: four at a time in a 64-bit word, then one by one.
  for (; i + 4 <= count; i += 4) {
    std::uint64_t word;
    std::memcpy(&word, in + 2 * i, 8);
    word &= 0x00FF00FF00FF00FFull;
    word = (word | (word >> 8)) & 0x0000FFFF0000FFFFull;
    const auto four = static_cast<std::uint32_t>(word | (word >> 16));
    std::memcpy(out + i, &four, 4);
  }
  for (; i < count; ++i) out[i] = in[2 * i];
}
#endif

inline void NarrowLowBytes(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
#if defined(__SSE2__)
  NarrowLowBytesSse2(in, count, out);
#else
  NarrowLowBytesScalar(in, count, out);
#endif
}

}  // namespace evtkit::support
