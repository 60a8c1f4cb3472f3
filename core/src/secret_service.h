// The Secret Service calls of the keychain, in a module of their own
// (libvelmora_secret.so, libsecret) that the keychain's worker opens when it
// first wants the service: a start with secrets kept in memory, or before
// the worker runs, loads no GLib object or D-Bus library for it.
#pragma once

#include <map>
#include <string>

// A cancellable handle per call; cancelling it from another thread ends the call.
extern "C" void *velmora_secret_cancel_new();
extern "C" void velmora_secret_cancel(void *cancel);
extern "C" void velmora_secret_cancel_free(void *cancel);
// Every entry stored under this home, without asking to unlock a locked
// keyring; false when the service did not answer.
extern "C" bool velmora_secret_load(const std::string &home, void *cancel, std::map<std::string, std::string> &entries);
// false when the entry could not be stored.
extern "C" bool velmora_secret_store(const std::string &home, const std::string &key, const std::string &label,
                                     const std::string &secret, void *cancel);
extern "C" void velmora_secret_clear(const std::string &home, const std::string &key, void *cancel);

inline constexpr const char *kSecretModuleFile = "libvelmora_secret.so";
