// The help window: a filter, the table of contents and the current topic,
// with its size, place and splitter remembered between runs.
#pragma once

#include <QDialog>
#include <QHash>
#include <QList>
#include <QVariant>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QString>
#include <optional>

class QLineEdit;
class QSplitter;
class QTextBrowser;
class QTreeWidget;
class QTreeWidgetItem;
class QUrl;

namespace help_window {

inline constexpr int DEFAULT_WIDTH = 920;
inline constexpr int DEFAULT_HEIGHT = 640;
inline constexpr int SCREEN_MARGIN = 8;
inline const QString GEOMETRY_KEY = QStringLiteral("help_panel/geometry");
inline const QString SPLITTER_KEY = QStringLiteral("help_panel/splitter_sizes");

// Where a window of frame rectangle `frame` goes to lie inside `available`,
// keeping a margin; its size is at least `min_size`.
QRect fit_on_screen(const QRect& frame, const QRect& available, const QSize& min_size);

// The splitter sizes a stored value gives: exactly two whole numbers, raised
// to at least 120 and 200; none for anything else.
std::optional<QList<int>> splitter_sizes_from(const QVariant& stored);

}  // namespace help_window

class HelpWindow : public QDialog {
    Q_OBJECT

public:
    explicit HelpWindow(QWidget* parent = nullptr);

    void select_topic(const QString& topic_id, bool force_reload = false);
    void apply_language();
    void apply_filter(const QString& text);

    std::optional<QString> current_topic_id() const { return _current_topic_id; }
    QLineEdit* filter_field() const { return _filter; }
    QTreeWidget* contents() const { return _tree; }
    QTextBrowser* topic_view() const { return _view; }
    QSplitter* splitter() const { return _splitter; }
    QTreeWidgetItem* row_for(const QString& topic_id) const { return _rows.value(topic_id); }

    void done(int result) override;
    // Once per window (the first showing does it): the saved size, place and splitter.
    void restore_saved_layout();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void _keep_on_screen();
    void _save_layout();
    void _on_current_row_changed(QTreeWidgetItem* current);
    void _on_link(const QUrl& url);

    std::optional<QString> _current_topic_id;
    QHash<QString, QTreeWidgetItem*> _rows;
    QSettings _settings{QStringLiteral("QORV"), QStringLiteral("Plenorix")};
    bool _layout_restored = false;

    QLineEdit* _filter = nullptr;
    QSplitter* _splitter = nullptr;
    QTreeWidget* _tree = nullptr;
    QTextBrowser* _view = nullptr;
};
