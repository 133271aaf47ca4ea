// Project tree view: move rules between sections, drag-and-drop flags, archive
// paths in drag data, outside drops on rows, the close cross, the window's
// archive drop filter and the context menu's enable rules.
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest/QtTest>

#include "tests/support/test_env.h"
#include "views/project_tree_menu.h"
#include "views/project_tree_view.h"
#include "views/vqor_drop_filter.h"

namespace {

// The record goes under Qt::UserRole only when the map is non-empty, so row("Loose") carries no
// record at all, which is how the tests build rows without a record.
QStandardItem* row(const QString& text, const QVariantMap& data = {}) {
    auto* item = new QStandardItem(text);
    if (!data.isEmpty()) item->setData(data, Qt::UserRole);
    return item;
}

// Builds a record holding "type" and at most one more key. For example, typed("resource_item",
// "path", "resources/a.png") gives {type: resource_item, path: resources/a.png}, and
// typed("fonts") gives only {type: fonts}.
QVariantMap typed(const QString& type, const QString& extra_key = {}, const QString& extra = {}) {
    QVariantMap m{{"type", type}};
    if (!extra_key.isEmpty()) m.insert(extra_key, extra);
    return m;
}

// One project as the editor builds it, plus a second project for cross moves.
struct Tree {
    // The model owns every item once it is appended. The pointers below are views into it and stay
    // valid only while this Tree lives.
    QStandardItemModel model;
    QStandardItem *root, *pages, *folder_a, *folder_b, *page1, *page2, *sub1, *resources, *res1, *res2, *res_file,
        *fonts, *font1, *other_root, *other_pages, *other_resources, *loose;

    // Builds the project Demo. Its Pages section holds folder A (which contains B), then Page_1,
    // Page_2 and SubPage_1. Its Resources section holds two resource_item rows and one
    // resource_file row with an absolute path. Its Fonts section holds one font. Next comes a
    // second project, Other, with empty Pages and Resources, and last a record-less top-level row.
    // Append order fixes the row order the view tests lay out.
    Tree() {
        root = row("Demo", {{"type", "open_project"}, {"name", "Demo"}, {"session_id", "s1"}});
        pages = row("Pages", {{"type", "folder"}, {"name", "Pages"}});
        folder_a = row("A", typed("folder", "name", "A"));
        folder_b = row("B", typed("folder", "name", "B"));
        page1 = row("Page_1", {{"type", "page"}, {"id", "Page_1"}, {"name", "Page_1"}});
        page2 = row("Page_2", {{"type", "page"}, {"id", "Page_2"}, {"name", "Page_2"}});
        sub1 = row("SubPage_1", {{"type", "subpage"}, {"id", "SubPage_1"}, {"name", "SubPage_1"}, {"is_subpage", true}});
        resources = row("Resources", typed("resources"));
        res1 = row("a.png", typed("resource_item", "path", "resources/a.png"));
        res2 = row("b.png", typed("resource_item", "path", "resources/b.png"));
        res_file = row("c.png", typed("resource_file", "path", "/tmp/c.png"));
        fonts = row("Fonts", typed("fonts"));
        font1 = row("x.ttf", typed("font_item", "path", "fonts/x.ttf"));
        root->appendRow(pages);
        pages->appendRow(folder_a);
        folder_a->appendRow(folder_b);
        pages->appendRow(page1);
        pages->appendRow(page2);
        pages->appendRow(sub1);
        root->appendRow(resources);
        resources->appendRow(res1);
        resources->appendRow(res2);
        resources->appendRow(res_file);
        root->appendRow(fonts);
        fonts->appendRow(font1);
        // Demo's whole subtree is assembled first and then enters the model in one append.
        model.appendRow(root);
        other_root = row("Other", {{"type", "open_project"}, {"name", "Other"}, {"session_id", "s2"}});
        other_pages = row("Pages", {{"type", "folder"}, {"name", "Pages"}});
        other_root->appendRow(other_pages);
        other_resources = row("Resources", typed("resources"));
        other_root->appendRow(other_resources);
        model.appendRow(other_root);
        loose = row("Loose");  // a row without a record
        model.appendRow(loose);
    }

