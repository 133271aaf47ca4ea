// Packing and unpacking a large workspace, against `zip -r` and `unzip` on the
// same files at the same deflate level, timed in the same run.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <cstring>
#include <string>
#include <zip.h>

#include "models/element.h"
#include "models/project.h"
#include "utils/project_bundle.h"
#include "utils/project_loader.h"

namespace pb = project_bundle;
namespace pl = project_loader;

namespace {

// This is 200 MiB. build_fixture keeps adding files until the total reaches it, so the real total
// can go past it by up to one file of 4 MiB; the reported byte rates use this constant, not the
// real total.
constexpr qint64 ASSET_BYTES = qint64(200) << 20;
constexpr int PAGES = 100;
constexpr int ELEMENTS_PER_PAGE = 100;

struct Fixture {
    QTemporaryDir tmp;
    QString ws;
    QString archive;  // packed once, the input of the unpacking runs
    std::unique_ptr<Project> project;
    std::string json_text;  // the packed project.json, also written into the workspace for zip
    qint64 json_bytes = 0;
    int files = 0;
};

Fixture* g_fixture = nullptr;
// Holds the fastest iteration of each benchmark, keyed by the name passed to timed; main reads it
// afterwards to print the best times and the ratios.
std::map<std::string, double> g_best;  // seconds, best of the runs

// Image-like data: mostly noise with short runs, as compressed pictures are.
QByteArray image_like(uint64_t seed, qsizetype size) {
    QByteArray out(size, Qt::Uninitialized);
    // This is a xorshift generator (shifts 13, 7, 17) seeded from the file index, so each file's
    // bytes are the same on every run.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    char* p = out.data();
    for (qsizetype i = 0; i < size;) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // About one step in sixteen has its low four bits zero. Such a step writes a run of 16 to
        // 79 copies of one byte, since x >> 58 is 0..63; any other step copies the 8 bytes of the
        // state. Both kinds are clipped to size - i so the last piece stays inside the buffer.
        if ((x & 0xF) == 0) {  // a short flat run
            const qsizetype run = std::min<qsizetype>(qsizetype(16 + (x >> 58)), size - i);
            std::fill(p + i, p + i + run, char(x >> 8));
            i += run;
        } else {
            const qsizetype n = std::min<qsizetype>(8, size - i);
            std::memcpy(p + i, &x, size_t(n));
            i += n;
        }
    }
    return out;
}

void write(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A failed open or a short write aborts, so the benchmarks never time a workspace that is only
    // partly written.
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) std::abort();
}

