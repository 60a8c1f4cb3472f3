#include "core_module.h"

#include "core_runtime.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

namespace velmora::core {
namespace {

// The folder this library was loaded from: the modules ship beside it.
std::string coreDirectory() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&coreModuleSymbol), &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

void *coreModuleSymbol(const char *fileName, const char *symbol) {
    // Never destroyed, like the modules it opens. A request thread may still
    // be opening a module when the process ends; a table made on that thread,
    // after the thread group that joins it, would go before the join.
    struct Table {
        std::mutex mu;
        std::map<std::string, void *> found; // by file and symbol; null: not there
    };
    static Table &table = *new Table;
    auto &[mu, found] = table;
    std::lock_guard lk(mu);
    const std::string key = std::string(fileName) + '\n' + symbol;
    if (auto it = found.find(key); it != found.end()) return it->second;
    void *address = nullptr;
    const std::string path = coreDirectory() + fileName;
    // Opened for good: what it hands out stays in use until the process ends.
    if (void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) address = dlsym(handle, symbol);
    if (!address) {
        const char *why = dlerror();
        coreLog("cannot use the core module " + path + (why ? std::string(": ") + why : std::string()));
    }
    found[key] = address;
    return address;
}

} // namespace velmora::core