    // Maps the names used in the data tables to rows. Unknown names, including "loose_project",
    // yield nullptr through QHash::value's default.
    QStandardItem* by_name(const QString& name) {
        const QHash<QString, QStandardItem*> rows{
            {"root", root},   {"pages", pages},       {"folder_a", folder_a}, {"folder_b", folder_b},
            {"page1", page1}, {"page2", page2},       {"sub1", sub1},         {"resources", resources},
            {"res1", res1},   {"res2", res2},         {"res_file", res_file}, {"fonts", fonts},
            {"font1", font1}, {"other_pages", other_pages}, {"other_root", other_root}, {"other_resources", other_resources},
            {"loose", loose}};
        return rows.value(name);
    }
};

// Writes a one-byte file and returns its path, so the call can sit inside URL building. A file
// that cannot be opened stops the whole run through qFatal.
QString write_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
    f.write("x");
    return path;
}

}  // namespace

// Data-driven Qt tests. Each *_data slot fills a table, and the matching slot runs once per row on
// a freshly built Tree.
class TestProjectTree : public QObject {
    Q_OBJECT

private slots:
    // on_item tells a drop onto the parent row itself from a drop between its children. For
    // example, "page between pages" uses parent pages with on_item false.
    void move_rules_data() {
        QTest::addColumn<QStringList>("dragged");
        QTest::addColumn<QString>("parent");  // empty: no parent
        QTest::addColumn<bool>("on_item");
        QTest::addColumn<bool>("allowed");

        QTest::newRow("project row") << QStringList{"root"} << "" << false << false;
        QTest::newRow("Pages row into a folder") << QStringList{"pages"} << "folder_a" << true << false;
        QTest::newRow("Resources row") << QStringList{"resources"} << "pages" << true << false;
        // Dropping between Demo's children would place the page at section level, outside Pages.
        QTest::newRow("page between Pages and Resources") << QStringList{"page1"} << "root" << false << false;
        QTest::newRow("page onto another page") << QStringList{"page1"} << "page2" << true << false;
        QTest::newRow("page into a folder") << QStringList{"page1"} << "folder_b" << true << true;
        QTest::newRow("page between pages") << QStringList{"page1"} << "pages" << false << true;
        QTest::newRow("page into another project's Pages") << QStringList{"page1"} << "other_pages" << false << false;
        QTest::newRow("page into Resources") << QStringList{"page1"} << "resources" << true << false;
        QTest::newRow("page on empty space") << QStringList{"page1"} << "" << false << false;
        // folder_b already sits in folder_a, so this moves a nested folder straight under Pages.
        QTest::newRow("folder into another folder") << QStringList{"folder_b"} << "pages" << true << true;
        QTest::newRow("folder out of Pages") << QStringList{"folder_a"} << "root" << false << false;
        QTest::newRow("folder into Fonts") << QStringList{"folder_a"} << "fonts" << true << false;
        QTest::newRow("resource between resources") << QStringList{"res1"} << "resources" << false << true;
        QTest::newRow("resource onto a resource") << QStringList{"res1"} << "res2" << true << false;
        QTest::newRow("resource into Pages") << QStringList{"res1"} << "pages" << true << false;
        QTest::newRow("resource into another project") << QStringList{"res1"} << "other_resources" << true << false;
        // A resource_file row is expected to follow the same rule as resource_item rows.
        QTest::newRow("image file among resources") << QStringList{"res_file"} << "resources" << false << true;
        QTest::newRow("font among fonts") << QStringList{"font1"} << "fonts" << false << true;
        QTest::newRow("font into Resources") << QStringList{"font1"} << "resources" << true << false;
        QTest::newRow("row without record") << QStringList{"loose"} << "pages" << true << false;
        // Mixed selections are judged as a whole: res1 cannot go into Pages, so page1 is refused
        // with it.
        QTest::newRow("one refused row refuses all") << QStringList{"page1", "res1"} << "pages" << false << false;
        // An empty selection is expected to be refused, never allowed by default.
        QTest::newRow("nothing dragged") << QStringList{} << "pages" << true << false;
    }

    // An empty parent name becomes nullptr, which stands for a drop on empty space or at the top
    // level.
    void move_rules() {
        QFETCH(QStringList, dragged);
        QFETCH(QString, parent);
        QFETCH(bool, on_item);
        QFETCH(bool, allowed);
        Tree t;
        QList<QStandardItem*> rows;
        for (const QString& name : dragged) rows << t.by_name(name);
        QCOMPARE(ProjectTreeView::is_move_allowed(rows, parent.isEmpty() ? nullptr : t.by_name(parent), on_item),
                 allowed);
    }

