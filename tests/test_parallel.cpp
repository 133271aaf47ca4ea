// Thread helpers for whole-document work: the ordered, bounded stream and the parallel loop.
#include <QtTest/QtTest>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/test_env.h"
#include "utils/parallel.h"

class TestParallel : public QObject {
    Q_OBJECT
private slots:
    void ordered_stream_data() {
        QTest::addColumn<int>("helpers");
        QTest::addColumn<int>("ahead");
        QTest::addColumn<int>("fail_make");  // -1: none
        QTest::addColumn<int>("fail_take");
        QTest::newRow("calling thread only") << 0 << 1 << -1 << -1;
        QTest::newRow("helpers, narrow window") << 3 << 2 << -1 << -1;
        QTest::newRow("helpers, wide window") << 4 << 10 << -1 << -1;
        QTest::newRow("more helpers than items") << 40 << 4 << -1 << -1;
        QTest::newRow("making fails") << 3 << 4 << 57 << -1;
        QTest::newRow("taking fails") << 3 << 4 << -1 << 31;
    }

    // Items come out in order whichever thread made them, never more than the
    // window ahead, buffers are reused, and a failure comes back to the caller.
    void ordered_stream() {
        QFETCH(int, helpers);
        QFETCH(int, ahead);
        QFETCH(int, fail_make);
        QFETCH(int, fail_take);
        const size_t n = 120;
        std::atomic<size_t> taken{0}, most_ahead{0}, fresh{0};
        size_t expected = 0;
        QString error;
        try {
            parallel::ordered_stream<std::string>(
                n, size_t(helpers), size_t(ahead),
                [&](size_t i, std::string& buffer) {
                    const size_t lead = i - taken.load();
                    for (size_t m = most_ahead.load(); lead > m && !most_ahead.compare_exchange_weak(m, lead);) {}
                    if (buffer.capacity() < 64) ++fresh;
                    if (int(i) == fail_make) throw std::runtime_error("make " + std::to_string(i));
                    if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
                    buffer.assign(64, char('a' + i % 26));
                    buffer += std::to_string(i);
                },
                [&](size_t i, std::string& buffer) {
                    if (int(i) == fail_take) throw std::runtime_error("take " + std::to_string(i));
                    QCOMPARE(i, expected);
                    QCOMPARE(buffer, std::string(64, char('a' + i % 26)) + std::to_string(i));
                    ++expected;
                    ++taken;
                });
        } catch (const std::runtime_error& e) {
            error = QString::fromUtf8(e.what());
        }
        if (fail_make >= 0 || fail_take >= 0) {
            QCOMPARE(error, fail_make >= 0 ? QString("make %1").arg(fail_make) : QString("take %1").arg(fail_take));
            QVERIFY(expected <= size_t(std::max(fail_make, fail_take)));
            return;
        }
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(expected, n);
        QVERIFY2(most_ahead.load() < size_t(ahead), qPrintable(QString::number(most_ahead.load())));
        // Buffers cycle: only about one per window slot and thread is ever new.
        QVERIFY2(fresh.load() <= size_t(ahead + helpers + 2), qPrintable(QString::number(fresh.load())));
    }

    void for_each_runs_everything_once() {
        std::vector<std::atomic<int>> hits(500);
        std::atomic<bool> first_ran{false};
        parallel::for_each(hits.size(), [&](size_t i) { ++hits[i]; }, [&] { first_ran = true; });
        QVERIFY(first_ran.load());
        for (const auto& h : hits) QCOMPARE(h.load(), 1);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, parallel::for_each(
                                                         hits.size(),
                                                         [&](size_t i) {
                                                             if (i == 250) throw std::runtime_error("one");
                                                         },
                                                         [] {}));
    }
};

QORSV_TEST_GUILESS_MAIN(TestParallel)
#include "test_parallel.moc"
