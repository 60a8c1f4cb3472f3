// The whole operation log written to a file as it grows, for tests that
// drive the app from outside the process: one JSON object {"op", "args"}
// per line, secrets masked, when VELMORA_SIM_OPERATION_LOG names a file.
#pragma once

#include <string>

namespace velmora::core {

void registerOperationLogFile();
// Appends one line with a single write where it can, so that a reader never
// sees two entries mixed.
void appendLogLine(int fd, const std::string &line);

} // namespace velmora::core
