// The project record, its pages, the port and panel id rules, and project.json.
#include "models/project.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <simdjson.h>
#include <cmath>

#include "models/model_read.h"
#include "utils/json_text.h"
#include "utils/value_text.h"

using model_read::Kind;
using model_read::Where;
using ordered_json = nlohmann::ordered_json;

namespace {

// The largest panel id whose port (9000 plus the id) still fits an int.
constexpr int64_t MAX_PANEL_ID = INT_MAX - WEBSOCKET_PORT_BASE;

// Trimmed text, optional sign, ASCII digits only; nullopt otherwise or beyond max.
std::optional<int64_t> parse_decimal_whole(const QString& text, int64_t max) {
    // The sign is optional and an empty or sign-only text gives nullopt. Past max, digits are
    // still scanned but no longer added, so a later non-digit still gives nullopt and n never
    // overflows: it is at most max (an int here) before it is multiplied by 10. With max INT_MAX,
    // "12345678901" passes max at its eleventh digit and gives nullopt.
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) {
        negative = t[i] == QLatin1Char('-');
        ++i;
    }
    if (i >= t.size()) return std::nullopt;
    int64_t n = 0;
    bool too_big = false;
    for (; i < t.size(); ++i) {
        const QChar c = t[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        if (!too_big) {
            n = n * 10 + (c.unicode() - '0');
            if (n > max) too_big = true;
        }
    }
    // "-0" gives 0 and "-5" gives -5; callers that want positive numbers reject both.
    if (negative) return too_big ? std::nullopt : std::optional<int64_t>(-n);
    if (too_big) return std::nullopt;
    return n;
}

// Any JSON scalar is judged by its text form, so a value only counts when that text is a whole
// number from 1 to max. The cast to int holds because both callers pass a max no larger than
// INT_MAX.
std::optional<int> read_positive(const ordered_json& value, int64_t max) {
    const auto n = parse_decimal_whole(value_text::text_form(value), max);
    if (n && *n > 0) return int(*n);
    return std::nullopt;
}

ordered_json json_text_value(const QString& s) { return ordered_json(s.toStdString()); }

// Page "x", "y", "width", "height": the writer's whole-number rules applied on
// reading (a fraction is cut toward zero, text holding a whole number is taken);
// what the writer could not write takes the default, so every read page can be saved.
template <class View>
int64_t read_whole(const std::optional<View>& v, int64_t def) {
    // Absent, null, arrays and objects take def. Examples: 3.9 gives 3, -2.7 gives -2, true gives
    // 1, and an unsigned value above INT64_MAX gives def.
    if (!v) return def;
    switch (v->kind()) {
    case Kind::Int: return v->get_int();
    case Kind::UInt: {
        const uint64_t u = v->get_uint();
        return u <= uint64_t(INT64_MAX) ? int64_t(u) : def;
    }
    // When to_int64 yields no value for the truncated number, def is used.
    case Kind::Float: return value_text::to_int64(value_text::truncate(v->get_double())).value_or(def);
    case Kind::Bool: return v->get_bool() ? 1 : 0;
    case Kind::String: return value_text::parse_int(v->get_string()).value_or(def);
    default: return def;
    }
}

// Legacy "websocket_url": the host after "ws://" up to a colon, else the text
// before the first colon once every "ws://" is gone.
QString host_from_websocket_url(const QString& url) {
    static const QString scheme = QStringLiteral("ws://");
    qsizetype from = 0;
    for (;;) {
        const qsizetype i = url.indexOf(scheme, from);
        if (i < 0) break;
        const qsizetype s = i + scheme.size();
        if (s < url.size() && url[s] != QLatin1Char(':')) {
            const qsizetype e = url.indexOf(QLatin1Char(':'), s);
            return url.mid(s, e < 0 ? -1 : e - s);
        }
        from = i + 1;
    }
    QString stripped = url;
    stripped.remove(scheme);
    return stripped.section(QLatin1Char(':'), 0, 0);
}

// The first number after a colon in the URL; nullopt without one. A number
// too large to be a port gives 0.
std::optional<int64_t> port_from_websocket_url(const QString& url) {
    for (qsizetype i = 0; i + 1 < url.size(); ++i) {
        if (url[i] != QLatin1Char(':') || url[i + 1] < QLatin1Char('0') || url[i + 1] > QLatin1Char('9')) continue;
        qsizetype e = i + 1;
        while (e < url.size() && url[e] >= QLatin1Char('0') && url[e] <= QLatin1Char('9')) ++e;
        const QStringView digits = QStringView(url).mid(i + 1, e - i - 1);
        // More than ten digits cannot fit an int, and ten digits always fit int64, so toLongLong
        // cannot overflow here.
        if (digits.size() > 10) return 0;
        const int64_t n = digits.toLongLong();
        return n > INT_MAX ? 0 : n;
    }
    return std::nullopt;
}

template <class View>
ordered_json scalar_copy(const std::optional<View>& v, const Where& where, std::string_view member) {
    // An absent member becomes JSON null, so callers can pass the result to parse_panel_id or
    // parse_websocket_port either way and get their default.
    if (!v) return nullptr;
    return model_read::copy_value(*v, where, member);
}

}  // namespace

