// The keys of an incoming client's record in the order the core writes
// them: the core's list of the connection manager's clients holds each, and
// the app's record gives them back in that order.
#pragma once

#include <string>
#include <vector>

namespace velmora::testing {

inline const std::vector<std::string> kClientRecordKeys = {"id",
                                                           "authorized",
                                                           "is_file_transfer",
                                                           "is_view_camera",
                                                           "is_terminal",
                                                           "port_forward",
                                                           "name",
                                                           "avatar",
                                                           "peer_id",
                                                           "keyboard",
                                                           "clipboard",
                                                           "audio",
                                                           "file",
                                                           "restart",
                                                           "recording",
                                                           "block_input",
                                                           "privacy_mode",
                                                           "disconnected",
                                                           "from_switch",
                                                           "in_voice_call",
                                                           "incoming_voice_call"};

} // namespace velmora::testing
