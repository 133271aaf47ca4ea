// Properties tree: rows and look-ups, safe clearing, focus memory, the debounced
// commit, the value cells and the element and canvas sub-page panels.
#include <memory>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QColorDialog>
#include <algorithm>
#include <unordered_map>

#include "controllers/main_controller.h"
#include "views/dialog_runner.h"
#include "views/properties_tree_key_filter.h"
#include "views/resource_dialog.h"
#include "utils/i18n.h"
#include "utils/value_text.h"
#include "views/canvas.h"
#include "views/color_value_dialog.h"
#include "views/font_size_property_widget.h"
#include "views/main_window.h"

namespace {

// A deferred step waits again while the inline editor is open; otherwise its
// pending value is taken (none when nothing is pending).
template <class T>
std::optional<T> take_unless_editing(bool editing, QTimer* timer, int wait_ms, std::optional<T>& pending) {
    // The pending value stays in place while editing, so the restarted timer's next timeout sees
    // the same value again. A null timer means nothing retries it.
    if (editing) {
        if (timer) timer->start(wait_ms);
        return std::nullopt;
    }
    // std::exchange hands back the stored value and empties the slot in one step, so each pending
    // value is taken at most once.
    return std::exchange(pending, std::nullopt);
}

// These keys get an embedded widget in the value column. _property_display_value returns no text
// for them, so a new row's column 1 starts empty and the widget shows the value.
const QSet<QString> WIDGET_BACKED_KEYS = {
    QStringLiteral("State"),          QStringLiteral("Type"),           QStringLiteral("Visible"),
    QStringLiteral("Enable"),         QStringLiteral("Touch"),          QStringLiteral("Type Feedback"),
    QStringLiteral("LinkID"),         QStringLiteral("font-family"),    QStringLiteral("image-position"),
    QStringLiteral("icon-position"),  QStringLiteral("text-position"),  QStringLiteral("image-size"),
    QStringLiteral("icon-size"),      QStringLiteral("slider-type"),    QStringLiteral("slider-touch-style"),
    QStringLiteral("slider-type-touch"), QStringLiteral("SubPage Show"), QStringLiteral("Type Scrolling"),
    QStringLiteral("Scrollbar Visible"),
};

}  // namespace

// For these keys the "px" unit is stripped before display, e.g. a stored "12px" shows as "12".
// QString::remove drops every occurrence, not only a trailing one.
const QSet<QString> MainController::_PX_NUMERIC_PROPERTY_KEYS = {
    QStringLiteral("width"), QStringLiteral("height"), QStringLiteral("left"), QStringLiteral("top"),
    QStringLiteral("font-size"), QStringLiteral("border-width"), QStringLiteral("border-radius"),
    QStringLiteral("image-x"), QStringLiteral("image-y"), QStringLiteral("icon-x"), QStringLiteral("icon-y"),
    QStringLiteral("text-x"), QStringLiteral("text-y"), QStringLiteral("slider-up-limit"),
    QStringLiteral("slider-down-limit"), QStringLiteral("slider-step"), QStringLiteral("slider-touch-size"),
    QStringLiteral("slider-point-margin"), QStringLiteral("slider-point-margin-left"),
    QStringLiteral("slider-point-margin-top"), QStringLiteral("slider-point-margin-right"),
    QStringLiteral("slider-point-margin-bottom"), QStringLiteral("delay_fb"), QStringLiteral("image-custom-w"),
    QStringLiteral("image-custom-h"), QStringLiteral("icon-custom-w"), QStringLiteral("icon-custom-h"),
};

namespace {


// Choices for the image, icon and text position combos. A stored value outside the list selects
// the first entry, "center center", when the combo is built.
const QStringList POSITION_ITEMS = {
    QStringLiteral("center center"), QStringLiteral("left top"),     QStringLiteral("right top"),
    QStringLiteral("center top"),    QStringLiteral("right center"), QStringLiteral("left center"),
    QStringLiteral("left bottom"),   QStringLiteral("center bottom"), QStringLiteral("right bottom"),
    QStringLiteral("absolute"),
};
// Choices for the image-size and icon-size combos.
const QStringList SIZE_ITEMS = {QStringLiteral("stretch"), QStringLiteral("proportional"), QStringLiteral("custom px")};
// Choices for the flag combos. With "1" first, an unknown stored value shows as "1" when the combo
// is built.
const QStringList ONE_ZERO = {QStringLiteral("1"), QStringLiteral("0")};

// The last entry of the state combo. Picking it goes through _apply_state_combo_choice like any
// other entry text.
const QString ADD_STATE = QStringLiteral("+ Add state");

// Reads the view's protected state through a member pointer, which the
// language allows when it is named through a derived class.
struct TreeStateAccess : QTreeWidget {
    // Taking the address through the derived class yields a pointer to QAbstractItemView::state.
    // It can then be applied to any QTreeWidget, not only to a TreeStateAccess.
    static bool editing(const QTreeWidget* tree) {
        auto state = &TreeStateAccess::state;
        return (tree->*state)() == QAbstractItemView::EditingState;
    }
};

// Either test is enough. An element whose tag differs still counts as the kind when its "Type"
// attribute names it, e.g. Type "Slider" makes it a slider.
bool is_kind(const BaseElement& e, const char* tag, const char* type) {
    return e.type == QLatin1String(tag) || e.attributes.text("Type") == QLatin1String(type);
}

// Maps a property key to the name of its category row; an empty result means the row is not shown.
// Order matters: "slider-step" on a button yields empty, "text-x" yields Text, "image-x" yields
// Image, and an unmatched key such as "background-color" falls to Appearance.
QString category_for_key(const QString& key, const BaseElement& e) {
    static const QSet<QString> attrs = {QStringLiteral("id"), QStringLiteral("class"), QStringLiteral("Visible"),
                                        QStringLiteral("Enable"), QStringLiteral("Touch")};
    static const QSet<QString> action = {QStringLiteral("LinkID"), QStringLiteral("Time"), QStringLiteral("Selected"),
                                         QStringLiteral("Value"), QStringLiteral("Type Feedback")};
    static const QSet<QString> geometry = {QStringLiteral("width"), QStringLiteral("height"), QStringLiteral("left"),
                                           QStringLiteral("top")};
    static const QSet<QString> content = {QStringLiteral("SubPage Show"), QStringLiteral("Type Scrolling"),
                                          QStringLiteral("Scrollbar Visible")};
    if (key == QLatin1String("State")) return QStringLiteral("State");
    if (key == QLatin1String("Type")) return QStringLiteral("Type");
    if (attrs.contains(key)) return QStringLiteral("Attributes");
    if (action.contains(key)) return QStringLiteral("Action");
    if (geometry.contains(key)) return QStringLiteral("Geometry");
    if (key.startsWith(QLatin1String("slider-")) || key == QLatin1String("delay_fb"))
        return is_kind(e, "slider", "Slider") ? QStringLiteral("Slider") : QString();
    if (key.startsWith(QLatin1String("stream-")))
        return is_kind(e, "stream", "Stream") ? QStringLiteral("Stream") : QString();
    if (content.contains(key)) return is_kind(e, "scrolling", "Scrolling") ? QStringLiteral("Content") : QString();
    if (key.startsWith(QLatin1String("border"))) return QStringLiteral("Border");
    if (key.startsWith(QLatin1String("image"))) return QStringLiteral("Image");
    if (key.startsWith(QLatin1String("icon"))) return QStringLiteral("Icon");
    if (key.startsWith(QLatin1String("text")) || key.startsWith(QLatin1String("font"))) return QStringLiteral("Text");
    return QStringLiteral("Appearance");
}

// Column 1 is the value column, where every cell widget of this panel is installed.
QWidget* cell_of(QTreeWidget* tree, QTreeWidgetItem* row) { return tree ? tree->itemWidget(row, 1) : nullptr; }

// Children of a container cell, not of nested cells.
template <class T>
T* direct_child(QWidget* w) {
    // Restricting the search to direct children keeps a combo or line edit nested deeper inside a
    // composite widget from being picked up. The first direct child of type T is returned.
    return w ? w->findChild<T*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// The narrow "..." button of a cell: the application's button padding would
// leave its 24 pixels no room for the dots.
QPushButton* more_button(QWidget* cell) {
    // The button is parented to the cell, so the cell owns it and deletes it with itself.
    auto* more = new QPushButton(QStringLiteral("..."), cell);
    more->setStyleSheet(QStringLiteral("padding: 2px;"));
    more->setFixedWidth(24);
    return more;
}

}  // namespace

// ---------------------------------------------------------------------------
// Rows and look-ups

QString MainController::_property_tree_label(const QString& key) const {
    // A key without an i18n entry is shown as is. For keys that are translated, the raw key is
    // kept in the row's UserRole data (see _build_element_panel).
    const auto it = _PROPERTY_I18N_KEYS.constFind(key);
    return it == _PROPERTY_I18N_KEYS.constEnd() ? key : i18n::tr(*it);
}

// UserRole data is set only when the label differs from the key, so the column 0 text is the key
// otherwise. For a category row this returns the category name.
std::optional<QString> MainController::_property_tree_item_key(const QTreeWidgetItem* row) {
    if (!row) return std::nullopt;
    const QString data = row->data(0, Qt::UserRole).toString();
    if (!data.isEmpty()) return data;
    const QString label = row->text(0);
    if (!label.isEmpty()) return label;
    return std::nullopt;
}

// Only top-level rows are searched, and the first one whose name matches is returned; an empty
// name never matches.
QTreeWidgetItem* MainController::_find_properties_category_item(const QString& name) const {
    if (name.isEmpty()) return nullptr;
    QTreeWidget* tree = window->properties_tree;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == name) return tree->topLevelItem(i);
    return nullptr;
}

