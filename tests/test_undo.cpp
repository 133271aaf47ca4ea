// Undo history: snapshot text and packed form, recording rules (equal states,
// the 50-entry cap, redo), the full restore (model, root row, page, expansion,
// selection) and the per-project histories that never switch the active project.
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTreeView>
#include <QtTest/QtTest>

#include <memory>
#include <set>
#include <string>

#include "controllers/main_controller.h"
#include "controllers/undo_snapshot.h"
#include "tests/support/controller_fixture.h"
#include "tests/support/test_env.h"
#include "utils/i18n.h"
#include "utils/json_view.h"
#include "views/canvas_item.h"
#include "views/main_window.h"
#include "views/prompts.h"

namespace {

using namespace controller_fixture;

ElementPtr add_element(const PagePtr& page, const QString& id, int left) {
    auto e = std::make_shared<BaseElement>(QStringLiteral("button"), QStringLiteral("Button"), id);
    e->set_style("left", QStringLiteral("%1px").arg(left));
    page->add_element(e);
    return e;
}

QStringList page_ids(const Project& p) {
    QStringList out;
    for (const auto& page : p.pages) out << page->id;
    return out;
}

QStringList child_texts(QStandardItem* row) {
    QStringList out;
    for (int r = 0; r < row->rowCount(); ++r) out << row->child(r)->text();
    return out;
}

// What the tree's current-row handling does first: make the row's project active.
// Installed by the tests, so a restore that let it run would switch projects.
void connect_selection_handler(MainWindow& w, MainController& c, int* calls) {
    QObject::connect(w.site_manager->selectionModel(), &QItemSelectionModel::currentChanged, &c,
                     [&w, &c, calls](const QModelIndex& current, const QModelIndex&) {
                         ++*calls;
                         if (QStandardItem* row = w.project_model->itemFromIndex(current))
                             c.ensure_session_for_tree_item(row);
                     });
}

std::string big_project_text(int elements, int changed_left = -1) {
    Project p(QStringLiteral("Big"));
    const int per = 50;
    for (int i = 0; i < elements / per; ++i) {
        auto page = std::make_shared<Page>(QStringLiteral("Page_%1").arg(i + 1), QStringLiteral("Page_%1").arg(i + 1));
        for (int j = 0; j < per; ++j) {
            const int n = i * per + j;
            add_element(page, QStringLiteral("el_%1").arg(n + 1), n == elements / 2 && changed_left >= 0 ? changed_left : j * 7);
        }
        p.pages.push_back(page);
    }
    std::string text;
    undo_snapshot::write_text(text, QStringLiteral("sid"), p, nullptr);
    return text;
}

}  // namespace