// ---- port and panel id rules ----

int parse_panel_id(const ordered_json& value, int def) { return read_positive(value, MAX_PANEL_ID).value_or(def); }

// A panel id of 3 gives 9003. An id that is not a whole number from 1 to MAX_PANEL_ID gives 9001
// (the default panel 1).
int websocket_port_for_panel_id(const ordered_json& value) { return WEBSOCKET_PORT_BASE + parse_panel_id(value); }

// Zero, negative or non-whole values give def rather than a port.
std::optional<int> parse_websocket_port(const ordered_json& value, std::optional<int> def) {
    const auto n = read_positive(value, INT_MAX);
    return n ? n : def;
}

int websocket_port_from_project_data(const ordered_json& data) {
    // A static null lets the lambda return a reference both for a missing key and for data that is
    // not an object.
    static const ordered_json none;
    const bool obj = data.is_object();
    const auto member = [&](const char* k) -> const ordered_json& {
        if (!obj) return none;
        const auto it = data.find(k);
        return it == data.end() ? none : *it;
    };
    // A valid "websocket_port" wins over "panel_id". Only without one is the port derived, so a
    // panel id read as 4 gives 9004.
    if (const auto port = parse_websocket_port(member("websocket_port"))) return *port;
    return WEBSOCKET_PORT_BASE + parse_panel_id(member("panel_id"));
}

// ---- Page ----

Page::Page(const QString& name_, const std::optional<QString>& id_, bool is_subpage_)
    : id(id_ && !id_->isEmpty() ? *id_ : new_uuid_text()), name(name_), is_subpage(is_subpage_) {}

Page::ordered_json Page::to_dict() const {
    ordered_json j = ordered_json::object();
    // ordered_json's object is a vector of pairs underneath. Appending to that vector skips the
    // per-insert key lookup, which is only sound because each key below is distinct. The 16
    // reserved slots match the 16 keys written.
    auto& obj = static_cast<ordered_json::object_t::Container&>(j.get_ref<ordered_json::object_t&>());
    obj.reserve(16);
    obj.emplace_back("id", json_text_value(id));
    obj.emplace_back("name", json_text_value(name));
    // A flag read in some non-boolean form is written back in that form when stored_flag_value
    // returns it; otherwise the plain boolean is written.
    const auto flag = [](bool value, const std::optional<ordered_json>& as_read) {
        const ordered_json* stored = model_read::stored_flag_value(value, as_read);
        return stored ? *stored : ordered_json(value);
    };
    obj.emplace_back("is_subpage", flag(is_subpage, _is_subpage_as_read));
    obj.emplace_back("x", x);
    obj.emplace_back("y", y);
    obj.emplace_back("width", width);
    obj.emplace_back("height", height);
    obj.emplace_back("background_color", json_text_value(background_color));
    obj.emplace_back("background_image", json_text_value(background_image));
    obj.emplace_back("background_image_opacity", background_image_opacity);
    obj.emplace_back("locked", flag(locked, _locked_as_read));
    ordered_json subs = ordered_json::array();
    for (const QString& s : editor_visible_subpages) subs.push_back(s.toStdString());
    obj.emplace_back("editor_visible_subpages", std::move(subs));
    obj.emplace_back("link_id", json_text_value(link_id));
    obj.emplace_back("action1", action1);
    obj.emplace_back("action0", action0);
    ordered_json els = ordered_json::array();
    auto& arr = els.get_ref<ordered_json::array_t&>();
    arr.reserve(elements.size());
    for (const auto& e : elements) arr.push_back(e->to_dict());
    obj.emplace_back("elements", std::move(els));
    return j;
}

