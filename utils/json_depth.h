// How deeply a JSON text nests, found by a byte scan that never recurses, so
// that text from outside can be measured before a recursive reader or writer
// sees it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "utils/byte_scan.h"

namespace json_depth {

// True when p[0, n) opens more than `limit` arrays and objects inside one
// another. Brackets inside strings do not count; text that is no JSON is
// judged by its brackets alone.
inline bool nests_deeper_than(const char* p, size_t n, int64_t limit) {
    byte_scan::Strings strings;
    int64_t depth = 0;
    bool deeper = false;
    byte_scan::for_each_block(p, 0, n, [&](const byte_scan::Block& b, size_t) {
        uint64_t quotes;
        const uint64_t inside = strings.inside(b, quotes);
        const uint64_t open = b.open & ~inside, close = b.close & ~inside;
        if (!(open | close))
            return true;
        const int64_t opens = __builtin_popcountll(open);
        if (depth + opens <= limit) {
            // Even with every opening first, this block stays within the limit.
            depth += opens - __builtin_popcountll(close);
            return true;
        }
        for (uint64_t all = open | close; all; all &= all - 1) {
            const unsigned bit = unsigned(__builtin_ctzll(all));
            if ((open >> bit) & 1) {
                if (++depth > limit) {
                    deeper = true;
                    return false;
                }
            } else {
                --depth;
            }
        }
        return true;
    });
    return deeper;
}

}  // namespace json_depth