// Every match overwrites found, so the last one in pre-order wins. A key such as "State" matches
// both the State category and its row; because the row comes after its category, the row is
// returned.
QTreeWidgetItem* MainController::_find_properties_tree_item_by_key(const QString& key) const {
    QTreeWidgetItem* found = nullptr;
    for (QTreeWidgetItemIterator it(window->properties_tree); *it; ++it)
        if ((*it)->text(0) == key || (*it)->data(0, Qt::UserRole).toString() == key) found = *it;
    return found;
}

// The filter goes on the whole application, so it sees events for every widget, not only the tree.
// The flag keeps it from being installed twice, and the filter is parented to this controller.
void MainController::_ensure_properties_tree_key_filter() {
    if (_properties_tree_key_filter_installed) return;
    QObject* filter = new PropertiesTreeKeyFilter(this);
    _properties_tree_key_filter = filter;
    qApp->installEventFilter(filter);
    _properties_tree_key_filter_installed = true;
}

// Font-size cells share the single properties filter rather than getting their own.
void MainController::_ensure_font_size_tree_key_filter() { _ensure_properties_tree_key_filter(); }

// True only while the view is in EditingState, i.e. an inline delegate editor is open. It is false
// when the window or tree is missing.
bool MainController::_is_properties_tree_editing() const {
    return window && window->properties_tree && TreeStateAccess::editing(window->properties_tree);
}

// A row pointer captured earlier is trusted only when the panel generation is still the one it was
// captured with, because every clear bumps it. The generation is compared before row->treeWidget()
// is called, so a row deleted by a clear is never dereferenced.
bool MainController::_property_row_alive(const QTreeWidgetItem* row, uint64_t generation) const {
    return row && generation == _properties_panel_generation && window && row->treeWidget() == window->properties_tree;
}

// ---------------------------------------------------------------------------
// Clearing and the focus memory

void MainController::_cancel_pending_property_panel_updates() {
    // Drops both deferred items, the parked selection and the parked commit, and stops their
    // timers so neither fires later.
    _pending_item_selected_model.reset();
    if (_pending_item_selected_timer) _pending_item_selected_timer->stop();
    _pending_property_tree_commit.reset();
    if (_property_tree_commit_timer) _property_tree_commit_timer->stop();
}

// All editingFinished connections are cut, including the cell itself when it is a line edit. Focus
// leaving an edit while its row is removed then reaches none of the handlers attached to it, such
// as the LinkID commit.
void MainController::_detach_property_tree_item_widget(QWidget* widget) {
    if (!widget) return;
    QList<QLineEdit*> edits = widget->findChildren<QLineEdit*>();
    if (auto* self = qobject_cast<QLineEdit*>(widget)) edits.push_back(self);
    for (QLineEdit* edit : edits) QObject::disconnect(edit, &QLineEdit::editingFinished, nullptr, nullptr);
}

void MainController::_clear_properties_tree_safely() {
    QTreeWidget* tree = window->properties_tree;
    // An open inline editor hands its text over first, so a rebuild never eats it.
    if (_is_properties_tree_editing() && !_properties_tree_clearing) {
        // Only an editor living inside the tree's viewport is handed over; focus elsewhere is left
        // alone.
        QWidget* editor = QApplication::focusWidget();
        if (editor && tree->viewport()->isAncestorOf(editor)) {
            // on_property_changed ignores changes while rebuilding, so the flag is lowered for the
            // hand-over and put back afterwards. Without this, the typed text would reach the row
            // but never be committed.
            const bool rebuilding = _rebuilding_properties_panel;
            _rebuilding_properties_panel = false;
            // commitData and closeEditor are protected slots of the view, so they are invoked by
            // name through the meta-object system.
            QMetaObject::invokeMethod(tree, "commitData", Q_ARG(QWidget*, editor));
            _rebuilding_properties_panel = rebuilding;
            QMetaObject::invokeMethod(tree, "closeEditor", Q_ARG(QWidget*, editor),
                                      Q_ARG(QAbstractItemDelegate::EndEditHint, QAbstractItemDelegate::NoHint));
        }
    }
    // A commit still waiting belongs to the rows about to go: run it while they live.
    if (_pending_property_tree_commit && !_properties_tree_clearing) {
        // The commit is copied and its slot emptied before it runs, so it runs once. A commit
        // scheduled by the hand-over above, through itemChanged, is run here while its row still
        // exists.
        const PendingPropertyTreeCommit pending = *_pending_property_tree_commit;
        _pending_property_tree_commit.reset();
        if (_property_tree_commit_timer) _property_tree_commit_timer->stop();
        _run_property_tree_commit(pending);
    }
    // Anything still parked, including what the commit run may have scheduled, is dropped along
    // with its timer.
    _cancel_pending_property_panel_updates();
    QWidget* focused = QApplication::focusWidget();
    // Focus is moved off a cell widget that is about to be removed and onto the tree itself.
    if (focused && focused != tree && tree->isAncestorOf(focused)) tree->setFocus(Qt::OtherFocusReason);

    // While this flag is set, the commit flush, colour apply, LinkID commit and text cell handlers
    // all return early.
    _properties_tree_clearing = true;
    // Blocking signals keeps the removal and the clear from emitting itemChanged or
    // currentItemChanged into handlers that would schedule commits or overwrite the focus memory.
    const bool was_blocked = tree->blockSignals(true);
    // On an exception the same bookkeeping is restored as on success before rethrowing: the
    // generation is bumped, signals unblocked and the flag lowered. Rows captured before the
    // failure therefore count as dead either way.
    try {
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            for (int c = 0; c < tree->columnCount(); ++c)
                if (QWidget* w = tree->itemWidget(*it, c)) {
                    _detach_property_tree_item_widget(w);
                    // The view deletes a removed cell later and leaves it shown
                    // meanwhile: a box's own event loop would draw it over the
                    // next panel.
                    w->hide();
                    tree->removeItemWidget(*it, c);
                }
        tree->clear();
    } catch (...) {
        ++_properties_panel_generation;
        tree->blockSignals(was_blocked);
        _properties_tree_clearing = false;
        throw;
    }
    // Bumping the generation invalidates every row pointer held by deferred lambdas, cell widgets
    // and parked commits created before this clear.
    ++_properties_panel_generation;
    tree->blockSignals(was_blocked);
    _properties_tree_clearing = false;
}

