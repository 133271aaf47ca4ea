// Undo history: snapshot text and entries, recording rules (equal states,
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

#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>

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
        // rfind with position 0 is a starts-with test: the text must open with version 2, the
        // session id and then the project object.
        QVERIFY(text.rfind(R"({"version": 2, "session_id": "s1", "project": {"name": "Demo", )", 0) == 0);
        // The data keys come out as name, session_id, type although they were inserted as type,
        // name, session_id, because a QVariantMap iterates its keys in sorted order.
        QVERIFY(text.find(R"("tree": {"text": "Demo", "data": {"name": "Demo", "session_id": "s1", "type": "open_project"}, "children": [)") != std::string::npos);
        // A row with no data map is written with data null, an empty children list and expanded
        // false, so every row object has the same four keys.
        QVERIFY(text.find(R"({"text": "no record", "data": null, "children": [], "expanded": false})") != std::string::npos);
        QVERIFY(text.find(R"("is_subpage": true)") != std::string::npos);
        // The last 18 characters are the root row's expanded flag and two closing braces, so
        // expanded is the last key of a row and tree is the last key of the whole object.
        QVERIFY(text.size() > 2 && text.substr(text.size() - 18) == R"("expanded": true}})");

        // Read back and written again: the same text.
        undo_snapshot::Parsed parsed = undo_snapshot::parse(text);
        QCOMPARE(parsed.version, 2);
        QCOMPARE(parsed.session_id, QStringLiteral("s1"));
        QVERIFY(parsed.project);
        QCOMPARE(page_ids(*parsed.project), QStringList({"Main"}));
        QVERIFY(parsed.tree);
        QVERIFY(*parsed.tree == root);
        // The flag must read back as a bool rather than a number or string; otherwise the second
        // write below would not reproduce `true` and the texts would differ.
        QCOMPARE(parsed.tree->children.at(0).children.at(0).data->value("is_subpage").typeId(), int(QMetaType::Bool));
        std::string again;
        undo_snapshot::write_text(again, parsed.session_id, *parsed.project, &*parsed.tree);
        // Reading back and writing again gives byte-identical text, which lets entries be compared
        // by their text.
        QCOMPARE(again, text);

        // No root row gives null; no pages stay no pages.
        Project empty;
        std::string none;
        undo_snapshot::write_text(none, QStringLiteral("s2"), empty, nullptr);
        QVERIFY(none.find(R"("pages": [])") != std::string::npos);
        // The last 15 characters are `, "tree": null}`: a null root pointer is written as a JSON
        // null and read back as an empty optional.
        QVERIFY(none.size() > 15 && none.substr(none.size() - 15) == R"(, "tree": null})");
        undo_snapshot::Parsed p2 = undo_snapshot::parse(none);
        QVERIFY(p2.project && p2.project->pages.empty());
        QVERIFY(!p2.tree);

        // parse reports text that is not JSON by throwing std::runtime_error rather than returning
        // an empty result.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, undo_snapshot::parse("not json"));
    }

    // --- entries ---

    void entries_write_only_changed_pages() {
        // Six pages of 20 elements each, with left set to j*7, so element 5 of every page starts
        // at 35px.
        Project p(QStringLiteral("Big"));
        for (int i = 0; i < 6; ++i) {
            auto page = std::make_shared<Page>(QStringLiteral("Page_%1").arg(i), QStringLiteral("Page_%1").arg(i));
            for (int j = 0; j < 20; ++j) add_element(page, QStringLiteral("el_%1_%2").arg(i).arg(j), j * 7);
            p.pages.push_back(page);
        }
        // text_of writes the whole project in one pass; it is the reference that each split
        // entry's joined text must equal.
        const auto text_of = [&p] {
            std::string t;
            undo_snapshot::write_text(t, QStringLiteral("sid"), p, nullptr);
            return t;
        };
        // One Recorder is used for every record below because it keeps the latest pieces, and
        // unchanged pages reuse them.
        undo_snapshot::Recorder rec;
        const undo_snapshot::Entry first = rec.record(QStringLiteral("sid"), p, nullptr);
        // pages_written reports how many pages the last call had to write: all six on the first
        // record.
        QCOMPARE(rec.pages_written(), size_t(6));
        // A split entry is held as a head piece, one segment per page and a tail piece, and text()
        // joins them.
        QVERIFY(first.is_split());
        QCOMPARE(first.page_count(), size_t(6));
        QCOMPARE(first.text(), text_of());
        QCOMPARE(first.text_size(), text_of().size());

        // Nothing changed: nothing written, the same entry.
        const undo_snapshot::Entry same = rec.record(QStringLiteral("sid"), p, nullptr);
        QCOMPARE(rec.pages_written(), size_t(0));
        QVERIFY(same == first);

        // One element moved: one page written, the others share their bytes.
        p.pages[3]->elements[5]->set_style("left", QStringLiteral("999px"));
        const undo_snapshot::Entry moved = rec.record(QStringLiteral("sid"), p, nullptr);
        QCOMPARE(rec.pages_written(), size_t(1));
        QVERIFY(moved != first);
        QCOMPARE(moved.text(), text_of());
        // Pieces are compared by pointer here: only page 3's piece is new, and the other five are
        // the very objects held by the first entry.
        for (size_t i = 0; i < 6; ++i) QCOMPARE(moved.page(i) == first.page(i), i != 3);
        QVERIFY(moved.head() == first.head() && moved.tail() == first.tail());

        // Looked at through a writable pointer but left as it was: written again,
        // found equal, still shared.
        p.pages[1]->elements[0]->attributes.find("LinkID");
        const undo_snapshot::Entry touched = rec.record(QStringLiteral("sid"), p, nullptr);
        QCOMPARE(rec.pages_written(), size_t(1));
        QVERIFY(touched.page(1) == moved.page(1));
        QVERIFY(touched == moved);

        // Moved back: an entry equal to the first, held apart from it.
        p.pages[3]->elements[5]->set_style("left", QStringLiteral("35px"));
        const undo_snapshot::Entry back = rec.record(QStringLiteral("sid"), p, nullptr);
        QVERIFY(back == first);
        // Entries compare by text, not by piece identity: back equals first, yet page 3's piece
        // was written fresh and is not first's piece.
        QVERIFY(back.page(3) != first.page(3));

        // A whole text held as one piece compares by its text.
        const undo_snapshot::Entry plain(QByteArray::fromStdString(text_of()));
        QVERIFY(!plain.is_split());
        QVERIFY(plain == back);
        QVERIFY(plain != moved);
        QCOMPARE(plain.text(), text_of());

        // A restore takes the live pages that read back as themselves and reads
        // the others: a removed style key comes back as a whole read gives it.
        p.pages[2]->elements[0]->set_style("font-size", std::nullopt);
        const undo_snapshot::Entry removed = rec.record(QStringLiteral("sid"), p, nullptr);
        undo_snapshot::Parsed restored = rec.restore(removed, &p);
        QCOMPARE(rec.pages_written(), size_t(1));
        // Only page 2, the one with the removed key, is read from its piece; every other restored
        // page is the live Page object itself.
        for (size_t i = 0; i < 6; ++i) QCOMPARE(restored.project->pages[i] == p.pages[i], i != 2);
        // Reading the text fills font-size back in, so the live page 2 could not stand in for its
        // piece and had to be read.
        QVERIFY(!restored.project->pages[2]->elements[0]->get_style("font-size").isEmpty());
        QCOMPARE(restored.project->to_json_text(), undo_snapshot::parse(removed.text()).project->to_json_text());

        // No pages: head and tail meet in "[]".
        Project empty;
        undo_snapshot::Recorder rec2;
        const undo_snapshot::Entry none = rec2.record(QStringLiteral("s2"), empty, nullptr);
        std::string none_text;
        undo_snapshot::write_text(none_text, QStringLiteral("s2"), empty, nullptr);
        QCOMPARE(none.text(), none_text);
        // With no live project to reuse, restore reads the entry whole; head and tail joined
        // around no pages still parse to an empty page list.
        QVERIFY(rec2.restore(none, nullptr).project->pages.empty());
    }

    // The first snapshot of many pages: its pieces may be written ahead on
    // another thread, and whether a page may stand in for its piece at an undo
    // is found later, a few pages at a time or by the undo itself. A page the
    // reader would tidy (a removed style key) must still be read at the undo.
    void first_snapshot_of_many_pages_is_checked_later_data() {
        // primed means prime() wrote the pieces ahead on another thread before the first record;
        // settled_first means settle is run to the end before the edit and undo.
        QTest::addColumn<bool>("primed");
        QTest::addColumn<bool>("settled_first");
        QTest::newRow("recorded, settled by the undo") << false << false;
        QTest::newRow("primed, settled in turns") << true << true;
        QTest::newRow("primed, settled by the undo") << true << false;
    }
    void first_snapshot_of_many_pages_is_checked_later() {
        QFETCH(bool, primed);
        QFETCH(bool, settled_first);
        Project p(QStringLiteral("Big"));
        for (int i = 0; i < 7; ++i) {
            auto page = std::make_shared<Page>(QStringLiteral("Page_%1").arg(i), QStringLiteral("Page_%1").arg(i));
            for (int j = 0; j < 10; ++j) add_element(page, QStringLiteral("el_%1_%2").arg(i).arg(j), j * 7);
            p.pages.push_back(page);
        }
        // The removed key is set before any snapshot, so page 2 is the page that never reads back
        // as itself.
        p.pages[2]->elements[0]->set_style("font-size", std::nullopt);
        std::string text;
        undo_snapshot::write_text(text, QStringLiteral("sid"), p, nullptr);

        undo_snapshot::Recorder rec;
        if (primed) {
            std::string read_meanwhile;
            // prime runs on a second thread while this thread writes the same project's text; the
            // text written meanwhile must still match the expected one.
            std::thread ahead([&] { rec.prime(p, 3); });
            undo_snapshot::write_text(read_meanwhile, QStringLiteral("sid"), p, nullptr);
            ahead.join();
            QCOMPARE(read_meanwhile, text);
        }
        const undo_snapshot::Entry first = rec.record(QStringLiteral("sid"), p, nullptr);
        // When primed, the first record finds every piece already written and writes none itself;
        // otherwise it writes all seven.
        QCOMPARE(rec.pages_written(), size_t(primed ? 0 : 7));
        QCOMPARE(first.text(), text);
        QVERIFY(!first.page(0)->is_packed());  // packed off the way to the first page
        // A true return means settle found work to do; the first call is made with 0 and the later
        // ones with 3.
        QVERIFY(rec.settle(p, 0));
        if (settled_first) {
            int turns = 1;
            while (rec.settle(p, 3)) ++turns;
            QCOMPARE(turns, 3);
            // Once everything is settled, settle reports no more work even when called again.
            QVERIFY(!rec.settle(p, 0));
        }

        p.pages[5]->elements[1]->set_style("left", QStringLiteral("999px"));
        const undo_snapshot::Entry moved = rec.record(QStringLiteral("sid"), p, nullptr);
        QCOMPARE(rec.pages_written(), size_t(1));
        // Restoring the first entry against the live project reads page 2 (which cannot stand in
        // for itself) and page 5 (which was changed); restore writes one page of its own, taking
        // the count from one to two.
        undo_snapshot::Parsed restored = rec.restore(first, &p);
        QCOMPARE(rec.pages_written(), size_t(2));
        for (size_t i = 0; i < 7; ++i) QCOMPARE(restored.project->pages[i] == p.pages[i], i != 2 && i != 5);
        QVERIFY(!restored.project->pages[2]->elements[0]->get_style("font-size").isEmpty());
        // Whatever path was taken, the restored model matches a whole read of the text written at
        // the start.
        QCOMPARE(restored.project->to_json_text(), undo_snapshot::parse(text).project->to_json_text());
        // The pieces written at once are packed in later turns; the texts stay.
        while (rec.settle(*restored.project, 3)) {
        }
        for (const auto& seg : first.segments()) QVERIFY(seg->is_packed());
        QCOMPARE(first.text(), text);
        // Held as it is or packed, a piece equals one of the same text only.
        const auto held = undo_snapshot::Segment::make_later(text);
        QVERIFY(held->same_as(*undo_snapshot::Segment::make(text)));
        QVERIFY(undo_snapshot::Segment::make(text)->same_as(*held));
        // The altered text has the same length but different bytes, so an equal size alone never
        // makes two pieces the same.
        QVERIFY(!held->same_as(*undo_snapshot::Segment::make(text.substr(1) + "x")));
    }

    // Commits made while a snapshot of many pages is still being packed leave
    // their work to the one chain of turns that runs, and every state stays.
    void commits_while_settling_join_the_running_chain() {
        MainWindow w;
        MainController c(&w);
        // Twenty-four pages of five elements give the many-page snapshot that starts a settle
        // chain.
        for (int p = 0; p < 24; ++p) {
            auto page = add_page(c, QStringLiteral("P%1").arg(p), false, false);
            for (int i = 0; i < 5; ++i) add_element(page, QStringLiteral("e%1_%2").arg(p).arg(i), i * 10);
        }
        // The chain counter is read first, so only the chains started by this test are counted.
        const int chains = c._settle_chains_started;
        c.save_state();
        QCOMPARE(c._settle_chains_started, chains + 1);
        std::vector<std::string> states{c.project->to_json_text()};
        // Five commits follow at once, each changing element 0 of a different page while the first
        // chain is still running.
        for (int n = 0; n < 5; ++n) {
            c.project->pages[size_t(n)]->elements[0]->set_style("left", QStringLiteral("%1px").arg(500 + n));
            c.save_state();
            states.push_back(c.project->to_json_text());
        }
        QCOMPARE(c._settle_chains_started, chains + 1);
        // QTRY_VERIFY keeps the event loop running until no session is left settling, so the
        // chain's turns run there; no second chain appears meanwhile.
        QTRY_VERIFY(c._settling_sessions.isEmpty());
        QCOMPARE(c._settle_chains_started, chains + 1);
        for (const auto& entry : *c.undo_stack)
            for (const auto& seg : entry.segments()) QVERIFY(seg->is_packed());
        // Each undo must land exactly on the state saved before it: with six states, the first
        // undo gives states[4] and the last gives states[0].
        for (size_t n = states.size() - 1; n > 0; --n) {
            c.on_undo();
            QCOMPARE(c.project->to_json_text(), states[n - 1]);
        }

        // Once settled, the next snapshot of many pages has a chain of its own.
        for (const auto& page : c.project->pages) page->elements[1]->set_style("top", QStringLiteral("77px"));
        c.save_state();
        QCOMPARE(c._settle_chains_started, chains + 2);
        QTRY_VERIFY(c._settling_sessions.isEmpty());
    }

    // A damaged piece is refused, not misread, and sizes are checked before
    // anything is reserved.
    void damaged_pieces_are_refused_data() {
        QTest::addColumn<QByteArray>("packed");
        QTest::addColumn<qulonglong>("size");
        // qCompress output starts with a four-byte big-endian length of the uncompressed data,
        // here 8 for `{"a": 1}`, followed by the compressed stream.
        const QByteArray good = qCompress(QByteArray("{\"a\": 1}"));
        // be writes a 32-bit value most significant byte first, the same layout as qCompress's
        // length header.
        auto be = [](uint32_t v) {
            QByteArray b;
            for (int i = 3; i >= 0; --i) b.append(char((v >> (8 * i)) & 0xff));
            return b;
        };
        // Only the four header bytes are present, and the size claimed agrees with them, so
        // refusing this row depends on checking sizes before any buffer is reserved.
        QTest::newRow("2 GB claimed by 4 bytes") << be(0x82000001u) << qulonglong(0x82000001u);
        // The block itself is valid, but the declared text size of 4000 disagrees with the 8 in
        // its header.
        QTest::newRow("size disagrees with the block") << good << qulonglong(4000);
        // The header and the declared size agree at 2,000,000, but the small compressed body
        // cannot inflate to that many bytes.
        QTest::newRow("past what deflate can shrink") << (be(2000000) + good.mid(4)) << qulonglong(2000000);
        // Three bytes are cut from the end of the stream while the header still claims 8 bytes.
        QTest::newRow("cut short") << good.left(good.size() - 3) << qulonglong(8);
        // Two bytes are too short even to hold the four-byte header.
        QTest::newRow("too short") << QByteArray("ab") << qulonglong(0);
    }
    void damaged_pieces_are_refused() {
        QFETCH(QByteArray, packed);
        QFETCH(qulonglong, size);
        // The segment's packed bytes and text size are set directly, so no valid text stands
        // behind them.
        auto seg = std::make_shared<undo_snapshot::Segment>();
        seg->packed = packed;
        seg->text_size = size_t(size);
        // The damaged segment sits between a real head and tail, as a page piece does in a split
        // entry.
        const undo_snapshot::Entry entry(undo_snapshot::Segment::make("{\"version\": 2, \"project\": {\"pages\": ["),
                                         {seg}, undo_snapshot::Segment::make("]}, \"tree\": null}"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, entry.text());
        undo_snapshot::Recorder rec;
        // restore must throw too, even with no live project to compare against.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, rec.restore(entry, nullptr));
    }

    // --- recording ---

    void equal_states_record_once() {
        // The scoped prompts record every prompt call, so the end of the test can check that
        // nothing was asked.
        prompts::ScopedScriptedPrompts scripted;
        MainWindow w;
        MainController c(&w);
        // A new controller already holds one entry: the state it started with.
        QCOMPARE(int(c.undo_stack->size()), 1);
        c.save_state();
        QCOMPARE(int(c.undo_stack->size()), 1);

        add_page(c, "Page_1");
        QCOMPARE(int(c.undo_stack->size()), 2);
        // One entry past the starting state makes the project count as unsaved.
        QVERIFY(c.has_unsaved_changes());
        c.save_state();  // nothing changed
        QCOMPARE(int(c.undo_stack->size()), 2);

        // The redo list survives a snapshot equal to the newest...
        c.on_undo();
        QCOMPARE(int(c.redo_stack->size()), 1);
        // The state after the undo equals the newest entry, so nothing is recorded and the redo
        // list stays.
        c.save_state();
        QCOMPARE(int(c.redo_stack->size()), 1);
        // ...and a real change empties it; a redo then does nothing.
        c.project->name = QStringLiteral("Changed");
        c.save_state();
        // The undo left one entry; the real change adds one, giving two, and clears the redo list.
        QCOMPARE(int(c.undo_stack->size()), 2);
        QVERIFY(c.redo_stack->empty());
        c.on_redo();
        QCOMPARE(int(c.undo_stack->size()), 2);
        QCOMPARE(c.project->name, QStringLiteral("Changed"));
        // At the ends nothing happens and nothing is reported.
        c.on_undo();
        // The first undo goes back to the starting entry; the second finds the bottom and changes
        // nothing.
        c.on_undo();
        QCOMPARE(int(c.undo_stack->size()), 1);
        QVERIFY(scripted->calls.empty());
    }

    void expansion_counts_only_with_the_next_command() {
        MainWindow w;
        MainController c(&w);
        add_page(c, "Page_1");
        const size_t before = c.undo_stack->size();
        // Collapsing a row is not a command, so it records nothing by itself.
        w.site_manager->collapse(pages_row(c)->index());
        QCOMPARE(c.undo_stack->size(), before);  // no command, no snapshot
        // The expansion flags belong to the tree snapshot, so this save finds a difference and
        // records it.
        c.save_state();                           // the model is unchanged, the flags are not
        QCOMPARE(c.undo_stack->size(), before + 1);
    }

    void cap_keeps_fifty_and_saved_state_stays_honest() {
        MainWindow w;
        MainController c(&w);
        // The starting state plus 54 renames makes 55 snapshots; the cap keeps the newest 50.
        for (int i = 1; i <= 54; ++i) {
            c.project->name = QStringLiteral("Name %1").arg(i);
            c.save_state();
        }
        // 55 snapshots were recorded: the oldest five are gone.
        QCOMPARE(int(c.undo_stack->size()), 50);
        // Sixty undos go past the bottom; the extra ones do nothing and the stack stops at one
        // entry.
        for (int i = 0; i < 60; ++i) c.on_undo();
        QCOMPARE(int(c.undo_stack->size()), 1);
        // The dropped five are the starting state and Name 1 to Name 4, so the oldest entry left
        // is Name 5.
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
        std::vector<ElementPtr> elements;
        // Six pages of 100 elements make 600 elements, 100 to a page.
        for (int p = 0; p < 6; ++p) {
            auto page = add_page(c, QStringLiteral("Page_%1").arg(p + 1), false, false);
            for (int i = 0; i < 100; ++i)
                elements.push_back(add_element(page, QStringLiteral("el_%1").arg(p * 100 + i + 1), i));
        }
        size_t raw = 0;
        for (int i = 0; i < 50; ++i) {
            // i * 11 % 600 picks a different element for each i below 600, since 11 and 600 share
            // no factor: i = 1 gives index 11 on page 1, i = 49 gives index 539 on page 6.
            elements.at(size_t(i * 11 % 600))->set_style("left", QStringLiteral("%1px").arg(1000 + i));
            c.save_state();
        }
        QCOMPARE(int(c.undo_stack->size()), 50);
        // Entries share the pieces of pages they did not change.
        std::set<const undo_snapshot::Segment*> pieces;
        size_t held = 0;
        // raw adds up the full text size of every entry, while held counts each distinct segment
        // once, found by its pointer.
        for (const undo_snapshot::Entry& e : *c.undo_stack) {
            raw += e.text_size();
            for (const auto& seg : e.segments())
                if (pieces.insert(seg.get()).second) held += size_t(seg->packed.size());
        }
        // Because pieces are shared between entries, the bytes held must be at most a tenth of the
        // raw text.
        QVERIFY2(held * 10 <= raw, qPrintable(QStringLiteral("%1 bytes held for %2 bytes of text").arg(held).arg(raw)));
    }

    // Edits of every kind in a random order, with undos and redos between them:
    // each entry's text is the snapshot text of the model it was recorded from,
    // and each undo or redo gives the model a read of the whole entry text gives.
    void entries_follow_the_model_through_edits_and_undo() {
        MainWindow w;
        MainController c(&w);
        for (int p = 0; p < 4; ++p) {
            // The third argument is true only for P3, making it a subpage, as in the rebuild test
            // below.
            auto page = add_page(c, QStringLiteral("P%1").arg(p), p == 3, false);
            for (int i = 0; i < 5; ++i) add_element(page, QStringLiteral("e%1_%2").arg(p).arg(i), i * 10);
        }
        c.save_state();
        c._mark_session_clean();  // the history starts with all four pages
        c.load_page(c.project->pages.front());

        // A fixed seed makes the 600 steps the same on every run, so a failure can be repeated.
        std::mt19937 rng(20261216);
        // pick(n) returns a uniform value from 0 to n - 1; every caller checks that n is above
        // zero first.
        const auto pick = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
        int n = 0;
        // fresh appends a rising counter, giving values such as v1, v2, so each edit sets a value
        // not used before.
        const auto fresh = [&n](const char* what) { return QStringLiteral("%1%2").arg(QLatin1String(what)).arg(++n); };
        const auto any_page = [&]() -> PagePtr {
            return c.project->pages.empty() ? nullptr : c.project->pages[pick(c.project->pages.size())];
        };
        // any_element walks nested children depth first, so child elements can be edited too.
        const auto any_element = [&]() -> ElementPtr {
            std::vector<ElementPtr> all;
            std::function<void(const std::vector<ElementPtr>&)> walk = [&](const std::vector<ElementPtr>& list) {
                for (const auto& e : list) {
                    all.push_back(e);
                    walk(e->children);
                }
            };
            for (const auto& p : c.project->pages) walk(p->elements);
            return all.empty() ? nullptr : all[pick(all.size())];
        };
        using json = nlohmann::ordered_json;
        // Each edit has a name, used in the failure message, and an action; some actions leave the
        // model as it was on purpose.
        const std::vector<std::pair<const char*, std::function<void()>>> edits = {
            {"style", [&] { if (auto e = any_element()) e->set_style(pick(2) ? "left" : "color", fresh("v")); }},
            {"style of a state", [&] {
                 // The third argument names one of the element's states, so a style inside that
                 // state is changed.
                 if (auto e = any_element(); e && !e->states.empty())
                     e->set_style("top", fresh("t"), e->states.entries()[pick(e->states.size())].first);
             }},
            {"style removed", [&] { if (auto e = any_element()) e->set_style("font-size", std::nullopt); }},
            {"attribute", [&] {
                 if (auto e = any_element()) {
                     // Value is set to either the integer 1 or the float 1.0, two JSON values that
                     // nlohmann's == treats as equal.
                     if (pick(2)) e->attributes.set("LinkID", fresh("L"));
                     else e->attributes.set("Value", json(pick(2) ? json(1) : json(1.0)));
                 }
             }},
            {"attribute looked at", [&] { if (auto e = any_element()) e->attributes.find("LinkID"); }},
            {"record replaced", [&] { if (auto e = any_element()) e->attributes = OrderedRecord(e->attributes); }},
            {"fields", [&] {
                 if (auto e = any_element()) {
                     switch (pick(4)) {
                     case 0: e->title = fresh("T"); break;
                     case 1: e->content = fresh("C"); break;
                     case 2: e->id = fresh("id"); break;
                     default: e->locked = !e->locked;
                     }
                 }
             }},
            {"type", [&] { if (auto e = any_element()) e->type = pick(2) ? QStringLiteral("text") : QStringLiteral("button"); }},
            {"state added", [&] {
                 if (auto e = any_element(); e && !e->states.empty())
                     e->states.insert_or_assign(QString::number(e->states.size()), e->states.entries().front().second);
             }},
            {"state removed", [&] {
                 if (auto e = any_element(); e && e->states.size() > 1) e->states.remove(e->states.entries().back().first);
             }},
            {"state renamed", [&] {
                 if (auto e = any_element(); e && !e->states.empty())
                     e->states.entries()[pick(e->states.size())].first = QString::number(pick(4));
             }},
            {"current state", [&] { if (auto e = any_element()) e->current_state = QString::number(pick(3)); }},
            {"action added", [&] {
                 if (auto e = any_element())
                     (pick(2) ? e->action1 : e->action0).push_back(json{{"target", ""}, {"property", "Value"}, {"value", "1"}});
             }},
            {"action edited", [&] {
                 // 0.0 and -0.0 compare equal under nlohmann's ==, so the entry text must still
                 // follow the model's own written form.
                 if (auto e = any_element(); e && !e->action1.empty()) e->action1[0]["value"] = pick(2) ? json(0.0) : json(-0.0);
             }},
            {"element added", [&] {
                 if (auto p = any_page()) add_element(p, fresh("new"), int(pick(100)));
             }},
            {"element removed", [&] {
                 if (auto p = any_page(); p && !p->elements.empty()) p->elements.erase(p->elements.begin() + long(pick(p->elements.size())));
             }},
            {"elements reordered", [&] {
                 if (auto p = any_page(); p && p->elements.size() > 1) std::swap(p->elements.front(), p->elements.back());
             }},
            {"element moved to another page", [&] {
                 // from and to may be the same page, and then the last element just stays on that
                 // page.
                 auto from = any_page(), to = any_page();
                 if (from && to && !from->elements.empty()) {
                     to->elements.push_back(from->elements.back());
                     from->elements.pop_back();
                 }
             }},
            {"child added", [&] {
                 if (auto e = any_element())
                     e->children.push_back(std::make_shared<BaseElement>(QStringLiteral("text"), QStringLiteral("Child"), fresh("ch")));
             }},
            {"page fields", [&] {
                 if (auto p = any_page()) {
                     switch (pick(6)) {
                     case 0: p->name = fresh("N"); break;
                     case 1: p->x = int64_t(pick(50)); break;
                     case 2: p->background_image_opacity = pick(2) ? 0.0 : -0.0; break;
                     case 3: p->locked = !p->locked; break;
                     case 4: p->editor_visible_subpages.append(fresh("S")); break;
                     default: p->action1.push_back(json{{"property", "SHOW"}, {"value", "P0"}});
                     }
                 }
             }},
            {"page added", [&] { c.project->pages.push_back(std::make_shared<Page>(fresh("page"), fresh("pid"))); }},
            {"page removed", [&] {
                 // At least one page always remains; a page is removed only when there are two or
                 // more.
                 if (c.project->pages.size() > 1) c.project->pages.erase(c.project->pages.begin() + long(pick(c.project->pages.size())));
             }},
            {"pages reordered", [&] {
                 if (c.project->pages.size() > 1) std::swap(c.project->pages.front(), c.project->pages.back());
             }},
            {"page copied", [&] { if (auto p = any_page()) c.project->pages.push_back(Page::from_dict(p->to_dict())); }},
            {"project", [&] {
                 if (pick(2)) c.project->name = fresh("Project");
                 else c.project->resources.append(fresh("resources/r"));
             }},
            {"tree expansion", [&] {
                 // Toggling the Pages row changes only the tree's expansion, which an entry also
                 // records.
                 const QModelIndex at = pages_row(c)->index();
                 w.site_manager->setExpanded(at, !w.site_manager->isExpanded(at));
             }},
        };

        // snapshot_text is what an entry recorded now must read as: the active session id, the
        // project and its tree subtree.
        const auto snapshot_text = [&c] {
            const auto tree = c._snapshot_active_project_subtree();
            std::string t;
            undo_snapshot::write_text(t, c._active_session_id, *c.project, tree ? &*tree : nullptr);
            return t;
        };
        int restores = 0;
        for (int step = 0; step < 600; ++step) {
            // Out of the twelve values, 0, 1 and 3 undo, 2 redoes, and 4 to 11 make a recorded
            // edit; 3 first makes an edit that is left unrecorded.
            const size_t r = pick(12);
            if (r < 4) {
                // An edit left unrecorded must not survive the undo either.
                if (r == 3) edits[pick(edits.size())].second();
                const size_t undo_before = c.undo_stack->size();
                r == 2 ? c.on_redo() : c.on_undo();
                // An unchanged undo stack size means an end was reached and nothing was restored.
                if (c.undo_stack->size() == undo_before) continue;  // at an end: nothing restored
                ++restores;
                // After an undo or a redo, the newest entry is the state shown, so the live model
                // must equal a whole read of its text.
                const undo_snapshot::Parsed full = undo_snapshot::parse(c.undo_stack->back().text());
                const std::string got = c.project->to_json_text(), want = full.project->to_json_text();
                if (got != want) {
                    // at is the first differing character; the message shows 300 characters
                    // starting 200 before it.
                    size_t at = 0;
                    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
                    QFAIL(qPrintable(QStringLiteral("step %1 (%2): the restored model differs at %3: %4 / %5")
                                         .arg(step).arg(r).arg(at)
                                         .arg(QString::fromStdString(got.substr(at > 200 ? at - 200 : 0, 300)))
                                         .arg(QString::fromStdString(want.substr(at > 200 ? at - 200 : 0, 300)))));
                }
                // c.project must still be the active session's own project object, not a copy.
                QCOMPARE(c.project, c._active_session().project.get());
                continue;
            }
            const auto& [what, edit] = edits[pick(edits.size())];
            edit();
            c.save_state();
            // After each recorded edit, the newest entry's text must equal a fresh write of the
            // live model and tree.
            const std::string expected = snapshot_text();
            if (c.undo_stack->back().text() != expected)
                QFAIL(qPrintable(QStringLiteral("step %1, after \"%2\": the entry differs from the model").arg(step).arg(what)));
        }
        // More than 60 restores must really have taken place, so the walk did more than bump into
        // the ends.
        QVERIFY(restores > 60);
    }

    // --- restore ---

    void undo_and_redo_rebuild_model_and_rows() {
        MainWindow w;
        MainController c(&w);
        add_page(c, "Page_1");
        // The third argument true adds SubPage_1 as a subpage, checked after the redo.
        add_page(c, "SubPage_1", true);
        QCOMPARE(page_ids(*c.project), QStringList({"Page_1", "SubPage_1"}));

        c.on_undo();
        QCOMPARE(page_ids(*c.project), QStringList({"Page_1"}));
        QCOMPARE(child_texts(pages_row(c)), QStringList({"Page_1"}));
        c.on_undo();
        // Undoing to the starting state leaves no pages, and nothing is added in their place.
        QVERIFY(c.project->pages.empty());  // no "index" page appears
        QCOMPARE(pages_row(c)->rowCount(), 0);
        // The bottom entry is the saved state, so the project is clean again.
        QVERIFY(!c.has_unsaved_changes());

        c.on_redo();
        c.on_redo();
        QCOMPARE(page_ids(*c.project), QStringList({"Page_1", "SubPage_1"}));
        // After the redos, the controller's project is still the session's own object.
        QCOMPARE(c.project, c._active_session().project.get());
        QVERIFY(c.project->pages.at(1)->is_subpage);

        // Rebuilt rows: root and sections read-only, pages editable and draggable.
        QStandardItem* root = root_of(c);
        // The rebuilt root row carries the active session id in its data.
        QCOMPARE(project_tree::item_data(root).value("session_id").toString(), c._active_session_id);
        QVERIFY(!root->isEditable() && !root->isDragEnabled());
        QCOMPARE(child_texts(root), QStringList({"Pages", "Resources", "Fonts"}));
        for (int r = 0; r < 3; ++r) {
            QVERIFY(!root->child(r)->isEditable());
            QVERIFY(!root->child(r)->isDragEnabled());
            // Section rows take drops but cannot be edited or dragged.
            QVERIFY(root->child(r)->isDropEnabled());
        }
        QStandardItem* sub = pages_row(c)->child(1);
        QCOMPARE(project_tree::item_data(sub).value("is_subpage").toBool(), true);
        // Page rows can be renamed and dragged but are not drop targets.
        QVERIFY(sub->isEditable() && sub->isDragEnabled() && !sub->isDropEnabled());
        QCOMPARE(w.project_model->rowCount(), 1);
    }

    void undo_keeps_page_without_centring_and_reselects_its_row() {
        MainWindow w;
        MainController c(&w);
        auto p1 = add_page(c, "Page_1");
        add_page(c, "Page_2");
        c.load_page(p1);
        // el_1 is added and recorded while Page_1 is on the canvas, so the undo below removes it
        // from the page being shown.
        add_element(p1, "el_1", 5);
        c.save_state();

        // The Page_1 row is made current before the undo, so its reselection afterwards can be
        // checked.
        w.site_manager->setCurrentIndex(pages_row(c)->child(0)->index());
        c.on_undo();
        QVERIFY(c.current_page);
        QCOMPARE(c.current_page->id, QStringLiteral("Page_1"));
        // The page kept on the canvas is matched by id but is the restored model's object, not the
        // old one.
        QCOMPARE(c.current_page, c.project->pages.front());  // the restored model's page
        QVERIFY(c.current_page->elements.empty());
        QStandardItem* current = w.project_model->itemFromIndex(w.site_manager->currentIndex());
        QVERIFY(current);
        QCOMPARE(project_tree::item_data(current).value("id").toString(), QStringLiteral("Page_1"));
        // The row is both current and selected after the rebuild.
        QVERIFY(w.site_manager->selectionModel()->isSelected(current->index()));

        // A page that is gone from the restored state leaves the canvas empty.
        c.load_page(c.project->pages.at(1));
        // This undo goes back to before Page_2 was added, so the page on the canvas has no
        // counterpart and none is loaded.
        c.on_undo();  // back to one page
        QVERIFY(!c.current_page);
    }

    void undo_reselects_the_element_by_id() {
        MainWindow w;
        MainController c(&w);
        // The window is resized so that the view has scroll ranges, which are checked below.
        w.resize(1400, 900);
        auto page = add_page(c, "Page_1");
        add_element(page, "el_1", 5);
        c.save_state();
        add_element(page, "el_2", 40);
        c.save_state();
        c.load_page(page);
        // item_of finds the canvas item whose model has the given id, or returns nullptr.
        auto item_of = [&w](const QString& id) -> QGraphicsItem* {
            for (QGraphicsItem* item : w.scene->items())
                if (auto* ci = dynamic_cast<CanvasItem*>(item); ci && ci->model && ci->model->id == id) return item;
            return nullptr;
        };
        QVERIFY(item_of("el_2"));
        item_of("el_2")->setSelected(true);
        // el_2 is selected both on the scene and in the controller before its move is recorded.
        c.on_item_selected(CanvasSelection{page->elements.at(1)});
        page->elements.at(1)->set_style("left", QStringLiteral("300px"));
        c.save_state();

        QScrollBar* h = w.view->horizontalScrollBar();
        QScrollBar* v = w.view->verticalScrollBar();
        // Both scroll bars are set to a third of their range, so any re-centring by the undo would
        // show as a changed value.
        h->setValue(h->minimum() + (h->maximum() - h->minimum()) / 3);
        v->setValue(v->minimum() + (v->maximum() - v->minimum()) / 3);
        const int hv = h->value(), vv = v->value();

        // Undoing the move restores el_2 at 40px, and the selection follows it by id.
        c.on_undo();
        QVERIFY(c.current_element);
        QCOMPARE(c.current_element->id, QStringLiteral("el_2"));
        QCOMPARE(c.current_element, c.project->pages.front()->elements.at(1));  // the restored model's element
        QCOMPARE(c.current_element->get_style("left"), QStringLiteral("40px"));
        QVERIFY(item_of("el_2") && item_of("el_2")->isSelected());
        // Exactly one item is selected: the restored el_2 and nothing else.
        QCOMPARE(w.scene->selectedItems().size(), 1);
        QCOMPARE(h->value(), hv);  // the view was not centred again
        QCOMPARE(v->value(), vv);

        // One more undo goes back to before el_2 existed; the selection is cleared, but Page_1
        // stays loaded.
        c.on_undo();  // el_2 did not exist yet
        QVERIFY(!c.current_element);
        QCOMPARE(c.current_page->id, QStringLiteral("Page_1"));
        QVERIFY(item_of("el_1") && !item_of("el_2"));
    }

    void expansion_is_restored_as_it_was_before_the_undo() {
        MainWindow w;
        MainController c(&w);
        add_page(c, "Page_1");
        // The folder is added by hand, without a command, so save_state below is what records it.
        auto* folder = new QStandardItem(QStringLiteral("Folder"));
        {
            OwnTreeWrite own(&c);
            project_tree::set_item_data(folder, {{"type", "folder"}, {"name", "Folder"}});
            pages_row(c)->appendRow(folder);
            folder->appendRow(new QStandardItem(QStringLiteral("inside")));
        }
        c.save_state();
        // Page_2 gives one more entry, so the undo goes back to the state with the folder.
        add_page(c, "Page_2");

        // Collapse "Pages", expand "Folder" just before the undo.
        w.site_manager->expand(folder->index());
        w.site_manager->collapse(pages_row(c)->index());
        // The expansion applied after the undo is the one set just before it (folder expanded,
        // Pages collapsed), not the one recorded with the entry.
        c.on_undo();
        QStandardItem* pages = pages_row(c);
        QCOMPARE(child_texts(pages), QStringList({"Page_1", "Folder"}));
        QStandardItem* rebuilt_folder = pages->child(1);
        QVERIFY(w.site_manager->isExpanded(root_of(c)->index()));
        QVERIFY(w.site_manager->isExpanded(rebuilt_folder->index()));
        QVERIFY(!w.site_manager->isExpanded(pages->index()));
        // A rebuilt folder row can be edited and dragged and also takes drops, unlike page rows.
        QVERIFY(rebuilt_folder->isEditable() && rebuilt_folder->isDragEnabled() && rebuilt_folder->isDropEnabled());
    }

    void match_child_for_expansion_data() {
        QTest::addColumn<QVariantMap>("data");
        QTest::addColumn<QString>("text");
        // Parent rows are P1 (0), P2 (1), seven (2), F (3) and plain (4).
        QTest::addColumn<int>("expected");  // child row, -1 for none
        // An id match wins even though the text changed.
        QTest::newRow("by id, text changed") << QVariantMap{{"type", "page"}, {"id", "P2"}} << "renamed" << 1;
        // The integer id 7 matches the stored string "7", so ids are compared as text.
        QTest::newRow("id as text") << QVariantMap{{"id", 7}} << "x" << 2;
        // With no id, type plus text finds the folder F.
        QTest::newRow("type and text") << QVariantMap{{"type", "folder"}} << "F" << 3;
        // The text F matches, but the type differs, so there is no match.
        QTest::newRow("type wrong") << QVariantMap{{"type", "page"}} << "F" << -1;
        // With no data, text alone finds the plain row, which has no data either.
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
            // Rows given an empty map get no data at all, like the bare row of the snapshot test.
            if (!d.isEmpty()) project_tree::set_item_data(row, d);
            parent.appendRow(row);
        }
        ProjectTreeRowSnapshot snap;
        snap.text = text;
        // An empty map leaves snap.data unset, so it stands for a row with no data.
        if (!data.isEmpty()) snap.data = data;
        QStandardItem* got = c._match_tree_child_for_expansion(&parent, snap);
        QCOMPARE(got ? got->row() : -1, expected);
    }

    void projects_keep_their_own_histories_and_stay_active() {
        prompts::ScopedScriptedPrompts scripted;
        // This one Yes answers the single question asked when a new project replaces unsaved work.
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
        // The first session holds the starting entry plus A_1; the second holds its starting entry
        // plus B_1 and B_2.
        QCOMPARE(int(c._find_session(first)->undo_stack.size()), 2);
        QCOMPARE(int(c._find_session(second)->undo_stack.size()), 3);

        // The second project's root row is current; the first project's root row
        // sits above it, where a removed current row would move to.
        w.site_manager->setCurrentIndex(root_of(c)->index());
        const int calls_before = handler_calls;
        // The undo rebuilds the second project's rows, yet the selection handler must not run and
        // the active session must stay the second one.
        c.on_undo();
        QCOMPARE(c._active_session_id, second);
        QCOMPARE(handler_calls, calls_before);
        QCOMPARE(page_ids(*c.project), QStringList({"B_1"}));
        // The first project's model is left as it was.
        QCOMPARE(page_ids(*c._find_session(first)->project), QStringList({"A_1"}));
        QCOMPARE(w.site_manager->currentIndex(), root_of(c)->index());
        // Both project roots are still in the model after the rebuild.
        QCOMPARE(w.project_model->rowCount(), 2);

        // With a page row of the first project current before switching by hand.
        c.activate_session(first, false);
        w.site_manager->setCurrentIndex(pages_row(c)->child(0)->index());
        // This undo removes A_1, whose row was current, and the first session must still stay
        // active.
        c.on_undo();
        QCOMPARE(c._active_session_id, first);
        QVERIFY(c.project->pages.empty());
        // Undoing in the first project leaves the second project's history at two entries.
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
        // Collapsing everything means the folder must be expanded for the nested page to be shown.
        w.site_manager->collapseAll();
        // The page nested inside the folder is found by its id, and true is returned.
        QVERIFY(c._select_page_tree_item(QStringLiteral("Deep")));
        QCOMPARE(w.project_model->itemFromIndex(w.site_manager->currentIndex())->text(), QStringLiteral("Deep"));
        QVERIFY(w.site_manager->isExpanded(folder->index()));
        QCOMPARE(w.site_manager->selectionModel()->selectedIndexes().size(), 1);
        // An id that no page row has returns false.
        QVERIFY(!c._select_page_tree_item(QStringLiteral("nope")));
    }
};

QORSV_TEST_MAIN(TestUndo)
#include "test_undo.moc"
