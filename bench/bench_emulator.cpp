// The emulator offscreen: building a page of 2,000 mixed elements from the
// copy, switching between two pages of 500 elements, and running an action
// list of 1,000 property steps to its end; routing an inbound message of
// 1,000 LinkIDs to its elements and painting them, also when every value is
// the one shown already; one step of a slider drag
// on a page of 500 elements with its repaint (a frame; 60 a second wants
// under 16.7 ms).
#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "emulator/emulator_data.h"
#include "emulator/emulator_window.h"
#include "bench/emulator_bench_env.h"
#include "emulator/emulator_ws_routing.h"

namespace {

using json = nlohmann::ordered_json;
// Index 4 is "slider", so A_el_4 on page A is the slider used in BM_slider_drag_frame.
const char* const KINDS[] = {"button", "text", "div", "button", "slider", "text"};

json element(const std::string& id, int i) {
    // Positions are scattered by multiplying the index. For example, i=50 gives left 1850 % 1800 =
    // 50px and top 2650 % 1100 = 450px. Elements with i % 3 == 0 have empty text.
    json s0 = {{"left", std::to_string((i * 37) % 1800) + "px"},
               {"top", std::to_string((i * 53) % 1100) + "px"},
               {"width", "80px"},
               {"height", "40px"},
               {"background-color", i % 2 ? "#336699" : "rgba(0,0,0,0.2)"},
               {"text", i % 3 ? "Label " + std::to_string(i) : ""},
               {"text-color", "#ffffff"},
               {"font-size", "14"},
               {"border-width", "1"},
               {"border-color", "#000000"},
               {"z-index", std::to_string(i % 7)}};
    // State "1" differs from state "0" only in its background colour.
    json s1 = s0;
    s1["background-color"] = "#993366";
    return {{"id", id},
            {"type", KINDS[i % 6]},
            {"attributes", {{"id", id}, {"Type Feedback", "Local"}, {"LinkID", "0"}, {"Visible", "1"}}},
            {"states", {{"0", s0}, {"1", s1}}},
            {"current_state", "0"},
            {"action1", json::array()},
            {"action0", json::array()},
            {"children", json::array()}};
}

json page(const std::string& id, int count) {
    json elements = json::array();
    for (int i = 0; i < count; ++i)
        elements.push_back(element(id + "_el_" + std::to_string(i), i));
    return {{"id", id},        {"name", id},         {"is_subpage", false}, {"x", 0},  {"y", 0},
            {"width", 1920},   {"height", 1200},     {"background_color", "#202020"},
            {"background_image", ""}, {"link_id", ""}, {"action1", json::array()},
            {"action0", json::array()}, {"elements", std::move(elements)}};
}

// Every element is turned into a button fed by LinkID i + 1, so LinkIDs 1..1000 belong to
// links_el_0..links_el_999.
json linked_page(int count) {
    json p = page("links", count);
    for (int i = 0; i < count; ++i) {
        json& a = p["elements"][size_t(i)]["attributes"];
        a["Type Feedback"] = "LinkID";
        a["LinkID"] = std::to_string(i + 1);
        p["elements"][size_t(i)]["type"] = "button";
    }
    return p;
}

// The project has four pages: the 2,000-element page, the two 500-element pages for switching, and
// the 1,000-element linked page. It starts on "big".
json project() {
    return {{"name", "Bench"}, {"global_width", 1920}, {"global_height", 1200}, {"start_page", "big"},
            {"pages", json::array({page("big", 2000), page("A", 500), page("B", 500), linked_page(1000)})},
            {"_project_path", nullptr}, {"_font_aliases", json::object()}};
}

std::unique_ptr<EmulatorWindow> g_window;

void drain() {
    // Deletions posted with deleteLater run first, so the previous page's widgets are freed before
    // the next measurement.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

void BM_build_2000_widget_page(benchmark::State& state) {
    for (auto _ : state) {
        g_window->load_page(QStringLiteral("big"), false);
        QApplication::processEvents();  // the first paint of the new widgets
        state.PauseTiming();
        // Freeing the old widgets is left out of the timing.
        drain();
        state.ResumeTiming();
    }
}

void BM_switch_between_500_element_pages(benchmark::State& state) {
    bool a = true;
    for (auto _ : state) {
        g_window->load_page(a ? QStringLiteral("A") : QStringLiteral("B"));
        // Here the drain is inside the timing, so freeing the page left behind counts as part of a
        // switch.
        drain();
        a = !a;
    }
}

void BM_run_1000_step_action_list(benchmark::State& state) {
    g_window->load_page(QStringLiteral("A"), false);
    drain();
    json list = json::array();
    // Odd steps set background-color, red when i % 4 == 1 and green when i % 4 == 3; even steps
    // set Value to "1" when i % 4 == 0 and "0" when i % 4 == 2. Targets cycle over 500 elements,
    // so each element gets two steps; for example, i=501 paints A_el_1 red.
    for (int i = 0; i < 1000; ++i)
        list.push_back({{"property", i % 2 ? "background-color" : "Value"},
                        {"value", i % 2 ? (i % 4 == 1 ? "#ff0000" : "#00ff00") : (i % 4 == 0 ? "1" : "0")},
                        {"target", "A_el_" + std::to_string(i % 500)},
                        {"state", ""}});
    const auto* source = g_window->widgets_by_id.find(QStringLiteral("A"));
    for (auto _ : state) {
        // The same list is used in every iteration, so _clear_action_flags is applied to it before
        // each run.
        EmulatorWindow::_clear_action_flags(&list);
        g_window->execute_actions(&list, source->widget, source->record);
        // The steps carry on through the event loop. Events are processed until the page record's
        // "_q_count" reads "0", inside the timing.
        while (emulator_data::text(source->record, "_q_count") != QLatin1String("0"))
            QApplication::processEvents();
    }
}

void BM_route_1000_linkid_updates(benchmark::State& state) {
    g_window->load_page(QStringLiteral("links"), false);
    drain();
    // One message sets every Value to "0" and the other every Value to "1". Alternating between
    // them means each update changes what is shown; the first iteration sends "1".
    QString messages[2];
    for (int m = 0; m < 2; ++m) {
        json updates = json::array();
        for (int i = 0; i < 1000; ++i)
            updates.push_back({{"LinkID", std::to_string(i + 1)}, {"Value", m ? "1" : "0"}});
        messages[m] = QString::fromStdString(json({{"protocol", "vqor_api_v1"}, {"updates", updates}}).dump());
    }
    const auto* last = g_window->widgets_by_id.find(QStringLiteral("links_el_999"));
    int m = 0;
    for (auto _ : state) {
        m = 1 - m;
        const std::string want = m ? "1" : "0";
        emulator_ws::on_ws_message(*g_window, messages[m]);
        // links_el_999 is the last element updated. The wait ends once its current_state matches
        // the value just sent.
        while (emulator_data::text(last->record, "current_state").toStdString() != want)
            QApplication::processEvents();
        QApplication::processEvents();  // the repaint
    }
}

BENCHMARK(BM_build_2000_widget_page)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_switch_between_500_element_pages)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_run_1000_step_action_list)->Unit(benchmark::kMillisecond)->MinTime(2.0);
void BM_slider_drag_frame(benchmark::State& state) {
    g_window->load_page(QStringLiteral("A"), false);
    drain();
    QWidget* slider = g_window->widgets_by_id.find(QStringLiteral("A_el_4"))->widget;  // KINDS[4]
    emulator_data::Record* record = g_window->widgets_by_id.find(QStringLiteral("A_el_4"))->record;
    auto* steps = emulator_data::member(record, "action1");
    *steps = json::array({{{"property", "Value"}, {"value", ""}, {"target", ""}, {"state", ""}}});
    emulator_data::set_attr(record, "Type Feedback", QStringLiteral("LinkID"));
    emulator_data::set(emulator_data::state_styles_mut(record, QStringLiteral("0")), "slider-type-touch", "Touch-slider");
    // Press and move events report the left button as held; the release reports no buttons. Every
    // event is placed at the slider's vertical middle.
    const auto send = [&](QEvent::Type type, int x) {
        const QPointF pos(x, slider->height() / 2);
        QMouseEvent e(type, pos, slider->mapToGlobal(pos), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, {});
        QCoreApplication::sendEvent(slider, &e);
    };
    // The press at x=0 and the drain happen before timing, so each timed iteration is one move and
    // one frame.
    send(QEvent::MouseButtonPress, 0);
    drain();
    int x = 0;
    for (auto _ : state) {
        // x advances 3 px and wraps at the slider width, with a floor of 1 so a zero width cannot
        // divide by zero. For a width of 80: 3, 6, ..., 78, then 81 % 80 = 1.
        x = (x + 3) % std::max(1, slider->width());
        send(QEvent::MouseMove, x);
        QApplication::processEvents();  // the frame: slider and knob layer
    }
    send(QEvent::MouseButtonRelease, x);
    drain();
}

