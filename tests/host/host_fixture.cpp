/*
 * Logs the core's start and counts the top-level widgets existing at that moment.
 */
#include "host_fixture.h"

#include <QApplication>

namespace velmora::host::testing {

void FakeCore::coreMain() {
    log << QStringLiteral("core_main");
    topLevelWindowsAtStart = static_cast<int>(QApplication::topLevelWidgets().size());
}

} // namespace velmora::host::testing
