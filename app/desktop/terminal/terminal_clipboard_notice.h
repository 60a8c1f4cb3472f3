// The consent notice of a terminal window for clipboard writes that remote
// programs ask for (OSC 52): which request the one shown notice acts on,
// and whether it is showing or busy with an action.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace velmora {

struct TerminalClipboardSource {
    QString peerId;
    QString tabKey;
    int terminalId = 0;
    bool operator==(const TerminalClipboardSource &) const = default;
};

struct TerminalClipboardNoticeRequest {
    TerminalClipboardSource source;
    QString text;
    bool asksPermission = false;
};

class TerminalClipboardNoticeCoordinator : public QObject {
    Q_OBJECT
public:
    using Check = std::function<bool(const TerminalClipboardSource &)>;

    const std::optional<TerminalClipboardNoticeRequest> &current() const { return current_; }
    bool isShowing() const { return isShowing_; }
    bool isBusy() const { return isBusy_; }
    // Whether the notice's buttons act now.
    bool actionsEnabled() const { return isShowing_ && !isBusy_ && current_.has_value(); }

    // A blocked write: gives the request to show when no notice is showing;
    // a showing notice takes the newest request and keeps its labels.
    std::optional<TerminalClipboardNoticeRequest> recordBlocked(const Check &check, const QString &optionValue,
                                                                const TerminalClipboardSource &source,
                                                                const QString &text);
    std::optional<TerminalClipboardNoticeRequest> currentForSource(const TerminalClipboardSource &source) const;
    std::optional<TerminalClipboardNoticeRequest> claimCurrentAction();
    void releaseAction();
    bool beginClose();
    void clear();

signals:
    void changed();

private:
    std::optional<TerminalClipboardNoticeRequest> current_;
    bool isShowing_ = false;
    bool isBusy_ = false;
};

} // namespace velmora
