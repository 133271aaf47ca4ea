// Every message box and file dialog of the editor goes through this one
// interface, so tests can install a scripted stand-in and never block on exec().
#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <memory>
#include <vector>

class QWidget;

namespace prompts {

enum class Answer { Yes, No, Save, Discard, Cancel };

class Prompts {
public:
    virtual ~Prompts() = default;

    // Modal boxes on parent. Texts that carry outside text (file names, device
    // replies, error texts) are shown as plain text.
    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void critical(QWidget* parent, const QString& title, const QString& text) = 0;
    // Yes / No question: Yes or No (closing the box counts as No); the default
    // button is the one Enter presses.
    virtual Answer question(QWidget* parent, const QString& title, const QString& text,
                            Answer default_button) = 0;
    // Warning box with three buttons whose texts the caller gives; Save is the
    // default button; closing the box in any other way gives Cancel.
    virtual Answer save_discard_cancel(QWidget* parent, const QString& title, const QString& text,
                                       const QString& save_text, const QString& discard_text,
                                       const QString& cancel_text) = 0;

    // File dialogs with no start folder; empty result (or list) when cancelled.
    virtual QString open_file_name(QWidget* parent, const QString& title, const QString& filter) = 0;
    virtual QStringList open_file_names(QWidget* parent, const QString& title, const QString& filter) = 0;
    virtual QString save_file_name(QWidget* parent, const QString& title, const QString& filter) = 0;
};

// The real boxes and dialogs of the toolkit.
class QtPrompts : public Prompts {
public:
    void information(QWidget* parent, const QString& title, const QString& text) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void critical(QWidget* parent, const QString& title, const QString& text) override;
    Answer question(QWidget* parent, const QString& title, const QString& text, Answer default_button) override;
    Answer save_discard_cancel(QWidget* parent, const QString& title, const QString& text,
                               const QString& save_text, const QString& discard_text,
                               const QString& cancel_text) override;
    QString open_file_name(QWidget* parent, const QString& title, const QString& filter) override;
    QStringList open_file_names(QWidget* parent, const QString& title, const QString& filter) override;
    QString save_file_name(QWidget* parent, const QString& title, const QString& filter) override;
};

// A scripted stand-in for tests: answers come from queues filled beforehand and
// every call is recorded. An empty queue gives the cautious answer (No, Cancel,
// no file) and counts as unexpected.
class ScriptedPrompts : public Prompts {
public:
    struct Call {
        QString kind;  // "information", "warning", "critical", "question", "save_discard_cancel",
                       // "open_file_name", "open_file_names", "save_file_name"
        QString title;
        QString text;  // box text, or the dialog's filter
        QStringList buttons;
        QString default_button;  // for question: "Yes" or "No"
    };

    std::deque<Answer> answers;             // for question and save_discard_cancel
    std::deque<QString> file_names;         // for open_file_name and save_file_name
    std::deque<QStringList> file_name_lists;  // for open_file_names
    std::vector<Call> calls;
    int unexpected = 0;

    void information(QWidget* parent, const QString& title, const QString& text) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void critical(QWidget* parent, const QString& title, const QString& text) override;
    Answer question(QWidget* parent, const QString& title, const QString& text, Answer default_button) override;
    Answer save_discard_cancel(QWidget* parent, const QString& title, const QString& text,
                               const QString& save_text, const QString& discard_text,
                               const QString& cancel_text) override;
    QString open_file_name(QWidget* parent, const QString& title, const QString& filter) override;
    QStringList open_file_names(QWidget* parent, const QString& title, const QString& filter) override;
    QString save_file_name(QWidget* parent, const QString& title, const QString& filter) override;

    // Calls of one kind, in order.
    std::vector<Call> calls_of(const QString& kind) const;
    void reset();
};

// The installed implementation (a QtPrompts until another is installed).
Prompts& current();
// Installs an implementation and returns the previous one; nullptr restores QtPrompts.
std::unique_ptr<Prompts> install(std::unique_ptr<Prompts> prompts);

// Installs a ScriptedPrompts for the lifetime of the guard and restores the
// previous implementation afterwards.
class ScopedScriptedPrompts {
public:
    ScopedScriptedPrompts();
    ~ScopedScriptedPrompts();
    ScopedScriptedPrompts(const ScopedScriptedPrompts&) = delete;
    ScopedScriptedPrompts& operator=(const ScopedScriptedPrompts&) = delete;
    ScriptedPrompts* operator->() { return _scripted; }
    ScriptedPrompts& operator*() { return *_scripted; }

private:
    ScriptedPrompts* _scripted;
    std::unique_ptr<Prompts> _previous;
};

// Shorthands through current().
inline void information(QWidget* p, const QString& t, const QString& x) { current().information(p, t, x); }
inline void warning(QWidget* p, const QString& t, const QString& x) { current().warning(p, t, x); }
inline void critical(QWidget* p, const QString& t, const QString& x) { current().critical(p, t, x); }
inline Answer question(QWidget* p, const QString& t, const QString& x, Answer default_button = Answer::Yes) {
    return current().question(p, t, x, default_button);
}
inline QString open_file_name(QWidget* p, const QString& t, const QString& f) { return current().open_file_name(p, t, f); }
inline QStringList open_file_names(QWidget* p, const QString& t, const QString& f) { return current().open_file_names(p, t, f); }
inline QString save_file_name(QWidget* p, const QString& t, const QString& f) { return current().save_file_name(p, t, f); }

}  // namespace prompts
