// The user's stored choice for print jobs a remote computer sends here, read
// and repaired against the printers this machine has now.
#pragma once

#include <QString>
#include <QStringList>

namespace velmora {

class AppInstance;

// The local option keys; the action's key keeps the spelling stored files
// already use.
inline constexpr const char *kPrinterJobActionKey = "printer-incomming-job-action";
inline constexpr const char *kPrinterSelectedNameKey = "printer-selected-name";

struct PrinterOptions {
    // "dismiss", "" (the default printer) or "selected" (selectedName).
    QString action;
    QStringList printerNames;
    QString selectedName;

    // A stored "selected" whose printer is gone falls back to the default
    // printer and the first printer, and both options are rewritten (not
    // waited for); any other stored action is only read.
    static PrinterOptions load(AppInstance &app);
};

} // namespace velmora
