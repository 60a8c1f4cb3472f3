// The page of one terminal tab: takes the peer's shared session, makes and
// registers the tab's terminal model, shows the terminal view, opens the
// remote terminal at once or after the session's "Connecting..." wait,
// keeps the keyboard focus on the selected tab, centres whole rows and
// copies or pastes on the right button.
#pragma once

#include "common/start_args.h"
#include "desktop/tabs/tab_controller.h"

#include <QMarginsF>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class AppInstance;
class DesktopTabController;
class FFI;
class TerminalModel;
class TerminalMouseInteraction;

class TerminalPage : public QWidget, public SessionBundlePage {
    Q_OBJECT
public:
    using ClipboardCallback = std::function<void(const QString &)>;

    // args: the request of the tab, with its terminalId.
    TerminalPage(AppInstance &instance, StartArgs args, DesktopTabController *tabController, QString tabKey,
                 ClipboardCallback onClipboardWriteBlocked, ClipboardCallback onClipboardWriteSucceeded,
                 QWidget *parent = nullptr);
    ~TerminalPage() override;

    const StartArgs &args() const { return args_; }
    const QString &tabKey() const { return tabKey_; }
    // The peer's shared session (the tab host's audit dialog reaches it so).
    FFI &ffi() const { return *ffi_; }
    FFI *sessionBundle() const override { return ffi_.get(); }
    TerminalModel &terminalModel() const { return *terminalModel_; }
    TerminalMouseInteraction *view() const { return view_; }

    // Padding that fills the height with whole rows: 5 left and right, the
    // rest of the height split at top and bottom (2 without a usable size).
    static QMarginsF calculatePadding(double height, std::optional<double> cellHeight);

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    void afterFirstFrame();
    void onResize(int cols, int rows, int cellWidth, int cellHeight);
    void onTabStateChanged();
    void requestFocusIfSelected();
    bool isSelectedTab() const;
    void applyPadding();
    void secondaryTap();

    AppInstance &instance_;
    StartArgs args_;
    int terminalId_;
    QPointer<DesktopTabController> tabController_;
    QString tabKey_;
    std::shared_ptr<FFI> ffi_;
    std::shared_ptr<TerminalModel> terminalModel_;
    TerminalMouseInteraction *view_ = nullptr;
    std::optional<double> cellHeight_;
    bool focusable_ = false;
};

} // namespace velmora
