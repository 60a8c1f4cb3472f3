/*
 * Fills two settings tabs, the account card and the About body. The account card is emptied and
 * filled again whenever the stored user name changes, so its button and user line follow signing
 * in and out. The About tab needs a build date that the core answers asynchronously: the first
 * build only starts the question, and the answer triggers a second build that uses the date up.
 * Both tabs stay empty while the native bridge is not bound.
 */
#include "desktop/settings/account_settings_page.h"

#include "common/small_functions.h"
#include "common/widgets/small_views.h"
#include "desktop/accounts/login_dialogs.h"
#include "desktop/settings/orvo_about.h"
#include "desktop/settings/settings_controls.h"
#include "generated_bridge/velmora_impl.h"
#include "models/native_model.h"
#include "models/user_model.h"
#include "models/window_stores.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmora {

AccountSettingsPage::AccountSettingsPage(AppInstance &app, QWidget *parent) : SettingsScrollPage(app, parent) {
    setObjectName(QStringLiteral("SettingsPage_account"));
}

void AccountSettingsPage::build(QVBoxLayout *column) {
    if (!app_.platformFFI().isBound()) return;
    // The card lives in a holder of its own, so a refill replaces only the holder's content and
    // the subscription tied to the holder stays in place.
    auto *holder = new QWidget;
    holder->setObjectName(QStringLiteral("AccountCardHolder"));
    column->addWidget(holder);
    fillAccountCard(holder);
    QPointer<AccountSettingsPage> self(this);
    QPointer<QWidget> h(holder);
    // Signing in or out while the tab is shown changes the card at once.
    app_.windowStores().userModel.userName.subscribe(holder, [self, h](const QString &) {
        if (self && h) self->fillAccountCard(h);
    });
}

// Used for the first fill and for every change of the user name; it starts by emptying the holder,
// so calling it repeatedly does not stack cards.
void AccountSettingsPage::fillAccountCard(QWidget *holder) {
    QVBoxLayout *col = emptiedColumn(holder);
    UserModel &user = app_.windowStores().userModel;
    auto *card = new SettingsCard(services_, QStringLiteral("Account"));
    col->addWidget(card);
    AppInstance *app = &app_;
    const bool signedIn = user.isLogin();
    const QString label = signedIn ? services_.tr(QStringLiteral("Logout")) + QStringLiteral(" (") +
                                         user.accountLabelWithHandle() + QStringLiteral(")")
                                   : QStringLiteral("Login");
    // signedIn is captured by value, so a click does what the label of this very button says.
    auto *button = settingsButton(services_, label, [app, signedIn] {
        if (signedIn) runDetached(logOutConfirmDialog(*app), QStringLiteral("Failed to sign out: "));
        else
            runDetached(
                [](AppInstance *app) -> QCoro::Task<void> {
                    auto login = loginDialog(*app);
                    co_await login;
                }(app),
                QStringLiteral("Failed to sign in: "));
    });
    button->setObjectName(QStringLiteral("AccountButton"));
    auto *buttonRow = new QWidget;
    auto *br = new QHBoxLayout(buttonRow);
    br->setContentsMargins(0, 0, 0, 0);
    br->addWidget(button);
    br->addStretch(1);
    card->add(buttonRow);
    // Signed out, the card ends with the button; the user line below needs the stored name and
    // avatar.
    if (!signedIn) return;

    auto *line = new QFrame;
    line->setObjectName(QStringLiteral("AccountUserLine"));
    line->setStyleSheet(QStringLiteral("#AccountUserLine{background:palette(alternate-base);border-radius:10px;}"));
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(12, 10, 12, 10);
    const QString avatar = app_.core().mainResolveAvatarUrl(user.avatar.value());
    row->addWidget(buildAvatarImage(avatar, 44, line));
    auto *texts = new QVBoxLayout;
    auto *name = new QLabel(line);
    name->setObjectName(QStringLiteral("AccountDisplayName"));
    QFont nf = name->font();
    nf.setPixelSize(16);
    nf.setWeight(QFont::DemiBold);
    name->setFont(nf);
    name->setTextFormat(Qt::PlainText);
    // Lets the layout squeeze the label below the width of its text, so a long name does not force
    // the card wider.
    name->setMinimumWidth(1);
    // The text is cut to 420 pixels by the metrics of the font set above, so the font has to come
    // first; the tooltip keeps the full name.
    name->setText(name->fontMetrics().elidedText(user.displayNameOrUserName(), Qt::ElideRight, 420));
    name->setToolTip(user.displayNameOrUserName());
    texts->addWidget(name);
    auto *handle = new QLabel(QStringLiteral("@") + user.userName.value(), line);
    handle->setObjectName(QStringLiteral("AccountHandle"));
    QFont hf = handle->font();
    hf.setPixelSize(13);
    handle->setFont(hf);
    // Names come from the account, so they are shown literally and any markup in them stays
    // visible text.
    handle->setTextFormat(Qt::PlainText);
    handle->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(handle);
    row->addLayout(texts, 1);
    card->add(line);
}

AboutSettingsPage::AboutSettingsPage(AppInstance &app, OverlayDialogManager &dialogManager, SupportFieldReader reader,
                                     QWidget *parent)
    : SettingsScrollPage(app, parent), dialogManager_(dialogManager), reader_(std::move(reader)) {
    setObjectName(QStringLiteral("SettingsPage_about"));
}

void AboutSettingsPage::build(QVBoxLayout *column) {
    if (!app_.platformFFI().isBound()) return;
    // Without a date this build adds nothing to the column and only sends the question.
    if (!buildDate_) {
        // Empty until the core has answered; the answer builds the page again.
        runDetached(loadBuildDate(++generation_), QStringLiteral("Failed to read the build date: "));
        return;
    }
    const QString date = *buildDate_;
    // The date serves one build only, so the next rebuild asks the core again.
    buildDate_.reset();
    const QString version = macTarrowVersionLabel(app_.platformFFI().appVersionText);
    column->addWidget(new OrvoAbout(services_, dialogManager_, version, date, reader_));
}

// Waits for the core and then rebuilds the page with the date. With two builds in quick succession
// the questions carry generations 1 and 2; the answer to 1 no longer matches generation_ and is
// dropped.
QCoro::Task<void> AboutSettingsPage::loadBuildDate(int generation) {
    QPointer<AboutSettingsPage> self(this);
    auto ask = app_.core().mainGetBuildDate();
    const QString date = co_await ask;
    // The page may have been destroyed during the wait, so self is checked before any member is
    // touched.
    if (!self || self->generation_ != generation) co_return;
    self->buildDate_ = date;
    self->rebuildNow();
}

} // namespace velmora
