/*
 * Binds one terminal view to a peer's shared session. The constructor gets the session from the
 * connection manager, registers a model under the terminal's number and gives the model's emulator
 * to the view; the destructor takes these apart again. Sizes reported by the model come back
 * through onResize, which supplies the cell height for the padding and unlocks keyboard focus. Tab
 * changes, model changes and the first usable size all ask for focus through
 * requestFocusIfSelected.
 */
#include "desktop/terminal/terminal_page.h"

#include "common/widgets/overlay_dialog_manager.h"
#include "desktop/session_notices.h"
#include "desktop/tabs/tab_controller.h"
#include "desktop/terminal/terminal_connection_manager.h"
#include "desktop/terminal/terminal_mouse_interaction.h"
#include "models/model.h"
#include "models/terminal_model.h"
#include "platform/app_instance.h"
#include "platform/app_window.h"
#include "platform/async_util.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

TerminalPage::TerminalPage(AppInstance &instance, StartArgs args, DesktopTabController *tabController, QString tabKey,
                           ClipboardCallback onClipboardWriteBlocked, ClipboardCallback onClipboardWriteSucceeded,
                           QWidget *parent)
    : QWidget(parent), instance_(instance), args_(std::move(args)), terminalId_(args_.terminalId.value_or(1)),
      tabController_(tabController), tabKey_(std::move(tabKey)) {
    setObjectName(QStringLiteral("terminalPage"));
    setAutoFillBackground(true);
    // 1.
    if (tabController_)
        connect(tabController_, &DesktopTabController::stateChanged, this, [this] { onTabStateChanged(); });
    // 2. The first page of the peer starts the session; later ones share it.
    ffi_ = TerminalConnectionManager::of(instance).getConnection(args_);
    // The session's message boxes (the password prompt among them) show
    // over the whole window.
    OverlayDialogManager &dialogs = dialogsOf(*ffi_);
    // Pages of one peer share these dialogs, so an overlay state that an earlier page has set is
    // kept and not replaced.
    if (!dialogs.overlayState().state()) dialogs.setOverlayState(std::make_shared<OverlayKeyState>(&instance.window()));
    // 3.
    terminalModel_ = std::make_shared<TerminalModel>(*ffi_, terminalId_);
    terminalModel_->onClipboardWriteBlocked = std::move(onClipboardWriteBlocked);
    terminalModel_->onClipboardWriteSucceeded = std::move(onClipboardWriteSucceeded);
    qDebug().noquote() << QStringLiteral("[TerminalPage] Terminal model created for terminal ") +
                              QString::number(terminalId_);
    // 4.
    terminalModel_->onResize = [this](int cols, int rows, int w, int h) { onResize(cols, rows, w, h); };
    // The terminal number is the key under which TerminalTabPage later finds this model when it
    // closes the remote terminal.
    ffi_->registerTerminalModel(terminalId_, terminalModel_);
    // The session's dialogs had the keyboard until the terminal opened.
    connect(terminalModel_.get(), &TerminalModel::changed, this, [this] {
        if (terminalModel_->isOpened()) requestFocusIfSelected();
    });
    // 5. The remote shell has ended: the tab goes, without audit dialog or
    // remote close.
    QPointer<TerminalPage> self(this);
    terminalModel_->onTerminalClosed = [self] {
        if (self && self->tabController_) self->tabController_->closeBy(self->tabKey_);
    };

    view_ = new TerminalMouseInteraction(terminalModel_->terminal(), terminalModel_->terminalController(), this);
    view_->secondaryTapAction = [this] { secondaryTap(); };
    view_->pasteAction = [this](const QString &text) { terminalModel_->pasteText(text); };
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    // 6.
    QTimer::singleShot(0, this, [this] { afterFirstFrame(); });
}

TerminalPage::~TerminalPage() {
    if (tabController_) disconnect(tabController_, nullptr, this, nullptr);
    // The view keeps plain pointers to the model's terminal and controller. Left to ~QWidget, it
    // would be deleted only after the members of this class, the model among them, are gone.
    delete view_;
    view_ = nullptr;
    ffi_->unregisterTerminalModel(terminalId_);
    terminalModel_->dispose();
    TerminalConnectionManager::of(instance_).releaseConnection(args_.id);
}

