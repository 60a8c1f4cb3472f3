// The core's session message boxes ("msgbox" events). The password prompts
// log the session in; every other type is shown as a typed message box.
#pragma once

#include "models/event_fields.h"

namespace velmora {

class FFI;

void handleSessionMsgBox(FFI &bundle, const EventMap &event);

} // namespace velmora
