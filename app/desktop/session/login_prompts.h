// The session's login prompts: the connection password, the remote OS
// account (with or without the connection password), the core's wrong
// password message and the two-factor code. Each replaces whatever the
// session's dialog manager shows, logs in through the window's global
// bundle and then shows "Logging in..." until the core answers; Cancel in any
// of them, or in "Logging in...", closes the session's own tab.
#pragma once

#include <QString>

namespace velmora {

class FFI;

void enterPasswordDialog(FFI &bundle);
// error: the peer's answer to the last attempt (a key, shown translated
// above the fields), empty when the peer asks for the first time. A prompt
// that comes back keeps the user name typed last in this session and asks
// only for the secret again.
void enterUserLoginDialog(FFI &bundle, const QString &error = {});
void enterUserLoginAndPasswordDialog(FFI &bundle, const QString &error = {});
// The core's message (for "re-input-password" an error) with Retry, which asks
// for the password again.
void wrongPasswordDialog(FFI &bundle, const QString &type, const QString &title, const QString &text);
void enter2FaDialog(FFI &bundle, const QString &error = {});

} // namespace velmora
