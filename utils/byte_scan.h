// Finding the next of a few bytes in a long text sixteen bytes at a time: the
// light scans of whole documents (string bounds, brackets) run over every byte.
#pragma once

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace byte_scan {

// Index of the first byte in p[i, n) equal to one of Cs, or n.
template <char... Cs>
inline size_t find_any(const char* p, size_t i, size_t n) {
#if defined(__SSE2__)
    while (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i m = _mm_setzero_si128();
        ((m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8(Cs)))), ...);
        const int bits = _mm_movemask_epi8(m);
        if (bits) return i + size_t(__builtin_ctz(unsigned(bits)));
        i += 16;
    }
#endif
    for (; i < n; ++i)
        if (((p[i] == Cs) || ...)) return i;
    return n;
}

// Just past the JSON string whose opening quote is at p[i], or npos when it does not close.
inline size_t string_end(const char* p, size_t i, size_t n) {
    for (size_t j = i + 1;;) {
        const size_t k = find_any<'"', '\\'>(p, j, n);
        if (k >= n) return size_t(-1);
        if (p[k] == '"') return k + 1;
        j = k + 2;  // an escape: the next byte is never the end
    }
}

}  // namespace byte_scan
