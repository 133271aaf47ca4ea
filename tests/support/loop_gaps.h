// How long the event loop of this thread was kept from running: the longest
// wait between the ticks of a fast timer, on the clock and in the thread's
// own time (a loaded machine stretches the first, not the second). Used by
// tests (which print it) and by benchmarks.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <ctime>

namespace loop_gaps {

// Time this thread has run, whether or not the machine let it.
inline qint64 thread_cpu_us() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

struct LoopGaps : QObject {
    QElapsedTimer clock;
    qint64 last = -1, last_cpu = 0;
    // The longest gap, and the thread's own time within it (microseconds).
    qint64 longest_us = 0, longest_cpu_us = 0;
    int ticks = 0;
    QTimer timer;
    explicit LoopGaps(int interval_ms) {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(interval_ms);
        connect(&timer, &QTimer::timeout, this, [this] {
            const qint64 now = clock.nsecsElapsed() / 1000, cpu = thread_cpu_us();
            if (last >= 0 && now - last > longest_us) {
                longest_us = now - last;
                longest_cpu_us = cpu - last_cpu;
            }
            last = now;
            last_cpu = cpu;
            ++ticks;
        });
        clock.start();
        timer.start();
    }
};

}  // namespace loop_gaps
