// The symbol table of the core: one lazily bound slot per export. A slot is
// set at the first successful lookup; a failed lookup stores nothing, so the
// next call looks the name up again.
#pragma once

#include "velmora_core.h"

#include <QString>

#include <functional>
#include <stdexcept>
#include <vector>

namespace velmora {

class SymbolLookupError : public std::runtime_error {
public:
    explicit SymbolLookupError(const char *name)
        : std::runtime_error(std::string("Failed to lookup symbol '") + name + "'") {}
};

class VelmoraWire {
public:
    using Lookup = std::function<void *(const char *name)>;

    // Looks symbols up among those of the running process.
    static Lookup processLookup();

    explicit VelmoraWire(Lookup lookup = processLookup());

    void *resolve(size_t slot, const char *name);

    void store_post_function(VelmoraPostFunction post);
    void free_WireSyncReturn(WireSyncReturn value);
    wire_uint_8_list *new_uint_8_list_0(int32_t len);
    wire_StringList *new_StringList_0(int32_t len);
    wire_int_32_list *new_int_32_list_0(int32_t len);

#include "velmora_wire_gen.h"

private:
    enum SupportSlot : size_t { kStorePost, kFreeSync, kNewBytes, kNewStrings, kNewInts, kSupportCount };
    Lookup lookup_;
    std::vector<void *> slots_;
};

} // namespace velmora
