// Element widgets of the emulator: the factory with geometry, opacity, touch
// and visibility, the style sheet generator and the texture labels.
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScroller>
#include <algorithm>
#include <cmath>

#include "emulator/slider_value.h"
#include "emulator/emulator_elements.h"
#include "emulator/emulator_log.h"
#include "emulator/emulator_window.h"
#include "utils/design_font.h"
#include "views/image_cache.h"
#include "views/paint_rules.h"

using namespace emulator_data;

namespace emulator_widgets {

// The list index is the overlay slot: 0 for image, 1 for icon, 2 for text. update_element_textures
// finds and names its labels by this index.
const QStringList _TEXTURE_OVERLAY_NAMES = {QStringLiteral("qors_v_texture_image"),
                                            QStringLiteral("qors_v_texture_icon"),
                                            QStringLiteral("qors_v_texture_text")};

// Hiding and unparenting first take the label out of its parent's children() and painting at once,
// before the deferred delete runs.
void retire_label(QLabel* label) {
    label->hide();
    label->setParent(nullptr);
    label->deleteLater();
}

// Only labels carrying one of the overlay names are removed; any other child label stays.
void _remove_texture_overlays(QWidget* widget) {
    for (QObject* child : widget->children()) {
        auto* label = qobject_cast<QLabel*>(child);
        if (label && _TEXTURE_OVERLAY_NAMES.contains(label->objectName()))
            retire_label(label);
    }
}


// Trimmed length with "px" appended to a text of digits only.
QString css_length(const QString& raw) {
    // For example, " 12 " becomes "12px", while "2em", "1.5" and "" come back unchanged; an empty
    // text is not treated as digits.
    const QString t = raw.trimmed();
    bool digits = !t.isEmpty();
    for (QChar c : t)
        digits = digits && c.isDigit();
    return digits ? t + QStringLiteral("px") : t;
}

// The scaled pixmap from the shared cache is tried first, then the original. Returns nullopt when
// the layout is invalid or neither pixmap loads. The result pairs the pixmap with its target
// rectangle.
std::optional<PreparedTexture> _prepare_emulator_texture_pixmap(const paint_rules::StyleSource& styles,
                                                                std::string_view prefix, double w, double h,
                                                                const QString& project_path, double layout_scale) {
    paint_rules::Context ctx;
    ctx.workspace = project_path;
    ctx.diffs = paint_rules::Differences::emulator(layout_scale);
    const paint_rules::TextureLayout t = paint_rules::layout_texture(styles, prefix, QSizeF(w, h), ctx);
    if (!t.valid)
        return std::nullopt;
    QPixmap pm = image_cache::ImageCache::shared().scaled(t.path, t.target.size());
    if (pm.isNull())
        pm = image_cache::ImageCache::shared().original(t.path);
    if (pm.isNull())
        return std::nullopt;
    return PreparedTexture{pm, t.target};
}

// Built from the same workspace and layout scale that _prepare_emulator_texture_pixmap uses
// internally.
paint_rules::Context paint_context(const EmulatorWindow& w) {
    paint_rules::Context ctx;
    ctx.workspace = w.project_path();
    ctx.diffs = paint_rules::Differences::emulator(w._layout_scale);
    return ctx;
}

}  // namespace emulator_widgets

using namespace emulator_widgets;

QString EmulatorWindow::_default_emulator_element_state(const Record* element) { return reference_state(element); }

// An empty family becomes Arial. The alias table is tried with the exact name and then the
// lower-cased name, and the name itself is returned when neither holds a string. For example,
// "Roboto" with only a "roboto" alias matches on the second lookup.
QString EmulatorWindow::resolve_font_family(const QString& family) const {
    const Record* aliases = sub_record(object_of(&project_data), "_font_aliases");
    const QString name = family.trimmed().isEmpty() ? QStringLiteral("Arial") : family.trimmed();
    if (const json* v = member(aliases, name.toStdString()); v && v->is_string())
        return QString::fromStdString(v->get<std::string>());
    if (const json* v = member(aliases, name.toLower().toStdString()); v && v->is_string())
        return QString::fromStdString(v->get<std::string>());
    return name;
}