void MainController::_remember_property_focus(const QString& key) {
    // Empty keys are ignored. When the row is not found or is a category row, the remembered
    // category keeps its previous value.
    if (key.isEmpty()) return;
    _last_focused_property_key = key;
    if (QTreeWidgetItem* row = _find_properties_tree_item_by_key(key); row && row->parent())
        _last_focused_property_category = row->parent()->text(0);
}

void MainController::_capture_properties_panel_ui_state() {
    QTreeWidget* tree = window->properties_tree;
    // Expansion is remembered by category name in a set that outlives rebuilds. A category absent
    // from this panel keeps whatever was recorded for it before, so Slider stays open across a
    // visit to a button.
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* cat = tree->topLevelItem(i);
        if (cat->isExpanded()) _expanded_property_categories.insert(cat->text(0));
        else _expanded_property_categories.erase(cat->text(0));
    }
    QTreeWidgetItem* current = tree->currentItem();
    // With no current item, the earlier focus memory is kept untouched.
    if (!current) return;
    // A value row records both its key and its category; a category row clears the key and records
    // only its own name.
    if (current->parent()) {
        _last_focused_property_key = _property_tree_item_key(current);
        _last_focused_property_category = current->parent()->text(0);
    } else {
        _last_focused_property_key.reset();
        _last_focused_property_category = current->text(0);
    }
}

void MainController::_restore_properties_panel_ui_state() {
    QTreeWidget* tree = window->properties_tree;
    QTreeWidgetItem* target = nullptr;
    // The remembered row is preferred only if it and its category are both visible. Otherwise the
    // remembered category is used if visible, and if neither qualifies nothing changes.
    if (_last_focused_property_key) {
        QTreeWidgetItem* row = _find_properties_tree_item_by_key(*_last_focused_property_key);
        if (row && row->parent() && !row->isHidden() && !row->parent()->isHidden()) target = row;
    }
    if (!target && _last_focused_property_category) {
        QTreeWidgetItem* cat = _find_properties_category_item(*_last_focused_property_category);
        if (cat && !cat->isHidden()) target = cat;
    }
    if (!target) return;
    // The target's category is expanded and recorded as expanded, so the next capture keeps it
    // open.
    if (QTreeWidgetItem* parent = target->parent()) {
        parent->setExpanded(true);
        _expanded_property_categories.insert(parent->text(0));
    }
    tree->setCurrentItem(target);
    tree->scrollToItem(target);
}

// ---------------------------------------------------------------------------
// Panel values and display

MainController::PanelProps MainController::_element_panel_props(const BaseElement& element) const {
    // Builds the ordered key/value list for the panel. index maps a key to its slot, so a repeated
    // key overwrites the value in place but keeps its first position. E.g. an attribute "width"
    // followed by a state style "width" gives one row at the attribute's place with the style's
    // value.
    PanelProps out;
    std::unordered_map<std::string, size_t> index;
    // The extra 64 slots leave room for the State entry and the style keys added after the
    // attributes.
    out.reserve(element.attributes.size() + 64);
    index.reserve(element.attributes.size() + 64);
    auto put = [&](const std::string& key, QString value) {
        const auto [it, inserted] = index.emplace(key, out.size());
        if (inserted) out.emplace_back(QString::fromStdString(key), std::move(value));
        else out[it->second].second = std::move(value);
    };
    for (const auto& [k, v] : element.attributes.entries()) put(k, v.text());
    // State always appears, holding the element's current state name.
    put("State", element.current_state);

    const QString ref = element.reference_state();
    // In the all-states view, the reference state's styles come first and win. Each other real
    // state then adds only keys not yet seen, e.g. reference color=red plus another state's
    // color=blue, border=1 gives color red and border 1.
    if (element.current_state == BaseElement::ALL_STATES) {
        const size_t styles_start = out.size();
        std::unordered_map<std::string, bool> seen;
        if (const StateStyles* rec = element.states.find(ref))
            for (const auto& [k, v] : rec->entries()) {
                put(k, v.text());
                seen.emplace(k, true);
            }
        for (const auto& [state_key, rec] : element.states.entries()) {
            if (state_key == ref || state_key == BaseElement::ALL_STATES) continue;
            for (const auto& [k, v] : rec.entries())
                if (seen.emplace(k, true).second) put(k, v.text());
        }
        (void)styles_start;
    } else if (const StateStyles* rec = element.states.find(element.effective_state_key())) {
        for (const auto& [k, v] : rec->entries()) put(k, v.text());
    }
    return out;
}

std::optional<QString> MainController::_property_display_value(const QString& key, const QString& value) {
    // Time always shows as blank text. Widget-backed keys show no text (nullopt), px keys drop the
    // unit, and any other value is shown verbatim.
    if (key == QLatin1String("Time")) return QString();
    if (WIDGET_BACKED_KEYS.contains(key)) return std::nullopt;
    if (_PX_NUMERIC_PROPERTY_KEYS.contains(key)) return QString(value).remove(QStringLiteral("px"));
    return value;
}