// The controller sends the values already shown (its answer to a page's
// request, as often as not): nothing is restyled or repainted.
void BM_route_1000_unchanged_linkid_updates(benchmark::State& state) {
    g_window->load_page(QStringLiteral("links"), false);
    drain();
    json updates = json::array();
    for (int i = 0; i < 1000; ++i)
        updates.push_back({{"LinkID", std::to_string(i + 1)}, {"Value", "1"}});
    const QString message = QString::fromStdString(json({{"protocol", "vqor_api_v1"}, {"updates", updates}}).dump());
    // This first send and drain set every value to "1" untimed, so each timed message repeats the
    // values already shown.
    emulator_ws::on_ws_message(*g_window, message);
    drain();
    for (auto _ : state) {
        emulator_ws::on_ws_message(*g_window, message);
        QApplication::processEvents();  // the repaint, if any
    }
}

BENCHMARK(BM_route_1000_linkid_updates)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_route_1000_unchanged_linkid_updates)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_slider_drag_frame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    emulator_bench::prepare_environment();
    QApplication app(argc, argv);
    // The console reporter writes to the descriptor returned here, opened through /proc/self/fd on
    // Linux.
    const int report_fd = emulator_bench::silence_diagnostics();
    std::ofstream report("/proc/self/fd/" + std::to_string(report_fd));
    g_window = std::make_unique<EmulatorWindow>(project());
    g_window->show();
    drain();
    benchmark::Initialize(&argc, argv);
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The window is destroyed while the QApplication still exists.
    g_window.reset();
    return 0;
}
