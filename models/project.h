// The project record, its pages and project.json.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/element.h"

namespace json_text { class Writer; }

inline constexpr int WEBSOCKET_PORT_BASE = 9000;
inline constexpr int DEFAULT_PANEL_ID = 1;

class Page;
using PagePtr = std::shared_ptr<Page>;

class Page {
public:
    using ordered_json = nlohmann::ordered_json;

    explicit Page(const QString& name = QStringLiteral("index"), const std::optional<QString>& id = std::nullopt,
                  bool is_subpage = false);

    QString id;
    QString name;
    bool is_subpage = false;
    int64_t x = 0;
    int64_t y = 0;
    int64_t width = 800;
    int64_t height = 600;
    QString background_color = QStringLiteral("rgba(0,0,0,0.5)");
    QString background_image;
    double background_image_opacity = 1.0;
    bool locked = false;
    // The stored flags when they were no booleans: written back while the flags keep their truth.
    std::optional<ordered_json> _is_subpage_as_read;
    std::optional<ordered_json> _locked_as_read;
    QStringList editor_visible_subpages;
    QString link_id;
    ordered_json action1 = ordered_json::array();
    ordered_json action0 = ordered_json::array();
    std::vector<ElementPtr> elements;

    void add_element(ElementPtr element) { elements.push_back(std::move(element)); }

    ordered_json to_dict() const;
    void write(json_text::Writer& w) const;
    static PagePtr from_dict(const ordered_json& data);
    template <class View>
    static PagePtr from_view(const View& data);
};

class Project {
public:
    using ordered_json = nlohmann::ordered_json;

    explicit Project(const QString& name = QStringLiteral("New Project"));

    QString name;
    // Kept as JSON values: a file may hold any number form and they are written back as read.
    ordered_json global_width = 1920;
    ordered_json global_height = 1200;
    QString scale_elements_mode = QStringLiteral("Without Elements");
    QString start_page;
    QString websocket_ip = QStringLiteral("127.0.0.1");
    ordered_json panel_id = 1;
    QString screensaver_time = QStringLiteral("0");
    QString screensaver_link_id;
    ordered_json screensaver_action1 = ordered_json::array();
    ordered_json screensaver_action0 = ordered_json::array();
    QStringList resources;
    QStringList fonts;
    std::vector<PagePtr> pages;

    int websocket_port() const;

    ordered_json to_dict() const;
    // Without pages, "pages" is written as an empty list (the undo history
    // keeps each page's text on its own).
    void write(json_text::Writer& w, bool with_pages = true) const;
    std::string to_json_text() const;  // project.json's exact text, streamed from the model
    static std::unique_ptr<Project> from_dict(const ordered_json& data, bool add_index_page = true);
    template <class View>
    static std::unique_ptr<Project> from_view(const View& data, bool add_index_page = true);
    // Parses project.json text with simdjson and builds the model.
    static std::unique_ptr<Project> from_json_text(const std::string& text, bool add_index_page = true);
    // The same, freeing the text once parsed (before the model is built).
    static std::unique_ptr<Project> from_json_text(std::string&& text, bool add_index_page = true);
    // Rewrites a piece of document text into out; false (out untouched) when nothing changes.
    using TextFilter = std::function<bool(std::string& out, std::string_view text)>;
    // Reads project.json text page by page: the parse tree of the whole document
    // never exists at once, and pages of a big text are built on several threads.
    // Each piece passes through filter first (on the calling thread). Returns
    // nullptr when the text must be read whole instead (an unusual layout, or any
    // fault: the whole read gives the same result or message).
    static std::unique_ptr<Project> from_json_text_by_page(std::string_view text, const TextFilter& filter);
    // Fills `into` with up to `room` more bytes of a text; 0 at its end. Throws on a failed read.
    using TextReader = std::function<size_t(char* into, size_t room)>;
    // The same for a text read a block at a time (about a page of it in memory at once);
    // size_hint: about how long it is.
    static std::unique_ptr<Project> from_json_reader_by_page(const TextReader& read, size_t size_hint,
                                                             const TextFilter& filter);
    // Whether a text this long is read page by page.
    static bool read_by_page(size_t text_bytes);
    // About the heap a model read from a text of this size takes.
    static size_t model_bytes_for_text(size_t text_bytes);

    // Atomic: writes a temporary file in the same folder and renames it over path.
    // Durable waits for the disk before the rename; Unpacked leaves that to the
    // system, as for any file unpacked from an archive that still holds the original.
    // threads: at most this many, the calling one included (0: as many as the
    // process may use; a save never takes more than MAX_SAVE_THREADS).
    enum class Sync { Durable, Unpacked };
    static constexpr size_t MAX_SAVE_THREADS = 4;
    void save_to_file(const QString& path, Sync sync = Sync::Durable, size_t threads = 0) const;

    PagePtr find_page(const QString& id_or_name) const;  // by id, else by name
    size_t element_count() const;  // every element of every page, children included
};

// Port and panel id rules.
int parse_panel_id(const nlohmann::ordered_json& value, int def = DEFAULT_PANEL_ID);
int websocket_port_for_panel_id(const nlohmann::ordered_json& value);
std::optional<int> parse_websocket_port(const nlohmann::ordered_json& value, std::optional<int> def = std::nullopt);
int websocket_port_from_project_data(const nlohmann::ordered_json& data);

// Owns a dynamically created screensaver proxy over a project's lists.
class ScreensaverActionHost {
public:
    explicit ScreensaverActionHost(Project* project) : _project(project) {}
    nlohmann::ordered_json& action1() { return _project->screensaver_action1; }
    nlohmann::ordered_json& action0() { return _project->screensaver_action0; }
    Project* project() const { return _project; }

private:
    Project* _project;
};
