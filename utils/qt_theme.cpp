// Dark Fusion theme.
#include "utils/qt_theme.h"

#include <QApplication>
#include <QStyleFactory>

#include <stdexcept>

namespace qt_theme {

// setColor without a group sets the role in every color group. The Disabled overrides therefore
// come last; set earlier, they would be overwritten.
QPalette dark_palette() {
    QPalette p;
    const QColor text(212, 212, 212);
    const QColor disabled(136, 136, 136);
    p.setColor(QPalette::Window, QColor(30, 30, 30));
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(37, 37, 38));
    p.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
    p.setColor(QPalette::ToolTipBase, QColor(45, 45, 48));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(45, 45, 48));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(9, 71, 113));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(90, 160, 220));
    p.setColor(QPalette::PlaceholderText, disabled);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    p.setColor(QPalette::Disabled, QPalette::Text, disabled);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    p.setColor(QPalette::Disabled, QPalette::Base, QColor(42, 42, 42));
    return p;
}

void apply_dark_fusion_theme(QApplication& app) {
#ifndef _WIN32
    // When Fusion is not offered, the current style stays. setStyle returns null when the style
    // cannot be made, and that becomes the thrown error.
    if (QStyleFactory::keys().contains(QStringLiteral("Fusion"), Qt::CaseInsensitive)) {
        if (!app.setStyle(QStringLiteral("Fusion")))
            throw std::runtime_error("the Fusion style could not be created");
    }
#endif
    // The palette is applied on every platform, Windows included.
    app.setPalette(dark_palette());
}

}  // namespace qt_theme
