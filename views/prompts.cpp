// The toolkit's message boxes and file dialogs behind the prompt interface,
// and the scripted stand-in that tests install.
#include "views/prompts.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace prompts {

namespace {

// Holds the active Prompts, starting with the real dialogs. Every install leaves an object here,
// never null.
std::unique_ptr<Prompts>& slot() {
    static std::unique_ptr<Prompts> p = std::make_unique<QtPrompts>();
    return p;
}

// Modal box with only OK; it blocks until closed.
void show_box(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    // Texts may carry file names or error texts from outside: never read them as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

// The reference is valid only until the next install replaces the object.
Prompts& current() { return *slot(); }

std::unique_ptr<Prompts> install(std::unique_ptr<Prompts> prompts) {
    // The replaced object goes back to the caller so it can be restored later; a null argument
    // brings back the real dialogs.
    std::unique_ptr<Prompts> previous = std::move(slot());
    slot() = prompts ? std::move(prompts) : std::make_unique<QtPrompts>();
    return previous;
}

// --- QtPrompts ---

void QtPrompts::information(QWidget* parent, const QString& title, const QString& text) {
    show_box(QMessageBox::Information, parent, title, text);
}

void QtPrompts::warning(QWidget* parent, const QString& title, const QString& text) {
    show_box(QMessageBox::Warning, parent, title, text);
}

void QtPrompts::critical(QWidget* parent, const QString& title, const QString& text) {
    show_box(QMessageBox::Critical, parent, title, text);
}

Answer QtPrompts::question(QWidget* parent, const QString& title, const QString& text, Answer default_button) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    // Any default other than No selects Yes.
    box.setDefaultButton(default_button == Answer::No ? QMessageBox::No : QMessageBox::Yes);
    // Any close other than Yes, such as No or Esc, gives No.
    return box.exec() == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

Answer QtPrompts::save_discard_cancel(QWidget* parent, const QString& title, const QString& text,
                                      const QString& save_text, const QString& discard_text,
                                      const QString& cancel_text) {
    // No standard buttons are added; the three custom buttons below carry the caller's texts.
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    QPushButton* save = box.addButton(save_text, QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton(discard_text, QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(cancel_text, QMessageBox::RejectRole);
    box.setDefaultButton(save);
    // Esc counts as a click on cancel.
    box.setEscapeButton(cancel);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    // Any other outcome, including no clicked button, gives Cancel.
    if (clicked == save) return Answer::Save;
    if (clicked == discard) return Answer::Discard;
    return Answer::Cancel;
}

QString QtPrompts::open_file_name(QWidget* parent, const QString& title, const QString& filter) {
    // An empty directory leaves the start folder to the toolkit. A cancelled dialog returns an
    // empty string.
    return QFileDialog::getOpenFileName(parent, title, QString(), filter);
}

QStringList QtPrompts::open_file_names(QWidget* parent, const QString& title, const QString& filter) {
    return QFileDialog::getOpenFileNames(parent, title, QString(), filter);
}

QString QtPrompts::save_file_name(QWidget* parent, const QString& title, const QString& filter) {
    return QFileDialog::getSaveFileName(parent, title, QString(), filter);
}

// --- ScriptedPrompts ---

namespace {

// The next scripted answer, or the fallback counted as unexpected.
template <typename T>
T take_next_from(std::deque<T>& queue, T fallback, int& unexpected) {
    // With nothing scripted, the fallback is returned and unexpected is counted, so tests can spot
    // prompts they did not script.
    if (queue.empty()) {
        ++unexpected;
        return fallback;
    }
    T next = std::move(queue.front());
    queue.pop_front();
    return next;
}

}  // namespace

void ScriptedPrompts::information(QWidget*, const QString& title, const QString& text) {
    // Notifications are only recorded and take no scripted answer.
    calls.push_back({QStringLiteral("information"), title, text, {}});
}

void ScriptedPrompts::warning(QWidget*, const QString& title, const QString& text) {
    calls.push_back({QStringLiteral("warning"), title, text, {}});
}

void ScriptedPrompts::critical(QWidget*, const QString& title, const QString& text) {
    calls.push_back({QStringLiteral("critical"), title, text, {}});
}

Answer ScriptedPrompts::question(QWidget*, const QString& title, const QString& text, Answer default_button) {
    // Records the button labels and the default button's label, chosen by the same rule as the
    // real dialog.
    calls.push_back({QStringLiteral("question"), title, text, {QStringLiteral("Yes"), QStringLiteral("No")},
                     default_button == Answer::No ? QStringLiteral("No") : QStringLiteral("Yes")});
    // question and save_discard_cancel take from one answers queue in call order; an unscripted
    // question gives No.
    return take_next_from(answers, Answer::No, unexpected);
}

Answer ScriptedPrompts::save_discard_cancel(QWidget*, const QString& title, const QString& text,
                                            const QString& save_text, const QString& discard_text,
                                            const QString& cancel_text) {
    calls.push_back({QStringLiteral("save_discard_cancel"), title, text, {save_text, discard_text, cancel_text}});
    // An unscripted save prompt gives Cancel.
    return take_next_from(answers, Answer::Cancel, unexpected);
}

QString ScriptedPrompts::open_file_name(QWidget*, const QString& title, const QString& filter) {
    // For file dialogs, the filter is stored where message calls store their text.
    calls.push_back({QStringLiteral("open_file_name"), title, filter, {}});
    // Open and save share file_names in call order. For example, with two names scripted, an open
    // then a save get the first and the second.
    return take_next_from(file_names, QString(), unexpected);
}

QStringList ScriptedPrompts::open_file_names(QWidget*, const QString& title, const QString& filter) {
    calls.push_back({QStringLiteral("open_file_names"), title, filter, {}});
    return take_next_from(file_name_lists, QStringList(), unexpected);
}

QString ScriptedPrompts::save_file_name(QWidget*, const QString& title, const QString& filter) {
    calls.push_back({QStringLiteral("save_file_name"), title, filter, {}});
    return take_next_from(file_names, QString(), unexpected);
}

// Returns copies of the matching calls in the order they were made.
std::vector<ScriptedPrompts::Call> ScriptedPrompts::calls_of(const QString& kind) const {
    std::vector<Call> out;
    for (const Call& c : calls)
        if (c.kind == kind) out.push_back(c);
    return out;
}

// Clears all scripted answers and the call log, and zeroes the unexpected count.
void ScriptedPrompts::reset() {
    answers.clear();
    file_names.clear();
    file_name_lists.clear();
    calls.clear();
    unexpected = 0;
}

// --- ScopedScriptedPrompts ---

ScopedScriptedPrompts::ScopedScriptedPrompts() {
    auto scripted = std::make_unique<ScriptedPrompts>();
    // The raw pointer is taken before ownership moves into the slot; it stays valid while this
    // object is installed.
    _scripted = scripted.get();
    _previous = install(std::move(scripted));
}

// Puts back the previous prompts; if there were none, install falls back to the real dialogs.
ScopedScriptedPrompts::~ScopedScriptedPrompts() { install(std::move(_previous)); }

}  // namespace prompts
