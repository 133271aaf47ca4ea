// Thread helpers for whole-document work: the ordered, bounded stream, the
// parallel loop, and the count of CPUs they may use (affinity and quota).
#include <sched.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest/QtTest>
#include <atomic>
#include <mutex>
#include <set>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_env.h"
#include "utils/cpu_budget.h"
#include "utils/parallel.h"

namespace {

// Restricts the calling thread to the first `n` CPUs it may use now, and
// gives the old mask back when it goes.
class Affinity {
public:
    // Saves the calling thread's current mask and builds one from the first n CPUs set in it. ok()
    // is true only when exactly n such CPUs exist and the new mask could be applied.
    explicit Affinity(int n) {
        CPU_ZERO(&_saved);
        _ok = sched_getaffinity(0, sizeof _saved, &_saved) == 0;
        if (!_ok) return;
        cpu_set_t fewer;
        CPU_ZERO(&fewer);
        int taken = 0;
        // Stops once n CPUs are taken or the whole set has been scanned.
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < n; ++cpu)
            if (CPU_ISSET(cpu, &_saved)) {
                CPU_SET(cpu, &fewer);
                ++taken;
            }
        _ok = taken == n && sched_setaffinity(0, sizeof fewer, &fewer) == 0;
    }
    // Puts the saved mask back when the guard leaves scope, so later tests and child processes see
    // the full mask again.
    ~Affinity() { sched_setaffinity(0, sizeof _saved, &_saved); }
    bool ok() const { return _ok; }

private:
    // The mask in force before the constructor ran, kept for the destructor.
    cpu_set_t _saved;
    bool _ok = false;
};

// Creates any missing parent directories first, so a path such as "box/job/cpu.max" can be written
// into an empty temporary root.
void write_file(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

}  // namespace