void MainController::_sync_property_item_display(QTreeWidgetItem* row, const QString& key, const QString& value) {
    // Pushes a value into an existing row without starting a commit: the tree's signals are
    // blocked for the whole call and each widget's signals while it is set. Cell types are tried
    // in order and the first match wins.
    if (!row) return;
    QTreeWidget* tree = window->properties_tree;
    const std::optional<QString> display = _property_display_value(key, value);
    const QSignalBlocker tree_block(tree);
    auto set_text = [&](const QString& t) {
        // Text is written only when it differs, which saves a repaint and keeps an unchanged row
        // untouched.
        if (row->text(1) != t) row->setText(1, t);
    };
    QWidget* cell = cell_of(tree, row);
    // A row without a widget gets text only when the key has a display form; widget-backed keys
    // are left as they are.
    if (!cell) {
        if (display) set_text(*display);
        return;
    }
    if (auto* color = qobject_cast<ColorPropertyWidget*>(cell)) {
        const QSignalBlocker b(color);
        color->set_color_value(value);
        // The colour row's text gets the value as given, alongside the widget.
        set_text(value);
    } else if (auto* font = qobject_cast<FontSizePropertyWidget*>(cell)) {
        // The font-size edit and the row text both show only the digits parsed from the value.
        const QString digits = FontSizePropertyWidget::_parse_digits(value);
        const QSignalBlocker b(font->line_edit());
        font->line_edit()->setText(digits);
        set_text(digits);
    } else if (auto* combo = qobject_cast<QComboBox*>(cell)) {
        const QSignalBlocker b(combo);
        // A value missing from the combo leaves the current choice and the row text unchanged.
        if (const int i = combo->findText(value); i >= 0) combo->setCurrentIndex(i);
    } else if (auto* edit = qobject_cast<QLineEdit*>(cell)) {
        // A bare line edit cell is the LinkID cell, so blank becomes "0" and other text is
        // trimmed, e.g. " 5 " shows as "5".
        const QString norm = _normalize_linkid_value(value);
        const QSignalBlocker b(edit);
        edit->setText(norm);
        set_text(norm);
    } else if (auto* inner_combo = direct_child<QComboBox>(cell)) {
        const QSignalBlocker b(inner_combo);
        if (const int i = inner_combo->findText(value); i >= 0) inner_combo->setCurrentIndex(i);
    } else if (auto* inner_edit = direct_child<QLineEdit>(cell)) {
        const QSignalBlocker b(inner_edit);
        // Only the text cell mirrors into the row text. SubPage Show is widget-backed, so display
        // is nullopt and its edit gets the raw value.
        if (key == QLatin1String("text")) {
            inner_edit->setText(value);
            set_text(value);
        } else {
            inner_edit->setText(display.value_or(value));
        }
    } else {
        // The image cell's path button shows the row text, or the translated placeholder when the
        // text is empty.
        if (display) set_text(*display);
        if (auto* path = cell->findChild<QPushButton*>(QStringLiteral("path_button")))
            path->setText(row->text(1).isEmpty() ? i18n::tr(QStringLiteral("btn.select_image")) : row->text(1));
    }
}

// ---------------------------------------------------------------------------
// Deferred writes and the one debounced commit

void MainController::_set_properties_tree_text(QTreeWidgetItem* row, int column, const QString& text) {
    // The write is deferred one event-loop turn, with the generation captured now. It is skipped
    // if the panel was rebuilt meanwhile or the text already matches, and it is done with the tree
    // blocked so no commit follows.
    const uint64_t generation = _properties_panel_generation;
    QTimer::singleShot(0, this, [this, row, column, text, generation] {
        if (!_property_row_alive(row, generation) || row->text(column) == text) return;
        const QSignalBlocker block(window->properties_tree);
        row->setText(column, text);
    });
}

void MainController::_schedule_property_tree_commit(const QString& kind, QTreeWidgetItem* row, int column) {
    // The target is captured at scheduling time, so a selection change before the timer fires
    // still writes to what was shown. Element commits take the element and the models to edit,
    // page commits take current_page, canvas commits take _canvas_active_subpage, and an element
    // commit with no current element leaves panel_element null.
    PendingPropertyTreeCommit commit{kind, row, column, nullptr, {}, nullptr, _properties_panel_generation};
    if (kind == COMMIT_ELEMENT && current_element) {
        commit.panel_element = current_element;
        commit.targets = _models_for_property_edit(current_element);
    } else if (kind == COMMIT_SUBPAGE) {
        commit.page = current_page;
    } else if (kind == COMMIT_CANVAS_SUBPAGE) {
        commit.page = _canvas_active_subpage;
    }
    // Only one commit is held, so a newer schedule replaces an unflushed older one.
    _pending_property_tree_commit = std::move(commit);
    // The timer is created on first use, parented to the window and single-shot.
    if (!_property_tree_commit_timer) {
        auto* timer = new QTimer(window);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this] { _flush_property_tree_commit(); });
        _property_tree_commit_timer = timer;
    }
    // Normally the commit runs on the next event-loop turn. While an inline editor is open it
    // waits 100 ms, then keeps waiting through take_unless_editing until editing ends.
    _property_tree_commit_timer->start(_is_properties_tree_editing() ? 100 : 0);
}

void MainController::_flush_property_tree_commit() {
    // During a clear nothing flushes; the clear itself runs or drops the parked commit.
    if (_properties_tree_clearing) return;
    if (const auto commit = take_unless_editing(_is_properties_tree_editing(), _property_tree_commit_timer.data(), 100,
                                                _pending_property_tree_commit))
        _run_property_tree_commit(*commit);
}

void MainController::_run_property_tree_commit(const PendingPropertyTreeCommit& commit) {
    // A commit whose row belongs to an older panel generation is dropped silently.
    if (!_property_row_alive(commit.row, commit.generation)) return;
    if (commit.kind == COMMIT_ELEMENT) {
        // A null panel element means no element was selected, so the row is applied as a project
        // row.
        if (commit.panel_element) _apply_element_row(commit.row, commit.panel_element, commit.targets);
        else _apply_project_row(commit.row);
    } else if (commit.kind == COMMIT_SUBPAGE) {
        _apply_page_row(commit.row, commit.page, false);
    } else if (commit.kind == COMMIT_CANVAS_SUBPAGE) {
        _apply_page_row(commit.row, commit.page, true);
    }
}

void MainController::on_property_changed(QTreeWidgetItem* row, int column) {
    // Only the value column commits, and itemChanged emitted while the panel is being built is
    // ignored.
    if (column != 1 || _rebuilding_properties_panel) return;
    _schedule_property_tree_commit(COMMIT_ELEMENT, row, column);
}

void MainController::on_subpage_property_changed(QTreeWidgetItem* row, int column) {
    // Same filtering as on_property_changed, but the commit targets the current page.
    if (column != 1 || _rebuilding_properties_panel) return;
    _schedule_property_tree_commit(COMMIT_SUBPAGE, row, column);
}

void MainController::_on_canvas_subpage_property_changed(QTreeWidgetItem* row, int column) {
    // Value-column changes on the canvas subpage panel commit against the page captured in
    // _canvas_active_subpage.
    if (column != 1) return;
    _schedule_property_tree_commit(COMMIT_CANVAS_SUBPAGE, row, column);
}

// ---------------------------------------------------------------------------
// Value cells

void MainController::_setup_color_property_widget(QTreeWidgetItem* row) {
    // The widget receives the row and the current generation so it can check that the row is
    // alive. The row is made non-editable so no inline editor opens over the widget.
    QTreeWidget* tree = window->properties_tree;
    auto* cell = new ColorPropertyWidget(this, row, row->text(1), _properties_panel_generation);
    row->setFlags(row->flags() & ~Qt::ItemIsEditable);
    tree->setItemWidget(row, 1, cell);
}

ColorPropertyWidget* MainController::_color_property_widget(QTreeWidgetItem* row) const {
    return qobject_cast<ColorPropertyWidget*>(cell_of(window->properties_tree, row));
}

