// Keys that reach the main window go by focus: the project tree's pages, the
// action trees' records, or the canvas; Escape clears the canvas selection once.
#include <QApplication>
#include <QGraphicsRectItem>
#include <QKeyEvent>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTreeWidget>
#include <QtTest/QtTest>

#include "controllers/main_controller.h"
#include "tests/support/canvas_fixture.h"
#include "tests/support/controller_fixture.h"
#include "tests/support/test_env.h"
#include "views/canvas.h"
#include "views/canvas_item.h"
#include "views/main_window.h"
#include "views/prompts.h"

namespace {

using namespace controller_fixture;

void press(MainWindow& w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, bool repeat = false) {
    QKeyEvent e(QEvent::KeyPress, key, mods, QString(), repeat);
    QApplication::sendEvent(&w, &e);
}

void focus(MainWindow& w, QWidget* widget) {
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    widget->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), widget);
}

QStandardItem* child_named(QStandardItem* parent, const QString& text) {
    for (int i = 0; i < parent->rowCount(); ++i)
        if (parent->child(i)->text() == text) return parent->child(i);
    return nullptr;
}

}  // namespace

class TestKeyRouting : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { use_english_catalogue(); }

    void project_tree_keys_act_on_its_rows() {
        prompts::ScopedScriptedPrompts s;
        MainWindow w;
        MainController c(&w);
        w.show();
        add_page(c, "Page_1");
        focus(w, w.site_manager);

        // Copy without a current row: nothing, and the key is used up.
        w.site_manager->setCurrentIndex({});
        press(w, Qt::Key_C, Qt::ControlModifier);
        QVERIFY(!c.clipboard_tree_page_dict);

        QStandardItem* page_row = child_named(pages_row(c), "Page_1");
        w.site_manager->setCurrentIndex(page_row->index());
        press(w, Qt::Key_C, Qt::ControlModifier);
        QVERIFY(c.clipboard_tree_page_dict);
        press(w, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(c.project->pages.size(), size_t(2));

        // Delete on a section row deletes nothing, in the tree or on the canvas.
        const int rows = root_of(c)->rowCount();
        for (const QString& section : {QStringLiteral("Resources"), QStringLiteral("Fonts")}) {
            w.site_manager->setCurrentIndex(child_named(root_of(c), section)->index());
            press(w, Qt::Key_Delete);
        }
        w.site_manager->setCurrentIndex(root_of(c)->index());
        press(w, Qt::Key_Backspace);
        QCOMPARE(root_of(c)->rowCount(), rows);
        QCOMPARE(c.project->pages.size(), size_t(2));

        // Delete on a page row asks, and Yes removes it.
        s->answers.push_back(prompts::Answer::Yes);
        w.site_manager->setCurrentIndex(child_named(pages_row(c), "Page_1")->index());
        press(w, Qt::Key_Delete);
        QCOMPARE(c.project->pages.size(), size_t(1));
    }

    // With the properties tree focused its rows stay put: Up and Down on the
    // "font-size" row step the size, other arrows move the canvas selection,
    // Home and Tab do nothing.
    void properties_tree_keys_go_to_the_canvas() {
        prompts::ScopedScriptedPrompts s;
        MainWindow w;
        MainController c(&w);
        w.resize(1400, 900);
        w.show();
        PagePtr page = add_page(c, "Main");
        ElementPtr e = canvas_fixture::element("button", 100, 100, 80, 40, "el_1");
        e->set_style("font-size", "20", BaseElement::ALL_STATES);
        page->elements.push_back(e);
        c.load_page(page);
        for (QGraphicsItem* it : w.scene->items())
            if (it->type() == CanvasItem::Type) it->setSelected(true);
        c.on_item_selected(CanvasSelection{e});
        QTest::qWait(50);
        QTreeWidget* tree = w.properties_tree;
        focus(w, tree);

        QTreeWidgetItem* font_row = c._find_properties_tree_item_by_key("font-size");
        QVERIFY(font_row);
        tree->setCurrentItem(font_row);
        auto send = [&](int key) {
            QKeyEvent ev(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(tree, &ev);
            QTest::qWait(20);
        };
        send(Qt::Key_Up);
        QTRY_COMPARE(e->get_style("font-size"), QStringLiteral("21"));
        QCOMPARE(tree->currentItem(), font_row);
        QCOMPARE(e->get_style("left"), QStringLiteral("100px"));

        send(Qt::Key_Right);
        QCOMPARE(e->get_style("left"), QStringLiteral("101px"));
        send(Qt::Key_Home);
        send(Qt::Key_Tab);
        QCOMPARE(tree->currentItem(), font_row);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(tree));
    }

    void escape_clears_the_canvas_selection_once() {
        prompts::ScopedScriptedPrompts s;
        MainWindow w;
        MainController c(&w);
        w.show();
        auto* item = new QGraphicsRectItem(0, 0, 10, 10);
        item->setFlag(QGraphicsItem::ItemIsSelectable);
        w.scene->addItem(item);
        item->setSelected(true);
        focus(w, w.properties_tree);

        press(w, Qt::Key_Escape, Qt::NoModifier, true);  // a repeat does nothing
        QVERIFY(item->isSelected());
        press(w, Qt::Key_Escape);
        QVERIFY(!item->isSelected());
    }
};

QORSV_TEST_MAIN(TestKeyRouting)
#include "test_key_routing.moc"
