// The emulator window: plays a project from its own deep copy as a panel
// would. The editor reaches it only through sync_element_from_editor_model.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QString>
#include <QStringList>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "emulator/emulator_data.h"
#include "emulator/emulator_link.h"
#include "utils/editor_sync.h"

class BaseElement;
class CustomSliderWidget;
class QLabel;
class QTimer;

namespace emulator_widgets { struct Registry; }

// Element id (or page id) to its widget and record, in the order of creation.
// Replacing an entry keeps its place; removals leave holes that are compacted
// later, so a purge is linear.
class WidgetRegistry {
public:
    struct Entry {
        QString key;
        QPointer<QWidget> widget;
        emulator_data::Record* record = nullptr;
    };

    void set(const QString& key, QWidget* widget, emulator_data::Record* record);
    const Entry* find(const QString& key) const;
    bool contains(const QString& key) const { return find(key) != nullptr; }
    void remove(const QString& key);
    // Removes every entry for which drop holds.
    template <class Pred>
    void remove_if(Pred drop) {
        for (auto& slot : _slots)
            if (slot && drop(*slot)) {
                _index.remove(slot->key);
                slot.reset();
                ++_holes;
            }
        _compact();
    }
    void clear();
    int size() const { return int(_index.size()); }
    // A copy of the live entries in order: safe to walk while actions change
    // the registry.
    std::vector<Entry> snapshot() const;

private:
    void _compact();
    std::vector<std::optional<Entry>> _slots;
    QHash<QString, int> _index;
    int _holes = 0;
};

class EmulatorWindow : public QMainWindow, public EditorElementSyncTarget {
    Q_OBJECT

public:
    using json = emulator_data::json;
    using Record = emulator_data::Record;

    explicit EmulatorWindow(const EmulatorProjectData& project_data, QWidget* parent = nullptr);
    ~EmulatorWindow() override;

    // --- fields ---
    json project_data;
    int global_width = 1920;
    int global_height = 1200;
    double _layout_scale = 1.0;
    bool _needs_initial_render = true;
    QWidget* canvas = nullptr;
    WidgetRegistry widgets_by_id;
    // Open sub-pages in opening order, keyed by the text they were opened with.
    std::vector<std::pair<QString, QPointer<QWidget>>> active_overlays;
    QStringList page_history;
    std::optional<QString> current_page_id;
    // The link to the controller (owned by the window); a link that is never
    // connected until the WebSocket client replaces it.
    QPointer<EmulatorLink> ws;
    // Until the first inbound message with "updates" (the start-up batch).
    bool _linkid_startup_pending = true;
    // Visual updates that changed what a widget shows (a batch that changed
    // nothing need not repaint).
    long long _visual_changes = 0;
    bool _screensaver_active = false;
    QTimer* _screensaver_idle_timer = nullptr;

    // --- window, scale and editor sync (emulator_window.cpp) ---
    static double _compute_layout_scale(std::optional<double> device_pixel_ratio = std::nullopt);
    int _sx(double value) const;
    QRect _project_rect(double x, double y, double w, double h) const;
    static int _design_px(const QString& value, int def = 0);
    int layout_font_pixel_size(const QString& design_size) const;
    void finalize_layout();
    void _resize_window_to_canvas();
    void sync_element_from_editor_model(const BaseElement* model, bool attributes_only = false,
                                        const std::optional<QString>& owner_page_id = std::nullopt);
    void sync_element_from_editor_model(const std::shared_ptr<BaseElement>& model, bool attributes_only = false,
                                        const std::optional<QString>& owner_page_id = std::nullopt) {
        sync_element_from_editor_model(model.get(), attributes_only, owner_page_id);
    }
    // What the editor's commits, keyboard moves and state steps push.
    void sync_element_from_editor_model(const BaseElement& model, bool attributes_only,
                                        const std::optional<QString>& owner_page_id) override {
        sync_element_from_editor_model(&model, attributes_only, owner_page_id);
    }
    // Replaces the link (tests hand in a recording fake); the window owns it.
    void set_link(EmulatorLink* link);
    // True once closed: no further action step runs.
    bool halted() const { return _halted; }
    QString project_path() const;