// Optional parts appear only when set, but the colour (default #000000) and the zero padding and
// margin are always written. A border needs both width and colour, and its style defaults to
// solid. For example, width "2" and colour "#fff" give "border: 2px solid #fff;".
QString EmulatorWindow::generate_stylesheet(const Record* styles) const {
    QStringList out;
    const QString bg = text(styles, "background-color");
    if (!bg.trimmed().isEmpty())
        out << QStringLiteral("background-color: %1;").arg(bg);
    const QString color = text(styles, "text-color");
    out << QStringLiteral("color: %1;").arg(color.trimmed().isEmpty() ? QStringLiteral("#000000") : color);
    const QString family = text(styles, "font-family");
    if (!family.trimmed().isEmpty())
        out << QStringLiteral("font-family: '%1';").arg(resolve_font_family(family));
    const QString size = text(styles, "font-size");
    if (!size.trimmed().isEmpty())
        out << QStringLiteral("font-size: %1px;").arg(layout_font_pixel_size(size));
    const QString bw = text(styles, "border-width"), bc = text(styles, "border-color");
    if (!bw.trimmed().isEmpty() && !bc.trimmed().isEmpty())
        out << QStringLiteral("border: %1 %2 %3;")
                   .arg(css_length(bw), text(styles, "border-style", QStringLiteral("solid")), bc);
    const QString radius = text(styles, "border-radius");
    if (!radius.trimmed().isEmpty())
        out << QStringLiteral("border-radius: %1;").arg(css_length(radius));
    out << QStringLiteral("padding: 0px; margin: 0px;");
    return out.join(QLatin1Char(' '));
}

void EmulatorWindow::_apply_element_geometry(QWidget* widget, double x, double y, double w, double h) {
    // Sliders take their own path, because their box is widened by the knob insets.
    if (auto* slider = qobject_cast<CustomSliderWidget*>(widget)) {
        _apply_slider_emulator_geometry(slider, x, y, w, h);
        return;
    }
    const QRect r = _project_rect(x, y, w, h);
    widget->setGeometry(r);
    // Scroll areas keep a resizable size; other widgets are fixed to the projected rectangle.
    if (!qobject_cast<CustomSliderWidget*>(widget) && !qobject_cast<QScrollArea*>(widget))
        widget->setFixedSize(r.size());
}

void EmulatorWindow::_apply_slider_emulator_geometry(CustomSliderWidget* slider, double x, double y, double w,
                                                     double h) {
    // Insets come from the track state's styles. The widget grows by them on every side so the
    // knob can reach past the track. For example, x 10 with a left inset of 5 starts at _sx(10) -
    // _sx(5). Each side is at least 1 pixel.
    const Record* track = state_styles(slider->element_data, slider_value::track_state_key(slider->element_data));
    const slider_value::Insets in = slider_value::compute_knob_insets(track, w, h);
    slider->set_knob_insets(_sx(in.left), _sx(in.top), _sx(in.right), _sx(in.bottom));
    const QRect r(_sx(x) - _sx(in.left), _sx(y) - _sx(in.top), std::max(1, _sx(w + in.left + in.right)),
                  std::max(1, _sx(h + in.top + in.bottom)));
    slider->setGeometry(r);
    slider->setFixedSize(r.size());
    // The knob overlay is synced after the new geometry is set, so it follows the final box.
    slider->_sync_knob_overlay_geometry();
}

// Returns whether font, sheet or geometry changed. The font check also compares resolveMask and
// WA_SetFont, so an equal but inherited font is still set explicitly once. The font size defaults
// to 14.
bool EmulatorWindow::_apply_text_overlay_style(QLabel* label, const Record* styles, int widget_w, int widget_h) {
    bool changed = false;
    // Each part is set only when it changes: a label kept across a restyle
    // is then neither polished nor laid out again.
    QFont font = label->font();
    font.setFamily(resolve_font_family(text(styles, "font-family")));
    font.setPixelSize(layout_font_pixel_size(text(styles, "font-size", QStringLiteral("14"))));
    font.setStyleHint(QFont::SansSerif, QFont::PreferAntialias);
    if (!label->testAttribute(Qt::WA_SetFont) || !(font == label->font()) ||
        font.resolveMask() != label->font().resolveMask()) {
        label->setFont(font);
        changed = true;
    }
    QString color = text(styles, "text-color").trimmed();
    if (color.isEmpty())
        color = QStringLiteral("#000000");
    const QString sheet = QStringLiteral("color: %1; background-color: transparent; border: none; padding: 0px; "
                                         "margin: 0px;")
                              .arg(color);
    if (label->styleSheet() != sheet) {
        label->setStyleSheet(sheet);
        changed = true;
    }
    // The label is shifted by text-x and text-y but keeps the full widget size.
    const int dx = _sx(_design_px(text(styles, "text-x"))), dy = _sx(_design_px(text(styles, "text-y")));
    const QRect box(dx, dy, widget_w, widget_h);
    if (label->geometry() != box) {
        label->setGeometry(box);
        changed = true;
    }
    return changed;
}

