/*
 * Decides whether a window of tabs may close, and closes it once it is empty. mayCloseAllTabs
 * picks the question by the number of tabs; for several it goes to confirmClosingTabs, which
 * checks the local option and then has closeConfirmDialog ask through a presenter built here. That
 * presenter shows confirmDialogBody in the window's dialog manager and hands back the answer.
 * Windows and managers can vanish during a wait, so they are held by QPointer and tested before
 * use.
 */
#include "desktop/tabs/close_confirm.h"
#include "desktop/instance_services.h"

#include "common/option_helpers.h"
#include "common/ui_services.h"
#include "common/widgets/dialog_buttons.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/svg_icon.h"
#include "desktop/tabs/tab_controller.h"
#include "desktop/tabs/tabbar_widget.h"
#include "desktop/window_helpers.h"
#include "generated_bridge/velmora_impl.h"
#include "models/native_model.h"
#include "platform/app_instance.h"
#include "platform/window_facility.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace velmora {

namespace {

const QByteArray kWarningIcon = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M1 21h22L12 2 1 21zm12-3h-2v-2h2v2zm0-4h-2v-4h2v4z"/></svg>)");

// The close confirmation in the common dialog frame: Enter is OK, Escape is
// Cancel; OK answers the box state.
QWidget *confirmDialogBody(const UiServices &ui, const CloseConfirmTexts &t, OverlayDialogManager::Close<bool> close) {
    auto *titleRow = new QWidget;
    auto *titleLayout = new QHBoxLayout(titleRow);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(10);
    auto *icon = new QLabel(titleRow);
    icon->setPixmap(svgPixmap(kWarningIcon, QColor(0xFFFF5252), 28, titleRow->devicePixelRatioF()));
    titleLayout->addWidget(icon);
    QLabel *title = CustomAlertDialog::titleLabel(t.title);
    titleLayout->addWidget(title, 1);

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("closeConfirmDialog"));
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    auto *text = new QLabel(t.content, content);
    // Plain text, so characters that look like markup are shown as they are.
    text->setTextFormat(Qt::PlainText);
    col->addWidget(text);
    auto *box = new QCheckBox(t.checkLabel, content);
    box->setChecked(t.initiallyTicked);
    col->addWidget(box);

    // The check box belongs to the dialog and may be destroyed before OK is handled; the answer is
    // then true, as if it were ticked.
    QPointer<QCheckBox> ticked(box);
    std::function<void()> ok = [close, ticked] { close(ticked ? ticked->isChecked() : true); };
    // An empty answer means cancelled. It must stay distinct from false, which means OK with the
    // box unticked.
    std::function<void()> cancel = [close] { close(std::nullopt); };
    DialogButtonOptions outline;
    outline.isOutline = true;
    CustomAlertDialog::Options o;
    o.title = titleRow;
    o.content = content;
    // The buttons share their functions with onSubmit and onCancel below, so keyboard and mouse
    // give the same answers.
    o.actions = {dialogButton(ui, QStringLiteral("Cancel"), cancel, outline),
                 dialogButton(ui, QStringLiteral("OK"), ok)};
    o.maxContentWidth = 500;
    o.onSubmit = ok;
    o.onCancel = cancel;
    return new CustomAlertDialog(std::move(o));
}

// Parameters, not lambda captures: the coroutine outlives the lambda.
QCoro::Task<std::optional<bool>> presentCloseConfirm(QPointer<OverlayDialogManager> manager, UiServices ui,
                                                     CloseConfirmTexts t) {
    // Without a manager nothing can be shown, and the empty result counts as a cancel.
    if (!manager) co_return std::optional<bool>();
    OverlayDialogManager::Builder<bool> builder =
        [ui, t](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        return confirmDialogBody(ui, t, close);
    };
    const std::optional<bool> r = co_await manager->show<bool>(std::move(builder));
    co_return std::optional<bool>(r);
}

} // namespace

QCoro::Task<bool> confirmClosingTabs(AppInstance &app) {
    VelmoraImpl *core = &app.platformFFI().ffiBind();
    // With the option off the window may close at once, without a dialog.
    if (!option2bool(QStringLiteral("enable-confirm-closing-tabs"),
                     core->mainGetLocalOption(QStringLiteral("enable-confirm-closing-tabs"))))
        co_return true;
    const UiServices ui = uiServicesOfCore(*core);
    QPointer<OverlayDialogManager> manager(&globalDialogManager(app));
    // closeConfirmDialog gets its presenter, option writer and translator as functions. They are
    // locals of this coroutine, so they stay alive in its frame until the answer is in.
    CloseConfirmPresenter present = [manager, ui](const CloseConfirmTexts &t) {
        return presentCloseConfirm(manager, ui, t);
    };
    LocalOptionWriter write = [core](const QString &k, const QString &v) { return core->mainSetLocalOption(k, v); };
    std::function<QString(const QString &)> translate = [ui](const QString &k) { return ui.tr(k); };
    // Every argument is a named local: a temporary inside a co_await
    // expression is destroyed twice by this compiler when the awaited
    // coroutine resumes this one.
    QCoro::Task<bool> confirm = closeConfirmDialog(present, write, translate);
    const bool ok = co_await std::move(confirm);
    co_return ok;
}

// Nothing reads `tabs` after a wait, since the controller may be gone by then. A window without
// tabs falls through to true.
QCoro::Task<bool> mayCloseAllTabs(AppInstance &app, const DesktopTabController &tabs, TabCloseCancelled cancelledFor) {
    const int n = tabs.length();
    if (n == 1) {
        QCoro::Task<bool> asking = cancelledFor(tabs.state().tabs.front().key);
        const bool cancelled = co_await std::move(asking);
        // The callback reports that the tab was kept, the opposite of what this function answers.
        co_return !cancelled;
    }
    if (n >= 2) {
        QCoro::Task<bool> confirm = confirmClosingTabs(app);
        const bool ok = co_await std::move(confirm);
        co_return ok;
    }
    co_return true;
}

// Waiting one turn lets the code that removed the tab finish first. The count is taken only then:
// if the last tab goes and another is added in the same turn, length() is 1 and the window stays.
void closeWindowWhenNoTabIsLeft(QObject *page, AppInstance &app, DesktopTabController &tabs) {
    QPointer<AppInstance> window(&app);
    QPointer<DesktopTabController> stillTabs(&tabs);
    QTimer::singleShot(0, page, [window, stillTabs] {
        if (window && stillTabs && stillTabs->length() == 0) window->windowFacility().requestClose();
    });
}

} // namespace velmora