void build_fixture(Fixture& fx) {
    fx.ws = fx.tmp.path() + "/Bench_workspace";
    QStringList assets;
    qint64 total = 0;
    for (int i = 0; total < ASSET_BYTES; ++i) {
        // (i * 7919 % 16) picks 0..15 extra steps of 256 KiB. For example, i=1 gives 15 steps and
        // 4 MiB, and i=2 gives 15838 % 16 = 14 steps and 3.75 MiB.
        const qsizetype size = qsizetype(256 * 1024 + (i * 7919 % 16) * 256 * 1024);  // 256 KiB .. 4 MiB
        // The resources test comes first, so i=49 goes to resources rather than fonts; i=24 goes
        // to fonts, and every other index goes to images.
        const char* bucket = i % 10 == 9 ? "resources" : (i % 25 == 24 ? "fonts" : "images");
        // The first arg fills %1 and %2 and the second fills %3. Files with i % 3 == 0 go into a
        // sub/ folder, so i=24 becomes "fonts/sub/img_24.png".
        const QString rel = QStringLiteral("%1/%2img_%3.png").arg(bucket, i % 3 == 0 ? "sub/" : "").arg(i);
        write(fx.ws + "/" + rel, image_like(uint64_t(i) + 1, size));
        assets << fx.ws + "/" + rel;
        total += size;
        ++fx.files;
    }
    fx.project = std::make_unique<Project>(QStringLiteral("Bench"));
    for (int p = 0; p < PAGES; ++p) {
        auto page = std::make_shared<Page>(QStringLiteral("page%1").arg(p));
        // Backgrounds and element images refer to the asset files by absolute path, cycling
        // through the list, so the packed project points into the workspace.
        page->background_image = assets[p % assets.size()];
        for (int e = 0; e < ELEMENTS_PER_PAGE; ++e) {
            auto el = std::make_shared<BaseElement>(QStringLiteral("button"), QStringLiteral("Button"));
            el->set_style("image", assets[(p * ELEMENTS_PER_PAGE + e) % assets.size()], QStringLiteral("0"));
            el->set_style("text", QStringLiteral("Кнопка %1").arg(e), QStringLiteral("1"));
            page->add_element(el);
        }
        fx.project->pages.push_back(page);
    }
    fx.archive = fx.tmp.path() + "/Bench.vqor";
    // The archive is packed once here and is the input of the extract, unzip and
    // open_project_bundle runs.
    pb::pack_workspace_to_zip(fx.ws, *fx.project, fx.archive);
    // The packed project.json as zip will see it.
    int err = 0;
    // project.json is read back out of the archive with libzip, so the file that zip -r compresses
    // is byte for byte the one the packer wrote.
    zip_t* za = zip_open(QFile::encodeName(fx.archive).constData(), ZIP_RDONLY, &err);
    zip_stat_t st;
    zip_stat(za, "project.json", 0, &st);
    fx.json_text.resize(st.size);
    zip_file_t* f = zip_fopen(za, "project.json", 0);
    zip_fread(f, fx.json_text.data(), st.size);
    zip_fclose(f);
    zip_discard(za);
    // Writing it into the workspace puts it in the file list given to zip -r, so both sides
    // compress the same data.
    write(fx.ws + "/project.json", QByteArray::fromStdString(fx.json_text));
    fx.json_bytes = qint64(fx.json_text.size());
}

void run_tool(const QString& program, const QStringList& args, const QString& cwd) {
    QProcess p;
    p.setWorkingDirectory(cwd);
    p.start(program, args);
    // Waits up to 600,000 ms. A timeout or a nonzero exit code prints the tool's stderr and aborts
    // the run.
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        std::abort();
    }
}

// prepare runs outside the measured window. The measured time is handed over with SetIterationTime
// because the benchmarks are registered with UseManualTime, and each measurement can lower the
// best time kept in g_best. Every iteration counts as ASSET_BYTES plus the size of project.json.
template <class Prepare, class Work>
void timed(benchmark::State& state, const char* name, Prepare&& prepare, Work&& work) {
    for (auto _ : state) {
        prepare();
        const auto t0 = std::chrono::steady_clock::now();
        work();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        auto it = g_best.find(name);
        if (it == g_best.end() || s < it->second) g_best[name] = s;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (ASSET_BYTES + g_fixture->json_bytes));
}

// The prepare steps use this to delete the previous run's output, so each iteration writes into an
// empty target.
void remove_path(const QString& p) {
    QFileInfo fi(p);
    if (fi.isDir())
        QDir(p).removeRecursively();
    else
        QFile::remove(p);
}

void BM_pack_from_model(benchmark::State& state) {
    const QString out = g_fixture->tmp.path() + "/model.vqor";
    timed(state, "pack_from_model", [&] { remove_path(out); },
          [&] { pb::pack_workspace_to_zip(g_fixture->ws, *g_fixture->project, out); });
}

void BM_pack_writer(benchmark::State& state) {
    const QString out = g_fixture->tmp.path() + "/writer.vqor";
    timed(state, "pack_writer", [&] { remove_path(out); },
          [&] { pb::write_workspace_zip(g_fixture->ws, g_fixture->json_text, out); });
}

void BM_zip_r(benchmark::State& state) {
    const QString out = g_fixture->tmp.path() + "/zip_r.zip";
    const QString zip = QStandardPaths::findExecutable("zip");
    timed(state, "zip_r", [&] { remove_path(out); },
          [&] { run_tool(zip, {"-q", "-r", "-6", out, "project.json", "images", "resources", "fonts"}, g_fixture->ws); });
}