    // --- widgets (emulator_widgets.cpp) ---
    void create_widget_from_element(Record* element, QWidget* parent_widget,
                                    const std::optional<QString>& owner_page_id = std::nullopt);
    QString generate_stylesheet(const Record* styles) const;
    // True when a label was made, changed or removed.
    bool update_element_textures(QWidget* widget, const Record* styles);
    void _apply_element_geometry(QWidget* widget, double x, double y, double w, double h);
    // Grows the slider outward by the room its knob needs around the track.
    void _apply_slider_emulator_geometry(CustomSliderWidget* slider, double x, double y, double w, double h);
    bool _apply_text_overlay_style(QLabel* label, const Record* styles, int widget_w, int widget_h);
    static QString _default_emulator_element_state(const Record* element);
    QString resolve_font_family(const QString& family) const;

    // --- pages (emulator_pages.cpp) ---
    void render_project();
    Record* _page_by_id(const QString& key);
    void load_page(const QString& page_id, bool push_history = true);
    void show_subpage(const QString& page_id, bool from_ws = false);
    void hide_subpage(const QString& page_id, bool from_ws = false);
    void _fire_page_visibility_actions(Record* page, bool shown, bool from_ws = false);
    void _release_all_pressed_elements();
    void _reset_local_feedback_states_on_page(Record* page);
    void _stack_canvas_widget_layers();
    // One restack after the current event, however many knob layers were
    // placed meanwhile.
    void _schedule_canvas_restack();
    void _finalize_slider_point_layers();
    QWidget* overlay_for(const QString& key) const;
    QStringList _visible_page_ids_for_linkid() const;
    bool _element_belongs_to_visible_page(const Record* element) const;
    // Asks the controller for the LinkID values of a page (sends nothing while
    // the link is down).
    void request_page_elements_state(const QString& page_id);
    // True while a page switch or a sub-page open or close is under way.
    bool navigation_in_progress() const { return _nav_depth > 0; }

    // --- interpreter (emulator_interpreter.cpp, emulator_steps.cpp) ---
    struct Target {
        QPointer<QWidget> widget;
        Record* record = nullptr;
        bool from_fallback = false;
    };
    void execute_actions(json* actions, QWidget* source_widget, Record* source_record,
                         bool loop_while_pressed = false, std::shared_ptr<json> keep = nullptr);
    static void _clear_action_flags(json* actions);
    static bool _action_list_has_unfired_work(const json* actions);
    std::optional<Target> _resolve_target_widget(const QString& target_id, const QString& prefer_page_id,
                                                 QWidget* fallback_widget);
    static bool _uses_local_press_release_feedback(const Record* record);
    void _apply_local_feedback_state(QWidget* widget, Record* record, const QString& state_key);
    void on_element_pressed(QWidget* widget, Record* record);
    void on_element_released(QWidget* widget, Record* record, bool button);
    // Milliseconds on the window's monotonic clock.
    double _now_seconds() const;

signals:
    // After every step a run processes (tests wait on it).
    void action_step_processed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct Queue;
    using QueuePtr = std::shared_ptr<Queue>;
    void _process_next_action(const QueuePtr& queue);
    void _schedule_next(const QueuePtr& queue, int delay_ms);
    void _end_of_queue(const QueuePtr& queue);
    bool _evaluate_condition(Record* action, Record* target);
    void _run_navigation_step(Record* action, const QString& property, const QString& value, const QueuePtr& queue);
    // Returns false when the step ends without a visual update.
    bool _run_value_step(Record* action, const QString& value, const Target& target, const QueuePtr& queue,
                         QString* link_id_out);
    void _visual_update(Record* action, const QString& property, const QString& value, const Target& target);
    void _visual_update_page(const QString& property, const QString& value, const Target& target);
    void _apply_page_background_image(QWidget* widget, const Record* page, const QString& image_key,
                                      const QString& opacity_key);
    void _apply_local_value_to_bound_pages(const QString& link_id, const QString& value);
    // A new, empty canvas of the panel size (not yet the central widget).
    QWidget* _make_canvas();
    void _build_page_elements(Record* page, QWidget* parent, const QString& owner);
    void _build_scrolling_content(QWidget* area, Record* element, const QString& owner);

    // Element widgets stop reaching the window (it is being destroyed).
    void _disarm_element_input();

    bool _halted = false;
    bool _restack_posted = false;
    int _nav_depth = 0;
    int _runs_in_flight = 0;
    QElapsedTimer _clock;
    // Pages whose elements are being built (a scrolling element showing a page
    // already on it is left empty).
    QStringList _pages_being_built;
    QSet<QString> _closing_overlays;
    // Deep copies of pages built inside scrolling elements.
    std::vector<std::unique_ptr<json>> _scroll_copies;
    std::vector<std::unique_ptr<json>> _retired_scroll_copies;
    std::unique_ptr<QHash<QString, Record*>> _fallback_index;
    friend struct emulator_widgets::Registry;
};
