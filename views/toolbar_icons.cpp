// Painting of the main and layout toolbar icons.
#include "views/toolbar_icons.h"

#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <functional>
#include <initializer_list>
#include <utility>

namespace toolbar_icons {

namespace {

using Pt = std::pair<double, double>;

// Every icon starts as a transparent ICON_SIZE square; a name with no entry returns it unpainted.
QPixmap blank() {
    QPixmap pm(ICON_SIZE, ICON_SIZE);
    pm.fill(Qt::transparent);
    return pm;
}

// The width is fractional so 1.5 px strokes are possible. Round caps and joins are used only where
// asked, for thick strokes with open ends.
QPen pen(const QColor& c, double width, bool rounded = false) {
    QPen p(c);
    p.setWidthF(width);
    p.setStyle(Qt::SolidLine);
    if (rounded) {
        p.setCapStyle(Qt::RoundCap);
        p.setJoinStyle(Qt::RoundJoin);
    }
    return p;
}

// The brush is cleared first: filled_triangle leaves a brush set, and a closed polyline drawn
// after it must stay an outline.
void polyline(QPainter& p, std::initializer_list<Pt> pts) {
    QPolygonF poly;
    for (const Pt& pt : pts) poly << QPointF(pt.first, pt.second);
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(poly);
}

void line(QPainter& p, double x1, double y1, double x2, double y2) { p.drawLine(QPointF(x1, y1), QPointF(x2, y2)); }

// Clears the brush for the same reason as polyline, so the box is only outlined.
void rect(QPainter& p, int x, int y, int w, int h) {
    p.setBrush(Qt::NoBrush);
    p.drawRect(x, y, w, h);
}

// No pen, so the triangle has no outline. The brush is left set, which is why the outline helpers
// clear it before drawing.
void filled_triangle(QPainter& p, const QColor& c, Pt a, Pt b, Pt d) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    QPolygonF poly;
    poly << QPointF(a.first, a.second) << QPointF(b.first, b.second) << QPointF(d.first, d.second);
    p.drawPolygon(poly);
}

const QColor LIGHT(230, 230, 230);
const QColor WHITE(255, 255, 255);
const QColor EXPORT_GREY(240, 240, 240);
const QColor BLUE(0, 50, 255);

void paint_new(QPainter& p) {
    p.setPen(pen(LIGHT, 1.5));
    // A closed outline repeats its first point at the end, because drawPolyline does not close the
    // shape itself.
    polyline(p, {{5, 3}, {14, 3}, {19, 8}, {19, 21}, {5, 21}, {5, 3}});
    polyline(p, {{14, 3}, {14, 8}, {19, 8}});
}

void paint_save(QPainter& p) {
    p.setPen(pen(LIGHT, 1.5));
    polyline(p, {{4, 4}, {16, 4}, {20, 8}, {20, 20}, {4, 20}, {4, 4}});
    rect(p, 7, 4, 6, 4);
    rect(p, 6, 13, 12, 7);
    rect(p, 8, 15, 2, 3);
}

void paint_save_as(QPainter& p) {
    p.setPen(pen(LIGHT, 1.5));
    polyline(p, {{3, 5}, {12, 5}, {15, 8}, {15, 17}, {3, 17}, {3, 5}});
    rect(p, 5, 5, 5, 3);
    rect(p, 4, 12, 9, 5);
    rect(p, 6, 13, 2, 2);
    p.setPen(pen(LIGHT, 2.0, true));
    line(p, 14, 14, 21, 7);
    line(p, 21, 7, 17, 7);
    line(p, 21, 7, 21, 11);
}

void paint_open(QPainter& p) {
    p.setPen(pen(LIGHT, 1.5));
    polyline(p, {{3, 6}, {9, 6}, {11, 8}, {21, 8}, {21, 18}, {3, 18}, {3, 6}});
    line(p, 3, 10, 21, 10);
}

void paint_undo(QPainter& p) {
    p.setPen(pen(WHITE, 3.5, true));
    p.setBrush(Qt::NoBrush);
    // Qt arc angles are in 1/16 degree: the arc starts at 0° (three o'clock) and spans 2400 / 16 =
    // 150° counter-clockwise.
    p.drawArc(QRect(6, 6, 16, 14), 0, 2400);
    // The triangle is painted after the arc, so it sits on top of the arc's end.
    filled_triangle(p, WHITE, {9, 3}, {9, 13}, {2, 8});
}

void paint_redo(QPainter& p) {
    p.setPen(pen(WHITE, 3.5, true));
    p.setBrush(Qt::NoBrush);
    // Starts at 480 / 16 = 30° and spans the same 150°, ending at 180°.
    p.drawArc(QRect(2, 6, 16, 14), 480, 2400);
    filled_triangle(p, WHITE, {15, 3}, {15, 13}, {22, 8});
}

void paint_run(QPainter& p) { filled_triangle(p, WHITE, {6, 4}, {6, 20}, {19, 12}); }

void paint_export(QPainter& p) {
    p.setPen(pen(EXPORT_GREY, 2.0, true));
    line(p, 5, 17, 19, 17);
    line(p, 5, 17, 5, 11);
    line(p, 19, 17, 19, 11);
    line(p, 12, 15, 12, 6);
    line(p, 9, 9, 12, 5);
    line(p, 15, 9, 12, 5);
}

void paint_insert(QPainter& p) {
    p.setPen(pen(WHITE, 1.5, true));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRect(3, 3, 18, 18), 5, 5);
    line(p, 12, 7, 12, 17);
    line(p, 7, 12, 17, 12);
}

