// The capture devices of this machine's sound server, in a module of its
// own (libvelmora_sound.so, the PulseAudio client library) opened when the
// devices are first asked for.
#pragma once

// Writes the server's capture devices as the JSON text
// {"inputs": [description, ...], "loopback": bool} into out (at most size
// bytes with the closing NUL) and answers its length. The monitors of the
// outputs are no inputs of their own; that one exists is the "loopback"
// (the output's sound can be captured). -1: no sound server answered
// within timeoutMs (none is ever started for the question); -2: out is too
// small.
extern "C" int velmora_sound_inputs(char *out, int size, int timeoutMs);

inline constexpr const char *kSoundModuleFile = "libvelmora_sound.so";
