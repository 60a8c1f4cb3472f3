// The persistent stores of the stand-in, each one file in the state folder.
#pragma once

#include "state_files.h"

#include <string>

namespace velmora::core::stores {

StateFile &globalOptions();  // options.json: key → text
StateFile &localOptions();   // local-options.json: key → text
StateFile &localUiOptions(); // local-ui-options.json: key → text
StateFile &userDefaults();   // user-defaults.json: key → text
StateFile &peerOptions();    // peer-options.json: peer id → {key → text}
StateFile &peerUiOptions();  // peer-ui-options.json: peer id → {key → text}
StateFile &peerRecords();    // peers.json: peer id → stored peer data
StateFile &peerLists();      // peer-lists.json: recent, fav, discovered, new_stored, last_remote_id
StateFile &coreState();      // core-state.json: identity and small device settings
StateFile &abCache();        // address-book.json: {"text"}
StateFile &groupCache();     // groups.json: {"text"}

// Flat stores: "" when unset; writing "" removes the key.
std::string get(StateFile &store, const std::string &key);
WriteOutcome set(StateFile &store, const std::string &key, const std::string &value);

// Stores keyed by peer id, then by key.
std::string getNested(StateFile &store, const std::string &id, const std::string &key);
WriteOutcome setNested(StateFile &store, const std::string &id, const std::string &key, const std::string &value);

// The defaults table of the session defaults.
std::string builtinUserDefault(const std::string &key);

// Drops every store's memory (the next use reads the files again).
void forgetAll();

} // namespace velmora::core::stores
