// Images and fonts of a project: drops and file dialogs, the Resources and
// Fonts rows rebuilt from the workspace, font registration and family aliases.
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTreeView>

#include <cstdio>
#include <exception>

#include "controllers/main_controller.h"
#include "utils/i18n.h"
#include "utils/project_bundle_fs.h"
#include "views/canvas.h"
#include "views/main_window.h"
#include "views/project_tree_view.h"
#include "views/prompts.h"

namespace fs = project_bundle::fs;

namespace {

// Keys of the record each file row carries in the project tree: the row's type and the path of the
// file it lists.
const QString K_TYPE = QStringLiteral("type");
const QString K_PATH = QStringLiteral("path");

// Case-insensitive suffix test, so "Title.TTF" counts as a font; a bare name such as "woff" has no
// dot and does not.
bool has_font_extension(const QString& name) {
    static const QStringList exts = {QStringLiteral(".ttf"), QStringLiteral(".otf"), QStringLiteral(".woff"),
                                     QStringLiteral(".woff2")};
    for (const QString& e : exts)
        if (name.endsWith(e, Qt::CaseInsensitive)) return true;
    return false;
}

// Turns every backslash into a forward slash, so "C:\img\a.png" and "C:/img/a.png" compare equal
// as list entries.
QString slashed(QString path) { return path.replace(QLatin1Char('\\'), QLatin1Char('/')); }

// Cleans the path lexically only, so "/ws/fonts/../a.png" and "/ws/a.png" compare equal.
QString normal_abs(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

QString error_text(const std::exception& e) { return QString::fromUtf8(e.what()); }

// The first child row of root with this text, or null.
QStandardItem* section_row(QStandardItem* root, const QString& text) {
    // A null root gives null, so callers can pass the session root without checking it first.
    if (!root) return nullptr;
    for (int i = 0; i < root->rowCount(); ++i)
        if (QStandardItem* c = root->child(i); c && c->text() == text) return c;
    return nullptr;
}

// The child row that lists this entry: found by its record's path, so a row the
// user renamed is still the row of its file.
QStandardItem* row_for_entry(QStandardItem* section, const QString& entry, const QString& name) {
    // A match on the stored path wins even when an earlier row only matches by text; the text
    // match is kept only as a fallback when no row records this path.
    if (!section) return nullptr;
    QStandardItem* by_text = nullptr;
    for (int i = 0; i < section->rowCount(); ++i) {
        QStandardItem* c = section->child(i);
        if (!c) continue;
        if (project_tree::item_data(c).value(K_PATH).toString() == entry) return c;
        if (!by_text && c->text() == name) by_text = c;
    }
    return by_text;
}

// The item belongs to no model until the caller appends it, and the model takes it over then.
QStandardItem* make_file_row(const QString& text, const QString& type, const QString& path) {
    auto* item = new QStandardItem(text);
    project_tree::set_item_data(item, {{K_TYPE, type}, {K_PATH, path}});
    ProjectTreeView::apply_item_dnd_flags(item, false);
    return item;
}

// Plain files directly in a folder, in the order the file system lists them.
QStringList plain_files(const QString& folder) {
    // Returns bare file names, not paths, with hidden and system files included; a missing folder
    // gives an empty list, and the order can differ between calls.
    QDir dir(folder);
    if (!dir.exists()) return {};
    return dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
}

}  // namespace

// Any exception from make_dirs reaches the caller.
void MainController::_ensure_dir_exists(const QString& path) { fs::make_dirs(path); }

// Null without a project, window or model; the section is looked up under the active session's
// root only.
QStandardItem* MainController::_asset_section_row(const QString& text) const {
    if (!project || !window || !window->project_model) return nullptr;
    return section_row(_project_root_item_for_session(_active_session_id), text);
}

// The row dropped on decides the kind: a section row or one of its file rows; drops on any other
// row are ignored and nothing is saved.
void MainController::on_files_dropped(const QStringList& paths, QStandardItem* target_row) {
    if (!target_row) return;
    const QString type = project_tree::item_type(target_row);
    // Runs before ingesting, so the session that owns the row is the active one when the project
    // lists are changed.
    ensure_session_for_tree_item(target_row);
    if (type == QLatin1String("resources") || type == QLatin1String("resource_item"))
        _ingest_resource_files(paths, target_row);
    else if (type == QLatin1String("fonts") || type == QLatin1String("font_item"))
        _ingest_font_files(paths, target_row);
    else
        return;
    save_state();
}

// Failures are shown one per line in a single warning; an empty list shows nothing.
void MainController::_report_asset_copy_failures(const QStringList& failures) {
    if (failures.isEmpty()) return;
    prompts::warning(window, i18n::tr(QStringLiteral("msg.asset_copy_failed_title")),
                     i18n::tr(QStringLiteral("msg.asset_copy_failed"), {{QStringLiteral("error"), failures.join('\n')}}));
}

// False only without a project or workspace, or when the folder cannot be made; failures of single
// files are reported and still give true. The section is taken by reference, so the callback sees
// the resolved section row.
bool MainController::_copy_assets_into_workspace(const QStringList& paths, QStandardItem*& section,
                                                 const QString& section_type, const QString& not_saved_key,
                                                 const std::function<void(const QString& name, const QString& dest)>& taken) {
    if (!project) return false;
    if (!project_path || project_path->isEmpty()) {
        prompts::warning(window, i18n::tr(QStringLiteral("msg.not_saved")), i18n::tr(not_saved_key));
        return false;
    }
    // The list row: the section itself, or the section of the file row dropped on.
    if (section && project_tree::item_type(section) != section_type) section = section->parent();
    // No row given or no parent found: falls back to the section found by its text.
    if (!section) section = _asset_section_row(section_type == QLatin1String("fonts") ? QStringLiteral("Fonts")
                                                                                   : QStringLiteral("Resources"));
    const QString folder = QDir(*project_path).filePath(section_type);
    try {
        _ensure_dir_exists(folder);
    } catch (const std::exception& e) {
        _report_asset_copy_failures({folder + QStringLiteral(": ") + error_text(e)});
        return false;
    }
    QStringList failures;
    for (const QString& path : paths) {
        const QFileInfo src(path);
        // A source that no longer exists is skipped without being reported.
        if (!src.exists()) continue;
        const QString name = src.fileName();
        const QString dest = QDir(folder).filePath(name);
        try {
            // Thrown so a folder lands in the failure list under its own name.
            if (src.isDir()) throw std::runtime_error("is a folder");
            // No copy when the source already is the destination, whether by the same path or by
            // the same file id, as for a hard link or a path spelled another way; the file is
            // still listed through the callback.
            if (normal_abs(path) != normal_abs(dest) && fs::file_id(path) != fs::file_id(dest))
                fs::copy_file_replacing(path, dest);
        } catch (const std::exception& e) {
            failures << name + QStringLiteral(": ") + error_text(e);
            continue;
        }
        // Runs for every file that is copied or already in place.
        taken(name, dest);
    }
    _report_asset_copy_failures(failures);
    return true;
}

QStringList MainController::_ingest_resource_files(const QStringList& paths, QStandardItem* target_row) {
    if (target_row) ensure_session_for_tree_item(target_row);
    QStringList added;
    QStandardItem* section = target_row;
    OwnTreeWrite own(this);
    _copy_assets_into_workspace(paths, section, QStringLiteral("resources"), QStringLiteral("msg.save_resources_first"),
                                [&](const QString& name, const QString&) {
                                    // Resources are listed as "resources/<name>"; a name already
                                    // listed is not added twice, and it gets no second row, but it
                                    // still counts as added.
                                    const QString entry = QStringLiteral("resources/") + name;
                                    if (!project->resources.contains(entry)) project->resources << entry;
                                    if (section && !row_for_entry(section, entry, name)) {
                                        section->appendRow(make_file_row(name, QStringLiteral("resource_item"), entry));
                                        if (window && window->site_manager)
                                            window->site_manager->expand(section->index());
                                    }
                                    added << entry;
                                });
    // Any added entry expands the whole tree, besides the section expanded above.
    if (!added.isEmpty() && window && window->site_manager) window->site_manager->expandAll();
    return added;
}

// Unlike resources, rows are not appended one by one; the Fonts section is rebuilt from the folder
// when a file lacks a row.
QStringList MainController::_ingest_font_files(const QStringList& paths, QStandardItem* target_row) {
    if (target_row) ensure_session_for_tree_item(target_row);
    QStringList added;
    bool any_new = false;
    QStandardItem* section = target_row;
    const bool ok = _copy_assets_into_workspace(
        paths, section, QStringLiteral("fonts"), QStringLiteral("msg.save_fonts_first"),
        [&](const QString& name, const QString& dest) {
            // The entry is relative to the workspace: workspace "/p" and dest "/p/fonts/A.ttf"
            // give "fonts/A.ttf".
            const QString entry = slashed(QDir(*project_path).relativeFilePath(dest));
            if (!project->fonts.contains(entry)) project->fonts << entry;
            // A null section finds no row, so any_new turns true and the section is rebuilt.
            if (!row_for_entry(section, entry, name)) any_new = true;
            added << entry;
        });
    // No project, no workspace or no folder: nothing is registered and nothing is reported as
    // added.
    if (!ok) return {};
    // Runs even when every file was listed before, so a font that failed to register earlier is
    // tried again.
    _load_registered_fonts();
    if (any_new) {
        sync_fonts_tree();
        if (window && window->site_manager) window->site_manager->expandAll();
    }
    return added;
}

void MainController::on_add_resource(QStandardItem* target_row) {
    if (target_row) ensure_session_for_tree_item(target_row);
    if (!project) return;
    // Kept from before the modal dialog; if that session cannot be made active again afterwards,
    // the choice is dropped.
    const QString session_id = _active_session_id;
    const QStringList chosen =
        prompts::open_file_names(window, QStringLiteral("Select Images to Add to Resources"),
                                 QStringLiteral("Images (*.png *.xpm *.jpg *.jpeg *.bmp *.gif *.svg *.webp)"));
    if (chosen.isEmpty() || !_reactivate_after_prompt(session_id)) return;

    // With a workspace the images are copied in, so the archive and the bundle
    // carry them; before the first save they are listed where they are and
    // taken in by the save.
    if (project_path && !project_path->isEmpty()) {
        QStandardItem* row = target_row ? target_row : _asset_section_row(QStringLiteral("Resources"));
        // Saves only when at least one image was listed.
        if (!_ingest_resource_files(chosen, row).isEmpty()) save_state();
        return;
    }
    // No workspace yet: each image is listed by its cleaned absolute path with the type
    // resource_file; _adopt_outside_resources later copies it into the workspace.
    QStandardItem* section = target_row ? target_row : _asset_section_row(QStringLiteral("Resources"));
    bool added = false;
    OwnTreeWrite own(this);
    for (const QString& p : chosen) {
        const QString path = slashed(QDir::cleanPath(p));
        // A path listed before is skipped; when every chosen path was, nothing is saved.
        if (project->resources.contains(path)) continue;
        project->resources << path;
        if (section) section->appendRow(make_file_row(QFileInfo(path).fileName(), QStringLiteral("resource_file"), path));
        added = true;
    }
    if (!added) return;
    if (section && window && window->site_manager) window->site_manager->expand(section->index());
    save_state();
}

void MainController::on_add_font(QStandardItem* target_row) {
    if (target_row) ensure_session_for_tree_item(target_row);
    if (!project) return;
    const QString session_id = _active_session_id;
    const QStringList chosen = prompts::open_file_names(window, QStringLiteral("Select Fonts"),
                                                        QStringLiteral("Fonts (*.ttf *.otf *.woff *.woff2);;All Files (*)"));
    if (chosen.isEmpty() || !_reactivate_after_prompt(session_id)) return;
    QStandardItem* row = target_row ? target_row : _asset_section_row(QStringLiteral("Fonts"));
    // Without a workspace this warns and lists nothing, yet the state is still saved.
    _ingest_font_files(chosen, row);
    save_state();
}

// Returns how many outside images were copied in or matched to a file already there. Relative
// entries and absolute ones already inside the workspace are left as they are.
int MainController::_adopt_outside_resources() {
    if (!project || !project_path || project_path->isEmpty()) return 0;
    const QString ws = normal_abs(*project_path);
    QHash<QString, QString> moved;  // absolute entry -> "resources/<name>"
    QStringList outside;
    for (const QString& entry : project->resources) {
        const QString e = slashed(entry);
        if (!QDir::isAbsolutePath(e)) continue;
        // The trailing slash keeps "/p/ws2/a.png" from passing as inside the workspace "/p/ws".
        if (normal_abs(e).startsWith(ws + QLatin1Char('/'))) continue;
        outside << entry;
    }
    if (outside.isEmpty()) return 0;
    const QString folder = QDir(ws).filePath(QStringLiteral("resources"));
    _ensure_dir_exists(folder);
    QSet<QString> taken;
    // Names already in the folder are seeded, so a copy never overwrites a different image.
    for (const QString& n : plain_files(folder)) taken.insert(n);
    for (const QString& entry : outside) {
        const QFileInfo src(entry);
        if (!src.isFile()) continue;
        // A free name, so two images of the same name from different folders both survive.
        QString name = src.fileName();
        const QString stem = src.completeBaseName();
        const QString ext = name.mid(stem.size());
        // A taken name is kept when the existing file has the same contents; otherwise a suffix is
        // tried: "logo.png" taken by another image gives "logo_1.png", then "logo_2.png". The stem
        // is completeBaseName, so "a.tar.gz" becomes "a.tar_1.gz".
        for (int n = 1; taken.contains(name) && !fs::same_contents(entry, QDir(folder).filePath(name)); ++n)
            name = stem + QLatin1Char('_') + QString::number(n) + ext;
        try {
            // A name that is still taken holds identical contents, so that file is reused without
            // copying.
            if (!taken.contains(name)) fs::copy_file_replacing(entry, QDir(folder).filePath(name));
        } catch (const std::exception& e) {
            // Packing goes on; the image stays where it is, as before.
            std::fprintf(stderr, "[QORV] Could not copy %s into the workspace: %s\n", qUtf8Printable(entry), e.what());
            std::fflush(stderr);
            continue;
        }
        taken.insert(name);
        // Keyed by the entry exactly as listed, so the lookups below match the unchanged list
        // strings.
        moved.insert(entry, QStringLiteral("resources/") + name);
    }
    if (!moved.isEmpty()) {
        for (QString& entry : project->resources)
            if (auto it = moved.constFind(entry); it != moved.constEnd()) entry = *it;
        // Two outside images with the same contents map to one entry; removing duplicates keeps it
        // listed once.
        project->resources.removeDuplicates();
        // Styles and page backgrounds that name the image follow it.
        auto rewrite = [&](OrderedRecord& rec) {
            // Matches are collected first and written after the loop, so the record is not changed
            // while its entries are walked. Records get absolute paths inside the workspace, while
            // the list keeps relative entries.
            std::vector<std::pair<std::string, QString>> hits;
            for (const auto& kv : rec.entries())
                if (auto it = moved.constFind(rec.text(kv.first.view())); it != moved.constEnd())
                    hits.emplace_back(kv.first, QDir(ws).filePath(*it));
            for (const auto& [key, value] : hits) rec.set(std::string_view(key), value);
        };
        for (const PagePtr& page : project->pages) {
            // A background is rewritten only when it matches the original entry string exactly.
            if (auto it = moved.constFind(page->background_image); it != moved.constEnd())
                page->background_image = QDir(ws).filePath(*it);
            _walk_element_models(page->elements, [&](const ElementPtr& el) {
                for (auto& st : el->states.entries()) rewrite(st.second);
            });
        }
        OwnTreeWrite own(this);
        // Rows listing a moved image become resource_item rows with the new relative path; their
        // text stays, so a name the user gave is kept.
        if (QStandardItem* section = _asset_section_row(QStringLiteral("Resources"))) {
            for (int i = 0; i < section->rowCount(); ++i) {
                QStandardItem* c = section->child(i);
                ProjectTreeItemData d = project_tree::item_data(c);
                auto it = moved.constFind(d.value(K_PATH).toString());
                if (it == moved.constEnd()) continue;
                d.insert(K_TYPE, QStringLiteral("resource_item"));
                d.insert(K_PATH, *it);
                project_tree::set_item_data(c, d);
            }
        }
    }
    return moved.size();
}

// The list is replaced by what the folder holds, so entries that point outside it, or to files
// removed from it, drop out; the rows are then rebuilt, one per file, named by file name.
void MainController::_sync_asset_section(const QString& section_text, const QString& folder_name,
                                         const QString& row_type, QStringList& list) {
    if (!project || !project_path || project_path->isEmpty()) return;
    QStandardItem* section = _asset_section_row(section_text);
    if (!section) return;
    const QString folder = QDir(*project_path).filePath(folder_name);
    QStringList entries;
    for (const QString& name : plain_files(folder)) entries << folder_name + QLatin1Char('/') + name;
    list = entries;
    OwnTreeWrite own(this);
    section->removeRows(0, section->rowCount());
    for (const QString& entry : entries)
        section->appendRow(make_file_row(entry.mid(folder_name.size() + 1), row_type, entry));
}

void MainController::sync_resources_tree() {
    if (!project) return;
    _sync_asset_section(QStringLiteral("Resources"), QStringLiteral("resources"), QStringLiteral("resource_item"),
                        project->resources);
}

void MainController::sync_fonts_tree() {
    if (!project) return;
    _sync_asset_section(QStringLiteral("Fonts"), QStringLiteral("fonts"), QStringLiteral("font_item"), project->fonts);
}

// Candidates are the listed fonts plus every font file in the fonts folder, so a font copied in by
// hand registers too; each file registers once per controller, tracked by absolute path.
void MainController::_load_registered_fonts() {
    if (!project || !project_path || project_path->isEmpty()) return;
    const QString ws = *project_path;
    QStringList candidates;
    QSet<QString> seen;
    auto add = [&](const QString& c) {
        if (c.isEmpty() || seen.contains(c)) return;
        seen.insert(c);
        candidates << c;
    };
    for (const QString& entry : project->fonts) add(slashed(entry));
    const QString folder = QDir(ws).filePath(QStringLiteral("fonts"));
    for (const QString& name : plain_files(folder))
        if (has_font_extension(name)) add(QStringLiteral("fonts/") + name);

    int registered = 0;
    for (const QString& c : candidates) {
        const QString abs = normal_abs(QDir::isAbsolutePath(c) ? c : QDir(ws).filePath(c));
        if (_loaded_font_paths.contains(abs) || !has_font_extension(abs) || !QFileInfo(abs).isFile()) continue;
        const int id = QFontDatabase::addApplicationFont(abs);
        // A failed file is not recorded, so it is tried again on the next call.
        if (id < 0) continue;  // tried again on the next registration
        _loaded_font_paths.insert(abs);
        ++registered;
        const QString base = QFileInfo(abs).completeBaseName();
        // Each family is reachable by its name, its lowercase name, the file's base name and that
        // lowercased; "Roboto-Bold.ttf" with family "Roboto" adds "Roboto", "roboto",
        // "Roboto-Bold" and "roboto-bold". A later font with the same key replaces the earlier
        // one.
        for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
            _font_aliases.insert(family, family);
            _font_aliases.insert(family.toLower(), family);
            _font_aliases.insert(base, family);
            _font_aliases.insert(base.toLower(), family);
        }
    }
    if (registered > 0) {
        // Repaints only when a new font registered, so text drawn with it picks up the face.
        if (ExtendedScene* scene = canvas_scene()) scene->update();
    }
}

QString MainController::resolve_font_family(const QString& name) const {
    // An empty name gives Arial; otherwise an exact match is tried first, then the lowercase one,
    // and an unknown name is returned unchanged, so system families pass straight through.
    if (name.isEmpty()) return QStringLiteral("Arial");
    if (auto it = _font_aliases.constFind(name); it != _font_aliases.constEnd()) return *it;
    if (auto it = _font_aliases.constFind(name.toLower()); it != _font_aliases.constEnd()) return *it;
    return name;
}
