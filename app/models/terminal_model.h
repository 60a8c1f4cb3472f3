// One remote terminal of a terminal connection: the emulator it feeds, the
// open, resize and close of the remote shell, the "terminal_response"
// events turned into emulator output, and the emulator's output (keys,
// pastes, answers) sent to the peer. Input waits until the peer confirms the
// terminal open; output waits (bounded) until the view has its real size.
#pragma once

#include "models/event_fields.h"
#include "models/input_modifier_utils.h"
#include "models/model.h"
#include "models/velmora_terminal.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace velmora {

// A cell of the buffer: a line id (VelmoraTerminal::firstLineId() counts
// from the oldest line ever kept) and a column.
struct TerminalCellPos {
    qint64 lineId = 0;
    int col = 0;
    bool operator==(const TerminalCellPos &) const = default;
};

// Selection and pointer state of the emulator's view.
class TerminalController {
public:
    bool hasSelection() const { return selection_.has_value(); }
    // From base to extent, both cells included.
    void setSelection(TerminalCellPos base, TerminalCellPos extent) { selection_ = std::pair(base, extent); }
    void clearSelection() { selection_.reset(); }
    // Ordered: first cell, last cell.
    std::optional<std::pair<TerminalCellPos, TerminalCellPos>> selection() const {
        if (!selection_) return std::nullopt;
        auto [a, b] = *selection_;
        if (b.lineId < a.lineId || (b.lineId == a.lineId && b.col < a.col)) std::swap(a, b);
        return std::pair(a, b);
    }
    // The selected text of the terminal's buffer (empty without selection).
    QString selectedText(const VelmoraTerminal &terminal) const;
    // The view's own pointer handling pauses while mouse reports go to the peer.
    bool pointerHandlingSuspended() const { return suspended_; }
    void setPointerHandlingSuspended(bool on) { suspended_ = on; }

private:
    std::optional<std::pair<TerminalCellPos, TerminalCellPos>> selection_;
    bool suspended_ = false;
};

class TerminalModel : public QObject, public SessionTerminal {
    Q_OBJECT
public:
    static constexpr int kMaxBufferedOutput = 8192;
    static constexpr int kOpenTimeoutMs = 5000;
    static constexpr int kCloseTimeoutMs = 3000;

    TerminalModel(FFI &parent, int terminalId);
    ~TerminalModel() override;

    FFI *parent() const { return parent_.data(); }
    const QString peerId;
    const int terminalId;
    VelmoraTerminal &terminal() { return *terminal_; }
    TerminalController &terminalController() { return controller_; }
    bool isOpened() const { return isOpened_; }
    bool disposed() const { return disposed_; }
    bool viewReady() const { return viewReady_; }

    QCoro::Task<void> openTerminal(bool force = false);
    void onReady() override;
    void handleTerminalResponse(const EventMap &event) override;
    QCoro::Task<void> closeTerminal();
    void pasteText(const QString &text);
    void dispose() override;

    static int getTerminalIdFromEvt(const EventMap &event);
    static bool getSuccessFromEvt(const EventMap &event);
    static int getExitCodeFromEvt(const EventMap &event);

    // Hooks of the page.
    std::function<void(int cols, int rows, int cellWidth, int cellHeight)> onResize;
    std::function<void()> onTerminalClosed;
    std::function<void(const QString &)> onClipboardWriteBlocked;
    std::function<void(const QString &)> onClipboardWriteSucceeded;
    // Latched on-screen modifier keys (pages with such keys only).
    std::function<bool()> ctrlModifierActive;
    std::function<bool()> altModifierActive;
    std::function<void()> onCtrlModifierUsed;
    std::function<void()> onAltModifierUsed;

signals:
    void changed();

private:
    void handleTerminalOpened(const EventMap &event);
    void handleTerminalData(const EventMap &event);
    void handleTerminalClosed(const EventMap &event);
    void handleTerminalError(const EventMap &event);
    void writeToTerminal(const QString &text, bool suppressTerminalOutput = false);
    void writeTerminalChunk(const QString &text, bool suppress);
    void writeTerminalBytes(const QByteArray &bytes, bool suppress);
    void scheduleMarkViewReady();
    void markViewReady();
    void handleSizeChanged(int cols, int rows, int cellWidth, int cellHeight);
    void handleInput(const QString &text);
    void sendInputPayload(const QString &text);
    QCoro::Task<void> processBufferedInputAsync();
    void restorePersistentSessions(const EventMap &event);
    TerminalClipboardWritePermission clipboardPermission() const;
    VelmoraImpl &impl() const;
    void notify() { emit changed(); }

    QPointer<FFI> parent_;
    std::unique_ptr<VelmoraTerminal> terminal_;
    TerminalController controller_;
    bool isOpened_ = false;
    bool disposed_ = false;
    std::deque<QString> pendingInput_;
    bool flushingInput_ = false; // kept input is being sent: new input queues behind it
    std::deque<QString> outputChunks_;
    std::deque<bool> outputChunkSuppress_;
    int bufferedOutputLength_ = 0;
    bool viewReady_ = false, viewReadyScheduled_ = false, suppressTerminalOutput_ = false, replayPending_ = false;
};

} // namespace velmora
