// The local clipboard as terminal programs reach it (OSC 52), and the write
// that follows the user's consent.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace velmora {

// Sets the system clipboard to the text; false (logged) when that fails.
QCoro::Task<bool> writeTerminalClipboardPlatform(QString text);
// The same, in the form the emulator is given.
QCoro::Task<bool> writeTerminalClipboard(QString text);

// After consent: writes the text when check still holds, then runs the
// follow-up (storing the choice). An error of the follow-up reaches the
// caller after the text was written.
QCoro::Task<bool> completeTerminalClipboardWrite(std::function<bool()> check, QString text,
                                                 std::function<QCoro::Task<void>()> followUp = {});

} // namespace velmora