void BM_extract(benchmark::State& state) {
    const QString dir = g_fixture->tmp.path() + "/extracted";
    timed(state, "extract", [&] { remove_path(dir); }, [&] { pl::extract_archive(g_fixture->archive, dir); });
}

void BM_open_project_bundle(benchmark::State& state) {
    const QString copy = g_fixture->tmp.path() + "/open/Bench.vqor";
    QDir().mkpath(g_fixture->tmp.path() + "/open");
    QFile::remove(copy);
    // The archive is copied into a directory of its own. The prepare step removes the
    // Bench_workspace directory beside that copy, so every run starts without it.
    QFile::copy(g_fixture->archive, copy);
    timed(state, "open_project_bundle", [&] { remove_path(g_fixture->tmp.path() + "/open/Bench_workspace"); },
          [&] { benchmark::DoNotOptimize(pl::open_project_bundle(copy)); });
}

void BM_unzip(benchmark::State& state) {
    const QString dir = g_fixture->tmp.path() + "/unzipped";
    const QString unzip = QStandardPaths::findExecutable("unzip");
    timed(state, "unzip", [&] { remove_path(dir); },
          [&] { run_tool(unzip, {"-q", "-o", g_fixture->archive, "-d", dir}, g_fixture->tmp.path()); });
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Both tools must be found on the PATH; otherwise the program exits with 1 before building the
    // 200 MiB fixture.
    if (QStandardPaths::findExecutable("zip").isEmpty() || QStandardPaths::findExecutable("unzip").isEmpty()) {
        std::fprintf(stderr, "zip and unzip are needed (scripts/install-deps installs them)\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    Fixture fx;
    build_fixture(fx);
    // g_fixture has to be set before RunSpecifiedBenchmarks, because timed and every benchmark
    // body read it.
    g_fixture = &fx;
    std::printf("workspace: %d files, %.1f MiB of assets, project.json %.1f MiB\n", fx.files,
                double(ASSET_BYTES) / (1 << 20), double(fx.json_bytes) / (1 << 20));

    // Interleaved so that both sides see the same page cache.
    for (auto* bm : {benchmark::RegisterBenchmark("pack_writer", BM_pack_writer),
                     benchmark::RegisterBenchmark("zip_r", BM_zip_r),
                     benchmark::RegisterBenchmark("pack_from_model", BM_pack_from_model),
                     benchmark::RegisterBenchmark("extract", BM_extract),
                     benchmark::RegisterBenchmark("unzip", BM_unzip),
                     benchmark::RegisterBenchmark("open_project_bundle", BM_open_project_bundle)})
        bm->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // A benchmark that did not run, for example one left out by a filter, has no entry and counts
    // as 0. ratio then prints 0 instead of dividing by zero.
    auto best = [](const char* n) { return g_best.count(n) ? g_best[n] : 0.0; };
    auto ratio = [&](const char* a, const char* b) { return best(b) > 0 ? best(a) / best(b) : 0.0; };
    std::printf("\nbest of runs (s): pack_writer %.3f  pack_from_model %.3f  zip -r %.3f\n", best("pack_writer"),
                best("pack_from_model"), best("zip_r"));
    std::printf("                  extract %.3f  open_project_bundle %.3f  unzip %.3f\n", best("extract"),
                best("open_project_bundle"), best("unzip"));
    std::printf("ratio pack_writer / zip -r:          %.2fx (target <= 1.3x)\n", ratio("pack_writer", "zip_r"));
    std::printf("ratio pack_from_model / zip -r:      %.2fx\n", ratio("pack_from_model", "zip_r"));
    std::printf("ratio extract / unzip:               %.2fx (target <= 1.3x)\n", ratio("extract", "unzip"));
    std::printf("ratio open_project_bundle / unzip:   %.2fx\n", ratio("open_project_bundle", "unzip"));
    return 0;
}
