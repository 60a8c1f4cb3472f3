// What to do with the screenshot the core holds: save it as a PNG file,
// copy it to the desktop's clipboard or drop it.
#pragma once

#include <QString>

namespace velmora {

class FFI;

// One tag for the question in every session of the window.
inline constexpr const char *kScreenshotDialogTag = "custom-nook-nocancel-hasclose-Take screenshot-Take screenshot";

// Replaces whatever the session shows with the question.
void showScreenshotActions(FFI &bundle);

// Where the save dialog starts: the user's Pictures folder, or home while
// there is none.
QString screenshotFolder();

// The name the save dialog suggests for a picture taken at that time.
QString screenshotFileName(qint64 epochSeconds);

} // namespace velmora
