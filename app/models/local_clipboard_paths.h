// The local files on the desktop's clipboard, as the core reports them
// through its export "brisel_tarrow_clipboard_file_paths": a function with
// no arguments answering a malloc'd UTF-8 JSON list of paths, or null.
#pragma once

#include <QStringList>

#include <stdexcept>

namespace velmora {

using ClipboardPathsEntry = char *(*)();

// The export, found by name in the running process; null when the core has none.
ClipboardPathsEntry lookupClipboardPathsEntry();

// The export's answer as a list of paths; empty for no entry or a null
// answer. Fails with ClipboardPathsError when the text is not a JSON list of
// texts. The buffer is released in every case.
class ClipboardPathsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
QStringList localClipboardPaths(ClipboardPathsEntry read);

} // namespace velmora
