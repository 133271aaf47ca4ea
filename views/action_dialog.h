// The dialogs that edit one action record: a plain step, the page of a page
// step, and a condition. They hand back a record or an id and change no model.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <optional>

#include <nlohmann/json.hpp>

class Project;
class QComboBox;
class QDialogButtonBox;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

class ActionDialog : public QDialog {
    Q_OBJECT

public:
    // existing: the record being edited, or none when a step is added.
    ActionDialog(QWidget* parent, const QStringList& property_names, const std::optional<QString>& default_target_id,
                 const nlohmann::ordered_json* existing = nullptr);

    // value, target, state (empty), property (empty when no name is chosen).
    nlohmann::ordered_json get_data() const;

    QLineEdit* value_edit = nullptr;
    QLineEdit* target_edit = nullptr;
    QTreeWidget* property_tree = nullptr;
    QDialogButtonBox* buttons = nullptr;

private:
    QStringList _property_names;
    std::optional<QString> _default_target_id;
    nlohmann::ordered_json _existing;
};

class PageSelectionDialog : public QDialog {
    Q_OBJECT

public:
    PageSelectionDialog(QWidget* parent, const Project* project, const std::optional<QString>& title = std::nullopt,
                        bool subpages_only = false);

    // A page id or "PREVIOUS_PAGE"; empty while no row is selected.
    QString get_selected_page_id() const;

    QTreeWidget* page_list = nullptr;
    QDialogButtonBox* buttons = nullptr;
};

class ConditionDialog : public QDialog {
    Q_OBJECT

public:
    ConditionDialog(QWidget* parent, const QStringList& property_names, const std::optional<QString>& default_target_id,
                    const nlohmann::ordered_json* existing = nullptr);

    // The condition record with its caption; children are the edited record's.
    nlohmann::ordered_json get_data() const;

    QComboBox* type_combo = nullptr;
    QLineEdit* target_edit = nullptr;
    QComboBox* property_combo = nullptr;
    QComboBox* operator_combo = nullptr;
    QLineEdit* value_edit = nullptr;
    QDialogButtonBox* buttons = nullptr;

private:
    void _update_enabled();
    nlohmann::ordered_json _existing;
};
