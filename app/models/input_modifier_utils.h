// What a terminal sends for emulator text: pastes bracketed when the remote
// program asked for it, and latched Ctrl and Alt applied to typed characters.
#pragma once

#include <QString>

namespace velmora {

enum class TerminalInputSource { keyboard, paste };

QString prepareTerminalInputPayload(const QString &text, bool alt, bool bracketedPasteMode, bool ctrl,
                                    TerminalInputSource source);
QString applyTerminalInputModifiers(const QString &text, bool alt, bool ctrl);
bool shouldApplyTerminalInputModifiers(const QString &text);
// A bracketed paste never carries the end marker itself: a pasted ESC [201~
// would end the paste early and run the rest as typed commands.
QString terminalPastePayload(const QString &text, bool bracketedPasteMode);

struct TerminalPasteShortcutState {
    bool commandAsPasteModifier = false;
    bool pressOrRepeat = false;
    bool keyIsV = false;
    bool command = false, option = false, control = false, shift = false;
};
bool shouldHandleTerminalPasteShortcut(const TerminalPasteShortcutState &state);

} // namespace velmora
