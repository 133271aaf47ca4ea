// Picks one of the project's images for an image row, shown as thumbnails.
#include "views/resource_dialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "controllers/main_controller.h"
#include "models/project.h"
#include "utils/i18n.h"
#include "utils/path_utils.h"
#include "views/main_window.h"

namespace {
// Formats that cannot decode at a smaller size are decoded whole only up to this many pixels.
constexpr qint64 MAX_FULL_DECODE_PIXELS = 4096LL * 4096LL;
}  // namespace

// There are three outcomes. nullopt means the file is not offered at all. A null image means it is
// offered without an icon: empty size, too large, or failed decode. Otherwise the image fits
// within size by size.
std::optional<QImage> ResourceSelectionDialog::load_thumbnail(const QString& path, int size) {
    const QFileInfo info(path);
    if (!info.isFile()) return std::nullopt;  // no devices, pipes or folders
    QImageReader reader(path);
    if (!reader.canRead()) return std::nullopt;
    const QSize full = reader.size();
    // A readable file whose size the reader cannot tell is still listed, but without a thumbnail.
    if (!full.isValid() || full.isEmpty()) return QImage();
    // JPEG decodes at a smaller size itself; other formats decode whole first.
    const bool scaled_decode = reader.format() == "jpeg";
    // For example, a 5000 by 5000 PNG has 25,000,000 pixels, more than 16,777,216, so it gets no
    // icon; a JPEG that large still decodes scaled.
    if (!scaled_decode && qint64(full.width()) * full.height() > MAX_FULL_DECODE_PIXELS) return QImage();
    // 1920 by 1080 fitted to 96 gives 96 by 54. expandedTo keeps a very thin image such as 10000
    // by 1 from reaching zero height (96 by 0 becomes 96 by 1).
    const QSize fitted = full.scaled(size, size, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    if (scaled_decode) reader.setScaledSize(fitted);
    const QImage image = reader.read();
    if (image.isNull()) return QImage();
    // Images already within the bound are returned as they are, so small images are never
    // enlarged.
    if (image.width() <= size && image.height() <= size) return image;
    return image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// The parent's top-level window must be the main window with a controller and a project path; in
// every other case the application root is used.
QString ResourceSelectionDialog::base_folder(QWidget* parent) {
    if (auto* window = parent ? qobject_cast<MainWindow*>(parent->window()) : nullptr)
        if (window->controller && window->controller->project_path) return *window->controller->project_path;
    return path_utils::get_app_root();
}

ResourceSelectionDialog::ResourceSelectionDialog(QWidget* parent, const Project* project) : QDialog(parent) {
    setWindowTitle(i18n::tr(QStringLiteral("dlg.select_resource")));
    setMinimumSize(500, 400);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(i18n::tr(QStringLiteral("dlg.resource_hint")), this));
    list = new QListWidget(this);
    list->setViewMode(QListView::IconMode);
    list->setIconSize(QSize(ICON_SIZE, ICON_SIZE));
    list->setSpacing(10);
    list->setResizeMode(QListView::Adjust);
    list->setMovement(QListView::Static);
    layout->addWidget(list, 1);

    if (project) {
        const QDir base(base_folder(parent));
        for (const QString& stored : project->resources) {
            // Stored entries may use backslashes. Relative entries are resolved against the base
            // folder, and absolute ones are used as they are.
            const QString native = QDir::fromNativeSeparators(stored);
            const QString path = QFileInfo(native).isAbsolute() ? native : base.filePath(native);
            // Only images are offered: other files (or none) cannot fill an image row.
            const std::optional<QImage> thumb = load_thumbnail(path);
            if (!thumb) continue;
            auto* entry = new QListWidgetItem(QFileInfo(native).fileName(), list);
            if (!thumb->isNull()) entry->setIcon(QIcon(QPixmap::fromImage(*thumb)));
            // The stored text is kept unchanged, so selected_path gives the project's own entry,
            // not the resolved path.
            entry->setData(Qt::UserRole, stored);
            entry->setToolTip(stored);
        }
    }

    auto* buttons = new QDialogButtonBox(this);
    ok_button = buttons->addButton(i18n::tr(QStringLiteral("btn.ok")), QDialogButtonBox::AcceptRole);
    buttons->addButton(i18n::tr(QStringLiteral("btn.cancel")), QDialogButtonBox::RejectRole);
    // OK stays disabled until an entry is selected, so accept through OK always has a path.
    ok_button->setEnabled(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(list, &QListWidget::itemSelectionChanged, this, [this] {
        const auto selected = list->selectedItems();
        ok_button->setEnabled(!selected.isEmpty());
        // Clearing the selection disables OK but leaves the last selected_path in place.
        if (!selected.isEmpty()) selected_path = selected.first()->data(Qt::UserRole).toString();
    });
    connect(list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        // A double click chooses and accepts at once, without passing through OK.
        selected_path = item->data(Qt::UserRole).toString();
        accept();
    });
}
