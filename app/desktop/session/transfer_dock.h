// The remote window's dock of a docked file-transfer tab: it mirrors the
// tab's dropped-files panel (asking the tab's window every 400 ms, one
// question at a time) and steers it with commands. While nothing is docked
// it shows the clipboard paste panel instead. A window that stops answering
// turns it to "recovering"; a closed window or a tab the user opened in its
// own window lets it go.
#pragma once

#include "desktop/session/clipboard_paste_panel.h"
#include "platform/clock.h"
#include "platform/rx.h"

#include <QString>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace velmora {

class AppInstance;
class TransferDoneCountdown;

// Tells the docked tab of the peer in that window that the remote page went:
// a running batch goes on in its window, brought to the front; anything else
// closes the tab. Errors are ignored.
void releaseTransferDock(AppInstance &app, std::optional<int> windowId, const QString &peerId);

struct TransferDockInputs {
    QString id;                        // the peer id, the key of its tab
    Rx<std::optional<int>> &window;    // the window that holds the docked tab; the dock clears it
    Rx<bool> &fromPaste;               // the staged paths came from a paste
    std::function<void()> nativePaste; // one ordinary paste key press to the peer
    PasteProgressRx &pasteProgress;
    RouteLabel route;
};

class RemoteTransferDock : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPollMs = 400;
    static constexpr int kQueryTimeoutMs = 2000;
    static constexpr int kGraceMs = 15000;

    RemoteTransferDock(AppInstance &app, TransferDockInputs inputs, std::shared_ptr<UiClock> clock = makeQtUiClock(),
                       QWidget *parent = nullptr);
    ~RemoteTransferDock() override;

    const std::optional<nlohmann::json> &snapshot() const { return snapshot_; }
    QString phase() const { return phase_; }
    bool collapsed() const { return collapsed_; }
    bool attached() const { return attached_; }
    bool polling() const { return polling_; }
    ClipboardPastePanel *pastePanel() const { return pastePanel_; }
    QWidget *capsule() const { return capsule_; }
    QWidget *card() const { return card_; }
    // The texts the card or capsule shows now, top to bottom.
    QStringList shownTexts() const;
    // The visible button with this text, or null.
    QPushButton *button(const QString &text) const;

    void send(const QString &command);
    void close();

signals:
    void changed();

protected:
    void changeEvent(QEvent *event) override;

private:
    enum class Outcome { noTab, snapshot, badSnapshot, windowGone, failure };
    void attach();
    void watch();
    void poll();
    void answered(int generation, Outcome outcome, nlohmann::json snapshot);
    void rebuild();
    void buildCapsule();
    void buildCard();
    void place();

    AppInstance &app_;
    TransferDockInputs in_;
    std::shared_ptr<UiClock> clock_;
    std::unique_ptr<UiTimer> timer_;
    std::unique_ptr<UiTimer> queryTimeout_;
    std::optional<nlohmann::json> snapshot_;
    bool collapsed_ = false;
    bool keepOpen_ = false;
    bool polling_ = false;
    bool attached_ = false;
    bool rebuildPending_ = false; // a new snapshot waits for a button's release, or a new look
    int attachGeneration_ = 0;
    QString phase_;
    qint64 startedAt_ = 0;

    ClipboardPastePanel *pastePanel_;
    QWidget *capsule_ = nullptr;
    QWidget *card_ = nullptr;
    TransferDoneCountdown *countdown_ = nullptr;
};

} // namespace velmora
