// Reading and writing the project model: the dictionary form both ways, the
// project.json writer and the simdjson reader, on a generated project of up to
// 200 pages x 100 elements, plus records with thousands of keys (must scale linearly).
#include <QString>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/generated_project.h"
#include "models/element.h"
#include "models/project.h"
#include "utils/json_text.h"
#include "utils/json_view.h"

using json = nlohmann::ordered_json;

namespace {

struct Fixture {
    std::unique_ptr<Project> project;
    json dict;
    std::string text;
    size_t elements = 0;
};

std::map<int, Fixture> g_fixtures;        // by page count
std::map<std::string, double> g_best_s;   // best seconds per benchmark name
std::map<std::string, size_t> g_bytes;    // text bytes per benchmark name

Fixture& fixture(int pages) {
    auto it = g_fixtures.find(pages);
    if (it != g_fixtures.end()) return it->second;
    Fixture& fx = g_fixtures[pages];
    fx.project = generated_project::make_project(pages);
    fx.elements = size_t(pages) * generated_project::ELEMENTS_PER_PAGE;
    fx.dict = fx.project->to_dict();
    fx.text = fx.project->to_json_text();
    fx.text.shrink_to_fit();  // as text read from a file: the parser copies it to pad it
    return fx;
}

void note(benchmark::State& state, const std::string& name, size_t bytes, double best_s) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    const std::string key = name + "/" + std::to_string(state.range(0));
    if (!g_best_s.count(key) || best_s < g_best_s[key]) g_best_s[key] = best_s;
    g_bytes[key] = bytes;
}

std::map<std::string, double> g_best_cpu_s;  // best processor seconds (all threads) per benchmark name

double process_cpu_s() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

template <class Fn>
void timed_loop(benchmark::State& state, const char* name, size_t bytes, Fn&& fn) {
    double best = 1e300, best_cpu = 1e300;
    for (auto _ : state) {
        const double c0 = process_cpu_s();
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        best_cpu = std::min(best_cpu, process_cpu_s() - c0);
    }
    note(state, name, bytes, best);
    const std::string key = std::string(name) + "/" + std::to_string(state.range(0));
    if (!g_best_cpu_s.count(key) || best_cpu < g_best_cpu_s[key]) g_best_cpu_s[key] = best_cpu;
}

void BM_to_dict(benchmark::State& state) {
    Fixture& fx = fixture(int(state.range(0)));
    timed_loop(state, "to_dict", fx.text.size(), [&] {
        json d = fx.project->to_dict();
        benchmark::DoNotOptimize(d);
    });
}

void BM_from_dict(benchmark::State& state) {
    Fixture& fx = fixture(int(state.range(0)));
    timed_loop(state, "from_dict", fx.text.size(), [&] {
        auto p = Project::from_dict(fx.dict);
        benchmark::DoNotOptimize(p);
    });
}

void BM_write_text(benchmark::State& state) {
    Fixture& fx = fixture(int(state.range(0)));
    timed_loop(state, "write_text", fx.text.size(), [&] {
        std::string t = fx.project->to_json_text();
        benchmark::DoNotOptimize(t);
    });
}

void BM_from_json_text(benchmark::State& state) {
    Fixture& fx = fixture(int(state.range(0)));
    timed_loop(state, "from_json_text", fx.text.size(), [&] {
        auto p = Project::from_json_text(fx.text);
        benchmark::DoNotOptimize(p);
    });
}

// simdjson's parse alone: the floor under from_json_text.
void BM_simdjson_parse(benchmark::State& state) {
    Fixture& fx = fixture(int(state.range(0)));
    simdjson::dom::parser parser;
    timed_loop(state, "simdjson_parse", fx.text.size(), [&] {
        simdjson::dom::element root = json_view::parse_document(parser, fx.text);
        benchmark::DoNotOptimize(root);
    });
}

