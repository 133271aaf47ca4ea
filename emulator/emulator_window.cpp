// Emulator window: construction, layout scale and pixel operations, window
// fit, first render, close, the element registry and the editor sync.
#include "emulator/emulator_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "emulator/emulator_elements.h"
#include "emulator/emulator_ws_routing.h"
#include "emulator/screensaver.h"
#include "emulator/slider_value.h"
#include "models/element.h"
#include "utils/app_icon.h"
#include "utils/design_font.h"
#include "utils/value_text.h"

using namespace emulator_data;

// --- registry ---------------------------------------------------------------

void WidgetRegistry::set(const QString& key, QWidget* widget, Record* record) {
    // A key already present is overwritten in its own slot, so it keeps its place in creation
    // order. A new key gets the slot position it is about to fill, which is the vector size before
    // the push.
    auto it = _index.find(key);
    if (it != _index.end()) {
        _slots[size_t(*it)] = Entry{key, widget, record};
        return;
    }
    _index.insert(key, int(_slots.size()));
    _slots.push_back(Entry{key, widget, record});
}

const WidgetRegistry::Entry* WidgetRegistry::find(const QString& key) const {
    auto it = _index.find(key);
    if (it == _index.end())
        return nullptr;
    // Every key in _index points at an engaged slot, because remove, remove_if and _compact update
    // the index together with the slots. The returned pointer aims into _slots, so a later set
    // that appends, or a compaction, can invalidate it.
    return &*_slots[size_t(*it)];
}

void WidgetRegistry::remove(const QString& key) {
    auto it = _index.find(key);
    if (it == _index.end())
        return;
    // The slot is emptied rather than erased, so the positions stored for every other key stay
    // correct until _compact renumbers them.
    _slots[size_t(*it)].reset();
    _index.erase(it);
    ++_holes;
    _compact();
}

void WidgetRegistry::clear() {
    _slots.clear();
    _index.clear();
    _holes = 0;
}

std::vector<WidgetRegistry::Entry> WidgetRegistry::snapshot() const {
    std::vector<Entry> out;
    // _index holds only live keys, so its size is the exact number of entries copied.
    out.reserve(_index.size());
    for (const auto& slot : _slots)
        if (slot)
            out.push_back(*slot);
    return out;
}

void WidgetRegistry::_compact() {
    // Compaction runs only once there are at least 64 holes and they make up at least half the
    // slots. With 64 holes in 200 slots, 128 < 200, so nothing happens. With 100 holes in 200
    // slots, 200 is not < 200, so it compacts.
    if (_holes < 64 || _holes * 2 < int(_slots.size()))
        return;
    std::vector<std::optional<Entry>> kept;
    kept.reserve(_index.size());
    for (auto& slot : _slots)
        if (slot) {
            // Each surviving key is renumbered to its new position, and relative order is kept.
            _index[slot->key] = int(kept.size());
            kept.push_back(std::move(slot));
        }
    _slots = std::move(kept);
    _holes = 0;
}

// --- construction -------------------------------------------------------------