void MainController::_apply_color_property_value(QTreeWidgetItem* row, const QString& value) {
    // Ignored during a clear or for a null row.
    if (!row || _properties_tree_clearing) return;
    // Colour texts end up in style sheets: no text may close the declaration.
    const QString clean = color_value::sanitized(value);
    if (ColorPropertyWidget* cell = _color_property_widget(row)) cell->set_color_value(clean);
    // The write is not blocked, so when the text changes itemChanged fires and the usual commit
    // path runs.
    if (clean != row->text(1)) row->setText(1, clean);
}

void MainController::_open_color_picker_dialog(QTreeWidgetItem* row, QLineEdit* line_edit) {
    // One colour dialog at a time. The Reset guard lowers the flag on every exit from the deferred
    // lambda, including the early returns.
    if (_is_color_dialog_open) return;
    _is_color_dialog_open = true;
    // The dialog opens one event-loop turn later, after the click that asked for it has been
    // handled. The captured generation tells whether the row survived that wait.
    const uint64_t generation = _properties_panel_generation;
    QPointer<QLineEdit> edit(line_edit);
    QTimer::singleShot(0, this, [this, row, edit, generation] {
        struct Reset {
            bool& flag;
            ~Reset() { flag = false; }
        } reset{_is_color_dialog_open};
        if (!_property_row_alive(row, generation)) return;
        // The start colour is the line edit's trimmed text if that edit still exists, otherwise
        // the row text.
        const QString start = edit ? edit->text().trimmed() : row->text(1);
        std::optional<QString> chosen;
        // When set, the color_picker hook replaces the dialog entirely.
        if (color_picker) {
            chosen = color_picker(start);
        } else {
            // exec runs a nested event loop in which the dialog can be destroyed; the QPointer
            // turns that into a plain return.
            QPointer<QColorDialog> dialog = new QColorDialog(window);
            dialog->setOptions(QColorDialog::ShowAlphaChannel | QColorDialog::DontUseNativeDialog);
            // An unparsable start text leaves the dialog's default colour.
            if (const QColor c = QColor::fromString(start); c.isValid()) dialog->setCurrentColor(c);
            const int result = dialog->exec();
            if (!dialog) return;
            // HexArgb yields "#AARRGGBB", keeping the alpha the dialog lets the user set.
            if (result == QDialog::Accepted) chosen = dialog->selectedColor().name(QColor::HexArgb);
            dialog->deleteLater();
        }
        // Liveness is checked again because the panel may have been rebuilt while the dialog was
        // open.
        if (chosen && _property_row_alive(row, generation)) _apply_color_property_value(row, *chosen);
    });
}

void MainController::_setup_font_size_property_widget(QTreeWidgetItem* row, const QString& value) {
    // As with the colour cell, the row is made non-editable so only the widget edits the value.
    auto* cell = new FontSizePropertyWidget(this, row, value, _properties_panel_generation);
    row->setFlags(row->flags() & ~Qt::ItemIsEditable);
    window->properties_tree->setItemWidget(row, 1, cell);
}

FontSizePropertyWidget* MainController::_font_size_property_widget(QTreeWidgetItem* row) const {
    // Null when the row's value cell is not a font-size widget.
    return qobject_cast<FontSizePropertyWidget*>(cell_of(window->properties_tree, row));
}

void MainController::_setup_image_property_widget(QTreeWidgetItem* row) {
    // A composite cell: a stretching path button that opens the resource picker, and a narrow red
    // X that clears the value.
    auto* cell = new QWidget;
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* path = new QPushButton(row->text(1).isEmpty() ? i18n::tr(QStringLiteral("btn.select_image")) : row->text(1), cell);
    // The object name lets _sync_property_item_display and the resource actions find this button
    // again.
    path->setObjectName(QStringLiteral("path_button"));
    path->setStyleSheet(QStringLiteral("text-align: left; padding: 2px;"));
    auto* clear = new QPushButton(QStringLiteral("X"), cell);
    clear->setFixedWidth(20);
    clear->setStyleSheet(QStringLiteral("padding: 2px; color: #cc0000; font-weight: bold;"));
    layout->addWidget(path, 1);
    layout->addWidget(clear);
    row->setFlags(row->flags() & ~Qt::ItemIsEditable);
    // Both button handlers check the captured generation, so a click on a widget left from an old
    // panel does nothing.
    const uint64_t generation = _properties_panel_generation;
    connect(path, &QPushButton::clicked, this, [this, row, generation] {
        if (_property_row_alive(row, generation)) _open_resource_dialog_action(row);
    });
    connect(clear, &QPushButton::clicked, this, [this, row, generation] {
        if (_property_row_alive(row, generation)) _clear_resource_action(row);
    });
    window->properties_tree->setItemWidget(row, 1, cell);
}

void MainController::_open_resource_dialog_action(QTreeWidgetItem* row) {
    // Needs a project, and a null row does nothing.
    if (!row || !project) return;
    // The generation is captured before the dialog runs its own event loop, which may rebuild the
    // panel.
    const uint64_t generation = _properties_panel_generation;
    std::optional<QString> chosen;
    if (resource_picker) {
        chosen = resource_picker();
    } else {
        // The project's images as thumbnails; a pick is the entry as stored.
        auto dialog = std::make_unique<ResourceSelectionDialog>(window, project);
        // dialog_runner::run reports acceptance; the selected entry is used only then.
        if (dialog_runner::run(*dialog)) chosen = dialog->selected_path;
    }
    // Cancel, an empty pick or a row removed meanwhile leaves everything as it was.
    if (!chosen || chosen->isEmpty() || !_property_row_alive(row, generation)) return;
    if (QWidget* cell = cell_of(window->properties_tree, row))
        if (auto* path = cell->findChild<QPushButton*>(QStringLiteral("path_button"))) path->setText(*chosen);
    // The unblocked write emits itemChanged, which commits the new path.
    if (row->text(1) != *chosen) row->setText(1, *chosen);
}

void MainController::_clear_resource_action(QTreeWidgetItem* row) {
    // The button goes back to the placeholder and the row text to empty. The empty write is
    // skipped when already empty, so clearing twice commits only once.
    if (!row) return;
    if (QWidget* cell = cell_of(window->properties_tree, row))
        if (auto* path = cell->findChild<QPushButton*>(QStringLiteral("path_button")))
            path->setText(i18n::tr(QStringLiteral("btn.select_image")));
    if (!row->text(1).isEmpty()) row->setText(1, QString());
}

void MainController::_setup_text_property_widget(QTreeWidgetItem* row, const QString& key, const QString& value) {
    // The edit commits on every keystroke, while "..." opens the full text editor.
    auto* cell = new QWidget;
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* edit = new QLineEdit(value, cell);
    QPushButton* more = more_button(cell);
    more->setToolTip(QStringLiteral("Edit Text & Font"));
    layout->addWidget(edit, 1);
    layout->addWidget(more);
    row->setFlags(row->flags() & ~Qt::ItemIsEditable);
    const uint64_t generation = _properties_panel_generation;
    connect(edit, &QLineEdit::textChanged, this, [this, row, key, generation](const QString& text) {
        // Keystrokes are ignored while building, during a clear or once the row is stale.
        if (_rebuilding_properties_panel || _properties_tree_clearing || !_property_row_alive(row, generation)) return;
        {
            // The row text is mirrored with the tree blocked, so itemChanged does not commit a
            // second time on top of the direct call below.
            const QSignalBlocker block(window->properties_tree);
            row->setText(1, text);
        }
        on_property_changed_from_widget(key, text);
    });
    // The element is captured now, so "..." keeps opening the editor for the element this panel
    // was built for.
    const ElementPtr element = current_element;
    connect(more, &QPushButton::clicked, this, [this, element] {
        if (element) open_element_text_editor(element);
    });
    window->properties_tree->setItemWidget(row, 1, cell);
}

