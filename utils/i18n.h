// Interface texts in English and Russian, looked up by dotted key, and the
// current language kept in the settings store.
#pragma once

#include <QHash>
#include <QString>
#include <QVariant>
#include <optional>

namespace i18n {

// Named arguments for tr: {{"error", text}, {"count", 3}}.
using Args = QHash<QString, QVariant>;

// Reads the saved language ("en" or "ru") and loads the catalogue. Call once,
// after the application object exists.
void init();

// (Re)reads resources/i18n/strings.json below the application root.
void load_catalog();
// Same, from a given file (tests, tools).
void load_catalog(const QString& path);

// The current language code, "en" until init().
QString get_language();

// Makes the code current and saves it; anything but "en"/"ru" becomes "en".
// Does not reload the catalogue.
void set_language(const std::optional<QString>& code);

// The text of a key in the current language, else English, else the key.
// With arguments every "{name}" is filled, or nothing is (the text comes back
// as it is when any placeholder cannot be filled).
QString tr(const QString& key, const Args& args = {});

// Fills "{name}" / "{name:spec}" placeholders, "{{" / "}}" as braces.
// nullopt when the text cannot be filled as a whole.
std::optional<QString> format_named(const QString& text, const Args& args);

// Text form of an argument as the catalogue fills it in.
QString arg_text(const QVariant& v);

}  // namespace i18n