namespace {

// A project dimension may be a number or a numeric string. Missing, null, unparsable or non-finite
// values fall back to def, and so does a value that truncates to 0. For example "1280.7" gives
// 1280, 0.4 gives def, and -5 is clamped to 1.
int panel_size(const Record* project, std::string_view key, int def) {
    const json* v = member(project, key);
    if (!v || v->is_null())
        return def;
    std::optional<double> n;
    if (v->is_number())
        n = v->get<double>();
    else if (v->is_string())
        n = value_text::parse_float(QStringView(QString::fromStdString(v->get<std::string>())));
    if (!n || !std::isfinite(*n))
        return def;
    const double t = std::trunc(*n);
    if (t == 0)
        return def;
    return int(std::clamp(t, 1.0, double(MAX_WIDGET_COORD)));
}

// Each font in the project's fonts folder is registered with the application. Its family name, its
// file stem and the lowercase forms of both map to the family in _font_aliases. For example,
// Brand-Bold.ttf with family Brand adds the keys Brand, Brand-Bold, brand and brand-bold.
void register_workspace_fonts(json& data) {
    const QString base = text(object_of(&data), "_project_path");
    if (base.isEmpty() || base == QLatin1String("None"))
        return;
    const QDir fonts(QDir(base).filePath(QStringLiteral("fonts")));
    if (!fonts.exists())
        return;
    json& aliases = member_ref(object_of(&data), "_font_aliases");
    // Existing aliases are kept. Files are walked in name order, so a later file overwrites an
    // equal key.
    if (!aliases.is_object())
        aliases = json::object();
    for (const QFileInfo& fi : fonts.entryInfoList(QDir::Files, QDir::Name)) {
        const QString suffix = fi.suffix().toLower();
        if (suffix != QLatin1String("ttf") && suffix != QLatin1String("otf") && suffix != QLatin1String("woff") &&
            suffix != QLatin1String("woff2"))
            continue;
        const int id = QFontDatabase::addApplicationFont(fi.absoluteFilePath());
        // A negative id means the file could not be loaded, and it is skipped.
        if (id < 0)
            continue;
        const QString stem = fi.completeBaseName();
        for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
            const std::string fam = family.toStdString();
            for (const QString& k : {family, stem, family.toLower(), stem.toLower()})
                set(object_of(&aliases), k.toStdString(), fam);
        }
    }
}

}  // namespace

EmulatorWindow::EmulatorWindow(const EmulatorProjectData& input, QWidget* parent)
    : QMainWindow(parent, parent ? Qt::Window : Qt::WindowFlags()) {
    _clock.start();
    // A non-object input becomes an empty object, so every lookup falls back to its default:
    // 1920×1200 and the title "Project".
    project_data = input.is_object() ? input : json::object();
    Record* project = object_of(&project_data);
    global_width = panel_size(project, "global_width", 1920);
    global_height = panel_size(project, "global_height", 1200);

    setWindowTitle(QStringLiteral("Emulator - %1 (%2\u00d7%3)")
                       .arg(text(project, "name", QStringLiteral("Project")))
                       .arg(global_width)
                       .arg(global_height));
    register_workspace_fonts(project_data);
    app_icon::set_application_icon(this);

    // This first scale comes from the primary screen. finalize_layout recomputes it from the
    // window's own screen on show.
    _layout_scale = _compute_layout_scale();
    _needs_initial_render = true;
    _screensaver_idle_timer = new QTimer(this);
    _screensaver_idle_timer->setSingleShot(true);

    statusBar()->hide();
    setStyleSheet(QStringLiteral("background-color: white;"));
    canvas = _make_canvas();
    canvas->setStyleSheet(QStringLiteral("background-color: white;"));
    setCentralWidget(canvas);
    canvas->show();

    emulator_ws::attach_ws_link(this);
}

EmulatorWindow::~EmulatorWindow() {
    // Halting first makes finalize_layout and later steps return early. Input is disarmed before
    // the base destructor deletes the child widgets.
    _halted = true;
    emulator_ws::halt_inbound(this);
    _disarm_element_input();
}

void EmulatorWindow::_disarm_element_input() {
    // The base destructor hides and deletes the element widgets after our
    // members are gone; a press or release delivered then must not reach
    // back into this window or its records.
    if (auto* saver = findChild<EmulatorScreensaver*>(QString(), Qt::FindDirectChildrenOnly))
        saver->stop();
    // Deleting a filter object takes it off the widgets it watches, so a press cannot reach
    // on_element_pressed during teardown.
    for (ElementPressFilter* filter : findChildren<ElementPressFilter*>())
        delete filter;
    for (CustomSliderWidget* slider : findChildren<CustomSliderWidget*>())
        slider->detach_from_window();
    for (QAbstractButton* button : findChildren<QAbstractButton*>())
        button->disconnect(this);
}