QString MainController::_normalize_linkid_value(const std::optional<QString>& value) {
    // Missing or blank input gives "0", anything else is trimmed, e.g. " 12 " gives "12".
    const QString t = value.value_or(QString()).trimmed();
    return t.isEmpty() ? QStringLiteral("0") : t;
}

void MainController::_setup_linkid_property_widget(QTreeWidgetItem* row, const QString& value, const QString& kind) {
    // A page's LinkID may be empty (unbound); elements always show one.
    auto* edit = new QLineEdit(kind == COMMIT_SUBPAGE ? value.trimmed() : _normalize_linkid_value(value));
    row->setFlags(row->flags() & ~Qt::ItemIsEditable);
    const uint64_t generation = _properties_panel_generation;
    QPointer<QLineEdit> guarded(edit);
    // The value commits on editingFinished, i.e. Enter or focus loss, not on each keystroke.
    connect(edit, &QLineEdit::editingFinished, this, [this, row, guarded, kind, generation] {
        if (guarded && _property_row_alive(row, generation)) _commit_linkid_property(row, guarded, kind);
    });
    window->properties_tree->setItemWidget(row, 1, edit);
}

void MainController::_commit_linkid_property(QTreeWidgetItem* row, QLineEdit* line_edit, const QString& kind) {
    // Returns early during a clear, for a row no longer in a tree, or for a missing edit.
    if (_properties_tree_clearing || !row || !row->treeWidget() || !line_edit) return;
    const QString value =
        kind == COMMIT_SUBPAGE ? line_edit->text().trimmed() : _normalize_linkid_value(line_edit->text());
    // An unchanged value starts nothing.
    if (value == row->text(1)) return;
    {
        // The row text is written blocked, so the commit is scheduled explicitly below instead of
        // through itemChanged.
        const QSignalBlocker block(window->properties_tree);
        row->setText(1, value);
    }
    // The edit is rewritten only when normalization changed more than surrounding spaces, e.g. a
    // blank element LinkID becomes "0". Its signals are blocked so this does not emit
    // editingFinished again.
    if (line_edit->text().trimmed() != value) {
        const QSignalBlocker block(line_edit);
        line_edit->setText(value);
    }
    _schedule_property_tree_commit(kind, row, 1);
}

void MainController::_setup_state_cell(QTreeWidgetItem* row, const ElementPtr& element) {
    // The entries are the sorted real states, then the all-states view, then ADD_STATE. The delete
    // button exists only when more than one real state remains.
    auto* cell = new QWidget;
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* combo = new QComboBox(cell);
    combo->addItems(_sorted_real_state_keys(*element));
    combo->addItem(BaseElement::ALL_STATES);
    combo->addItem(ADD_STATE);
    {
        // The current state is selected with signals blocked, and a missing one falls back to the
        // first entry.
        const QSignalBlocker block(combo);
        const int i = combo->findText(element->current_state);
        combo->setCurrentIndex(i >= 0 ? i : 0);
    }
    layout->addWidget(combo, 1);
    if (element->_real_state_keys().size() > 1) {
        auto* del = new QToolButton(cell);
        del->setObjectName(QStringLiteral("delete_state_button"));
        del->setText(QStringLiteral("X"));
        del->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
        del->setToolTip(QStringLiteral("Delete current state"));
        layout->addWidget(del);
        connect(del, &QToolButton::clicked, this, [this, element] { _delete_state_from_combo(element); });
    }
    row->setFlags(row->flags() & ~Qt::ItemIsEditable);
    // activated fires only for user picks, not for the programmatic selection above.
    connect(combo, &QComboBox::activated, this, [this, combo, element](int index) {
        if (index < 0 || _rebuilding_properties_panel) return;
        const QString choice = combo->itemText(index);
        if (choice.isEmpty()) return;
        // After the pop-up has closed.
        QTimer::singleShot(0, this, [this, element, choice] { _apply_state_combo_choice(element, choice); });
    });
    window->properties_tree->setItemWidget(row, 1, cell);
    // Called after the widget is installed, so the delete button it looks for is already in the
    // tree.
    _update_state_combo_delete_button(element);
}

void MainController::_setup_subpage_show_cell(QTreeWidgetItem* row, const QString& value) {
    // The edit is read-only; the value changes only through "...", which uses the subpage_chooser
    // hook when set or else a list dialog.
    auto* cell = new QWidget;
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* edit = new QLineEdit(value, cell);
    edit->setReadOnly(true);
    QPushButton* more = more_button(cell);
    layout->addWidget(edit, 1);
    layout->addWidget(more);
    row->setFlags(row->flags() & ~Qt::ItemIsEditable);
    QPointer<QLineEdit> guarded(edit);
    connect(more, &QPushButton::clicked, this, [this, guarded] {
        if (!guarded || !project) return;
        std::optional<QString> chosen;
        if (subpage_chooser) {
            chosen = subpage_chooser(guarded->text());
        } else {
            QPointer<QDialog> dialog = new QDialog(window);
            dialog->setWindowTitle(i18n::tr(QStringLiteral("dlg.select_subpage")));
            auto* box = new QVBoxLayout(dialog);
            auto* list = new QListWidget(dialog);
            // The empty first entry lets the user pick no subpage.
            list->addItem(QString());
            for (const PagePtr& p : project->pages)
                if (p->is_subpage) list->addItem(p->name);
            // The entry matching the current text is preselected; when names repeat, the last
            // match wins.
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->text() == guarded->text()) list->setCurrentRow(i);
            auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
            connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
            connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
            box->addWidget(list);
            box->addWidget(buttons);
            const int result = dialog->exec();
            // The dialog may be destroyed during exec; in that case nothing is applied.
            if (!dialog) return;
            if (result == QDialog::Accepted && list->currentItem()) chosen = list->currentItem()->text();
            dialog->deleteLater();
        }
        // The cell may have been removed while the chooser was open, so the guarded edit is
        // checked again.
        if (!chosen || !guarded) return;
        guarded->setText(*chosen);
        // The value is committed directly, since the read-only edit is not tied to the row text.
        on_property_changed_from_widget(QStringLiteral("SubPage Show"), *chosen);
    });
    window->properties_tree->setItemWidget(row, 1, cell);
}

// ---------------------------------------------------------------------------
// Selection and the panels

void MainController::on_item_selected(const CanvasSelection& selection) {
    // While an inline editor is open, the selection is parked and retried every 150 ms until
    // editing ends. Only the latest parked selection is kept.
    if (_is_properties_tree_editing()) {
        _pending_item_selected_model = selection;
        if (!_pending_item_selected_timer) {
            auto* timer = new QTimer(window);
            timer->setSingleShot(true);
            connect(timer, &QTimer::timeout, this, [this] { _flush_pending_item_selected(); });
            _pending_item_selected_timer = timer;
        }
        _pending_item_selected_timer->start(150);
        return;
    }
    // A direct rebuild drops any parked selection so an older one cannot replay afterwards.
    _pending_item_selected_model.reset();
    if (_pending_item_selected_timer) _pending_item_selected_timer->stop();
    struct Flag {
        bool& f;
        ~Flag() { f = false; }
    };
    _rebuilding_properties_panel = true;
    // The Flag guard lowers the rebuilding flag when this scope ends, even if populating throws.
    Flag reset{_rebuilding_properties_panel};
    _populate_properties_panel(selection);
}