// The same keys, in the same order and with the same flag rule, as to_dict. A key added to one of
// the two must be added to the other, or the two outputs drift apart.
void Page::write(json_text::Writer& w) const {
    w.begin_object();
    w.key("id");
    w.value_string(QStringView(id));
    w.key("name");
    w.value_string(QStringView(name));
    const auto flag = [&w](bool value, const std::optional<ordered_json>& as_read) {
        if (const ordered_json* stored = model_read::stored_flag_value(value, as_read))
            w.value(*stored);
        else
            w.value_bool(value);
    };
    w.key("is_subpage");
    flag(is_subpage, _is_subpage_as_read);
    w.key("x");
    w.value_int(x);
    w.key("y");
    w.value_int(y);
    w.key("width");
    w.value_int(width);
    w.key("height");
    w.value_int(height);
    w.key("background_color");
    w.value_string(QStringView(background_color));
    w.key("background_image");
    w.value_string(QStringView(background_image));
    w.key("background_image_opacity");
    w.value_float(background_image_opacity);
    w.key("locked");
    flag(locked, _locked_as_read);
    w.key("editor_visible_subpages");
    w.begin_array();
    for (const QString& s : editor_visible_subpages) w.value_string(QStringView(s));
    w.end_array();
    w.key("link_id");
    w.value_string(QStringView(link_id));
    w.key("action1");
    w.value(action1);
    w.key("action0");
    w.value(action0);
    w.key("elements");
    w.begin_array();
    // Each element writes itself, its children included, into the same stream.
    for (const auto& e : elements) e->write(w);
    w.end_array();
    w.end_object();
}

