// Finds and rewrites the string values of a JSON text without building a tree,
// so asset paths of a large project.json are handled at memory speed.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace project_bundle::json_scan {

// Decodes the body of a JSON string token (the text between its quotes);
// none when an escape is malformed.
std::optional<QString> decode_string(std::string_view raw_body);

// A cheap test on a token's raw body: may it hold an asset folder name?
// (Bodies with escapes are always decoded, since an escape can hide letters.)
bool may_name_asset_dir(std::string_view raw_body);

// Tighter, for paths made absolute: may the body, read back with backslashes
// as slashes, hold "images/", "fonts/" or "resources/"?
bool may_hold_asset_folder(std::string_view raw_body);

// Calls visit for each string value (member names are skipped) whose raw body
// passes `want`, in document order. Malformed text is scanned as far as it goes;
// the JSON reader reports it.
void for_each_string_value(std::string_view json, bool (*want)(std::string_view),
                           const std::function<void(const QString&)>& visit);

// Returns the text with each string value for which fn gives a replacement
// written anew (escaped in project.json's form); all other bytes are kept.
std::string rewrite_string_values(std::string_view json, bool (*want)(std::string_view),
                                  const std::function<std::optional<QString>(const QString&)>& fn);
// The same into out, which stays untouched unless something is replaced: then
// it gets the whole new text (appended, so the caller can size it first).
// True when something was replaced.
bool rewrite_string_values_into(std::string& out, std::string_view json, bool (*want)(std::string_view),
                                const std::function<std::optional<QString>(const QString&)>& fn);

// rewrite_string_values_into for the string values that may_hold_asset_folder
// passes, found without visiting strings with neither a slash nor a backslash.
bool rewrite_asset_paths_into(std::string& out, std::string_view json,
                              const std::function<std::optional<QString>(const QString&)>& fn);

// Calls fn on every text value of a dictionary form, at any depth (keys skipped).
void for_each_text(nlohmann::ordered_json& value, const std::function<void(std::string&)>& fn);
void for_each_text(const nlohmann::ordered_json& value, const std::function<void(const std::string&)>& fn);

}  // namespace project_bundle::json_scan
