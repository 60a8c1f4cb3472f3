// The question a print job from the peer asks: print on the default printer,
// on a chosen one, or not at all, and whether to keep the choice.
#pragma once

#include "models/event_fields.h"

namespace velmora {

class FFI;

// Shows the dialog on the session's dialog manager. The job's "id" and
// "path" are read only when OK is pressed; a job that lacks them keeps the
// dialog open.
void showPrintJobDialog(FFI &bundle, EventMap job);

// The list is this many rows high for that many printers; more scroll.
int printerListRows(int printers);

} // namespace velmora
