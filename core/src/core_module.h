// Opens a module of the core (a library beside liblibvelmora.so) on first
// use and answers one of its symbols; null, logged once, when it cannot be
// opened. Parts of the core with heavy dependencies live in such modules so
// that the process start does not load and relocate them.
#pragma once

namespace velmora::core {

void *coreModuleSymbol(const char *fileName, const char *symbol);

} // namespace velmora::core
