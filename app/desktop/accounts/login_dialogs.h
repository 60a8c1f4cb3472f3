// The account sign-in dialogs on the window's global dialog manager: the
// sign-in dialog (user name and password, and the identity providers), the
// code dialog of a two-step sign-in, and the sign-out confirmation.
#pragma once

#include "models/account_payloads.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace velmora {

class AppInstance;

// Opens the sign-in dialog, or shares the result of the one already open:
// true when signed in, false when cancelled, none when dismissed.
QCoro::Task<std::optional<bool>> loginDialog(AppInstance &app);

// The second step of a sign-in: an e-mail code or a two-factor code.
QCoro::Task<std::optional<bool>> verificationCodeDialog(AppInstance &app, std::optional<UserPayload> user,
                                                        std::optional<QString> secret, bool isEmailCode);

// Asks before signing out; OK signs out.
QCoro::Task<void> logOutConfirmDialog(AppInstance &app);

} // namespace velmora
