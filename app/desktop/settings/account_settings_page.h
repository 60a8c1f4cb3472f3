// The Account and About settings tabs: who is signed in to the account
// server, with sign-in and sign-out; and the build facts with the About body.
#pragma once

#include "desktop/settings/settings_scroll_page.h"
#include "desktop/settings/tarrow_support_info.h"

#include <qcoro/qcorotask.h>

#include <optional>

namespace velmora {

class OverlayDialogManager;

class AccountSettingsPage : public SettingsScrollPage {
    Q_OBJECT
public:
    explicit AccountSettingsPage(AppInstance &app, QWidget *parent = nullptr);

protected:
    void build(QVBoxLayout *column) override;

private:
    void fillAccountCard(QWidget *holder);
};

class AboutSettingsPage : public SettingsScrollPage {
    Q_OBJECT
public:
    // Dialogs of the page (the licences) open on dialogManager; the support
    // block reads this machine's facts with reader.
    AboutSettingsPage(AppInstance &app, OverlayDialogManager &dialogManager, SupportFieldReader reader,
                      QWidget *parent = nullptr);

protected:
    void build(QVBoxLayout *column) override;

private:
    QCoro::Task<void> loadBuildDate(int generation);

    OverlayDialogManager &dialogManager_;
    SupportFieldReader reader_;
    // Each build asks the core again; an older answer is dropped.
    int generation_ = 0;
    std::optional<QString> buildDate_;
};

} // namespace velmora