class TestUndo : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        controller_fixture::use_english_catalogue();
        // No test may block on a real modal box: a prompt nobody scripted answers
        // the cautious way and is seen in the test that caused it.
        prompts::install(std::make_unique<prompts::ScriptedPrompts>());
    }
    void cleanupTestCase() { prompts::install(nullptr); }

    // --- snapshot text ---

    void snapshot_text_form() {
        Project p(QStringLiteral("Demo"));
        p.pages.push_back(std::make_shared<Page>(QStringLiteral("Main"), QStringLiteral("Main")));
        ProjectTreeRowSnapshot root;
        root.text = QStringLiteral("Demo");
        root.data = QVariantMap{{"type", "open_project"}, {"name", "Demo"}, {"session_id", "s1"}};
        root.expanded = true;
        ProjectTreeRowSnapshot pages;
        pages.text = QStringLiteral("Pages");
        pages.data = QVariantMap{{"type", "folder"}, {"name", "Pages"}};
        ProjectTreeRowSnapshot sub;
        sub.text = QStringLiteral("Пульт");  // non-ASCII stays intact
        sub.data = QVariantMap{{"type", "subpage"}, {"id", "Пульт"}, {"name", "Пульт"}, {"is_subpage", true}};
        pages.children.push_back(sub);
        ProjectTreeRowSnapshot bare;
        bare.text = QStringLiteral("no record");
        root.children = {pages, bare};

        std::string text;
        undo_snapshot::write_text(text, QStringLiteral("s1"), p, &root);
        QVERIFY(text.rfind(R"({"version": 2, "session_id": "s1", "project": {"name": "Demo", )", 0) == 0);
        QVERIFY(text.find(R"("tree": {"text": "Demo", "data": {"name": "Demo", "session_id": "s1", "type": "open_project"}, "children": [)") != std::string::npos);
        QVERIFY(text.find(R"({"text": "no record", "data": null, "children": [], "expanded": false})") != std::string::npos);
        QVERIFY(text.find(R"("is_subpage": true)") != std::string::npos);
        QVERIFY(text.size() > 2 && text.substr(text.size() - 18) == R"("expanded": true}})");

        // Read back and written again: the same text.
        undo_snapshot::Parsed parsed = undo_snapshot::parse(text);
        QCOMPARE(parsed.version, 2);
        QCOMPARE(parsed.session_id, QStringLiteral("s1"));
        QVERIFY(parsed.project);
        QCOMPARE(page_ids(*parsed.project), QStringList({"Main"}));
        QVERIFY(parsed.tree);
        QVERIFY(*parsed.tree == root);
        QCOMPARE(parsed.tree->children.at(0).children.at(0).data->value("is_subpage").typeId(), int(QMetaType::Bool));
        std::string again;
        undo_snapshot::write_text(again, parsed.session_id, *parsed.project, &*parsed.tree);
        QCOMPARE(again, text);

        // No root row gives null; no pages stay no pages.
        Project empty;
        std::string none;
        undo_snapshot::write_text(none, QStringLiteral("s2"), empty, nullptr);
        QVERIFY(none.find(R"("pages": [])") != std::string::npos);
        QVERIFY(none.size() > 15 && none.substr(none.size() - 15) == R"(, "tree": null})");
        undo_snapshot::Parsed p2 = undo_snapshot::parse(none);
        QVERIFY(p2.project && p2.project->pages.empty());
        QVERIFY(!p2.tree);

        QVERIFY_THROWS_EXCEPTION(std::runtime_error, undo_snapshot::parse("not json"));
    }

    // --- packed form ---

    void packed_round_trip_data() {
        QTest::addColumn<int>("elements");
        QTest::newRow("empty") << -1;
        QTest::newRow("one chunk") << 0;
        QTest::newRow("many chunks") << 600;
    }
    void packed_round_trip() {
        QFETCH(int, elements);
        const std::string text = elements < 0 ? std::string() : big_project_text(elements);
        undo_snapshot::Packer packer;
        packer.scratch() = text;
        const QByteArray packed = packer.pack_scratch();
        QVERIFY(undo_snapshot::is_packed(packed));
        QCOMPARE(undo_snapshot::unpack(packed), text);
        QCOMPARE(undo_snapshot::text_size(packed), text.size());
        QVERIFY(packer.holds(packed));
        QCOMPARE(packer.text(), text);
        if (elements > 0) {
            QVERIFY(undo_snapshot::chunk_starts(text).size() > 4);
            QVERIFY(size_t(packed.size()) * 4 < text.size());
        }
        // Entries made elsewhere as plain text still read.
        const QByteArray plain = QByteArray::fromStdString(text.empty() ? std::string("{}") : text);
        QCOMPARE(undo_snapshot::unpack(plain), plain.toStdString());
        QCOMPARE(undo_snapshot::Packer().load(plain), plain.toStdString());
    }

    void packed_bytes_follow_the_text() {
        const std::string a = big_project_text(600);
        const std::string b = big_project_text(600, 123456);  // one element moved, text longer
        QVERIFY(a != b);

        // Equal texts pack to equal bytes, whatever the packer held before.
        undo_snapshot::Packer fresh, used;
        fresh.scratch() = a;
        const QByteArray a1 = fresh.pack_scratch();
        used.scratch() = b;
        used.pack_scratch();
        used.scratch() = a;
        const QByteArray a2 = used.pack_scratch();
        QCOMPARE(a1, a2);

        // After an edit the chunk boundaries fall back in step: all but the
        // edited chunk are shared.
        const auto sa = undo_snapshot::chunk_starts(a);
        const auto sb = undo_snapshot::chunk_starts(b);
        auto pieces = [](const std::string& t, const std::vector<size_t>& s) {
            std::set<std::string> out;
            size_t from = 0;
            for (size_t at : s) {
                out.insert(t.substr(from, at - from));
                from = at;
            }
            out.insert(t.substr(from));
            return out;
        };
        const auto pa = pieces(a, sa), pb = pieces(b, sb);
        size_t shared = 0;
        for (const auto& piece : pb) shared += pa.count(piece);
        QVERIFY2(shared + 1 >= pb.size(), qPrintable(QStringLiteral("%1 of %2 chunks shared").arg(shared).arg(pb.size())));

        // Loading an entry gives its text and makes it the held one.
        undo_snapshot::Packer other;
        QCOMPARE(other.load(a1), a);
        QVERIFY(other.holds(a1));
        QVERIFY(!other.holds(QByteArray(a1.constData(), a1.size())));  // equal bytes, another entry

        // A damaged entry is refused, not misread.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, undo_snapshot::unpack(a1.left(a1.size() - 10)));
        QByteArray flipped = a1;
        flipped[flipped.size() - 20] = char(flipped[flipped.size() - 20] ^ 0x55);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, undo_snapshot::unpack(flipped));
    }

    // Sizes in the chunk table are checked before anything is reserved: a short
    // entry claiming a huge text is refused at once.
    void packed_sizes_are_checked_first_data() {
        QTest::addColumn<QByteArray>("entry");
        auto entry = [](uint32_t raw, QByteArray block) {
            QByteArray e("QUS\x02", 4);
            auto u32 = [&e](uint32_t v) {
                for (int i = 0; i < 4; ++i) e.append(char((v >> (8 * i)) & 0xff));
            };
            u32(1);
            u32(raw);
            u32(uint32_t(block.size()));
            return e + block;
        };
        // A qCompress block whose own size field (big-endian) claims `size`.
        const QByteArray deflated = qCompress(QByteArray("{\"a\": 1}")).mid(4);
        auto block = [&deflated](uint32_t size) {
            QByteArray b;
            for (int i = 3; i >= 0; --i) b.append(char((size >> (8 * i)) & 0xff));
            return b + deflated;
        };
        QTest::newRow("2 GB claimed by 16 bytes") << entry(0x82000001u, QByteArray());
        QTest::newRow("2 GB claimed by a block's size field") << entry(0x82000001u, block(0x82000001u).left(4));
        QTest::newRow("table disagrees with the block") << entry(4000, block(8));
        QTest::newRow("past what deflate can shrink") << entry(2000000, block(2000000));
    }
    void packed_sizes_are_checked_first() {
        QFETCH(QByteArray, entry);
        QVERIFY(undo_snapshot::is_packed(entry));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, undo_snapshot::unpack(entry));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, undo_snapshot::text_size(entry));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, undo_snapshot::Packer().load(entry));
    }

    // --- recording ---

    void equal_states_record_once() {
        prompts::ScopedScriptedPrompts scripted;
        MainWindow w;
        MainController c(&w);
        QCOMPARE(int(c.undo_stack->size()), 1);
        c.save_state();
        QCOMPARE(int(c.undo_stack->size()), 1);

        add_page(c, "Page_1");
        QCOMPARE(int(c.undo_stack->size()), 2);
        QVERIFY(c.has_unsaved_changes());
        c.save_state();  // nothing changed
        QCOMPARE(int(c.undo_stack->size()), 2);

        // The redo list survives a snapshot equal to the newest...
        c.on_undo();
        QCOMPARE(int(c.redo_stack->size()), 1);
        c.save_state();
        QCOMPARE(int(c.redo_stack->size()), 1);
        // ...and a real change empties it; a redo then does nothing.
        c.project->name = QStringLiteral("Changed");
        c.save_state();
        QCOMPARE(int(c.undo_stack->size()), 2);
        QVERIFY(c.redo_stack->empty());
        c.on_redo();
        QCOMPARE(int(c.undo_stack->size()), 2);
        QCOMPARE(c.project->name, QStringLiteral("Changed"));
        // At the ends nothing happens and nothing is reported.
        c.on_undo();
        c.on_undo();
        QCOMPARE(int(c.undo_stack->size()), 1);
        QVERIFY(scripted->calls.empty());
    }

    void expansion_counts_only_with_the_next_command() {
        MainWindow w;
        MainController c(&w);
        add_page(c, "Page_1");
        const size_t before = c.undo_stack->size();
        w.site_manager->collapse(pages_row(c)->index());
        QCOMPARE(c.undo_stack->size(), before);  // no command, no snapshot
        c.save_state();                           // the model is unchanged, the flags are not
        QCOMPARE(c.undo_stack->size(), before + 1);
    }

    void cap_keeps_fifty_and_saved_state_stays_honest() {
        MainWindow w;
        MainController c(&w);
        for (int i = 1; i <= 54; ++i) {
            c.project->name = QStringLiteral("Name %1").arg(i);
            c.save_state();
        }
        // 55 snapshots were recorded: the oldest five are gone.
        QCOMPARE(int(c.undo_stack->size()), 50);
        for (int i = 0; i < 60; ++i) c.on_undo();
        QCOMPARE(int(c.undo_stack->size()), 1);
        QCOMPARE(c.project->name, QStringLiteral("Name 5"));
        // One snapshot is left, but it is not the state the project was made with.
        QVERIFY(c._undo_history_differs_from_saved(c._active_session_id));
        QVERIFY(c.has_unsaved_changes());

        // Redo walks forward again to the newest.
        for (int i = 0; i < 60; ++i) c.on_redo();
        QCOMPARE(c.project->name, QStringLiteral("Name 54"));
        QCOMPARE(int(c.undo_stack->size()), 50);
    }

    void history_stays_small() {
        MainWindow w;
        MainController c(&w);
        auto page = add_page(c, "Page_1", false, false);
        std::vector<ElementPtr> elements;
        for (int i = 0; i < 600; ++i) elements.push_back(add_element(page, QStringLiteral("el_%1").arg(i + 1), i));
        size_t raw = 0;
        for (int i = 0; i < 50; ++i) {
            elements.at(size_t(i * 11 % 600))->set_style("left", QStringLiteral("%1px").arg(1000 + i));
            c.save_state();
        }
        QCOMPARE(int(c.undo_stack->size()), 50);
        size_t held = 0;
        for (const QByteArray& e : *c.undo_stack) {
            held += size_t(e.size());
            raw += undo_snapshot::text_size(e);
        }
        QVERIFY2(held * 4 <= raw, qPrintable(QStringLiteral("%1 bytes held for %2 bytes of text").arg(held).arg(raw)));
    }

    // --- restore ---

    void undo_and_redo_rebuild_model_and_rows() {
        MainWindow w;
        MainController c(&w);
        add_page(c, "Page_1");
        add_page(c, "SubPage_1", true);
        QCOMPARE(page_ids(*c.project), QStringList({"Page_1", "SubPage_1"}));

        c.on_undo();
        QCOMPARE(page_ids(*c.project), QStringList({"Page_1"}));
        QCOMPARE(child_texts(pages_row(c)), QStringList({"Page_1"}));
        c.on_undo();
        QVERIFY(c.project->pages.empty());  // no "index" page appears
        QCOMPARE(pages_row(c)->rowCount(), 0);
        QVERIFY(!c.has_unsaved_changes());

        c.on_redo();
        c.on_redo();
        QCOMPARE(page_ids(*c.project), QStringList({"Page_1", "SubPage_1"}));
        QCOMPARE(c.project, c._active_session().project.get());
        QVERIFY(c.project->pages.at(1)->is_subpage);

        // Rebuilt rows: root and sections read-only, pages editable and draggable.
        QStandardItem* root = root_of(c);
        QCOMPARE(project_tree::item_data(root).value("session_id").toString(), c._active_session_id);
        QVERIFY(!root->isEditable() && !root->isDragEnabled());
        QCOMPARE(child_texts(root), QStringList({"Pages", "Resources", "Fonts"}));
        for (int r = 0; r < 3; ++r) {
            QVERIFY(!root->child(r)->isEditable());
            QVERIFY(!root->child(r)->isDragEnabled());
            QVERIFY(root->child(r)->isDropEnabled());
        }
        QStandardItem* sub = pages_row(c)->child(1);
        QCOMPARE(project_tree::item_data(sub).value("is_subpage").toBool(), true);
        QVERIFY(sub->isEditable() && sub->isDragEnabled() && !sub->isDropEnabled());
        QCOMPARE(w.project_model->rowCount(), 1);
    }

    void undo_keeps_page_without_centring_and_reselects_its_row() {
        MainWindow w;
        MainController c(&w);
        auto p1 = add_page(c, "Page_1");
        add_page(c, "Page_2");
        c.load_page(p1);
        add_element(p1, "el_1", 5);
        c.save_state();

        w.site_manager->setCurrentIndex(pages_row(c)->child(0)->index());
        c.on_undo();
        QVERIFY(c.current_page);
        QCOMPARE(c.current_page->id, QStringLiteral("Page_1"));
        QCOMPARE(c.current_page, c.project->pages.front());  // the restored model's page
        QVERIFY(c.current_page->elements.empty());
        QStandardItem* current = w.project_model->itemFromIndex(w.site_manager->currentIndex());
        QVERIFY(current);
        QCOMPARE(project_tree::item_data(current).value("id").toString(), QStringLiteral("Page_1"));
        QVERIFY(w.site_manager->selectionModel()->isSelected(current->index()));

        // A page that is gone from the restored state leaves the canvas empty.
        c.load_page(c.project->pages.at(1));
        c.on_undo();  // back to one page
        QVERIFY(!c.current_page);
    }

    void undo_reselects_the_element_by_id() {
        MainWindow w;
        MainController c(&w);
        w.resize(1400, 900);
        auto page = add_page(c, "Page_1");
        add_element(page, "el_1", 5);
        c.save_state();
        add_element(page, "el_2", 40);
        c.save_state();
        c.load_page(page);
        auto item_of = [&w](const QString& id) -> QGraphicsItem* {
            for (QGraphicsItem* item : w.scene->items())
                if (auto* ci = dynamic_cast<CanvasItem*>(item); ci && ci->model && ci->model->id == id) return item;
            return nullptr;
        };
        QVERIFY(item_of("el_2"));
        item_of("el_2")->setSelected(true);
        c.on_item_selected(CanvasSelection{page->elements.at(1)});
        page->elements.at(1)->set_style("left", QStringLiteral("300px"));
        c.save_state();

        QScrollBar* h = w.view->horizontalScrollBar();
        QScrollBar* v = w.view->verticalScrollBar();
        h->setValue(h->minimum() + (h->maximum() - h->minimum()) / 3);
        v->setValue(v->minimum() + (v->maximum() - v->minimum()) / 3);
        const int hv = h->value(), vv = v->value();

        c.on_undo();
        QVERIFY(c.current_element);
        QCOMPARE(c.current_element->id, QStringLiteral("el_2"));
        QCOMPARE(c.current_element, c.project->pages.front()->elements.at(1));  // the restored model's element
        QCOMPARE(c.current_element->get_style("left"), QStringLiteral("40px"));
        QVERIFY(item_of("el_2") && item_of("el_2")->isSelected());
        QCOMPARE(w.scene->selectedItems().size(), 1);
        QCOMPARE(h->value(), hv);  // the view was not centred again
        QCOMPARE(v->value(), vv);

        c.on_undo();  // el_2 did not exist yet
        QVERIFY(!c.current_element);
        QCOMPARE(c.current_page->id, QStringLiteral("Page_1"));
        QVERIFY(item_of("el_1") && !item_of("el_2"));
    }

    void expansion_is_restored_as_it_was_before_the_undo() {
        MainWindow w;
        MainController c(&w);
        add_page(c, "Page_1");
        auto* folder = new QStandardItem(QStringLiteral("Folder"));
        {
            OwnTreeWrite own(&c);
            project_tree::set_item_data(folder, {{"type", "folder"}, {"name", "Folder"}});
            pages_row(c)->appendRow(folder);
            folder->appendRow(new QStandardItem(QStringLiteral("inside")));
        }
        c.save_state();
        add_page(c, "Page_2");

        // Collapse "Pages", expand "Folder" just before the undo.
        w.site_manager->expand(folder->index());
        w.site_manager->collapse(pages_row(c)->index());
        c.on_undo();
        QStandardItem* pages = pages_row(c);
        QCOMPARE(child_texts(pages), QStringList({"Page_1", "Folder"}));
        QStandardItem* rebuilt_folder = pages->child(1);
        QVERIFY(w.site_manager->isExpanded(root_of(c)->index()));
        QVERIFY(w.site_manager->isExpanded(rebuilt_folder->index()));
        QVERIFY(!w.site_manager->isExpanded(pages->index()));
        QVERIFY(rebuilt_folder->isEditable() && rebuilt_folder->isDragEnabled() && rebuilt_folder->isDropEnabled());
    }

    void match_child_for_expansion_data() {
        QTest::addColumn<QVariantMap>("data");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");  // child row, -1 for none
        QTest::newRow("by id, text changed") << QVariantMap{{"type", "page"}, {"id", "P2"}} << "renamed" << 1;
        QTest::newRow("id as text") << QVariantMap{{"id", 7}} << "x" << 2;
        QTest::newRow("type and text") << QVariantMap{{"type", "folder"}} << "F" << 3;
        QTest::newRow("type wrong") << QVariantMap{{"type", "page"}} << "F" << -1;
        QTest::newRow("text only") << QVariantMap() << "plain" << 4;
        QTest::newRow("none") << QVariantMap() << "missing" << -1;
    }
    void match_child_for_expansion() {
        QFETCH(QVariantMap, data);
        QFETCH(QString, text);
        QFETCH(int, expected);
        MainWindow w;
        MainController c(&w);
        QStandardItem parent;
        const QList<QPair<QString, QVariantMap>> rows = {
            {"P1", {{"type", "page"}, {"id", "P1"}}}, {"P2", {{"type", "page"}, {"id", "P2"}}},
            {"seven", {{"type", "page"}, {"id", "7"}}}, {"F", {{"type", "folder"}, {"name", "F"}}},
            {"plain", {}}};
        for (const auto& [t, d] : rows) {
            auto* row = new QStandardItem(t);
            if (!d.isEmpty()) project_tree::set_item_data(row, d);
            parent.appendRow(row);
        }
        ProjectTreeRowSnapshot snap;
        snap.text = text;
        if (!data.isEmpty()) snap.data = data;
        QStandardItem* got = c._match_tree_child_for_expansion(&parent, snap);
        QCOMPARE(got ? got->row() : -1, expected);
    }

    void projects_keep_their_own_histories_and_stay_active() {
        prompts::ScopedScriptedPrompts scripted;
        scripted->answers.push_back(prompts::Answer::Yes);  // New Project over unsaved work
        MainWindow w;
        MainController c(&w);
        int handler_calls = 0;
        connect_selection_handler(w, c, &handler_calls);
        const QString first = c._active_session_id;
        add_page(c, "A_1");

        c.on_new_project();
        QCOMPARE(int(scripted->calls_of("question").size()), 1);
        const QString second = c._active_session_id;
        QVERIFY(second != first);
        add_page(c, "B_1");
        add_page(c, "B_2");
        QCOMPARE(int(c._find_session(first)->undo_stack.size()), 2);
        QCOMPARE(int(c._find_session(second)->undo_stack.size()), 3);

        // The second project's root row is current; the first project's root row
        // sits above it, where a removed current row would move to.
        w.site_manager->setCurrentIndex(root_of(c)->index());
        const int calls_before = handler_calls;
        c.on_undo();
        QCOMPARE(c._active_session_id, second);
        QCOMPARE(handler_calls, calls_before);
        QCOMPARE(page_ids(*c.project), QStringList({"B_1"}));
        QCOMPARE(page_ids(*c._find_session(first)->project), QStringList({"A_1"}));
        QCOMPARE(w.site_manager->currentIndex(), root_of(c)->index());
        QCOMPARE(w.project_model->rowCount(), 2);

        // With a page row of the first project current before switching by hand.
        c.activate_session(first, false);
        w.site_manager->setCurrentIndex(pages_row(c)->child(0)->index());
        c.on_undo();
        QCOMPARE(c._active_session_id, first);
        QVERIFY(c.project->pages.empty());
        QCOMPARE(int(c._find_session(second)->undo_stack.size()), 2);
        c.on_redo();
        QCOMPARE(c._active_session_id, first);
        QCOMPARE(page_ids(*c.project), QStringList({"A_1"}));
    }

    void select_page_row_by_id() {
        MainWindow w;
        MainController c(&w);
        add_page(c, "Page_1");
        auto* folder = new QStandardItem(QStringLiteral("Folder"));
        {
            OwnTreeWrite own(&c);
            project_tree::set_item_data(folder, {{"type", "folder"}, {"name", "Folder"}});
            pages_row(c)->appendRow(folder);
            auto* deep = new QStandardItem(QStringLiteral("Deep"));
            project_tree::set_item_data(deep, {{"type", "page"}, {"id", "Deep"}, {"name", "Deep"}});
            folder->appendRow(deep);
        }
        w.site_manager->collapseAll();
        QVERIFY(c._select_page_tree_item(QStringLiteral("Deep")));
        QCOMPARE(w.project_model->itemFromIndex(w.site_manager->currentIndex())->text(), QStringLiteral("Deep"));
        QVERIFY(w.site_manager->isExpanded(folder->index()));
        QCOMPARE(w.site_manager->selectionModel()->selectedIndexes().size(), 1);
        QVERIFY(!c._select_page_tree_item(QStringLiteral("nope")));
    }
};

QORSV_TEST_MAIN(TestUndo)
#include "test_undo.moc"