template <class View>
PagePtr Page::from_view(const View& data) {
    if (!data.is_object()) model_read::fail_kind(Where{"a page"}, "page", "an object", data.kind());
    std::optional<View> v_id, v_name, v_is_subpage, v_x, v_y, v_width, v_height, v_bg_color, v_bg_image, v_opacity,
        v_locked, v_visible_subpages, v_link_id, v_legacy_link_id, v_action1, v_action0, v_elements;
    // One pass over the members. A key given twice keeps its last value, and unknown keys are
    // ignored.
    data.for_each_member([&](std::string_view k, const View& v) {
        if (k == "id") v_id = v;
        else if (k == "name") v_name = v;
        else if (k == "is_subpage") v_is_subpage = v;
        else if (k == "x") v_x = v;
        else if (k == "y") v_y = v;
        else if (k == "width") v_width = v;
        else if (k == "height") v_height = v;
        else if (k == "background_color") v_bg_color = v;
        else if (k == "background_image") v_bg_image = v;
        else if (k == "background_image_opacity") v_opacity = v;
        else if (k == "locked") v_locked = v;
        else if (k == "editor_visible_subpages") v_visible_subpages = v;
        else if (k == "link_id") v_link_id = v;
        else if (k == "LinkID") v_legacy_link_id = v;
        else if (k == "action1") v_action1 = v;
        else if (k == "action0") v_action0 = v;
        else if (k == "elements") v_elements = v;
    });

    const Where anon{"a page"};
    const QString name = model_read::read_text(v_name, QStringLiteral("untitled"), anon, "name");
    const QString id = model_read::read_text(v_id, QString(), anon, "id");
    // The page is built before the other members are read, so that later messages can name it
    // through p->name.
    PagePtr p = std::make_shared<Page>(name, id, false);  // an empty id takes a fresh UUID
    // where keeps a pointer to p->name. p lives until this function returns, so the pointer stays
    // valid for every read below.
    const Where where{"the page", &p->name};

    p->is_subpage = model_read::read_stored_flag(v_is_subpage, false, p->_is_subpage_as_read, where, "is_subpage");
    // The defaults 0, 0, 800 and 600 are the same as the field defaults in Page.
    p->x = read_whole(v_x, 0);
    p->y = read_whole(v_y, 0);
    p->width = read_whole(v_width, 800);
    p->height = read_whole(v_height, 600);
    p->background_color =
        model_read::read_text(v_bg_color, QStringLiteral("rgba(0,0,0,0.5)"), where, "background_color");
    p->background_image = model_read::read_text(v_bg_image, QString(), where, "background_image");
    // An absent opacity keeps the field default of 1.0. Integers, floats and numeric text such as
    // "0.5" are taken. Booleans, null, arrays, objects and text that parses to no finite number
    // are reported.
    if (v_opacity) {
        std::optional<double> d;
        switch (v_opacity->kind()) {
        case Kind::Int: d = double(v_opacity->get_int()); break;
        case Kind::UInt: d = double(v_opacity->get_uint()); break;
        case Kind::Float: d = v_opacity->get_double(); break;
        case Kind::String: d = value_text::parse_float(v_opacity->get_string()); break;
        default: break;
        }
        // Only finite numbers can be written back as JSON.
        if (!d || !std::isfinite(*d))
            model_read::fail(where, "\"background_image_opacity\" must be a finite number, not " +
                                        (v_opacity->kind() == Kind::String
                                             ? "\"" + std::string(v_opacity->get_string()) + "\""
                                             : std::string(model_read::kind_name(v_opacity->kind()))));
        p->background_image_opacity = *d;
    }
    p->locked = model_read::read_stored_flag(v_locked, false, p->_locked_as_read, where, "locked");
    p->editor_visible_subpages =
        model_read::read_text_list(v_visible_subpages, where, "editor_visible_subpages");
    // A present "link_id" wins, even when empty; "LinkID" is the legacy name.
    const auto& chosen = v_link_id ? v_link_id : v_legacy_link_id;
    // For example, {"link_id": "", "LinkID": "abc"} gives an empty link id. Messages name
    // whichever key was read.
    p->link_id = model_read::read_text(chosen, QString(), where, v_link_id ? "link_id" : "LinkID", true);
    p->action1 = model_read::read_action_list(v_action1, where, "action1");
    p->action0 = model_read::read_action_list(v_action0, where, "action0");
    if (v_elements) {
        // "elements" must be an array, and each of its items must be an object.
        if (!v_elements->is_array()) model_read::fail_kind(where, "elements", "an array", v_elements->kind());
        p->elements.reserve(v_elements->size());
        v_elements->for_each_item([&](const View& item) {
            if (!item.is_object())
                model_read::fail(where, std::string("\"elements\" must hold objects, not ") +
                                            model_read::kind_name(item.kind()));
            p->elements.push_back(BaseElement::from_view(item, 0));
        });
    }
    return p;
}

// Explicit instantiations let other files call the template for both the nlohmann tree and the
// simdjson document, since its body lives here.
template PagePtr Page::from_view<json_view::NlohmannView>(const json_view::NlohmannView&);
template PagePtr Page::from_view<json_view::SimdView>(const json_view::SimdView&);

// An already-parsed nlohmann tree goes through the same reader as simdjson text.
PagePtr Page::from_dict(const ordered_json& data) { return from_view(json_view::NlohmannView(data)); }

// ---- Project ----

Project::Project(const QString& name_) : name(name_) {}

// No port is stored: it is always derived from panel_id. Panel 7 gives 9007, and a panel id of 0
// or "abc" gives 9001.
int Project::websocket_port() const { return WEBSOCKET_PORT_BASE + parse_panel_id(panel_id); }