void MainController::_flush_pending_item_selected() {
    // Re-enters on_item_selected, which rebuilds now or parks again if editing has restarted.
    if (const auto selection = take_unless_editing(_is_properties_tree_editing(), _pending_item_selected_timer.data(),
                                                   150, _pending_item_selected_model))
        on_item_selected(*selection);
}

void MainController::_populate_properties_panel(const CanvasSelection& selection) {
    QTreeWidget* tree = window->properties_tree;
    const ElementPtr* element = std::get_if<ElementPtr>(&selection);
    const PagePtr* subpage = std::get_if<PagePtr>(&selection);
    // The element's states are sanitized before any look-up reads them.
    if (element && *element) (*element)->sanitize_states_dict();
    // No element and no page: the panel is emptied and the current targets are reset.
    if ((!element || !*element) && (!subpage || !*subpage)) {
        current_element = nullptr;
        current_action_page = nullptr;
        current_action_screensaver = false;
        // Disconnecting with null receivers cuts every handler on that signal, not only this
        // controller's.
        QObject::disconnect(tree, &QTreeWidget::currentItemChanged, nullptr, nullptr);
        // A click that moves the selection clears it first: keep what was open.
        _capture_properties_panel_ui_state();
        _clear_properties_tree_safely();
        populate_actions_trees();
        return;
    }
    // The builders connect these signals anew each time, so they are cut first; otherwise handlers
    // would pile up and each edit would commit once per rebuild.
    QObject::disconnect(tree, &QTreeWidget::itemChanged, nullptr, nullptr);
    QObject::disconnect(tree, &QTreeWidget::currentItemChanged, nullptr, nullptr);
    _capture_properties_panel_ui_state();
    _clear_properties_tree_safely();
    if (subpage && *subpage) {
        _build_canvas_subpage_panel(*subpage);
        return;
    }
    // Reaching here means the page test failed, so the earlier check guarantees a non-null
    // element.
    _build_element_panel(*element);
}

void MainController::_build_element_panel(const ElementPtr& element) {
    QTreeWidget* tree = window->properties_tree;
    // The element panel makes the element the commit target and clears any page or screensaver
    // target before the actions trees are rebuilt.
    current_element = element;
    current_action_page = nullptr;
    current_action_screensaver = false;
    populate_actions_trees();

    const bool slider = is_kind(*element, "slider", "Slider");
    const bool stream = is_kind(*element, "stream", "Stream");
    const bool scrolling = is_kind(*element, "scrolling", "Scrolling");
    // Categories are created in this order, with the kind-specific one placed just before
    // Geometry.
    QStringList names = {QStringLiteral("Attributes"), QStringLiteral("Action"), QStringLiteral("State"),
                         QStringLiteral("Type")};
    if (slider) names << QStringLiteral("Slider");
    if (stream) names << QStringLiteral("Stream");
    if (scrolling) names << QStringLiteral("Content");
    names << QStringLiteral("Geometry") << QStringLiteral("Appearance") << QStringLiteral("Border")
          << QStringLiteral("Image") << QStringLiteral("Icon") << QStringLiteral("Text");
    QSet<QString> hidden;
    // Hidden categories are still built and filled; they are only hidden, so their rows and
    // widgets exist.
    if (stream) hidden = {QStringLiteral("Action"), QStringLiteral("State"), QStringLiteral("Image"),
                          QStringLiteral("Icon"), QStringLiteral("Text")};
    else if (scrolling) hidden = {QStringLiteral("State"), QStringLiteral("Image"), QStringLiteral("Icon"),
                                  QStringLiteral("Text")};

    QHash<QString, QTreeWidgetItem*> categories;
    {
        // The tree is blocked while rows and widgets are created, so none of this reaches a commit
        // handler.
        const QSignalBlocker block(tree);
        for (const QString& name : names) {
            auto* cat = new QTreeWidgetItem(tree, QStringList{name});
            cat->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            categories.insert(name, cat);
        }
        // Arial always comes first, followed by the base names of project font files without
        // repeats, e.g. "fonts/a.b.ttf" gives "a.b".
        QStringList font_items = {QStringLiteral("Arial")};
        if (project)
            for (const QString& font : project->fonts) {
                const QString name = QFileInfo(font).completeBaseName();
                if (!font_items.contains(name)) font_items << name;
            }
        const QHash<QString, QStringList> combos = {
            {QStringLiteral("Type"), {QStringLiteral("Button"), QStringLiteral("Slider"),
                                      QStringLiteral("Multistate button"), QStringLiteral("Stream"),
                                      QStringLiteral("Scrolling"), QStringLiteral("Text")}},
            {QStringLiteral("Visible"), ONE_ZERO},
            {QStringLiteral("Enable"), ONE_ZERO},
            {QStringLiteral("Touch"), ONE_ZERO},
            {QStringLiteral("Type Feedback"), {QStringLiteral("LinkID"), QStringLiteral("Local")}},
            {QStringLiteral("font-family"), font_items},
            {QStringLiteral("image-position"), POSITION_ITEMS},
            {QStringLiteral("icon-position"), POSITION_ITEMS},
            {QStringLiteral("text-position"), POSITION_ITEMS},
            {QStringLiteral("image-size"), SIZE_ITEMS},
            {QStringLiteral("icon-size"), SIZE_ITEMS},
            {QStringLiteral("slider-type"), {QStringLiteral("Horizontal"), QStringLiteral("Vertical")}},
            {QStringLiteral("slider-touch-style"), {QStringLiteral("Rectangle"), QStringLiteral("Circle")}},
            {QStringLiteral("slider-type-touch"), {QStringLiteral("Drag-and-Drop"), QStringLiteral("Touch-slider")}},
            {QStringLiteral("Type Scrolling"), {QStringLiteral("Vertical"), QStringLiteral("Horizontal"),
                                                QStringLiteral("All")}},
            {QStringLiteral("Scrollbar Visible"), ONE_ZERO},
        };
        // These keys never get an inline editor; colour keys are also excluded below because their
        // widget edits them.
        static const QSet<QString> not_editable = {QStringLiteral("Time"), QStringLiteral("image"),
                                                   QStringLiteral("icon"), QStringLiteral("background-image")};

        for (const auto& [key, value] : _element_panel_props(*element)) {
            // Keys whose category is empty or was not built are skipped, e.g. slider keys on a
            // non-slider element.
            QTreeWidgetItem* cat = categories.value(category_for_key(key, *element));
            if (!cat) continue;
            const QString label = _property_tree_label(key);
            const std::optional<QString> display = _property_display_value(key, value);
            auto* row = new QTreeWidgetItem(cat, QStringList{label, display.value_or(QString())});
            // The raw key is stored only when the label differs, matching the fallback order in
            // _property_tree_item_key.
            if (label != key) row->setData(0, Qt::UserRole, key);
            Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
            if (!not_editable.contains(key) && !_COLOR_PROPERTY_KEYS.contains(key)) flags |= Qt::ItemIsEditable;
            row->setFlags(flags);

            // The first matching branch chooses the cell. Keys matching none keep a plain,
            // inline-editable text cell.
            if (key == QLatin1String("image") || key == QLatin1String("icon") ||
                key == QLatin1String("background-image")) {
                _setup_image_property_widget(row);
            } else if (_COLOR_PROPERTY_KEYS.contains(key)) {
                _setup_color_property_widget(row);
            } else if (key == QLatin1String("font-size")) {
                _setup_font_size_property_widget(row, row->text(1));
            } else if (key == QLatin1String("text")) {
                _setup_text_property_widget(row, key, value);
            } else if (key == QLatin1String("LinkID")) {
                _setup_linkid_property_widget(row, value, COMMIT_ELEMENT);
            } else if (key == QLatin1String("State")) {
                _setup_state_cell(row, element);
            } else if (const auto it = combos.constFind(key); it != combos.constEnd()) {
                auto* combo = new QComboBox;
                combo->addItems(*it);
                const int i = combo->findText(value);
                // A value outside the list shows the first entry. The handler is connected
                // afterwards, so this initial choice commits nothing.
                combo->setCurrentIndex(i >= 0 ? i : 0);
                row->setFlags(row->flags() & ~Qt::ItemIsEditable);
                // key = key: clang 14 cannot capture a structured binding.
                connect(combo, &QComboBox::currentTextChanged, this,
                        [this, key = key](const QString& text) { on_property_changed_from_widget(key, text); });
                tree->setItemWidget(row, 1, combo);
            } else if (key == QLatin1String("SubPage Show")) {
                _setup_subpage_show_cell(row, value);
            }
        }
        // Expansion follows the remembered set, and visibility follows the kind-specific hidden
        // set.
        for (QTreeWidgetItem* cat : std::as_const(categories)) {
            cat->setExpanded(_expanded_property_categories.count(cat->text(0)) > 0);
            cat->setHidden(hidden.contains(cat->text(0)));
        }
    }

    // Connected after the blocked build, so only later edits commit.
    connect(tree, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem* row, int column) { on_property_changed(row, column); });
    // Only this controller's click handlers are cut, then connected once again, so exactly one of
    // each stays.
    QObject::disconnect(tree, &QTreeWidget::itemDoubleClicked, this, nullptr);
    QObject::disconnect(tree, &QTreeWidget::itemClicked, this, nullptr);
    connect(tree, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* row, int column) { on_property_double_clicked(row, column); });
    connect(tree, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* row, int column) { on_property_item_clicked(row, column); });
    // The focus handler is connected after the restore, so from here on every change of current
    // row updates the focus memory.
    _restore_properties_panel_ui_state();
    connect(tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
        if (!current) return;
        if (current->parent()) {
            _last_focused_property_key = _property_tree_item_key(current);
            _last_focused_property_category = current->parent()->text(0);
        } else {
            _last_focused_property_key.reset();
            _last_focused_property_category = current->text(0);
        }
    });
    _fit_properties_label_column();
}