QWidget* EmulatorWindow::_make_canvas() {
    auto* c = new QWidget(this);
    c->hide();
    c->setObjectName(QStringLiteral("emulator_canvas"));
    // _layout_scale must already be set. At a device ratio of 2, a 1920×1200 panel becomes a
    // 960×600 canvas, and the size never drops below 1×1.
    c->setFixedSize(std::max(1, _sx(global_width)), std::max(1, _sx(global_height)));
    return c;
}

void EmulatorWindow::set_link(EmulatorLink* link) {
    // Re-setting the same link only reparents it. Passing null drops the old link, which is
    // deleted later.
    if (ws && ws != link)
        ws->deleteLater();
    ws = link;
    if (link)
        link->setParent(this);
}

QString EmulatorWindow::project_path() const {
    const json* v = member(object_of(&project_data), "_project_path");
    if (!v || !v->is_string())
        return QString();
    return QString::fromStdString(v->get<std::string>());
}

// --- scale and pixels ------------------------------------------------------------

double EmulatorWindow::_compute_layout_scale(std::optional<double> device_pixel_ratio) {
    // Setting this variable to 1, true or yes (trimmed, any case) keeps design pixels as logical
    // pixels. Otherwise the scale is the inverse of the device ratio, so a ratio of 1.25 gives
    // 0.8.
    const QString env = qEnvironmentVariable("QORSV_EMULATOR_LOGICAL_PX").trimmed().toLower();
    if (env == QLatin1String("1") || env == QLatin1String("true") || env == QLatin1String("yes"))
        return 1.0;
    double ratio = 1.0;
    if (device_pixel_ratio)
        ratio = *device_pixel_ratio;
    else if (qApp && QGuiApplication::primaryScreen())
        ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    // A zero, negative or non-finite ratio would make the inverse meaningless, so it is treated as
    // 1.
    if (!std::isfinite(ratio) || ratio <= 0)
        return 1.0;
    return 1.0 / ratio;
}

int EmulatorWindow::_sx(double value) const {
    // Rounding uses the current mode, which is normally to nearest with ties to even: 101 at scale
    // 0.5 is 50.5, which gives 50.
    return clamp_coord(std::nearbyint(value * _layout_scale));
}

QRect EmulatorWindow::_project_rect(double x, double y, double w, double h) const {
    // The origin may be 0, but the size is at least 1×1, so even a tiny element keeps a nonzero
    // widget.
    return QRect(_sx(x), _sx(y), std::max(1, _sx(w)), std::max(1, _sx(h)));
}

int EmulatorWindow::_design_px(const QString& value, int def) {
    const auto v = px_number(value);
    if (!v)
        return def;
    // The design value is truncated and not scaled: 12.9 gives 12.
    return clamp_coord(std::trunc(*v));
}

int EmulatorWindow::layout_font_pixel_size(const QString& design_size) const {
    return design_font::layout_pixel_size(design_font::parse_design_font_size(design_size, 14), _layout_scale);
}

void EmulatorWindow::_resize_window_to_canvas() {
    // The chrome around the central widget is measured only once the window is visible. Before
    // that, the window is sized to the canvas alone, and the next show recomputes it.
    int extra_w = 0, extra_h = 0;
    if (isVisible() && centralWidget()) {
        extra_w = std::max(0, frameGeometry().width() - centralWidget()->geometry().width());
        extra_h = std::max(0, frameGeometry().height() - centralWidget()->geometry().height());
    }
    const QSize size(std::max(1, canvas->width()) + extra_w, std::max(1, canvas->height()) + extra_h);
    // Equal minimum and maximum sizes pin the window to the canvas, so the user cannot resize it.
    setMinimumSize(size);
    setMaximumSize(size);
    resize(size);
}

