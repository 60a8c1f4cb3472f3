/*
 * Finds the core's exports by name and calls them through typed function pointers. The support
 * calls below go through resolve, which remembers each address in its slot, so later calls skip
 * the lookup.
 */
#include "generated_bridge/velmora_wire.h"

#include <dlfcn.h>

namespace velmora {

VelmoraWire::Lookup VelmoraWire::processLookup() {
    return [](const char *name) -> void * { return dlsym(RTLD_DEFAULT, name); };
}

// The operations' slots come first and the support slots follow from kOperationCount, so the two
// ranges cannot overlap.
VelmoraWire::VelmoraWire(Lookup lookup)
    : lookup_(std::move(lookup)), slots_(kOperationCount + kSupportCount, nullptr) {}

void *VelmoraWire::resolve(size_t slot, const char *name) {
    if (void *p = slots_[slot]) return p;
    // An empty Lookup counts as a symbol not found, where calling it would throw
    // std::bad_function_call.
    void *p = lookup_ ? lookup_(name) : nullptr;
    if (!p) throw SymbolLookupError(name);
    slots_[slot] = p;
    return p;
}

void VelmoraWire::store_post_function(VelmoraPostFunction post) {
    // The cast is unchecked: this signature must match the export exactly.
    reinterpret_cast<void (*)(VelmoraPostFunction)>(resolve(kOperationCount + kStorePost, "store_post_function"))(post);
}

void VelmoraWire::free_WireSyncReturn(WireSyncReturn value) {
    reinterpret_cast<void (*)(WireSyncReturn)>(resolve(kOperationCount + kFreeSync, "free_WireSyncReturn"))(value);
}

wire_uint_8_list *VelmoraWire::new_uint_8_list_0(int32_t len) {
    return reinterpret_cast<wire_uint_8_list *(*)(int32_t)>(resolve(kOperationCount + kNewBytes, "new_uint_8_list_0"))(
        len);
}

wire_StringList *VelmoraWire::new_StringList_0(int32_t len) {
    return reinterpret_cast<wire_StringList *(*)(int32_t)>(resolve(kOperationCount + kNewStrings, "new_StringList_0"))(
        len);
}

wire_int_32_list *VelmoraWire::new_int_32_list_0(int32_t len) {
    return reinterpret_cast<wire_int_32_list *(*)(int32_t)>(resolve(kOperationCount + kNewInts, "new_int_32_list_0"))(
        len);
}

} // namespace velmora