using Painter = std::function<void(QPainter&)>;

// Built once. Lookup is a linear scan by name, and the table order is the order main_icon_names
// reports.
const std::vector<std::pair<QString, Painter>>& main_painters() {
    static const std::vector<std::pair<QString, Painter>> table = {
        {QStringLiteral("new"), paint_new},         {QStringLiteral("save"), paint_save},
        {QStringLiteral("save_as"), paint_save_as}, {QStringLiteral("open"), paint_open},
        {QStringLiteral("undo"), paint_undo},       {QStringLiteral("redo"), paint_redo},
        {QStringLiteral("run"), paint_run},         {QStringLiteral("export"), paint_export},
        {QStringLiteral("insert"), paint_insert},
    };
    return table;
}

// Layout icons: blue reference lines or boxes first, then white arrows.
struct Seg {
    // Segment endpoints in pixel coordinates, passed as they stand to drawLine.
    int x1, y1, x2, y2;
};
struct Box {
    // Passed as x, y, width and height to drawRect.
    int x, y, w, h;
};
struct LayoutIcon {
    QString name;
    // Pen width for the blue parts; two entries use 4, the rest 2.
    int blue_width;
    std::vector<Seg> blue_lines;
    std::vector<Box> blue_boxes;
    std::vector<Seg> white_lines;
};

