// The wording of the app's text keys in the languages the stand-in carries.
#pragma once

#include <string>

namespace velmora::core {

// The text of a key in the language the local option "lang" chooses
// (English unless it names Traditional Chinese); a key without wording
// answers itself.
std::string wordingOf(const std::string &key);

// Every table as a JSON object: language code → {key → text}.
std::string wordingTablesJson();

} // namespace velmora::core
