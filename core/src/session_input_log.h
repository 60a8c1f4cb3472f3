// The log of session operations the stand-in received: one JSON object
// {"op", "args"} per operation, secrets masked. Kept in memory for the test
// hooks and appended, one line each, to the file VELMORA_SIM_LOG names.
#pragma once

#include <string>

namespace velmora::core {

// A JSON array of the entries, oldest first.
std::string sessionLogJson();
void clearSessionLog();

} // namespace velmora::core