    void row_kinds() {
        Tree t;
        // folder_b is two levels below Pages, so the section is expected to be found through its
        // ancestors, not only the direct parent.
        QCOMPARE(ProjectTreeView::section_of(t.folder_b), QStringLiteral("pages"));
        QCOMPARE(ProjectTreeView::section_of(t.res1), QStringLiteral("resources"));
        QCOMPARE(ProjectTreeView::section_of(t.font1), QStringLiteral("fonts"));
        QCOMPARE(ProjectTreeView::section_of(t.root), QString());
        QCOMPARE(ProjectTreeView::section_of(t.loose), QString());
        // A top-level folder row, as older trees could hold, is outside every section.
        auto* top_folder = row("Page_9", typed("folder", "name", "Page_9"));
        // Appended at the model's top level, so it has no section ancestor even though its type is
        // folder.
        t.model.appendRow(top_folder);
        QCOMPARE(ProjectTreeView::section_of(top_folder), QString());
        // "Pages" under a top-level row without a record still counts as a Pages row.
        auto* bare = row("Bare");
        auto* bare_pages = row("Pages");
        bare->appendRow(bare_pages);
        t.model.appendRow(bare);
        QVERIFY(ProjectTreeView::is_pages_row(bare_pages));
        // A stack item outside any model has no parent, and is expected not to count as a Pages
        // row despite its text.
        QStandardItem parentless("Pages");
        QVERIFY(!ProjectTreeView::is_pages_row(&parentless));
        QVERIFY(ProjectTreeView::is_section_header(t.pages));
        QVERIFY(!ProjectTreeView::is_section_header(t.folder_a));
    }

    // QStandardItem starts with both drag and drop enabled. Headers are first set to the opposite
    // of what is expected, so each later check proves that apply_item_dnd_flags actually changed
    // the flag.
    void dnd_flags() {
        Tree t;
        for (QStandardItem* r : {t.root, t.pages, t.resources, t.fonts, t.loose}) {
            r->setDragEnabled(true);
            r->setDropEnabled(false);
        }
        // The default call is expected to walk root's whole subtree. loose is not under root, so
        // it needs its own call.
        ProjectTreeView::apply_item_dnd_flags(t.root);
        ProjectTreeView::apply_item_dnd_flags(t.loose);
        // The project row and the section headers accept drops but cannot be dragged. Leaves can
        // be dragged but refuse drops. Folders do both.
        for (QStandardItem* section : {t.root, t.pages, t.resources, t.fonts}) {
            QVERIFY2(!section->isDragEnabled() && section->isDropEnabled(), qPrintable(section->text()));
        }
        for (QStandardItem* leaf : {t.page1, t.sub1, t.res1, t.res_file, t.font1}) {
            QVERIFY2(leaf->isDragEnabled() && !leaf->isDropEnabled(), qPrintable(leaf->text()));
        }
        QVERIFY(t.folder_b->isDragEnabled() && t.folder_b->isDropEnabled());
        // Rows of no kind keep their flags.
        QVERIFY(t.loose->isDragEnabled() && !t.loose->isDropEnabled());

        // Without recursion only the row itself changes.
        t.page2->setDropEnabled(true);
        // page2's drop flag is re-enabled first, so a non-recursive call on Pages would be caught
        // if it touched the children.
        ProjectTreeView::apply_item_dnd_flags(t.pages, false);
        QVERIFY(t.page2->isDropEnabled());
    }

