// The stand-in's voice calls of outgoing sessions: the simulated peer
// answers a request after a moment, by accepting it or (with the peer's
// "voice_call" "refuse") by closing it. No sound is carried.
#pragma once

namespace velmora::core {

void registerVoiceCallOperations();

} // namespace velmora::core
