// Local files on the desktop clipboard, and the simulated peer's own copy of
// them. The app asks which files are on the clipboard
// (brisel_tarrow_clipboard_file_paths); a test may set the raw answer, else
// a reader the host registers (the desktop's clipboard) answers. A paste key
// reaching a simulated peer shortly after that answer held files makes the
// peer pull them onto its Desktop, reporting its progress on the session's
// stream as a real peer's copy dialog would.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace velmora::core {

class Session;

// The host's reader: a malloc'd JSON list of local paths, or null.
using ClipboardFileReader = char *(*)();
void setClipboardFileReader(ClipboardFileReader reader);
// A test's raw answer in place of the reader's; none gives the reader back.
void setClipboardFilePathsText(std::optional<std::string> text);

// The export's answer: malloc'd, or null.
char *clipboardFilePaths();

// A paste key reached the session's peer.
void onPeerPasteKey(const std::shared_ptr<Session> &session);

} // namespace velmora::core
