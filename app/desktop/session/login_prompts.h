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
void enterUserLoginDialog(FFI &bundle);
void enterUserLoginAndPasswordDialog(FFI &bundle);
// The core's message (for "re-input-password" an error) with Retry, which asks
// for the password again.
void wrongPasswordDialog(FFI &bundle, const QString &type, const QString &title, const QString &text);
void enter2FaDialog(FFI &bundle);

} // namespace velmora
