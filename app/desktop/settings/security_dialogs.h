// The dialogs that change this device's protected settings: its ID, the
// IP and ID whitelists, the unlock PIN, two-factor login and its Telegram
// bot, and the small yes-or-no question the security page shares.
#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velmora {

class AppInstance;
class OverlayDialogManager;

// The new ID typed into "Change ID", checked before the core is asked.
// Answers the names of the rules the trimmed text breaks, in order.
QStringList brokenIdRules(AppInstance &app, const QString &text);

// A whitelist as typed: entries separated by blanks, commas, semicolons or
// new lines. Answers the text to store (entries joined by ","; the empty
// value when there are none), or the first entry that is refused.
struct WhitelistReading {
    std::optional<QString> stored;
    QString refused;
};
WhitelistReading readIpWhitelist(const QString &typed, const QString &emptyValue);
WhitelistReading readIdWhitelist(const QString &typed, const QString &emptyValue);

void changeIdDialog(AppInstance &app);
void changeWhiteList(AppInstance &app, std::function<void()> update);
void changeIdWhiteList(AppInstance &app, std::function<void()> update);
void changeUnlockPinDialog(AppInstance &app, const QString &pin, std::function<void()> update);
void checkUnlockPinDialog(AppInstance &app, const QString &correctPin, std::function<void()> onSuccess);
QCoro::Task<void> change2fa(AppInstance &app, std::function<void()> update);
void changeBot(AppInstance &app, std::function<void()> update);

// A question without title; OK closes it, then runs onOk. The caller
// translates content.
void CommonConfirmDialog(OverlayDialogManager &dialogManager, const QString &content, std::function<void()> onOk);

} // namespace velmora
