// The Security settings tab: what a connecting peer may do, how incoming
// sessions are approved, two-factor login, this machine's ID, the
// allow-lists and the unlock PIN; and the unlock card that guards it and the
// Network tab on an installed copy.
#pragma once

#include "desktop/settings/settings_scroll_page.h"

#include <functional>

namespace velmora {

class OverlayDialogManager;

// The unlock card: one button with the translated label, shown only while
// locked. Pressing it asks for the unlock PIN when one is set (and PINs are
// not disabled in this build), else for the administrator confirmation;
// unlock runs on success.
QWidget *settingsLockCard(AppInstance &app, bool locked, const QString &label, std::function<void()> unlock,
                          QWidget *parent = nullptr);

// What a port or minutes field keeps of an edit: a whole number from 0 to
// 65535 written without leading zeros; anything else empties the field.
QString filterPortText(const QString &text);

class SecuritySettingsPage : public SettingsScrollPage {
    Q_OBJECT
public:
    // Dialogs of the page (the permanent password) open on dialogManager.
    SecuritySettingsPage(AppInstance &app, OverlayDialogManager &dialogManager, QWidget *parent = nullptr);

    bool locked() const { return locked_; }
    bool rebuildsWhenShown() const override { return false; }

protected:
    void build(QVBoxLayout *column) override;

private:
    void unlock();
    QWidget *permissionsCard();
    QWidget *passwordCard();
    void fillPasswordCard(QWidget *holder);
    QWidget *twoFactorCard();
    QWidget *idCard();
    void fillIdCard(QWidget *holder);
    QWidget *securityCard();
    // An indented row with a number field and "Apply" storing valueKey; its
    // edit lives until the next build of the page.
    QWidget *textRow(const QString &label, const QString &switchKey, const QString &valueKey, const QString &hint);
    void chooseVerificationMethod(const QString &method);

    OverlayDialogManager &dialogManager_;
    bool locked_ = false;
};

} // namespace velmora
