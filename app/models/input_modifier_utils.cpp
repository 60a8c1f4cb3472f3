/*
 * Builds the payload for a remote terminal with stateless functions. Pastes branch off first and
 * skip the modifiers, while keyboard text must be a single printable character before Ctrl, then
 * Alt, rewrites it. A separate predicate recognises the paste shortcut from state the caller
 * supplies.
 */
#include "models/input_modifier_utils.h"

#include <QList>
#include <QTextBoundaryFinder>

namespace velmora {

namespace {

const QString kPasteStart = QStringLiteral("\x1b[200~");
const QString kPasteEnd = QStringLiteral("\x1b[201~");

bool isOneGrapheme(const QString &text) {
    if (text.isEmpty()) return false;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    return finder.toNextBoundary() == text.size();
}

QString applyCtrl(const QString &text) {
    if (!isOneGrapheme(text)) return text;
    const auto points = text.toUcs4();
    // One grapheme can hold several code points, such as a letter with a combining accent; those
    // pass unchanged.
    if (points.size() != 1) return text;
    const char32_t c = points[0];
    int mapped = -1;
    // Both cases meet: 'c' is 99 - 96 = 3, 'C' is 67 - 64 = 3.
    if (c >= 'a' && c <= 'z') mapped = int(c) - 96;
    else if (c >= 'A' && c <= 'Z') mapped = int(c) - 64;
    else if (c == ' ') mapped = 0;
    else if (c == '[') mapped = 27;
    else if (c == '\\') mapped = 28;
    else if (c == ']') mapped = 29;
    else if (c == '^') mapped = 30;
    else if (c == '_' || c == '/') mapped = 31;
    if (mapped < 0) return text;
    // Ctrl+Space gives a one-character string holding NUL, not an empty string.
    return QString(QChar(char16_t(mapped)));
}

} // namespace

bool shouldApplyTerminalInputModifiers(const QString &text) {
    if (!isOneGrapheme(text)) return false;
    const char16_t first = text.at(0).unicode();
    return first > 31 && first != 127;
}

QString applyTerminalInputModifiers(const QString &text, bool alt, bool ctrl) {
    // Ctrl goes first because applyCtrl ignores text longer than one grapheme, as an ESC prefix
    // would make it: Ctrl+Alt+C becomes ESC, 3.
    QString out = ctrl ? applyCtrl(text) : text;
    if (alt) out.prepend(QChar(0x1b));
    return out;
}

QString terminalPastePayload(const QString &text, bool bracketedPasteMode) {
    if (!bracketedPasteMode) return text;
    QString body = text;
    body.remove(kPasteEnd);
    return kPasteStart + body + kPasteEnd;
}

QString prepareTerminalInputPayload(const QString &text, bool alt, bool bracketedPasteMode, bool ctrl,
                                    TerminalInputSource source) {
    if (source == TerminalInputSource::paste) return terminalPastePayload(text, bracketedPasteMode);
    if ((ctrl || alt) && shouldApplyTerminalInputModifiers(text)) return applyTerminalInputModifiers(text, alt, ctrl);
    return text;
}

bool shouldHandleTerminalPasteShortcut(const TerminalPasteShortcutState &s) {
    return s.commandAsPasteModifier && s.pressOrRepeat && s.keyIsV && s.command && !s.option && !s.control && !s.shift;
}

} // namespace velmora