// The 15 keys fit the 16 reserved slots. panel_id is written normalized (an invalid one becomes
// 1), websocket_port is derived from it, an empty screensaver_time is written as "0", and null
// action lists are written as [].
Project::ordered_json Project::to_dict() const {
    ordered_json j = ordered_json::object();
    auto& obj = static_cast<ordered_json::object_t::Container&>(j.get_ref<ordered_json::object_t&>());
    obj.reserve(16);
    obj.emplace_back("name", json_text_value(name));
    obj.emplace_back("global_width", global_width);
    obj.emplace_back("global_height", global_height);
    obj.emplace_back("scale_elements_mode", json_text_value(scale_elements_mode));
    obj.emplace_back("start_page", json_text_value(start_page));
    obj.emplace_back("websocket_ip", json_text_value(websocket_ip));
    obj.emplace_back("websocket_port", websocket_port());
    obj.emplace_back("panel_id", parse_panel_id(panel_id));
    obj.emplace_back("screensaver_time",
                     json_text_value(screensaver_time.isEmpty() ? QStringLiteral("0") : screensaver_time));
    obj.emplace_back("screensaver_link_id", json_text_value(screensaver_link_id));
    obj.emplace_back("screensaver_action1", screensaver_action1.is_null() ? ordered_json::array() : screensaver_action1);
    obj.emplace_back("screensaver_action0", screensaver_action0.is_null() ? ordered_json::array() : screensaver_action0);
    ordered_json res = ordered_json::array();
    for (const QString& s : resources) res.push_back(s.toStdString());
    obj.emplace_back("resources", std::move(res));
    ordered_json fnt = ordered_json::array();
    for (const QString& s : fonts) fnt.push_back(s.toStdString());
    obj.emplace_back("fonts", std::move(fnt));
    ordered_json pgs = ordered_json::array();
    auto& arr = pgs.get_ref<ordered_json::array_t&>();
    arr.reserve(pages.size());
    for (const auto& p : pages) arr.push_back(p->to_dict());
    obj.emplace_back("pages", std::move(pgs));
    return j;
}

namespace {

// Recursion depth follows how deeply children are nested.
size_t count_elements(const std::vector<ElementPtr>& elements) {
    size_t n = elements.size();
    for (const auto& e : elements) n += count_elements(e->children);
    return n;
}

// Bytes per element of the last text written: the next text of a similar
// project is reserved at once instead of growing (and faulting in) a copy
// after copy of a buffer that can be over a hundred MB.
std::atomic<size_t> g_text_bytes_per_element{0};

}  // namespace

size_t Project::element_count() const {
    size_t n = 0;
    for (const auto& p : pages) n += count_elements(p->elements);
    return n;
}

std::string Project::to_json_text() const {
    // Pages are counted too, so a project with pages but no elements still yields a per-item size.
    // A project that has neither skips the store below and avoids dividing by zero.
    const size_t elements = element_count() + pages.size();
    std::string out;
    // The first text has nothing to go by and reserves 4096 bytes. If the last text was 1,000,000
    // bytes over 10,000 items (100 stored), a project with 20,000 items reserves 4096 + 20,000 ×
    // 106 bytes, where 106 is 100 × 17 / 16 in integer arithmetic.
    out.reserve(4096 + elements * (g_text_bytes_per_element.load(std::memory_order_relaxed) * 17 / 16));
    json_text::Writer w(out, json_text::Style::Pretty);
    write(w);
    // Relaxed ordering is enough: the value is only a size hint, and concurrent saves merely
    // change the guess.
    if (elements) g_text_bytes_per_element.store(out.size() / elements, std::memory_order_relaxed);
    return out;
}