const std::vector<LayoutIcon>& layout_table() {
    // Built once. Names must be unique, since lookup stops at the first match.
    static const std::vector<LayoutIcon> table = {
        {QStringLiteral("align_page_left"), 2, {{4, 2, 4, 22}}, {}, {{20, 12, 6, 12}, {6, 12, 10, 8}, {6, 12, 10, 16}}},
        {QStringLiteral("align_page_right"), 2, {{20, 2, 20, 22}}, {}, {{6, 12, 18, 12}, {18, 12, 14, 8}, {18, 12, 14, 16}}},
        {QStringLiteral("align_page_bottom"), 2, {{2, 20, 22, 20}}, {}, {{12, 4, 12, 18}, {12, 18, 8, 14}, {12, 18, 16, 14}}},
        {QStringLiteral("align_page_top"), 2, {{2, 4, 22, 4}}, {}, {{12, 20, 12, 6}, {12, 6, 8, 10}, {12, 6, 16, 10}}},
        {QStringLiteral("align_page_center_h"), 2, {{12, 2, 12, 22}}, {},
         {{2, 12, 10, 12}, {10, 12, 6, 8}, {10, 12, 6, 16}, {22, 12, 14, 12}, {14, 12, 18, 8}, {14, 12, 18, 16}}},
        {QStringLiteral("align_page_center_v"), 2, {{2, 12, 22, 12}}, {},
         {{12, 2, 12, 10}, {12, 10, 8, 6}, {12, 10, 16, 6}, {12, 22, 12, 14}, {12, 14, 8, 18}, {12, 14, 16, 18}}},
        {QStringLiteral("distribute_h"), 2, {}, {{2, 6, 6, 12}, {16, 6, 6, 12}}, {{8, 12, 16, 12}}},
        {QStringLiteral("distribute_v"), 2, {}, {{6, 2, 12, 6}, {6, 16, 12, 6}}, {{12, 8, 12, 16}}},
        {QStringLiteral("match_width"), 2, {}, {{2, 4, 20, 16}},
         {{6, 12, 18, 12}, {6, 12, 8, 10}, {6, 12, 8, 14}, {18, 12, 16, 10}, {18, 12, 16, 14}}},
        {QStringLiteral("match_height"), 2, {}, {{4, 2, 16, 20}},
         {{12, 6, 12, 18}, {12, 6, 10, 8}, {12, 6, 14, 8}, {12, 18, 10, 16}, {12, 18, 14, 16}}},
        {QStringLiteral("match_size"), 2, {}, {{2, 2, 20, 20}}, {{6, 12, 18, 12}, {12, 6, 12, 18}}},
        {QStringLiteral("align_center_x"), 4, {{12, 4, 12, 20}}, {}, {{4, 12, 10, 12}, {20, 12, 14, 12}}},
        {QStringLiteral("align_center_y"), 4, {{4, 12, 20, 12}}, {}, {{12, 4, 12, 10}, {12, 20, 12, 14}}},
        {QStringLiteral("align_bottom"), 2, {}, {{4, 10, 6, 10}, {14, 4, 6, 16}}, {}},
        {QStringLiteral("align_top"), 2, {}, {{4, 4, 6, 10}, {14, 4, 6, 16}}, {}},
        {QStringLiteral("align_left"), 2, {}, {{4, 4, 10, 6}, {4, 14, 16, 6}}, {}},
        {QStringLiteral("align_right"), 2, {}, {{10, 4, 10, 6}, {4, 14, 16, 6}}, {}},
    };
    return table;
}

}  // namespace

// The painter is created only for a matching name and goes out of scope before the pixmap is
// returned, so painting has finished when the caller gets it.
QPixmap main_pixmap(const QString& name) {
    QPixmap pm = blank();
    for (const auto& [n, paint] : main_painters()) {
        if (n != name) continue;
        QPainter p(&pm);
        // Antialiasing is on here because the arcs and diagonals of these icons would look jagged
        // without it.
        p.setRenderHint(QPainter::Antialiasing, true);
        paint(p);
        break;
    }
    return pm;
}

// The icon wraps the single 24 × 24 pixmap.
QIcon main_icon(const QString& name) { return QIcon(main_pixmap(name)); }

QStringList main_icon_names() {
    QStringList out;
    for (const auto& entry : main_painters()) out << entry.first;
    return out;
}

QPixmap layout_pixmap(const QString& action_name) {
    QPixmap pm = blank();
    for (const LayoutIcon& icon : layout_table()) {
        if (icon.name != action_name) continue;
        QPainter p(&pm);
        // Antialiasing is off so the integer coordinates land on whole pixels and the thin strokes
        // stay sharp.
        p.setRenderHint(QPainter::Antialiasing, false);
        // Blue parts come first so the white strokes paint over where they cross.
        p.setPen(pen(BLUE, icon.blue_width));
        p.setBrush(Qt::NoBrush);
        for (const Seg& s : icon.blue_lines) p.drawLine(s.x1, s.y1, s.x2, s.y2);
        for (const Box& b : icon.blue_boxes) p.drawRect(b.x, b.y, b.w, b.h);
        p.setPen(pen(WHITE, 1));
        for (const Seg& s : icon.white_lines) p.drawLine(s.x1, s.y1, s.x2, s.y2);
        break;
    }
    return pm;
}

QIcon layout_icon(const QString& action_name) { return QIcon(layout_pixmap(action_name)); }

// Reported in layout_table order.
QStringList layout_action_names() {
    QStringList out;
    for (const LayoutIcon& icon : layout_table()) out << icon.name;
    return out;
}

}  // namespace toolbar_icons