void MainController::_build_canvas_subpage_panel(const PagePtr& page) {
    QTreeWidget* tree = window->properties_tree;
    // The page becomes the actions target, and _canvas_active_subpage becomes the page that canvas
    // commits write to.
    current_element = nullptr;
    current_action_page = page;
    current_action_screensaver = false;
    _canvas_active_subpage = page;
    populate_actions_trees();
    {
        const QSignalBlocker block(tree);
        auto add_cat = [&](const QString& name) {
            auto* cat = new QTreeWidgetItem(tree, QStringList{name});
            cat->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            return cat;
        };
        // Rows here carry no UserRole key, so their label text is their key.
        auto add_row = [&](QTreeWidgetItem* cat, const QString& label, const QString& value, bool editable) {
            auto* row = new QTreeWidgetItem(cat, QStringList{label, value});
            row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | (editable ? Qt::ItemIsEditable : Qt::NoItemFlags));
            return row;
        };
        QTreeWidgetItem* geometry = add_cat(QStringLiteral("Geometry"));
        add_row(geometry, QStringLiteral("x"), QString::number(page->x), true);
        add_row(geometry, QStringLiteral("y"), QString::number(page->y), true);
        add_row(geometry, QStringLiteral("width"), QString::number(page->width), true);
        add_row(geometry, QStringLiteral("height"), QString::number(page->height), true);
        QTreeWidgetItem* appearance = add_cat(QStringLiteral("Appearance"));
        // Colour and image rows are non-editable; their widgets do the editing.
        _setup_color_property_widget(add_row(appearance, QStringLiteral("background-color"), page->background_color, false));
        _setup_image_property_widget(add_row(appearance, QStringLiteral("background-image"), page->background_image, false));
        // The opacity is shown in the text form produced by value_text::float_repr.
        add_row(appearance, QStringLiteral("background-image-opacity"),
                QString::fromStdString(value_text::float_repr(page->background_image_opacity)), true);
    }
    // This connection is not subject to the rebuilding check, unlike the element panel's.
    connect(tree, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem* row, int column) { _on_canvas_subpage_property_changed(row, column); });
    _fit_properties_label_column();
}

void MainController::_fit_properties_label_column() {
    QTreeWidget* tree = window->properties_tree;
    // The width is the widest of the header text and each item's text plus its indentation, with
    // categories counted at one level and rows at two, plus 16 px. E.g. with 20 px indentation and
    // an 80 px row label that is 80+40+16 = 136.
    const QFontMetrics fm(tree->font());
    int widest = fm.horizontalAdvance(tree->headerItem()->text(0));
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        const int depth = (*it)->parent() ? 2 : 1;
        widest = std::max(widest, fm.horizontalAdvance((*it)->text(0)) + depth * tree->indentation());
    }
    tree->setColumnWidth(0, widest + 16);
}

void MainController::on_property_item_clicked(QTreeWidgetItem* row, int column) {
    // Any click updates the focus memory the same way the current-row handler does.
    if (!row) return;
    if (row->parent()) {
        _last_focused_property_key = _property_tree_item_key(row);
        _last_focused_property_category = row->parent()->text(0);
    } else {
        _last_focused_property_key.reset();
        _last_focused_property_category = row->text(0);
    }
    // A click on the label column of a colour row also opens the picker, seeded from the cell's
    // line edit when one exists.
    if (column != 0) return;
    const std::optional<QString> key = _property_tree_item_key(row);
    if (!key || !_COLOR_PROPERTY_KEYS.contains(*key)) return;
    ColorPropertyWidget* cell = _color_property_widget(row);
    _open_color_picker_dialog(row, cell ? cell->line_edit : nullptr);
}

void MainController::on_property_double_clicked(QTreeWidgetItem* row, int column) {
    // Only double-clicks on the value column count. The key falls back to the label text, and the
    // category is remembered only for a value row.
    if (!row || column != 1) return;
    const QString key = _property_tree_item_key(row).value_or(row->text(0));
    _last_focused_property_key = key;
    if (row->parent()) _last_focused_property_category = row->parent()->text(0);
    // For image-like keys the double-click opens the same resource picker as the path button.
    if (key == QLatin1String("background-image") || key == QLatin1String("image") || key == QLatin1String("icon"))
        _open_resource_dialog_action(row);
}
