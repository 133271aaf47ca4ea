// The dialogs that edit one action record: a plain step, the page of a page
// step, and a condition. They hand back a record or an id and change no model.
#include "views/action_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "models/action_record.h"
#include "models/project.h"
#include "utils/i18n.h"

namespace {

using ordered_json = nlohmann::ordered_json;

// Looks up a translated text by its Latin-1 key.
QString t(const char* key) { return i18n::tr(QString::fromLatin1(key)); }

// A label of fixed width and the field beside it.
QHBoxLayout* labelled_row(QWidget* parent, const char* key, int label_width, QWidget* field) {
    // The fixed label width lines the fields up across rows, and the field takes all remaining
    // space (stretch 1).
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(t(key), parent);
    label->setFixedWidth(label_width);
    row->addWidget(label);
    row->addWidget(field, 1);
    return row;
}

// The buttons carry translated captions and are wired to accept and reject, so exec() returns the
// user's choice.
QDialogButtonBox* ok_cancel(QDialog* dialog) {
    auto* box = new QDialogButtonBox(dialog);
    box->addButton(t("btn.ok"), QDialogButtonBox::AcceptRole);
    box->addButton(t("btn.cancel"), QDialogButtonBox::RejectRole);
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

// Returns the first button with the accept role, or nullptr when there is none.
QPushButton* ok_button(QDialogButtonBox* box) {
    const auto list = box->buttons();
    for (QAbstractButton* b : list)
        if (box->buttonRole(b) == QDialogButtonBox::AcceptRole) return qobject_cast<QPushButton*>(b);
    return nullptr;
}

// A given id is filled in as real text. With none, the field stays empty and only shows a hint, so
// an empty target reaches the record.
void preset_target(QLineEdit* edit, const std::optional<QString>& default_target_id) {
    if (default_target_id) edit->setText(*default_target_id);
    else edit->setPlaceholderText(t("action.placeholder_self"));
}

// Fixed property names offered for every owner; subpages add position x and y.
const QStringList PAGE_PROPERTIES = {"width", "height", "background-color", "background-image",
                                     "background-image-opacity"};
const QStringList SUBPAGE_PROPERTIES = {"x", "y", "width", "height", "background-color", "background-image",
                                        "background-image-opacity"};

}  // namespace

// --- ActionDialog ---

ActionDialog::ActionDialog(QWidget* parent, const QStringList& property_names,
                           const std::optional<QString>& default_target_id, const ordered_json* existing)
    : QDialog(parent),
      _property_names(property_names),
      _default_target_id(default_target_id),
      _existing(existing && existing->is_object() ? *existing : ordered_json::object()) {
    // The title goes by the pointer, so a non-object record still says edit while _existing falls
    // back to an empty object.
    setWindowTitle(t(existing ? "dlg.edit_action" : "dlg.add_action"));
    setMinimumWidth(300);
    auto* layout = new QVBoxLayout(this);

    value_edit = new QLineEdit(this);
    layout->addLayout(labelled_row(this, "action.value", 60, value_edit));
    target_edit = new QLineEdit(this);
    preset_target(target_edit, default_target_id);
    layout->addLayout(labelled_row(this, "action.target_id", 60, target_edit));

    property_tree = new QTreeWidget(this);
    property_tree->setHeaderHidden(true);
    property_tree->setMinimumHeight(120);
    // Group rows are only enabled, not selectable, so a selection can fall only on a property
    // name.
    auto add_group = [this](const char* key, const QStringList& names) {
        auto* top = new QTreeWidgetItem(property_tree, QStringList{t(key)});
        top->setFlags(Qt::ItemIsEnabled);
        for (const QString& name : names) new QTreeWidgetItem(top, QStringList{name});
        top->setExpanded(true);
        return top;
    };
    add_group("tree.page", PAGE_PROPERTIES);
    add_group("tree.subpage", SUBPAGE_PROPERTIES);
    QTreeWidgetItem* elements = add_group("tree.elements", _property_names);
    layout->addLayout(labelled_row(this, "action.property", 60, property_tree));

    // The search runs over all groups in order and stops at the first match, so a name in several
    // groups, such as "width", selects its row under the page group.
    if (existing) {
        value_edit->setText(action_record::text(_existing, "value"));
        const QString target = action_record::text(_existing, "target");
        if (!target.isEmpty()) target_edit->setText(target);
        const QString property = action_record::text(_existing, "property");
        QTreeWidgetItem* found = nullptr;
        for (int g = 0; g < property_tree->topLevelItemCount() && !found; ++g) {
            QTreeWidgetItem* top = property_tree->topLevelItem(g);
            for (int i = 0; i < top->childCount() && !found; ++i)
                if (top->child(i)->text(0) == property) found = top->child(i);
        }
        // A stored name the owner does not offer (e.g. "State" from a file) stays a choice.
        if (!found && !property.isEmpty()) found = new QTreeWidgetItem(elements, QStringList{property});
        if (found) {
            property_tree->setCurrentItem(found);
            found->setSelected(true);
        }
    } else {
        // A new step starts with value 0.
        value_edit->setText(QStringLiteral("0"));
    }
    // What the user types replaces the preset value.
    value_edit->selectAll();
    value_edit->setFocus();

    buttons = ok_cancel(this);
    layout->addWidget(buttons);
}

ordered_json ActionDialog::get_data() const {
    QString property;
    const auto selected = property_tree->selectedItems();
    // Property stays empty when nothing is selected or the selected row is a group row, which has
    // no parent.
    if (!selected.isEmpty() && selected.first()->parent()) property = selected.first()->text(0);
    return action_record::make_step(value_edit->text(), target_edit->text(), property);
}

// --- PageSelectionDialog ---

PageSelectionDialog::PageSelectionDialog(QWidget* parent, const Project* project, const std::optional<QString>& title,
                                         bool subpages_only)
    : QDialog(parent) {
    // A given title replaces the default one.
    setWindowTitle(title ? *title : t("dlg.select_target_page"));
    setMinimumSize(300, 400);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(t("action.select_page_hint"), this));
    page_list = new QTreeWidget(this);
    page_list->setHeaderHidden(true);
    layout->addWidget(page_list);
    // Without a project the list stays empty and OK can never be enabled.
    if (project) {
        if (!subpages_only) {
            auto* prev = new QTreeWidgetItem(page_list, QStringList{t("tree.prev_page")});
            // This row stores the marker "PREVIOUS_PAGE" instead of an id, and it is offered only
            // when normal pages are listed.
            prev->setData(0, Qt::UserRole, QStringLiteral("PREVIOUS_PAGE"));
        }
        for (const PagePtr& page : project->pages) {
            // Lists subpages only when subpages_only is set and normal pages only otherwise, never
            // both.
            if (page->is_subpage != subpages_only) continue;
            auto* row = new QTreeWidgetItem(page_list, QStringList{page->name});
            row->setData(0, Qt::UserRole, page->id);
        }
    }
    buttons = ok_cancel(this);
    layout->addWidget(buttons);
    QPushButton* ok = ok_button(buttons);
    // OK starts disabled and follows the selection, so the dialog cannot be accepted with no page
    // chosen.
    ok->setEnabled(false);
    connect(page_list, &QTreeWidget::itemSelectionChanged, this,
            [this, ok] { ok->setEnabled(!page_list->selectedItems().isEmpty()); });
}

