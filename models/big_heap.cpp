// Heap tuning for whole documents: freed memory kept for the next model, and
// fresh heap backed by transparent huge pages before a big model is built.
#include "models/big_heap.h"

#include <algorithm>
#include <mutex>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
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

// Takes about `want` bytes of fresh heap in blocks, advises each stretch of
// neighbouring blocks for huge pages, and frees them again, newest first. The
// blocks need not lie in one range: the heap may have holes, or pieces apart.
void ready_heap(size_t want, size_t block) {
    std::vector<void*> blocks;
    blocks.reserve(want / block + 1);
    for (size_t got = 0; got < want; got += block) {
        void* b = std::malloc(block);
        if (!b) break;
        blocks.push_back(b);
    }
    std::vector<uintptr_t> starts(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) starts[i] = uintptr_t(blocks[i]);
    std::sort(starts.begin(), starts.end());
    // Neighbours are apart by a block header only.
    constexpr uintptr_t SLACK = 64;
    for (size_t i = 0; i < starts.size();) {
        const uintptr_t lo = starts[i];
        uintptr_t hi = lo + block;
        for (++i; i < starts.size() && starts[i] <= hi + SLACK; ++i) hi = starts[i] + block;
        advise_huge(lo, hi);
    }
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
}

}  // namespace
#endif

void prepare_thread(size_t bytes) {
#if defined(__GLIBC__)
    if (bytes < MIN_BYTES) return;
    keep_freed_memory();
    // This thread's own heap (a chain of 64 MiB pieces): blocks freed at once
    // stay its free memory, now advised for huge pages. One block of the whole
    // size would be past the mmap threshold and handed back at its free.
    ready_heap(bytes, BLOCK);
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
    // Grow the heap by `bytes` with blocks that are freed at once: the range
    // stays the heap's free memory, now advised for huge pages.
    struct mallinfo2 info = mallinfo2();
    if (info.fordblks >= bytes) return;  // enough freed memory to reuse
    ready_heap(bytes - info.fordblks, BLOCK);
#else
    (void)bytes;
#endif
}

}  // namespace big_heap
