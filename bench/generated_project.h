// The generated project the model benchmarks and the whole-process comparison
// share: pages of 100 elements of every kind, 2 to 4 states, extra style keys,
// numbers kept as numbers, non-ASCII texts, action lists with conditions.
#pragma once

#include <QString>
#include <memory>
#include <string>

#include "models/element.h"
#include "models/project.h"

namespace generated_project {

using json = nlohmann::ordered_json;

// Every page gets exactly this many elements.
constexpr int ELEMENTS_PER_PAGE = 100;

// Always contains a Value entry. An odd seed adds a SHOW of page_(seed % 7), and a seed divisible
// by 3 adds a CONDITION holding one DELAY child. Seed 3 gives three entries, seed 4 gives one, and
// seed 6 gives two.
inline json action_list(int seed) {
    json list = json::array();
    list.push_back({{"target", ""}, {"property", "Value"}, {"value", std::to_string(seed % 100)}, {"state", ""}});
    if (seed % 2)
        list.push_back({{"target", "page_" + std::to_string(seed % 7)}, {"property", "SHOW"},
                        {"value", "page_" + std::to_string(seed % 7)}, {"state", ""}});
    if (seed % 3 == 0)
        list.push_back({{"type", "CONDITION"},
                        {"cond_type", "if"},
                        {"target", "el_" + std::to_string(seed)},
                        {"cond_property", "State"},
                        {"operator", "=="},
                        {"cond_value", "1"},
                        {"property", "if State == 1"},
                        {"children", json::array({{{"target", ""}, {"property", "DELAY"}, {"value", "250"}, {"state", ""}}})}});
    return list;
}

// The kind is (page * 7 + i) % 6. "button" appears twice in the table, so kind 1 is the button
// that also gets the multistate Type attribute.
inline ElementPtr make_element(int page, int i) {
    static const char* const tags[] = {"button", "button", "slider", "text", "stream", "scrolling"};
    const int kind = (page * 7 + i) % 6;
    const QString tag = QString::fromLatin1(tags[kind]);
    const QString id = QStringLiteral("el_%1_%2").arg(page).arg(i);
    auto el = std::make_shared<BaseElement>(tag, tag.left(1).toUpper() + tag.mid(1), id);
    if (kind == 1) el->attributes.set("Type", QStringLiteral("Multistate button"));
    // Every fifth element stores LinkID as a JSON number rather than a string.
    if (i % 5 == 0) el->attributes.set("LinkID", json(1000 + i));  // a number kept as a number
    // The count is 2 + (page + i) % 3. Page 0, element 1 gives 3 states.
    const int wanted = 2 + (page + i) % 3;                        // 2 to 4 states
    // States are added from the current count upward, each a copy of the reference state keyed by
    // its decimal index, so existing states are left alone.
    const QString ref = BaseElement::reference_state_key(el->states);
    for (int s = int(el->states.size()); s < wanted; ++s)
        el->states.insert_or_assign(QString::number(s), *el->states.find(ref));
    el->set_style("left", QString::number((i % 10) * 90));
    el->set_style("top", QString::number((i / 10) * 60));
    el->set_style("width", QString::number(80 + i % 40));
    el->set_style("height", QString::number(40 + i % 20));
    // Style is set per real state. The background colour is (page * 31 + i * 17 + state) %
    // 0xffffff as six zero-padded hex digits: page 1, element 2, state 0 gives #000041.
    for (const QString& s : el->_real_state_keys()) {
        el->set_style("z-index", QString::number(i), s);
        el->set_style("background-color", QStringLiteral("#%1").arg((page * 31 + i * 17 + s.toInt()) % 0xffffff, 6, 16,
                                                                      QLatin1Char('0')),
                      s);
        // Every ninth element (i = 0, 9, 18, ...) gets non-ASCII text.
        el->set_style("text", i % 9 == 0 ? QStringLiteral("Свет %1").arg(s) : QStringLiteral("Label %1.%2").arg(i).arg(s),
                      s);
        if (i % 4 == 0) el->set_style("image", QStringLiteral("/work/space/images/img_%1.png").arg(i % 50), s);
    }
    // action1 goes on every third element and action0 on every sixth, with a seed one higher.
    // Every seventh element is locked.
    if (i % 3 == 0) el->action1 = action_list(page * 100 + i);
    if (i % 6 == 0) el->action0 = action_list(page * 100 + i + 1);
    if (i % 7 == 0) el->locked = true;
    return el;
}

// Each page is 1920 by 1200 px. Every tenth page passes true as the third constructor argument,
// every fourth gets a link_id, and even pages get action1. Fifty image paths are added as
// resources.
inline std::unique_ptr<Project> make_project(int pages) {
    auto project = std::make_unique<Project>(QStringLiteral("Bench"));
    for (int p = 0; p < pages; ++p) {
        auto page = std::make_shared<Page>(QStringLiteral("Page %1").arg(p), QStringLiteral("page_%1").arg(p),
                                           p % 10 == 9);
        page->width = 1920;
        page->height = 1200;
        if (p % 4 == 0) page->link_id = QString::number(500 + p);
        if (p % 2 == 0) page->action1 = action_list(p);
        for (int i = 0; i < ELEMENTS_PER_PAGE; ++i) page->add_element(make_element(p, i));
        project->pages.push_back(std::move(page));
    }
    for (int r = 0; r < 50; ++r) project->resources << QStringLiteral("/work/space/images/img_%1.png").arg(r);
    return project;
}

}  // namespace generated_project