template <class View>
std::unique_ptr<Project> Project::from_view(const View& data, bool add_index_page) {
    const Where where{"the project"};
    if (!data.is_object()) model_read::fail_kind(where, "project", "an object", data.kind());
    const auto member = [&](std::string_view k) { return data.find(k); };

    auto p = std::make_unique<Project>(model_read::read_text(member("name"), QStringLiteral("New Project"), where, "name"));
    // The panel size is kept as stored (any scalar); readers take its text form.
    const auto size_member = [&](std::string_view k, int def) -> ordered_json {
        const auto v = member(k);
        if (!v || v->is_null()) return def;
        if (v->is_array() || v->is_object()) model_read::fail_kind(where, k, "a number", v->kind());
        return model_read::copy_value(*v, where, k);
    };
    p->global_width = size_member("global_width", 1920);
    p->global_height = size_member("global_height", 1200);
    p->scale_elements_mode = model_read::read_text(member("scale_elements_mode"), QStringLiteral("Without Elements"),
                                                   where, "scale_elements_mode");
    p->start_page = model_read::read_text(member("start_page"), QString(), where, "start_page");

    const auto v_panel_id = member("panel_id");
    // The panel id is read before the branch because either branch may fall back to it.
    const ordered_json panel_value = scalar_copy(v_panel_id, where, "panel_id");
    const QString url = model_read::read_text(member("websocket_url"), QString(), where, "websocket_url");
    int panel = DEFAULT_PANEL_ID;
    if (!url.isEmpty()) {
        p->websocket_ip = host_from_websocket_url(url);
        const auto port = port_from_websocket_url(url);
        if (!v_panel_id && port)
            panel = *port > WEBSOCKET_PORT_BASE ? int(*port - WEBSOCKET_PORT_BASE) : DEFAULT_PANEL_ID;
        else
            panel = parse_panel_id(panel_value);
    } else {
        p->websocket_ip =
            model_read::read_text(member("websocket_ip"), QStringLiteral("127.0.0.1"), where, "websocket_ip");
        const auto port = parse_websocket_port(scalar_copy(member("websocket_port"), where, "websocket_port"));
        // A positive port above 9000 wins: 9012 gives panel 12. Port 80, or no port at all, leaves
        // the decision to panel_id.
        panel = port && *port > WEBSOCKET_PORT_BASE ? *port - WEBSOCKET_PORT_BASE : parse_panel_id(panel_value);
    }
    // The panel is stored as a plain int, so unlike the panel size its stored form is not kept.
    p->panel_id = panel;

    p->screensaver_time =
        model_read::read_text(member("screensaver_time"), QStringLiteral("0"), where, "screensaver_time", true);
    p->screensaver_link_id = model_read::read_text(member("screensaver_link_id"), QString(), where, "screensaver_link_id");
    p->screensaver_action1 = model_read::read_action_list(member("screensaver_action1"), where, "screensaver_action1");
    p->screensaver_action0 = model_read::read_action_list(member("screensaver_action0"), where, "screensaver_action0");
    p->resources = model_read::read_text_list(member("resources"), where, "resources");
    p->fonts = model_read::read_text_list(member("fonts"), where, "fonts");

    if (const auto v_pages = member("pages")) {
        // "pages" must be an array. Each item is checked to be an object by Page::from_view.
        if (!v_pages->is_array()) model_read::fail_kind(where, "pages", "an array", v_pages->kind());
        p->pages.reserve(v_pages->size());
        v_pages->for_each_item([&](const View& item) { p->pages.push_back(Page::from_view(item)); });
    }
    // The page gets a fresh UUID because no id is passed. With add_index_page false, a project may
    // have no pages at all.
    if (p->pages.empty() && add_index_page) p->pages.push_back(std::make_shared<Page>(QStringLiteral("index")));
    return p;
}

template std::unique_ptr<Project> Project::from_view<json_view::NlohmannView>(const json_view::NlohmannView&, bool);
template std::unique_ptr<Project> Project::from_view<json_view::SimdView>(const json_view::SimdView&, bool);

std::unique_ptr<Project> Project::from_dict(const ordered_json& data, bool add_index_page) {
    return from_view(json_view::NlohmannView(data), add_index_page);
}

// Ids are searched across every page before any name is tried. So if one page has id "main" and
// another has name "main", the first is returned. Among pages with duplicate names, the earliest
// in order wins.
PagePtr Project::find_page(const QString& id_or_name) const {
    for (const auto& p : pages)
        if (p->id == id_or_name) return p;
    for (const auto& p : pages)
        if (p->name == id_or_name) return p;
    return nullptr;
}
