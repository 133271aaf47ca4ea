// Threads for whole-document work: a parallel loop, and an ordered stream of
// buffers made on several threads and taken in order on the calling one.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "utils/cpu_budget.h"

namespace parallel {

// Threads this process can run at once (its affinity mask and CPU quota, not
// the machine's cores), at most `cap`.
inline size_t cores(size_t cap = 8) { return std::min(cpu_budget::cpus(), cap); }

namespace detail {

// Joins its threads however the scope is left: no thread outlives the work.
struct Threads {
    std::vector<std::thread> all;
    ~Threads() {
        for (auto& t : all)
            if (t.joinable()) t.join();
    }
    // Starts fn on a new thread; false when the system gives none (the caller
    // does the work itself then).
    template <class Fn>
    bool start(Fn& fn) {
        try {
            all.emplace_back(std::ref(fn));
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }
};

}  // namespace detail

// Runs fn(i) for i below n on at most `max_threads` threads, the calling one among
// them: it runs first() and then helps with what is left. The first exception
// is rethrown once every thread is done.
template <class Fn, class First>
void for_each(size_t n, Fn fn, First first, size_t max_threads = cores()) {
    std::atomic<size_t> next{0};
    std::exception_ptr failed;
    std::mutex failed_lock;
    const auto fail = [&] {
        std::lock_guard<std::mutex> lock(failed_lock);
        if (!failed) failed = std::current_exception();
        next.store(n);
    };
    auto work = [&] {
        for (size_t k; (k = next.fetch_add(1)) < n;) {
            try {
                fn(k);
            } catch (...) {
                fail();
            }
        }
    };
    {
        detail::Threads threads;
        const size_t workers = n == 0 ? 0 : std::min(std::max<size_t>(max_threads, 1), n) - 1;
        for (size_t t = 0; t < workers; ++t)
            if (!threads.start(work)) break;
        try {
            first();
        } catch (...) {
            fail();
        }
        work();
    }
    if (failed) std::rethrow_exception(failed);
}

// Makes items 0..n-1 with make(i, buffer) on `helpers` threads and on the
// calling thread, and hands each buffer in order to take(i, buffer) on the
// calling thread. At most `ahead` items are made or waiting beyond the next one
// taken, so memory stays bounded however many items there are; buffers go back
// to be reused (take may swap a buffer for another), starting with `spare`. The
// first exception stops the work and is rethrown on the calling thread once
// every helper is done.
template <class Buffer, class Make, class Take>
void ordered_stream(size_t n, size_t helpers, size_t ahead, Make make, Take take, std::vector<Buffer> spare = {}) {
    ahead = std::max<size_t>(ahead, 1);
    std::mutex m;
    std::condition_variable made_one, room;
    size_t next_claim = 0, next_take = 0;
    bool stop = false;
    std::exception_ptr failed;
    std::vector<Buffer> made(ahead);
    std::vector<char> ready(ahead, 0);

    // Under the lock: the next item to make, or n when there is none (yet).
    const auto claim = [&]() -> size_t {
        if (stop || next_claim >= n || next_claim >= next_take + ahead) return n;
        return next_claim++;
    };
    // Makes item k outside the lock and files it; false after a failure.
    const auto make_one = [&](std::unique_lock<std::mutex>& lock, size_t k) {
        Buffer buffer;
        if (!spare.empty()) {
            buffer = std::move(spare.back());
            spare.pop_back();
        }
        lock.unlock();
        try {
            make(k, buffer);
        } catch (...) {
            lock.lock();
            if (!failed) failed = std::current_exception();
            stop = true;
            made_one.notify_all();
            room.notify_all();
            return false;
        }
        lock.lock();
        made[k % ahead] = std::move(buffer);
        ready[k % ahead] = 1;
        made_one.notify_all();
        return true;
    };
    auto helper = [&] {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            room.wait(lock, [&] { return stop || next_claim >= n || next_claim < next_take + ahead; });
            const size_t k = claim();
            if (k >= n || !make_one(lock, k)) return;
        }
    };

    {
        detail::Threads threads;
        for (size_t t = 0; t < helpers && t + 1 < n; ++t)
            if (!threads.start(helper)) break;
        std::unique_lock<std::mutex> lock(m);
        const auto stop_all = [&] {
            stop = true;
            room.notify_all();
        };
        try {
            while (next_take < n && !stop) {
                const size_t slot = next_take % ahead;
                if (ready[slot]) {
                    Buffer buffer = std::move(made[slot]);
                    ready[slot] = 0;
                    lock.unlock();
                    take(next_take, buffer);
                    lock.lock();
                    spare.push_back(std::move(buffer));
                    ++next_take;
                    room.notify_all();
                    continue;
                }
                // The next item is still being made: make a later one meanwhile.
                if (const size_t k = claim(); k < n) {
                    make_one(lock, k);
                    continue;
                }
                made_one.wait(lock, [&] { return stop || ready[slot]; });
            }
        } catch (...) {
            if (!lock.owns_lock()) lock.lock();
            if (!failed) failed = std::current_exception();
        }
        stop_all();
        lock.unlock();
    }
    if (failed) std::rethrow_exception(failed);
}

}  // namespace parallel