void EmulatorWindow::finalize_layout() {
    if (_halted)
        return;
    // The handle's ratio reflects the screen the window is actually on. The widget's own ratio is
    // used until a handle exists.
    const double ratio = windowHandle() ? windowHandle()->devicePixelRatio() : devicePixelRatioF();
    const double scale = _compute_layout_scale(ratio);
    // Differences under 0.001 count as noise. Only a real change reloads the current page, and it
    // does so without pushing history.
    const bool changed = std::abs(scale - _layout_scale) > 0.001;
    _layout_scale = scale;
    canvas->setFixedSize(std::max(1, _sx(global_width)), std::max(1, _sx(global_height)));
    _resize_window_to_canvas();
    // The first show renders the whole project once. Later shows rebuild only after a scale
    // change, but the screensaver is started every time.
    if (_needs_initial_render) {
        _needs_initial_render = false;
        render_project();
    } else if (changed && current_page_id) {
        load_page(*current_page_id, false);
    }
    screensaver::for_window(this)->start();
}

void EmulatorWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    finalize_layout();
}

void EmulatorWindow::closeEvent(QCloseEvent* event) {
    // Halting first stops queued action steps. Shutting down the link prevents reconnects, and
    // stream workers are detached before the base handler accepts the close.
    _halted = true;
    emulator_ws::halt_inbound(this);
    if (ws)
        ws->shut_down();
    screensaver::for_window(this)->stop();
    for (StreamWidget* stream : canvas->findChildren<StreamWidget*>())
        stream->_detach_worker();
    QMainWindow::closeEvent(event);
}

// --- editor sync ---------------------------------------------------------------

namespace {

// Searches depth-first through children and returns the first element whose string id equals id.
Record* find_element_in(json* list, const std::string& id) {
    for (Record* e : records_of(list)) {
        const json* eid = member(e, "id");
        if (eid && eid->is_string() && eid->get_ref<const std::string&>() == id)
            return e;
        if (Record* found = find_element_in(member(e, "children"), id))
            return found;
    }
    return nullptr;
}

}  // namespace

// owner_page_id matches either a page id or a page name. Without it, pages are searched in order
// and the first match wins. A null model, an empty id or no match changes nothing.
void EmulatorWindow::sync_element_from_editor_model(const BaseElement* model, bool attributes_only,
                                                    const std::optional<QString>& owner_page_id) {
    if (!model || model->id.isEmpty())
        return;
    const std::string id = model->id.toStdString();
    Record* element = nullptr;
    for (Record* page : records_of(member(object_of(&project_data), "pages"))) {
        if (owner_page_id && text(page, "id") != *owner_page_id && text(page, "name") != *owner_page_id)
            continue;
        if ((element = find_element_in(member(page, "elements"), id)))
            break;
    }
    if (!element)
        return;
    // The model's attributes are merged key by key, so attributes the model does not carry stay on
    // the record.
    const json dict = model->to_dict();
    json& attrs = member_ref(element, "attributes");
    if (!attrs.is_object())
        attrs = json::object();
    // The LinkID is read before the merge so that a change can be traced afterwards.
    const QString old_link = text(object_of(&attrs), "LinkID");
    if (auto it = dict.find("attributes"); it != dict.end() && it->is_object())
        for (const auto& [k, v] : it->items())
            set(object_of(&attrs), k, v);
    if (!attributes_only) {
        // Any pending slider feedback debounce is cancelled first so that it cannot overwrite the
        // state pushed here. The full sync then replaces current_state, type and states, and
        // returns without a trace.
        slider_value::feedback_debounce(this)->_cancel_slider_fb_debounce(model->id, QStringLiteral("sync_from_editor"));
        set(element, "current_state", model->current_state.toStdString());
        set(element, "type", model->type.toStdString());
        if (auto it = dict.find("states"); it != dict.end())
            set(element, "states", *it);
        return;
    }
    // Attributes-only syncs leave states untouched, and a LinkID change is reported on stderr.
    const QString new_link = text(object_of(&attrs), "LinkID");
    if (new_link != old_link) {
        const QString line = QStringLiteral("[PROP-TRACE] emulator attributes-only LinkID element=%1 '%2' \u2192 '%3' "
                                            "(states dict untouched)")
                                 .arg(model->id, old_link, new_link);
        std::fputs(line.toUtf8().constData(), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
}
