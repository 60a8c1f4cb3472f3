// Raw replies a test has queued for an operation (see the velmora_sim_ hooks):
// the next call of that operation answers exactly this message or record.
#pragma once

#include "velmora_wire_value.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora::core {

void queueScriptedReply(const std::string &coreName, WireValue raw);
std::optional<WireValue> takeScriptedReply(std::string_view coreName);

// Tagged JSON → value tree: {"$bytes": base64}, {"$i32data": [..]}, {"$i64": n},
// {"$f64": x}; plain integers are int32 when they fit, else int64.
WireValue wireValueFromJson(const std::string &json);

} // namespace velmora::core
