/*
 * Turns the JSON text answered by a function found by symbol name in the running process into a
 * list of paths, or throws when the text has another shape.
 */
#include "models/local_clipboard_paths.h"

#include "platform/json_input.h"

#include <dlfcn.h>

#include <cstdlib>
#include <memory>

namespace velmora {

ClipboardPathsEntry lookupClipboardPathsEntry() {
    return reinterpret_cast<ClipboardPathsEntry>(dlsym(RTLD_DEFAULT, "brisel_tarrow_clipboard_file_paths"));
}

QStringList localClipboardPaths(ClipboardPathsEntry read) {
    if (!read) return {};
    // Owns the buffer from here on, so the throws below release it too; malloc'd memory needs
    // free, not delete.
    std::unique_ptr<char, decltype(&std::free)> text(read(), &std::free);
    if (!text) return {};
    nlohmann::ordered_json list;
    try {
        list = parseJsonInput(text.get());
    } catch (const std::exception &e) {
        throw ClipboardPathsError(std::string("the clipboard's file list does not decode: ") + e.what());
    }
    if (!list.is_array()) throw ClipboardPathsError("the clipboard's file list is not a list");
    QStringList paths;
    for (const auto &item : list) {
        if (!item.is_string()) throw ClipboardPathsError("the clipboard's file list holds something other than text");
        paths << QString::fromStdString(item.get<std::string>());
    }
    return paths;
}

} // namespace velmora