class TestParallel : public QObject {
    Q_OBJECT
private slots:
    void ordered_stream_data() {
        QTest::addColumn<int>("helpers");
        QTest::addColumn<int>("ahead");
        // fail_make and fail_take name the item index at which the make or take callback throws.
        QTest::addColumn<int>("fail_make");  // -1: none
        QTest::addColumn<int>("fail_take");
        // Zero helpers runs everything on the calling thread. The 40-helper row gives more helpers
        // than the window of 4 has slots.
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
        // taken counts items consumed, most_ahead holds the largest gap seen between an item being
        // made and the next item to take, and fresh counts buffers that have never held an item.
        const size_t n = 120;
        std::atomic<size_t> taken{0}, most_ahead{0}, fresh{0};
        size_t expected = 0;
        QString error;
        try {
            parallel::ordered_stream<std::string>(
                n, size_t(helpers), size_t(ahead),
                [&](size_t i, std::string& buffer) {
                    const size_t lead = i - taken.load();
                    // Raises most_ahead to lead without a lock. compare_exchange_weak reloads m
                    // when it fails, and the loop ends once the store succeeds or lead is no
                    // longer larger.
                    for (size_t m = most_ahead.load(); lead > m && !most_ahead.compare_exchange_weak(m, lead);) {}
                    // A reused buffer already has room for 64 characters plus digits, so a
                    // capacity under 64 marks one that has never held an item.
                    if (buffer.capacity() < 64) ++fresh;
                    if (int(i) == fail_make) throw std::runtime_error("make " + std::to_string(i));
                    // Every seventh item sleeps 300 µs so that helpers finish items out of order
                    // and the ordering is actually exercised.
                    if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
                    buffer.assign(64, char('a' + i % 26));
                    buffer += std::to_string(i);
                },
                [&](size_t i, std::string& buffer) {
                    if (int(i) == fail_take) throw std::runtime_error("take " + std::to_string(i));
                    // Items must reach the taker strictly in index order, each with the content
                    // its maker wrote.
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
            // The thrown message reaches the caller. Fewer items than the failing index were taken
            // successfully, for example at most 31 when taking fails at 31.
            QVERIFY(expected <= size_t(std::max(fail_make, fail_take)));
            return;
        }
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(expected, n);
        // With a window of 2, an item is made at most 1 ahead of the next one to take.
        QVERIFY2(most_ahead.load() < size_t(ahead), qPrintable(QString::number(most_ahead.load())));
        // Buffers cycle: only about one per window slot and thread is ever new.
        QVERIFY2(fresh.load() <= size_t(ahead + helpers + 2), qPrintable(QString::number(fresh.load())));
    }

    void for_each_runs_everything_once() {
        std::vector<std::atomic<int>> hits(500);
        std::atomic<bool> first_ran{false};
        // Each of the 500 indices is counted exactly once, and the extra callback passed third
        // also runs.
        parallel::for_each(hits.size(), [&](size_t i) { ++hits[i]; }, [&] { first_ran = true; });
        QVERIFY(first_ran.load());
        for (const auto& h : hits) QCOMPARE(h.load(), 1);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, parallel::for_each(
                                                         hits.size(),
                                                         [&](size_t i) {
                                                             if (i == 250) throw std::runtime_error("one");
                                                         },
                                                         [] {}));

        // At most the threads it is given, the calling one among them.
        for (const size_t most : {size_t(1), size_t(3)}) {
            std::mutex m;
            std::set<std::thread::id> ran_on;
            parallel::for_each(
                64,
                [&](size_t) {
                    // The 1 ms sleep keeps the loop long enough for helpers to join, so the thread
                    // limit is actually tested.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    std::lock_guard<std::mutex> lock(m);
                    ran_on.insert(std::this_thread::get_id());
                },
                [] {}, most);
            // At most `most` distinct threads ran the body, and the calling thread is among them.
            QVERIFY2(ran_on.size() <= most && ran_on.count(std::this_thread::get_id()),
                     qPrintable(QString::number(ran_on.size())));
        }
    }

    void quota_texts_data() {
        QTest::addColumn<QString>("kind");  // "v2": cpu.max; "v1": quota and period
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("cpus");  // 0: no limit
        // v2 text is "quota period", and the CPU count is quota / period rounded up. 150000 /
        // 100000 = 1.5 gives 2, 20000 / 100000 gives 1, and 400000 / 50000 gives 8. "max", a lone
        // quota, empty or garbage text, and a zero period all mean no limit, 0.
        QTest::newRow("v2 no limit") << "v2" << "max 100000\n" << "" << 0;
        QTest::newRow("v2 two whole CPUs") << "v2" << "200000 100000\n" << "" << 2;
        QTest::newRow("v2 a started CPU counts") << "v2" << "150000 100000" << "" << 2;
        QTest::newRow("v2 less than one CPU") << "v2" << "20000 100000" << "" << 1;
        QTest::newRow("v2 short period") << "v2" << "400000 50000" << "" << 8;
        QTest::newRow("v2 quota only") << "v2" << "200000" << "" << 0;
        QTest::newRow("v2 empty") << "v2" << "" << "" << 0;
        QTest::newRow("v2 garbage") << "v2" << "lots 100000" << "" << 0;
        QTest::newRow("v2 zero period") << "v2" << "100000 0" << "" << 0;
        // v1 takes quota and period from two texts. A quota of -1, or a missing text, gives no
        // limit, and 250000 / 100000 = 2.5 rounds up to 3.
        QTest::newRow("v1 no limit") << "v1" << "-1\n" << "100000\n" << 0;
        QTest::newRow("v1 two and a half") << "v1" << "250000\n" << "100000\n" << 3;
        QTest::newRow("v1 one") << "v1" << "100000" << "100000" << 1;
        QTest::newRow("v1 period missing") << "v1" << "100000" << "" << 0;
        QTest::newRow("v1 quota missing") << "v1" << "" << "100000" << 0;
    }

    void quota_texts() {
        QFETCH(QString, kind);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(int, cpus);
        const std::string a = first.toStdString(), b = second.toStdString();
        QCOMPARE(int(kind == "v2" ? cpu_budget::quota_cpus_v2(a) : cpu_budget::quota_cpus_v1(a, b)), cpus);
    }

    void cgroup_quota_files_data() {
        QTest::addColumn<QString>("self");  // the text of /proc/self/cgroup
        QTest::addColumn<QStringList>("files");  // path, text, path, text...
        QTest::addColumn<int>("cpus");
        const QString v2 = "0::/box/job\n";
        // The v2 line "0::/box/job" points at box/job/cpu.max under the mount. Each parent is also
        // read, and the tightest limit wins: 400000 / 100000 = 4 against 100000 / 100000 = 1 gives
        // 1.
        QTest::newRow("v2, own cgroup") << v2 << QStringList{"box/job/cpu.max", "150000 100000\n"} << 2;
        QTest::newRow("v2, a parent's is tighter")
            << v2 << QStringList{"box/job/cpu.max", "400000 100000", "box/cpu.max", "100000 100000"} << 1;
        QTest::newRow("v2, no limit anywhere") << v2 << QStringList{"box/job/cpu.max", "max 100000"} << 0;
        QTest::newRow("v2, inside a namespace") << "0::/\n" << QStringList{"cpu.max", "300000 100000"} << 3;
        QTest::newRow("no files at all") << v2 << QStringList{} << 0;
        // The v1 cpu path comes from the line whose controller list includes cpu. Files are looked
        // for under the list as written, "cpu,cpuacct", or under plain "cpu". A line naming only
        // cpuacct yields no limit.
        const QString v1 = "4:memory:/x\n2:cpu,cpuacct:/box\n1:cpuset:/\n0::/\n";
        QTest::newRow("v1, under the controller list")
            << v1 << QStringList{"cpu,cpuacct/box/cpu.cfs_quota_us", "250000\n", "cpu,cpuacct/box/cpu.cfs_period_us",
                                 "100000\n"}
            << 3;
        QTest::newRow("v1, under cpu") << v1
                                       << QStringList{"cpu/box/cpu.cfs_quota_us", "200000", "cpu/box/cpu.cfs_period_us",
                                                      "100000", "cpu/cpu.cfs_quota_us", "-1", "cpu/cpu.cfs_period_us",
                                                      "100000"}
                                       << 2;
        QTest::newRow("v1, no limit") << v1
                                      << QStringList{"cpu,cpuacct/box/cpu.cfs_quota_us", "-1",
                                                     "cpu,cpuacct/box/cpu.cfs_period_us", "100000"}
                                      << 0;
        QTest::newRow("v1, only other controllers") << "4:memory:/x\n3:cpuacct:/box\n"
                                                    << QStringList{"cpuacct/box/cpu.cfs_quota_us", "100000",
                                                                   "cpuacct/box/cpu.cfs_period_us", "100000"}
                                                    << 0;
    }

    // The quota is found from the process's cgroup under the mount, up to the root.
    void cgroup_quota_files() {
        QFETCH(QString, self);
        QFETCH(QStringList, files);
        QFETCH(int, cpus);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // files holds path and text pairs, so the loop steps by two and ignores an unpaired last
        // entry.
        for (int i = 0; i + 1 < files.size(); i += 2) write_file(root.filePath(files[i]), files[i + 1].toUtf8());
        QCOMPARE(int(cpu_budget::cgroup_quota_cpus(root.path().toStdString(), self.toStdString())), cpus);
    }

    // Fewer CPUs in the affinity mask, fewer threads.
    void count_follows_affinity() {
        // The baseline count under the full mask, compared again at the end once each guard has
        // restored it.
        const size_t all = cpu_budget::usable_cpus();
        QVERIFY(all >= 1);
        for (int n : {1, 2}) {
            Affinity reduced(n);
            if (!reduced.ok()) {
                // Failing to narrow to a single CPU is an error, while narrowing to two may fail
                // on a one-CPU machine.
                QVERIFY2(n > 1, "the affinity mask cannot be set");
                continue;  // a one-CPU machine has no second CPU to give
            }
            QCOMPARE(cpu_budget::affinity_cpus(), size_t(n));
            // usable_cpus is read afresh on each call and may already be held below n by a quota,
            // hence the minimum.
            QCOMPARE(cpu_budget::usable_cpus(), std::min(all, size_t(n)));
        }
        QCOMPARE(cpu_budget::usable_cpus(), all);
    }

    // A process started under a narrow mask (as by taskset) counts that mask
    // for its whole life.
    void process_under_narrow_mask_counts_it() {
        // Runs this same test binary as a child with QORSV_PRINT_CORES set, so main prints
        // parallel::cores(64) and exits.
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QORSV_PRINT_CORES", "1");
        child.setProcessEnvironment(env);
        {
            // The child is started while the calling thread's mask is narrowed to two CPUs, so it
            // starts under that mask. The guard then restores the parent's mask before the child
            // is awaited.
            Affinity reduced(2);
            if (!reduced.ok()) QSKIP("a second CPU is needed");
            child.start();
            QVERIFY(child.waitForStarted());
        }
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        // The child's count is compared with the parent's usable count limited to 2, since a quota
        // may lower it further.
        const size_t expected = std::min<size_t>(2, cpu_budget::usable_cpus());
        QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray::number(qulonglong(expected)));
    }
};

int main(int argc, char** argv) {
    // The child of process_under_narrow_mask_counts_it.
    if (qEnvironmentVariableIsSet("QORSV_PRINT_CORES")) {
        std::printf("%zu\n", parallel::cores(64));
        return 0;
    }
    // Moves the home directory aside before any test runs, as set up in test_env.
    test_env::isolate_home();
    QCoreApplication app(argc, argv);
    TestParallel tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "test_parallel.moc"
