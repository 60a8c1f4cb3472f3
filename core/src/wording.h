// The wording of the app's text keys in the languages the stand-in carries.
#pragma once

#include <string>

namespace velmora::core {

// The text of a key in the language the local option "lang" chooses, or
// while it is unset the system locale's: Traditional Chinese when it names
// that, else English. A key without wording answers itself.
std::string wordingOf(const std::string &key, const std::string &locale);

// Every table as a JSON object: language code → {key → text}.
std::string wordingTablesJson();

} // namespace velmora::core
