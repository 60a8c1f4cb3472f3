// JSON written straight into a text, for the core's few large answers (a
// folder listing of a hundred thousand entries) where building a document
// first costs more than the walk that fills it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::core {

// Appends text as a quoted JSON string: quotes, backslashes and control
// characters escaped, valid UTF-8 kept as it is, and each ill-formed byte
// sequence (a file name need not be UTF-8) replaced by U+FFFD, as the
// document writer does for every other event.
void appendJsonString(std::string &out, std::string_view text);

void appendJsonInt(std::string &out, int64_t value);

} // namespace velmora::core
