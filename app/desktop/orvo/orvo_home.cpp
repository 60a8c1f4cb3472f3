/*
 * Shows a busy bar at once and replaces it with the portal page when an asynchronous start has
 * finished. The constructor launches that start detached; it restores the sign-in, asks for the
 * version, reads two stored options and builds the page from a set of callbacks into the app.
 * After each wait it checks that this widget still exists, because the window may close meanwhile.
 */
#include "desktop/orvo/orvo_home.h"

#include "common/small_functions.h"
#include "desktop/orvo/orvo_page.h"
#include "desktop/orvo/orvo_workspace.h"
#include "desktop/settings/desktop_setting_page.h"
#include "desktop/settings/mac_tarrow_update_tile.h"
#include "desktop/window_helpers.h"
#include "generated_bridge/velmora_impl.h"
#include "models/native_model.h"
#include "orvo/orvo_connection.h"
#include "orvo/orvo_service_base.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QProgressBar>
#include <QVBoxLayout>

namespace velmora {
namespace {

// start() both reads and writes its options under these keys, so with a changed key the earlier
// choice or finished tour is no longer found.
const QString kEntryOption = QStringLiteral("brisel-orvo-entry-v1");
const QString kGuideOption = QStringLiteral("brisel-orvo-guide-member-v2");

} // namespace

OrvoHome::OrvoHome(AppInstance &app, std::function<QWidget *()> connectionPage, QWidget *parent)
    : QStackedWidget(parent), app_(app), connectionPage_(std::move(connectionPage)) {
    setObjectName(QStringLiteral("OrvoHome"));
    spinner_ = new QWidget(this);
    spinner_->setObjectName(QStringLiteral("OrvoStartupSpinner"));
    auto *col = new QVBoxLayout(spinner_);
    auto *busy = new QProgressBar(spinner_);
    // An empty range makes QProgressBar show movement without a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(64, 6);
    col->addStretch(1);
    col->addWidget(busy, 0, Qt::AlignCenter);
    col->addStretch(1);
    addWidget(spinner_);
    runDetached(start(), QStringLiteral("ORVO home: "));
}

QCoro::Task<void> OrvoHome::start() {
    QPointer<OrvoHome> self(this);
    AppInstance &app = app_;
    OrvoController &controller = app.orvoController();
    try {
        auto restoring = controller.restore();
        co_await restoring;
    } catch (const std::exception &e) {
        // The restore reports its own failures on the page; shown either way.
        qWarning().noquote() << "ORVO restore: " + QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    auto versionAsked = app.platformFFI().getVersion();
    const QString version = co_await versionAsked;
    if (!self) co_return;
    VelmoraImpl &core = app.core();

    OrvoPageOptions o;
    o.controller = &controller;
    o.connectionPage = connectionPage_;
    // The callbacks hold the app and not this widget, so the app must outlive the page that keeps
    // them.
    AppInstance *a = &app;
    o.onSettings = [a] { DesktopSettingPage::switch2page(*a, DesktopSettingPage::tabKeys(*a).front()); };
    o.versionLabel = macTarrowVersionLabel(version);
    // Anything but "done", an unset option included, leaves the tour to be offered.
    o.guidePending = core.mainGetLocalOption(kGuideOption) != QLatin1String("done");
    o.entryOption = core.mainGetLocalOption(kEntryOption);
    o.onChoose = [a](OrvoEntry entry) -> QCoro::Task<void> {
        return a->core().mainSetLocalOption(kEntryOption, orvoEntryName(entry));
    };
    o.onGuideDone = [a]() -> QCoro::Task<void> { return a->core().mainSetLocalOption(kGuideOption, "done"); };
    o.makerSite = orvoMakerSite(controller.api().baseUrl());
    o.homeSelected = [a] { return OrvoWorkspace::homeSelected(*a); };
    o.dialogAbove = [a] { return !globalDialogManager(*a).tags().isEmpty(); };
    o.dialogs = &globalDialogManager(app);
    o.canRemember = [a] { return orvoSignInCanBeKept(a->core()); };
    o.updateTile = new MacTarrowUpdateTile(true, app);
    page_ = new OrvoPage(std::move(o), this);
    addWidget(page_);
    setCurrentWidget(page_);
    // Emitted last, so that a slot can already use page().
    emit pageShown();
}

} // namespace velmora