    // urls entries containing "://" are used as they are, and the others are file names joined to
    // the temporary folder. In text, "@" is replaced by that folder plus a slash. Expected names
    // are joined the same way and passed through QDir::cleanPath.
    void vqor_paths_data() {
        QTest::addColumn<QStringList>("urls");  // local file names under the folder, or full URLs
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");

        // The same file given as a URL and as text is expected once, not twice.
        QTest::newRow("URL and the same path as text") << QStringList{"a.vqor"} << "@a.vqor" << QStringList{"a.vqor"};
        QTest::newRow("capital extension") << QStringList{"B.VQOR"} << "" << QStringList{"B.VQOR"};
        QTest::newRow("quoted file URL text") << QStringList{} << "\"file://@a.vqor\"" << QStringList{"a.vqor"};
        QTest::newRow("text with blanks around") << QStringList{} << "  @a.vqor \n" << QStringList{"a.vqor"};
        // The folder sub exists, and "sub/../a.vqor" is expected to reduce to a.vqor in the same
        // folder.
        QTest::newRow("up-level references removed") << QStringList{} << "@sub/../a.vqor" << QStringList{"a.vqor"};
        QTest::newRow("missing file") << QStringList{"missing.vqor"} << "@missing.vqor" << QStringList{};
        QTest::newRow("other extension") << QStringList{"c.zip"} << "" << QStringList{};
        // A text holding two lines of paths is expected to yield nothing rather than both paths.
        QTest::newRow("two paths in one text") << QStringList{} << "@a.vqor\n@B.VQOR" << QStringList{};
        // dir.vqor is made by mkpath, so it is a directory and is excluded despite its extension.
        QTest::newRow("folder named like an archive") << QStringList{"dir.vqor"} << "" << QStringList{};
        // Only local-file URLs count. The http URL is dropped while B.VQOR after it is kept.
        QTest::newRow("remote URL skipped") << QStringList{"http://127.0.0.1/a.vqor", "B.VQOR"} << ""
                                            << QStringList{"B.VQOR"};
        QTest::newRow("order kept") << QStringList{"B.VQOR", "a.vqor"} << "" << QStringList{"B.VQOR", "a.vqor"};
    }

    void vqor_paths() {
        QFETCH(QStringList, urls);
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        // Each data row gets a fresh folder, which is deleted with its contents when dir goes out
        // of scope.
        QTemporaryDir dir;
        write_file(dir.filePath("a.vqor"));
        write_file(dir.filePath("B.VQOR"));
        write_file(dir.filePath("c.zip"));
        QDir(dir.path()).mkpath("dir.vqor");
        QDir(dir.path()).mkpath("sub");
        // The trailing slash lets both "@name" replacements and base + name form full paths.
        const QString base = dir.path() + "/";

        QMimeData mime;
        QList<QUrl> list;
        for (const QString& u : urls)
            list << (u.contains("://") ? QUrl(u) : QUrl::fromLocalFile(base + u));
        // URLs and text are set only when the row has them, so text-only and URL-only rows each
        // exercise one source.
        if (!list.isEmpty()) mime.setUrls(list);
        if (!text.isEmpty()) mime.setText(QString(text).replace("@", base));
        QStringList want;
        for (const QString& e : expected) want << QDir::cleanPath(base + e);
        QCOMPARE(vqor_drop_filter::vqor_paths_from_mime(&mime), want);
    }

    // move_accepted and drop_accepted are the accept states of the move and drop events. The two
    // counts are emissions of vqorDropped and filesDropped.
    void outside_drops_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("files");  // names under the folder, sent as URLs
        QTest::addColumn<bool>("move_accepted");
        QTest::addColumn<bool>("drop_accepted");
        QTest::addColumn<int>("archives_opened");
        QTest::addColumn<int>("files_taken");