// Passes the bare peer id to onSelected, not the tab key. A terminal count above one means another
// page already uses the session, so the remote terminal is opened at once; otherwise the
// connecting box is shown.
void TerminalPage::afterFirstFrame() {
    if (tabController_ && tabController_->onSelected) tabController_->onSelected(args_.id);
    auto &manager = TerminalConnectionManager::of(instance_);
    if (manager.hasConnection(args_.id) && manager.getTerminalCount(args_.id) > 1) {
        runDetached(terminalModel_->openTerminal(), QStringLiteral("[TerminalPage] open: "));
        return;
    }
    // The box's cancel action holds only a weak pointer, so an open box does not keep the session
    // alive.
    QPointer<FFI> bundle(ffi_.get());
    try {
        dialogsOf(*ffi_).showLoading(QStringLiteral("Connecting..."), [bundle] {
            if (bundle) bundle->closeConnection();
        });
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("[TerminalPage] Failed to show the connecting box: ") +
                                  QString::fromUtf8(e.what());
    }
}

// Example: height 500 and cell height 18 give floor(27.8) = 27 rows, which take 486; the remaining
// 14 become 7 above and 7 below. A height below one cell gives 0 rows and so the fallback.
QMarginsF TerminalPage::calculatePadding(double height, std::optional<double> cellHeight) {
    const QMarginsF fallback(5, 2, 5, 2);
    if (!std::isfinite(height) || height <= 0 || !cellHeight || !std::isfinite(*cellHeight) || *cellHeight <= 0)
        return fallback;
    const double rows = std::floor(height / *cellHeight);
    if (rows <= 0) return fallback;
    const double rest = height - rows * *cellHeight;
    if (!std::isfinite(rest) || rest < 0) return fallback;
    return QMarginsF(5, rest / 2, 5, rest / 2);
}

void TerminalPage::resizeEvent(QResizeEvent *e) {
    QWidget::resizeEvent(e);
    applyPadding();
}

void TerminalPage::applyPadding() {
    if (view_) view_->setPadding(calculatePadding(height(), cellHeight_));
}

// The first size with columns and rows makes the view focusable, once. The padding waits for the
// next turn of the event loop, so the view is not laid out again from inside the model's resize
// callback.
void TerminalPage::onResize(int cols, int rows, int, int cellHeight) {
    cellHeight_ = cellHeight;
    if (!focusable_ && cols > 0 && rows > 0) {
        focusable_ = true;
        view_->setFocusPolicy(Qt::StrongFocus);
        requestFocusIfSelected();
    }
    QPointer<TerminalPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->applyPadding();
    });
}

bool TerminalPage::isSelectedTab() const {
    if (!tabController_) return false;
    const auto &s = tabController_->state();
    return s.selected >= 0 && s.selected < int(s.tabs.size()) && s.tabs[size_t(s.selected)].key == tabKey_;
}

void TerminalPage::onTabStateChanged() {
    if (isSelectedTab()) requestFocusIfSelected();
}

// Focus is set in a later turn of the event loop, so the conditions are checked again there: the
// page may be gone or another tab selected. A view that already has focus is left alone, which
// makes repeated requests harmless.
void TerminalPage::requestFocusIfSelected() {
    if (!focusable_) return;
    QPointer<TerminalPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->view_ || !self->focusable_ || self->view_->hasFocus() || !self->isSelectedTab()) return;
        self->view_->setFocus(Qt::OtherFocusReason);
    });
}

// With a selection the click copies and never pastes, and the selection is cleared so that the
// next click pastes. An empty selected text leaves the clipboard as it was.
void TerminalPage::secondaryTap() {
    TerminalController &controller = terminalModel_->terminalController();
    if (controller.hasSelection()) {
        const QString text = controller.selectedText(terminalModel_->terminal());
        controller.clearSelection();
        view_->update();
        if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
        return;
    }
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty()) terminalModel_->pasteText(text);
}

} // namespace velmora
