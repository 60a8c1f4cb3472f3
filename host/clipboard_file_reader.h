// Hands the stand-in core a reader of the local files on the desktop's
// clipboard, which a real core reads by itself. The core's setter is
// looked up by name: a core without it simply never sees clipboard files.
#pragma once

namespace velmora::host {

// The clipboard's local files ("file:" URLs only) as a malloc'd JSON list of
// paths, or null when there are none or the caller is not the GUI thread
// (the clipboard belongs to it).
char *readClipboardFilePaths();

// Registers readClipboardFilePaths with the core, when the core offers it.
void installClipboardFileReader();

} // namespace velmora::host