// Returns true when a label was created, moved, refilled, removed or re-raised, and always for
// sliders.
bool EmulatorWindow::update_element_textures(QWidget* widget, const Record* styles) {
    if (!widget)
        return false;
    if (auto* slider = qobject_cast<CustomSliderWidget*>(widget)) {
        // A slider keeps no overlay labels; its texture cache is cleared and its knob overlay
        // resynced and repainted instead.
        _remove_texture_overlays(widget);
        slider->_texture_pixmap_cache.clear();
        slider->_sync_knob_overlay_geometry();
        if (slider->_knob_overlay)
            slider->_knob_overlay->update();
        widget->update();
        return true;
    }
    // The labels of the last build are kept where what they show is the same:
    // a restyle that only changes the box then touches no label.
    bool changed = false;
    // The first label found in each slot is kept, and any duplicate in the same slot is retired.
    QLabel* old[3] = {nullptr, nullptr, nullptr};
    for (QObject* child : widget->children())
        if (auto* label = qobject_cast<QLabel*>(child)) {
            const int i = int(_TEXTURE_OVERLAY_NAMES.indexOf(label->objectName()));
            if (i >= 0 && !old[i]) {
                old[i] = label;
            } else if (i >= 0) {
                retire_label(label);
                changed = true;
            }
        }
    QLabel* wanted[3] = {nullptr, nullptr, nullptr};
    const int w = widget->width(), h = widget->height();
    const paint_rules::Context ctx = paint_context(*this);
    const paint_rules::JsonMapStyles source(styles);
    int slot = 0;
    for (const char* prefix : {"image", "icon"}) {
        // The slot advances before the continue, so the icon stays in slot 1 even when no image is
        // shown.
        const int i = slot++;
        const auto t = _prepare_emulator_texture_pixmap(source, prefix, w, h, ctx.workspace, _layout_scale);
        if (!t)
            continue;
        QLabel* label = old[i];
        if (!label) {
            changed = true;
            label = new QLabel(widget);
            label->setObjectName(_TEXTURE_OVERLAY_NAMES[i]);
            label->setScaledContents(true);
            label->setStyleSheet(QStringLiteral("background-color: transparent; border: none;"));
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        // Clearing old[i] keeps the cleanup loop below from retiring a label that has been reused.
        old[i] = nullptr;
        if (label->geometry() != t->target) {
            label->setGeometry(t->target);
            changed = true;
        }
        // Pixmaps are compared by cache key, so the same cached pixmap is not set again.
        if (label->pixmap().cacheKey() != t->pixmap.cacheKey()) {
            label->setPixmap(t->pixmap);
            changed = true;
        }
        label->show();
        wanted[i] = label;
    }
    const QString content = text(styles, "text");
    // Stream widgets never get a text label. When the text is empty, the old label is left in
    // old[2] and retired below.
    if (!content.isEmpty() && !qobject_cast<StreamWidget*>(widget)) {
        QLabel* label = old[2];
        if (!label) {
            changed = true;
            label = new QLabel(widget);
            label->setObjectName(_TEXTURE_OVERLAY_NAMES[2]);
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        old[2] = nullptr;
        if (label->text() != content) {
            label->setText(content);
            changed = true;
        }
        const Qt::Alignment align =
            paint_rules::text_alignment(text(styles, "text-position", QStringLiteral("center center")), ctx.diffs);
        if (label->alignment() != align) {
            label->setAlignment(align);
            changed = true;
        }
        changed = _apply_text_overlay_style(label, styles, w, h) || changed;
        label->show();
        wanted[2] = label;
    }
    // Slots whose image, icon or text is no longer wanted lose their label here.
    for (QLabel* gone : old)
        if (gone) {
            retire_label(gone);
            changed = true;
        }
    // As if built anew: image, icon and text on top, in that order.
    std::vector<QWidget*> order;
    for (QLabel* l : wanted)
        if (l)
            order.push_back(l);
    std::vector<QWidget*> tail;
    const QObjectList& kids = widget->children();
    // Only the last N widget children are compared with the wanted order, where N is the number of
    // wanted labels. For example, with image and text wanted and children ending in text, image,
    // both are raised in order.
    for (auto it = kids.crbegin(); it != kids.crend() && tail.size() < order.size(); ++it)
        if (auto* cw = qobject_cast<QWidget*>(*it))
            tail.insert(tail.begin(), cw);
    if (tail != order) {
        for (QWidget* l : order)
            l->raise();
        changed = true;
    }
    return changed;
}

// Builds an element's widget and then, recursively, its children. The owner page comes from the
// argument, else an existing value, else the current page. current_state is reset to the reference
// state on every build.
void EmulatorWindow::create_widget_from_element(Record* element, QWidget* parent_widget,
                                                const std::optional<QString>& owner_page_id) {
    if (!element || !parent_widget)
        return;
    // 1-2: owner page and start state
    if (owner_page_id)
        set(element, "_owner_page_id", owner_page_id->toStdString());
    else if (!has(element, "_owner_page_id") && current_page_id)
        set(element, "_owner_page_id", current_page_id->toStdString());
    const QString ref = _default_emulator_element_state(element);
    set(element, "current_state", ref.toStdString());
    const Record* styles = state_styles(element, ref);

    // 3: geometry
    const auto gx = px_number(text(styles, "left", QStringLiteral("0")));
    const auto gy = px_number(text(styles, "top", QStringLiteral("0")));
    const auto gw = px_number(text(styles, "width", QStringLiteral("100")));
    const auto gh = px_number(text(styles, "height", QStringLiteral("100")));
    double x = 0, y = 0, w = 100, h = 100;
    if (gx && gy && gw && gh) {
        x = clamp_coord(std::trunc(*gx));
        y = clamp_coord(std::trunc(*gy));
        w = clamp_coord(std::trunc(*gw));
        h = clamp_coord(std::trunc(*gh));
    }

    // 4: the widget of its kind
    const QString type = text(element, "type", QStringLiteral("div"));
    QWidget* widget = nullptr;
    if (type == QLatin1String("button")) {
        widget = new QPushButton(parent_widget);
    } else if (type == QLatin1String("slider")) {
        // The slider range is normalised before the slider widget reads the element.
        slider_value::_normalize_slider_range_in_element_data(element);
        auto* slider = new CustomSliderWidget(parent_widget, element);
        slider->emulator_ref = this;
        widget = slider;
    } else if (type == QLatin1String("stream")) {
        auto* stream = new StreamWidget(parent_widget, text(styles, "stream-url"),
                                        text(styles, "background-color", QStringLiteral("black")));
        stream->set_border_metrics(int(whole_px(text(styles, "border-width", QStringLiteral("0"))).value_or(0)),
                                   int(whole_px(text(styles, "border-radius", QStringLiteral("0"))).value_or(0)));
        widget = stream;
    } else if (type == QLatin1String("scrolling")) {
        widget = new QScrollArea(parent_widget);
    } else {
        widget = new QFrame(parent_widget);
    }

    // 5: placement
    _apply_element_geometry(widget, x, y, w, h);

    // 6: opacity
    double opacity = px_number(text(styles, "opacity", QStringLiteral("1"))).value_or(1.0);
    if (attr(element, "Enable") == QLatin1String("0"))
        opacity = std::min(opacity, 0.2);
    if (opacity < 1.0) {
        auto* effect = new QGraphicsOpacityEffect(widget);
        effect->setOpacity(std::max(opacity, 0.01));
        widget->setGraphicsEffect(effect);
    }

    // 7: touch
    if (attr(element, "Touch") == QLatin1String("0"))
        widget->setAttribute(Qt::WA_TransparentForMouseEvents);

    // 8: style sheet
    if (!qobject_cast<CustomSliderWidget*>(widget))  // a slider paints its own box
        widget->setStyleSheet(generate_stylesheet(styles));
    widget->setMouseTracking(true);

    // 9: press handling
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
        button->setText(QString());
        // Each slot checks the guard so a deleted button never reaches the handlers.
        QPointer<QWidget> guard(button);
        connect(button, &QPushButton::pressed, this, [this, guard, element] {
            if (guard)
                on_element_pressed(guard, element);
        });
        connect(button, &QPushButton::released, this, [this, guard, element] {
            if (guard)
                on_element_released(guard, element, true);
        });
    } else if (!qobject_cast<CustomSliderWidget*>(widget)) {
        // Widgets other than buttons and sliders get press handling from an event filter; sliders
        // get neither kind of handling here.
        widget->installEventFilter(new ElementPressFilter(this, element, widget));
    }

    // scrolling content (made with the widget; its style sheet came above)
    if (auto* area = qobject_cast<QScrollArea*>(widget))
        _build_scrolling_content(area, element, text(element, "_owner_page_id"));

    // 10: visibility
    if (attr(element, "Visible") == QLatin1String("0")) {
        widget->hide();
    } else {
        widget->show();
        if (auto* stream = qobject_cast<StreamWidget*>(widget))
            stream->_start_worker_if_needed();
    }

    // 11-12: textures and registration
    update_element_textures(widget, styles);
    const QString id = text(element, "id");
    // Elements without an id are built but not registered.
    if (!id.isEmpty())
        widgets_by_id.set(id, widget, element);

    // 13: children in list order, with this element's owner
    const QString owner = text(element, "_owner_page_id");
    for (Record* child : records_of(member(element, "children")))
        create_widget_from_element(child, widget, owner);
}

// Scroll content shows the page named by "SubPage Show". With no such attribute or page, only the
// scroll settings apply.
void EmulatorWindow::_build_scrolling_content(QWidget* widget, Record* element, const QString& owner) {
    auto* area = qobject_cast<QScrollArea*>(widget);
    if (!area)
        return;
    area->setWidgetResizable(true);
    QScroller::grabGesture(area->viewport(), QScroller::LeftMouseButtonGesture);
    if (attr(element, "Scrollbar Visible") == QLatin1String("0")) {
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    } else {
        const QString kind = attr(element, "Type Scrolling", QStringLiteral("Vertical"));
        // A Vertical kind shows only the vertical bar and a Horizontal kind only the horizontal
        // bar. Any other kind lets both appear as needed.
        const bool vertical = kind == QLatin1String("Vertical"), horizontal = kind == QLatin1String("Horizontal");
        area->setHorizontalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
        area->setVerticalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    }
    const QString show = attr(element, "SubPage Show");
    Record* page = show.isEmpty() ? nullptr : _page_by_id(show);
    if (!page)
        return;
    const QString page_id = text(page, "id");
    // A page that is already being built (itself, or a scrolling element
    // showing its parent) would build without end: it stays empty.
    if (_pages_being_built.contains(page_id)) {
        emulator_log::line(QStringLiteral("[EMULATOR] Scrolling element '%1' shows page '%2', which is already being "
                                          "built; left empty.")
                               .arg(text(element, "id"), page_id));
        return;
    }
    const auto pw = px_number(text(page, "width")), ph = px_number(text(page, "height"));
    // The content takes the page's scaled size, or the area's size when the page has none, with at
    // least 1 pixel on each side.
    const int cw = pw ? std::max(1, _sx(std::trunc(*pw))) : std::max(1, area->width());
    const int ch = ph ? std::max(1, _sx(std::trunc(*ph))) : std::max(1, area->height());
    auto* content = new QFrame;
    content->setFixedSize(cw, ch);
    content->setStyleSheet(QStringLiteral("QFrame { background-color: %1; border: none; }")
                               .arg(text(page, "background_color", QStringLiteral("transparent"))));
    // Sorting by z works on a copy, so the page's own list stays in its stored order.
    // _scroll_copies keeps the copy alive for the element records the child widgets refer to.
    auto copy = std::make_unique<json>(member(page, "elements") ? *member(page, "elements") : json::array());
    sort_elements_by_z(*copy);
    json* elements = copy.get();
    _scroll_copies.push_back(std::move(copy));
    area->setWidget(content);
    (void)owner;
    // The page id is pushed before its children are built and popped afterwards, so only nested
    // builds see it as in progress.
    _pages_being_built.push_back(page_id);
    for (Record* child : records_of(elements))
        create_widget_from_element(child, content, page_id);
    _pages_being_built.removeLast();
}
