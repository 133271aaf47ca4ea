// Finding the next of a few bytes in a long text sixteen bytes at a time: the
// light scans of whole documents (string bounds, brackets) run over every byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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

namespace byte_scan {

// Sixty-four bytes of JSON text as bit masks (bit i for byte i).
struct Block {
    uint64_t quote = 0, backslash = 0, open = 0, close = 0, slash = 0;  // open: '{' '['; close: '}' ']'

    explicit Block(const char* b) {
#if defined(__SSE2__)
        const __m128i q = _mm_set1_epi8('"'), bs = _mm_set1_epi8('\\'), sl = _mm_set1_epi8('/');
        // '{' and '[' (and '}' and ']') differ only in bit 5.
        const __m128i lower = _mm_set1_epi8(0x20), ob = _mm_set1_epi8('{'), cb = _mm_set1_epi8('}');
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * k));
            const __m128i folded = _mm_or_si128(v, lower);
            const unsigned s = 16u * unsigned(k);
            quote |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, q)))) << s;
            backslash |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, bs)))) << s;
            slash |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, sl)))) << s;
            open |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(folded, ob)))) << s;
            close |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(folded, cb)))) << s;
        }
#else
        for (unsigned i = 0; i < 64; ++i) {
            const char c = b[i];
            const uint64_t bit = uint64_t(1) << i;
            if (c == '"') quote |= bit;
            if (c == '\\') backslash |= bit;
            if (c == '/') slash |= bit;
            if (c == '{' || c == '[') open |= bit;
            if (c == '}' || c == ']') close |= bit;
        }
#endif
    }
};

// Which bytes of block after block lie inside strings (each opening quote
// included, its closing quote not). Starts outside a string.
class Strings {
public:
    // The mask for the next block; `quotes` gets its unescaped quotes.
    uint64_t inside(const Block& b, uint64_t& quotes) {
        quotes = b.quote & ~escaped(b.backslash);
        const uint64_t in = prefix_xor(quotes) ^ _in_string;
        _in_string = uint64_t(int64_t(in) >> 63);
        return in;
    }

private:
    // Bytes escaped by a backslash: a run of backslashes escapes every second
    // byte from its start, so runs starting on odd bits are shifted by an add.
    uint64_t escaped(uint64_t backslash) {
        backslash &= ~_escape_carry;
        const uint64_t follows = (backslash << 1) | _escape_carry;
        constexpr uint64_t EVEN = 0x5555555555555555ULL;
        const uint64_t odd_starts = backslash & ~EVEN & ~follows;
        uint64_t even_runs;
        _escape_carry = __builtin_add_overflow(odd_starts, backslash, &even_runs) ? 1 : 0;
        return (EVEN ^ (even_runs << 1)) & follows;
    }

    static uint64_t prefix_xor(uint64_t x) {
        x ^= x << 1;
        x ^= x << 2;
        x ^= x << 4;
        x ^= x << 8;
        x ^= x << 16;
        x ^= x << 32;
        return x;
    }

    uint64_t _in_string = 0;     // all ones when a string runs on into the next block
    uint64_t _escape_carry = 0;  // 1 when the next block's first byte is escaped
};

// Calls fn(block, position) for the 64-byte blocks of p[i, n), the last one
// padded with bytes that mean nothing in JSON; stops when fn returns false.
template <class Fn>
inline void for_each_block(const char* p, size_t i, size_t n, Fn&& fn) {
    for (; i + 64 <= n; i += 64)
        if (!fn(Block(p + i), i)) return;
    if (i < n) {
        char tail[64] = {};
        std::memcpy(tail, p + i, n - i);
        fn(Block(tail), i);
    }
}

// Where a JSON array or object ends, 64 bytes at a time: strings cost no more
// than other text. Resumable, for a text read in blocks: scan() goes as far as
// the text has come.
class ContainerEnd {
public:
    static constexpr size_t NPOS = size_t(-1);

    // The container opens ('{' or '[') at position `open`.
    explicit ContainerEnd(size_t open) : _pos(open) {}

    // p[0] is the text's byte at position `from`; the text is known up to
    // position n, and `last` says nothing follows. Just past the container's
    // end, or NPOS: call again with more text (or, when last, it never ends).
    size_t scan(const char* p, size_t from, size_t n, bool last) {
        while (_pos + 64 <= n) {
            const size_t end = block(Block(p + (_pos - from)));
            if (end != NPOS) return end;
        }
        if (!last || _pos >= n) return NPOS;
        char tail[64] = {};
        std::memcpy(tail, p + (_pos - from), n - _pos);
        const size_t end = block(Block(tail));
        return end != NPOS && end <= n ? end : NPOS;
    }

private:
    size_t block(const Block& b) {
        uint64_t quotes;
        const uint64_t inside = _strings.inside(b, quotes);
        const uint64_t open = b.open & ~inside, close = b.close & ~inside;
        const int64_t closes = close ? __builtin_popcountll(close) : 0;
        if (!(open | close)) {
            // Most blocks of a page's styles hold no bracket at all.
        } else if (_depth - closes > 0) {
            // The depth cannot reach zero in this block.
            _depth += __builtin_popcountll(open) - closes;
        } else {
            for (uint64_t all = open | close; all; all &= all - 1) {
                const unsigned bit = unsigned(__builtin_ctzll(all));
                if ((open >> bit) & 1) {
                    ++_depth;
                } else if (--_depth == 0) {
                    return _pos + bit + 1;
                }
            }
        }
        _pos += 64;
        return NPOS;
    }

    size_t _pos;
    int64_t _depth = 0;
    Strings _strings;
};

}  // namespace byte_scan
