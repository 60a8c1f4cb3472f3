/*
 * Loads the stored print action and printer name, checks them against the present printers and
 * writes back a repaired pair if the chosen one is gone.
 */
#include "common/printer_options.h"

#include "common/small_functions.h"
#include "generated_bridge/velmora_impl.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

namespace velmora {

PrinterOptions PrinterOptions::load(AppInstance &app) {
    VelmoraImpl &core = app.core();
    const QString actionKey = QLatin1String(kPrinterJobActionKey);
    const QString nameKey = QLatin1String(kPrinterSelectedNameKey);
    PrinterOptions o;
    o.action = core.mainGetLocalOption(actionKey);
    // An unknown action becomes the default printer in the result only; the stored text stays.
    if (o.action != QLatin1String("dismiss") && o.action != QLatin1String("selected")) o.action.clear();
    o.printerNames = getPrinterNames(app);
    o.selectedName = core.mainGetLocalOption(nameKey);
    if (o.action == QLatin1String("selected") && !o.printerNames.contains(o.selectedName)) {
        o.action.clear();
        // value(0) gives an empty name when the machine has no printers, where indexing would
        // fail.
        o.selectedName = o.printerNames.value(0);
        runDetached(core.mainSetLocalOption(actionKey, QString()), QStringLiteral("storing the print action: "));
        runDetached(core.mainSetLocalOption(nameKey, o.selectedName), QStringLiteral("storing the printer: "));
    }
    return o;
}

} // namespace velmora