// The same with a fresh parser each time, as each open and undo has.
void BM_simdjson_parse_fresh(benchmark::State& state) {
    Fixture& fx = fixture(int(state.range(0)));
    timed_loop(state, "simdjson_parse_fresh", fx.text.size(), [&] {
        simdjson::dom::parser parser;
        simdjson::dom::element root = json_view::parse_document(parser, fx.text);
        benchmark::DoNotOptimize(root);
    });
}

// Building the model only: the old model is dropped outside the timed part.
void BM_from_json_text_keep(benchmark::State& state) {
    Fixture& fx = fixture(int(state.range(0)));
    std::unique_ptr<Project> keep;
    double best = 1e300;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        keep = Project::from_json_text(fx.text);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        state.PauseTiming();
        keep.reset();
        state.ResumeTiming();
    }
    note(state, "from_json_text_no_free", fx.text.size(), best);
}

// What an open or an undo does: parse the text into the model, then write it back.
void BM_read_and_write_text(benchmark::State& state) {
    Fixture& fx = fixture(int(state.range(0)));
    timed_loop(state, "read_and_write_text", fx.text.size(), [&] {
        auto p = Project::from_json_text(fx.text);
        std::string t = p->to_json_text();
        benchmark::DoNotOptimize(t);
    });
}

// The pretty writer over a whole dictionary tree (the small forms' path), for contrast.
void BM_dump_pretty_dict(benchmark::State& state) {
    Fixture& fx = fixture(int(state.range(0)));
    timed_loop(state, "dump_pretty_dict", fx.text.size(), [&] {
        std::string t = json_text::dump_pretty(fx.dict);
        benchmark::DoNotOptimize(t);
    });
}

// Style look-ups as the painting code makes them: by QString key, default and
// extra keys, for the current state and for the shared geometry.
void BM_get_style(benchmark::State& state) {
    Fixture& fx = fixture(int(state.range(0)));
    const QString keys[] = {QStringLiteral("background-color"), QStringLiteral("slider-point-margin-bottom"),
                            QStringLiteral("z-index"), QStringLiteral("left"), QStringLiteral("text")};
    int64_t lookups = 0;
    for (auto _ : state) {
        for (const auto& page : fx.project->pages)
            for (const auto& el : page->elements)
                for (const QString& k : keys) {
                    QString v = el->get_style(k);
                    benchmark::DoNotOptimize(v);
                    ++lookups;
                }
    }
    state.SetItemsProcessed(lookups);
}

// One element whose attributes and two states each hold N keys beyond the defaults.
std::string wide_element_text(int extra) {
    json attrs = json::object();
    json styles = json::object();
    auto& a = static_cast<json::object_t::Container&>(attrs.get_ref<json::object_t&>());
    auto& s = static_cast<json::object_t::Container&>(styles.get_ref<json::object_t&>());
    for (int k = 0; k < extra; ++k) {
        a.emplace_back("attr-" + std::to_string(k), std::to_string(k));
        s.emplace_back("x-style-" + std::to_string(k), std::to_string(k));
    }
    const json el = {{"id", "wide"}, {"type", "button"}, {"attributes", attrs},
                     {"states", {{"0", styles}, {"1", styles}}}, {"current_state", "0"}};
    const json proj = {{"name", "Wide"}, {"pages", json::array({{{"id", "p"}, {"elements", json::array({el})}}})}};
    return json_text::dump_pretty(proj);
}

std::string wide_key(int k) { return "x-style-" + std::to_string(k); }

void BM_wide_records(benchmark::State& state) {
    static std::map<int64_t, std::string> texts;
    const int64_t extra = state.range(0);
    if (!texts.count(extra)) texts[extra] = wide_element_text(int(extra));
    const std::string& text = texts[extra];
    timed_loop(state, "wide_records", text.size(), [&] {
        auto p = Project::from_json_text(text);
        std::string t = p->to_json_text();
        benchmark::DoNotOptimize(t);
    });
}

