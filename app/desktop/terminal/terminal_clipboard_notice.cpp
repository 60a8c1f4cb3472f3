/*
 * Holds one blocked write at a time with two flags, showing and busy, and emits changed after each
 * update of them. recordBlocked opens the notice or swaps the request in an open one;
 * claimCurrentAction hands that request out and sets busy, which releaseAction lifts again. clear
 * brings everything back to the start state.
 */
#include "desktop/terminal/terminal_clipboard_notice.h"

namespace velmora {

std::optional<TerminalClipboardNoticeRequest>
TerminalClipboardNoticeCoordinator::recordBlocked(const Check &check, const QString &optionValue,
                                                  const TerminalClipboardSource &source, const QString &text) {
    if (!check || !check(source)) return std::nullopt;
    if (!optionValue.isEmpty() && optionValue != QLatin1String("Y")) return std::nullopt;
    // While an action or a close is under way the request must not change beneath it, so a write
    // that arrives then is dropped.
    if (isShowing_ && isBusy_) return std::nullopt;
    TerminalClipboardNoticeRequest request;
    request.source = source;
    request.text = text;
    request.asksPermission = isShowing_ && current_ ? current_->asksPermission : optionValue.isEmpty();
    current_ = request;
    if (isShowing_) {
        emit changed();
        return std::nullopt;
    }
    isShowing_ = true;
    emit changed();
    return request;
}

std::optional<TerminalClipboardNoticeRequest>
TerminalClipboardNoticeCoordinator::currentForSource(const TerminalClipboardSource &source) const {
    if (current_ && current_->source == source) return current_;
    return std::nullopt;
}

std::optional<TerminalClipboardNoticeRequest> TerminalClipboardNoticeCoordinator::claimCurrentAction() {
    if (!isShowing_ || isBusy_ || !current_) return std::nullopt;
    isBusy_ = true;
    emit changed();
    return current_;
}

void TerminalClipboardNoticeCoordinator::releaseAction() {
    if (!isBusy_) return;
    isBusy_ = false;
    emit changed();
}

bool TerminalClipboardNoticeCoordinator::beginClose() {
    if (!isShowing_) return false;
    // Busy also blocks claimCurrentAction, so no button can start an action on a notice that is
    // closing.
    isBusy_ = true;
    emit changed();
    return true;
}

void TerminalClipboardNoticeCoordinator::clear() {
    current_.reset();
    isShowing_ = false;
    isBusy_ = false;
    emit changed();
}

} // namespace velmora
