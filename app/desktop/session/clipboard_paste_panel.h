// The progress of a paste the peer runs by its own copy of the clipboard's
// files, in the dock area of the remote window: what is copied, how far,
// how fast, whether the peer stopped reading (it waits on its own copy
// dialog), and a countdown once it finished. The user can shrink or hide it;
// a hidden paste stays hidden until another one starts.
#pragma once

#include "models/clipboard_paste_progress.h"
#include "platform/clock.h"
#include "platform/rx.h"

#include <QList>
#include <QPair>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QToolButton;

namespace velmora {

class TransferDoneCountdown;

using PasteProgressRx = Rx<std::optional<ClipboardPasteProgress>>;
// The route label of the session, or none while unknown or lost.
using RouteLabel = std::function<std::optional<QString>()>;

class ClipboardPastePanel : public QWidget {
    Q_OBJECT
public:
    ClipboardPastePanel(PasteProgressRx &progress, RouteLabel route, std::shared_ptr<UiClock> clock = makeQtUiClock(),
                        QWidget *parent = nullptr);
    ~ClipboardPastePanel() override;

    // ---- what it shows ----
    bool shown() const { return last_.has_value(); }
    QString title() const;
    QString summary() const;
    QString currentFileLine() const;
    QString percentLine() const;
    QString statusLine() const;
    bool stale() const { return stale_; }
    bool collapsed() const { return collapsed_; }
    double rate() const { return rate_; }
    QToolButton *toggleButton() const { return toggle_; }
    QToolButton *closeButton() const { return close_; }
    TransferDoneCountdown *countdown() const { return countdown_; }

    void hidePaste();

signals:
    void changed();

protected:
    void changeEvent(QEvent *event) override;

private:
    void receive(const std::optional<ClipboardPasteProgress> &value);
    void tick();
    void clear();
    void repaint();
    void showToggleIcon();
    int percent() const;

    PasteProgressRx &progress_;
    RouteLabel route_;
    std::shared_ptr<UiClock> clock_;
    std::unique_ptr<UiTimer> ticker_;
    std::unique_ptr<UiTimer> staleTimer_;
    std::unique_ptr<UiTimer> hideTimer_;
    int ticks_ = 0;
    QList<QPair<int, qint64>> samples_;
    double rate_ = 0;
    std::optional<QString> dismissed_;
    bool stale_ = false;
    bool collapsed_ = false;
    bool keepOpen_ = false;
    std::optional<ClipboardPasteProgress> last_;

    QLabel *title_;
    QToolButton *toggle_ = nullptr;
    QToolButton *close_;
    QWidget *body_;
    QLabel *summary_;
    QLabel *currentFile_;
    QLabel *location_;
    QProgressBar *bar_;
    QLabel *percent_;
    QLabel *status_;
    QLabel *staleHint_;
    QLabel *cancelHint_;
    QWidget *countdownSlot_;
    TransferDoneCountdown *countdown_ = nullptr;
};

} // namespace velmora