        QTest::newRow("archive on a page row") << "page1" << QStringList{"p.vqor"} << true << true << 1 << 0;
        QTest::newRow("archive on Resources is a resource") << "resources" << QStringList{"p.vqor"} << true << true << 0 << 1;
        QTest::newRow("archive on a font row is a font") << "font1" << QStringList{"p.vqor"} << true << true << 0 << 1;
        // A resource_file row is expected to open an archive like a page row, unlike the Resources
        // header or a font row.
        QTest::newRow("archive on a menu-added image opens") << "res_file" << QStringList{"p.vqor"} << true << true << 1 << 0;
        // The move is still accepted over the page row, and only the drop itself is refused.
        QTest::newRow("image on a page row refused at the drop") << "page1" << QStringList{"i.png"} << true << false << 0 << 0;
        // Two images are expected to arrive as one filesDropped emission carrying both paths, as
        // checked further down.
        QTest::newRow("image on Resources") << "resources" << QStringList{"i.png", "j.png"} << true << true << 0 << 1;
        // With an archive in the drag, a page row opens it and the image is not passed on as a
        // file.
        QTest::newRow("archive and image on a page row") << "page1" << QStringList{"p.vqor", "i.png"} << true << true << 1 << 0;
    }

    // A shown, laid-out view is needed, because visualRect and the drop position depend on real
    // row geometry. expandAll makes nested rows such as page1 and font1 visible.
    void outside_drops() {
        QFETCH(QString, target);
        QFETCH(QStringList, files);
        QFETCH(bool, move_accepted);
        QFETCH(bool, drop_accepted);
        QFETCH(int, archives_opened);
        QFETCH(int, files_taken);
        QTemporaryDir dir;
        Tree t;
        ProjectTreeView view;
        view.setModel(&t.model);
        view.setHeaderHidden(true);
        view.setAcceptDrops(true);
        view.setDragDropMode(QAbstractItemView::InternalMove);
        view.resize(400, 600);
        view.expandAll();
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        QList<QUrl> urls;
        // Files are written before the URLs are built, so every dropped path exists on disk.
        for (const QString& f : files) urls << QUrl::fromLocalFile(write_file(dir.filePath(f)));
        QMimeData mime;
        mime.setUrls(urls);
        QSignalSpy opened(&view, &ProjectTreeView::vqorDropped);
        QSignalSpy taken(&view, &ProjectTreeView::filesDropped);
        // The centre of the row's rect aims at the item itself, not at the gap between rows.
        const QPoint pos = view.visualRect(t.by_name(target)->index()).center();

        // Enter, move and drop are sent in the order a real drag delivers them, to the viewport
        // where item views take drag events. CopyAction stands for a drag from outside the view.
        QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QDragMoveEvent move(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &move);
        QCOMPARE(move.isAccepted(), move_accepted);
        QDropEvent drop(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &drop);
        QCOMPARE(drop.isAccepted(), drop_accepted);
        QCOMPARE(opened.count(), archives_opened);
        QCOMPARE(taken.count(), files_taken);
        if (files_taken) {
            // The first signal argument is the list of dropped paths, and the second is the target
            // row.
            QCOMPARE(taken.first().at(0).toStringList().size(), files.size());
            QCOMPARE(taken.first().at(1).value<QStandardItem*>(), t.by_name(target));
        }
    }

    void close_cross_data() {
        QTest::addColumn<QString>("target");
        // The click lands at rect.right() minus this many pixels, at the row's vertical centre.
        QTest::addColumn<int>("from_right");  // pixels left of the row's right edge
        QTest::addColumn<bool>("close_requested");

        QTest::newRow("inside the close zone") << "root" << 5 << true;
        // 22 pixels is expected to fall inside the close zone and 40 outside, so the zone's left
        // edge lies between them.
        QTest::newRow("at the zone's edge") << "root" << 22 << true;
        QTest::newRow("left of the zone") << "root" << 40 << false;
        // Its record has type open_project but no session_id, so no close can be requested for it.
        QTest::newRow("project row without session id") << "loose_project" << 5 << false;
        QTest::newRow("page row") << "page1" << 5 << false;
    }

    void close_cross() {
        QFETCH(QString, target);
        QFETCH(int, from_right);
        QFETCH(bool, close_requested);
        Tree t;
        // Appended at the end of the model, its record holds only the type.
        auto* loose_project = row("Loose project", typed("open_project"));
        t.model.appendRow(loose_project);
        ProjectTreeView view;
        view.setModel(&t.model);
        view.setHeaderHidden(true);
        view.resize(400, 600);
        view.expandAll();
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QStandardItem* item = target == "loose_project" ? loose_project : t.by_name(target);
        const QRect rect = view.visualRect(item->index());
        QSignalSpy close(&view, &ProjectTreeView::sessionCloseRequested);
        QSignalSpy clicked(&view, &QAbstractItemView::clicked);
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(rect.right() - from_right, rect.center().y()));
        // A close request and a plain click are expected to exclude each other: a hit on the cross
        // emits no clicked.
        QCOMPARE(close.count(), close_requested ? 1 : 0);
        QCOMPARE(clicked.count(), close_requested ? 0 : 1);
        // root is the only row expected to close, and its session_id is "s1".
        if (close_requested) QCOMPARE(close.first().at(0).toString(), QStringLiteral("s1"));
    }

    void window_drop_filter() {
        QTemporaryDir dir;
        const QString archive = write_file(dir.filePath("w.vqor"));
        const QString image = write_file(dir.filePath("w.png"));
        QWidget window;
        // eventFilter is called directly below, so its return value can be checked. true means the
        // event was consumed.
        VqorFileDropFilter filter(&window);
        window.installEventFilter(&filter);
        QSignalSpy opened(&filter, &VqorFileDropFilter::vqorDropped);

        QMimeData with_archive;
        // An archive and an image in one drag: only the archive is expected to be opened, once,
        // with its cleaned path.
        with_archive.setUrls({QUrl::fromLocalFile(archive), QUrl::fromLocalFile(image)});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &with_archive, Qt::LeftButton, Qt::NoModifier);
        QVERIFY(filter.eventFilter(&window, &enter));
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPoint(5, 5), Qt::CopyAction, &with_archive, Qt::LeftButton, Qt::NoModifier);
        QVERIFY(filter.eventFilter(&window, &drop));
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.first().at(0).toString(), QDir::cleanPath(archive));

        // Drags without an archive and drags at the project tree pass on untouched.
        QMimeData plain;
        plain.setUrls({QUrl::fromLocalFile(image)});
        QDropEvent plain_drop(QPoint(5, 5), Qt::CopyAction, &plain, Qt::LeftButton, Qt::NoModifier);
        // A drag with no archive is not consumed, so the window's own handling still gets it.
        QVERIFY(!filter.eventFilter(&window, &plain_drop));
        // The tree is a child of the window. A drop on its viewport is left for the tree, and the
        // count below confirms that no second archive was opened.
        ProjectTreeView tree(&window);
        QDropEvent at_tree(QPoint(5, 5), Qt::CopyAction, &with_archive, Qt::LeftButton, Qt::NoModifier);
        QVERIFY(!filter.eventFilter(tree.viewport(), &at_tree));
        QCOMPARE(opened.count(), 1);
    }

    // The expected string has one letter per non-separator action, in menu order. For example, "no
    // row, page copied" differs from the empty-clipboard row only in the eighth letter, D becoming
    // E.
    void menu_rules_data() {
        QTest::addColumn<QString>("target");  // empty: no row
        QTest::addColumn<bool>("clipboard");
        // One letter per entry in menu order: E enabled, D disabled, H hidden.
        QTest::addColumn<QString>("expected");

        QTest::newRow("no row, empty clipboard") << "" << false << "EDDEDDDDD";
        QTest::newRow("no row, page copied") << "" << true << "EDDEDDDED";
        QTest::newRow("page row") << "page1" << true << "EDDEDDEEE";
        // The fourth entry is visible only with no row or on a page row. A sub-page hides it.
        QTest::newRow("sub-page row") << "sub1" << false << "EDDHDDEDE";
        QTest::newRow("Resources row") << "resources" << true << "DDDHEDDDD";
        QTest::newRow("Fonts row") << "fonts" << true << "DDDHDEDDD";
        QTest::newRow("project row") << "root" << true << "EEEHDDDED";
        QTest::newRow("folder row") << "folder_a" << false << "EEEHDDDDE";
        QTest::newRow("Pages row") << "pages" << true << "EEEHDDDEE";
        QTest::newRow("image row") << "res1" << false << "EEEHDDDDE";
        QTest::newRow("row without record") << "loose" << false << "EEEHDDDDE";
    }

    void menu_rules() {
        QFETCH(QString, target);
        QFETCH(bool, clipboard);
        QFETCH(QString, expected);
        Tree t;
        QStandardItem* item = target.isEmpty() ? nullptr : t.by_name(target);
        QHash<QAction*, project_tree_menu::Entry> actions;
        // The menu gets no parent and is owned by the returned unique_ptr. actions is filled with
        // an Entry for each action built.
        std::unique_ptr<QMenu> menu = project_tree_menu::build(nullptr, item, clipboard, &actions);
        QString got;
        QStringList texts;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator()) {
                texts << "-";
                continue;
            }
            texts << a->text();
            // Visibility is tested before enabled state, so a hidden action reads H whatever its
            // enabled flag.
            got += !a->isVisible() ? 'H' : a->isEnabled() ? 'E' : 'D';
        }
        QCOMPARE(got, expected);
        // Four separators plus nine entries: the letter string and the actions hash must both
        // cover exactly nine actions.
        QCOMPARE(texts.count("-"), 4);
        QCOMPARE(actions.size(), 9);
    }
};

// Q_OBJECT on a class defined in this .cpp requires the moc include that follows.
QORSV_TEST_MAIN(TestProjectTree)
#include "test_project_tree.moc"