// A legacy element whose "styles_off" and "styles_on" each hold N extra keys,
// half of them shared: "styles_on" is read over the whole of "styles_off".
void BM_wide_legacy_element(benchmark::State& state) {
    const int extra = int(state.range(0));
    json off = json::object(), on = json::object();
    auto& o = static_cast<json::object_t::Container&>(off.get_ref<json::object_t&>());
    auto& n = static_cast<json::object_t::Container&>(on.get_ref<json::object_t&>());
    for (int k = 0; k < extra; ++k) {
        o.emplace_back(wide_key(k), std::to_string(k));
        n.emplace_back(wide_key(k + extra / 2), "on");
    }
    const json el = {{"id", "legacy"}, {"type", "button"}, {"styles_off", off}, {"styles_on", on}};
    timed_loop(state, "wide_legacy_element", size_t(extra), [&] {
        auto e = BaseElement::from_dict(el);
        benchmark::DoNotOptimize(e);
    });
}

// A record grown one new key at a time through set(), then every key replaced
// and looked up once, as the editor's own edits reach it.
void BM_wide_record_edits(benchmark::State& state) {
    const int extra = int(state.range(0));
    std::vector<std::string> keys;
    for (int k = 0; k < extra; ++k) keys.push_back(wide_key(k));
    timed_loop(state, "wide_record_edits", size_t(extra), [&] {
        StateStyles rec = BaseElement::default_styles("button");
        for (const auto& k : keys) rec.set(k, RecordValue("1"));
        for (const auto& k : keys) rec.set(k, RecordValue("2"));
        size_t found = 0;
        for (const auto& k : keys) found += rec.find(k) != nullptr;
        benchmark::DoNotOptimize(found);
    });
}

// Overlaying a record of N keys, half new, onto another of N keys.
void BM_wide_record_overlay(benchmark::State& state) {
    const int extra = int(state.range(0));
    StateStyles base, over;
    for (int k = 0; k < extra; ++k) {
        base.append_new(wide_key(k), RecordValue("1"));
        over.append_new(wide_key(k + extra / 2), RecordValue("2"));
    }
    timed_loop(state, "wide_record_overlay", size_t(extra), [&] {
        StateStyles rec = base;
        rec.overlay(over);
        benchmark::DoNotOptimize(rec);
    });
}

}  // namespace

BENCHMARK(BM_to_dict)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_from_dict)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_write_text)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_from_json_text)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_simdjson_parse)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_simdjson_parse_fresh)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_from_json_text_keep)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_read_and_write_text)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dump_pretty_dict)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_get_style)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_wide_records)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_wide_legacy_element)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_wide_record_edits)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_wide_record_overlay)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (const auto& [pages, fx] : g_fixtures)
        std::printf("project %d pages: %zu elements, project.json %.1f MB\n", pages, fx.elements,
                    double(fx.text.size()) / 1e6);
    std::printf("\n%-26s %10s %10s\n", "best run", "seconds", "MB/s");
    for (const auto& [name, s] : g_best_s)
        std::printf("%-26s %10.6f %10.0f\n", name.c_str(), s, double(g_bytes[name]) / 1e6 / s);
    // Growth with the number of keys: 1.0 is linear, 2.0 quadratic; by the
    // clock and by processor time (steadier on a loaded machine).
    bool header = false;
    for (const auto& [name, s] : g_best_s) {
        const size_t slash = name.rfind('/');
        if (name.compare(slash + 1, std::string::npos, "1000") != 0) continue;
        const std::string big = name.substr(0, slash) + "/8000";
        if (!g_best_s.count(big)) continue;
        if (!header)
            std::printf("\n%-26s %10s %10s %10s %10s\n", "1,000 to 8,000 keys", "ratio", "exponent", "cpu ratio",
                        "exponent");
        header = true;
        const double ratio = g_best_s[big] / s, cpu_ratio = g_best_cpu_s[big] / g_best_cpu_s[name];
        std::printf("%-26s %10.1f %10.2f %10.1f %10.2f\n", name.substr(0, slash).c_str(), ratio,
                    std::log(ratio) / std::log(8.0), cpu_ratio, std::log(cpu_ratio) / std::log(8.0));
    }
    return 0;
}