QString PageSelectionDialog::get_selected_page_id() const {
    const auto selected = page_list->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->data(0, Qt::UserRole).toString();
}

// --- ConditionDialog ---

ConditionDialog::ConditionDialog(QWidget* parent, const QStringList& property_names,
                                 const std::optional<QString>& default_target_id, const ordered_json* existing)
    : QDialog(parent), _existing(existing && existing->is_object() ? *existing : ordered_json::object()) {
    setWindowTitle(t(existing ? "dlg.edit_condition" : "dlg.add_condition"));
    setMinimumWidth(350);
    auto* layout = new QVBoxLayout(this);

    type_combo = new QComboBox(this);
    type_combo->addItems(action_record::CONDITION_TYPES);
    layout->addLayout(labelled_row(this, "label.type", 80, type_combo));
    target_edit = new QLineEdit(this);
    preset_target(target_edit, default_target_id);
    layout->addLayout(labelled_row(this, "action.target_id", 80, target_edit));
    property_combo = new QComboBox(this);
    property_combo->addItems(property_names);
    layout->addLayout(labelled_row(this, "action.property", 80, property_combo));
    operator_combo = new QComboBox(this);
    operator_combo->addItems(action_record::OPERATORS);
    layout->addLayout(labelled_row(this, "label.operator", 80, operator_combo));
    value_edit = new QLineEdit(this);
    layout->addLayout(labelled_row(this, "action.value", 80, value_edit));

    if (existing) {
        // Empty stored text keeps the combo's first entry. Text missing from the list is added
        // only for the property combo; an unknown type or operator leaves the first entry chosen.
        auto choose = [](QComboBox* combo, const QString& text, bool add_missing) {
            if (text.isEmpty()) return;
            int i = combo->findText(text);
            if (i < 0 && add_missing) {
                combo->addItem(text);  // a stored name the owner does not offer stays a choice
                i = combo->count() - 1;
            }
            if (i >= 0) combo->setCurrentIndex(i);
        };
        choose(type_combo, action_record::text(_existing, "cond_type"), false);
        const QString target = action_record::text(_existing, "target");
        if (!target.isEmpty()) target_edit->setText(target);
        choose(property_combo, action_record::text(_existing, "cond_property"), true);
        choose(operator_combo, action_record::text(_existing, "operator"), false);
        value_edit->setText(action_record::text(_existing, "cond_value"));
    }
    // Connected before the first call so that both the initial record and later type changes set
    // the fields' state.
    connect(type_combo, &QComboBox::currentIndexChanged, this, [this] { _update_enabled(); });
    _update_enabled();

    buttons = ok_cancel(this);
    layout->addWidget(buttons);
}

void ConditionDialog::_update_enabled() {
    // An "else" branch tests nothing, so its target, property, operator and value fields are
    // disabled, though get_data still reads their texts.
    const bool on = type_combo->currentText() != QLatin1String("else");
    for (QWidget* w : {static_cast<QWidget*>(target_edit), static_cast<QWidget*>(property_combo),
                       static_cast<QWidget*>(operator_combo), static_cast<QWidget*>(value_edit)})
        w->setEnabled(on);
}

ordered_json ConditionDialog::get_data() const {
    const auto kids = _existing.find("children");
    // Nested steps of the edited record are carried over, so editing a condition keeps its
    // children, while a new condition gets an empty list.
    ordered_json children = kids != _existing.end() && kids->is_array() ? *kids : ordered_json::array();
    return action_record::make_condition(type_combo->currentText(), target_edit->text(), property_combo->currentText(),
                                         operator_combo->currentText(), value_edit->text(), std::move(children));
}
