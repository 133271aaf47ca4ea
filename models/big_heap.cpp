// Heap tuning for whole documents: freed memory kept for the next model, and
// fresh heap backed by transparent huge pages before a big model is built.
#include "models/big_heap.h"

#include <algorithm>
#include <mutex>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#endif

namespace big_heap {

namespace {

constexpr size_t MIN_BYTES = size_t(8) << 20;
constexpr size_t BLOCK = size_t(16) << 20;  // below the heap/mmap threshold set below

}  // namespace

#if defined(__GLIBC__)
namespace {

void keep_freed_memory() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Blocks up to 32 MiB come from the heap and freed memory stays there,
        // so a rebuilt model reuses the pages of the one it replaces.
        mallopt(M_MMAP_THRESHOLD, int(32) << 20);
        mallopt(M_TRIM_THRESHOLD, int(1) << 30);
    });
}

void advise_huge(uintptr_t lo, uintptr_t hi) {
    constexpr uintptr_t HUGE_PAGE = uintptr_t(2) << 20;
    const uintptr_t from = (lo + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const uintptr_t to = hi & ~(HUGE_PAGE - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace
#endif

void prepare_thread(size_t bytes) {
#if defined(__GLIBC__)
    if (bytes < MIN_BYTES) return;
    keep_freed_memory();
    // This thread's own heap: a block freed at once leaves its range as the
    // heap's free top, now advised for huge pages (a thread's heap holds 64 MiB).
    bytes = std::min(bytes, size_t(48) << 20);
    void* b = std::malloc(bytes);
    if (!b) return;
    advise_huge(uintptr_t(b), uintptr_t(b) + bytes);
    std::free(b);
#else
    (void)bytes;
#endif
}

void prepare(size_t bytes) {
#if defined(__GLIBC__)
    if (bytes < MIN_BYTES) return;
    keep_freed_memory();
    static std::mutex m;
    std::lock_guard<std::mutex> lock(m);
    // Grow the heap's top by `bytes` with blocks that are freed at once: the
    // range stays the heap's free top, now advised for huge pages.
    struct mallinfo2 info = mallinfo2();
    if (info.fordblks >= bytes) return;  // enough freed memory to reuse
    const size_t want = bytes - info.fordblks;
    std::vector<void*> blocks;
    blocks.reserve(want / BLOCK + 1);
    for (size_t got = 0; got < want; got += BLOCK) {
        void* b = std::malloc(BLOCK);
        if (!b) break;
        blocks.push_back(b);
    }
    if (!blocks.empty()) {
        uintptr_t lo = UINTPTR_MAX;
        for (void* b : blocks) lo = std::min(lo, uintptr_t(b));
        const uintptr_t hi = uintptr_t(sbrk(0));
        if (hi > lo && hi - lo <= want + 2 * BLOCK + (uintptr_t(4) << 20)) advise_huge(lo, hi);
    }
    for (void* b : blocks) std::free(b);
#else
    (void)bytes;
#endif
}

}  // namespace big_heap
