/*
 * Ends a window instance once; the first exit code stays.
 */
#include "platform/app_instance.h"

#include "platform/app_window.h"

namespace velmora {

AppInstance::AppInstance(QObject *parent) : QObject(parent) {}

AppInstance::~AppInstance() = default;

void AppInstance::end(int exitCode) {
    if (exitCode_) return;
    exitCode_ = exitCode;
    // Asking hasWindow() first avoids creating a window just to hide it.
    if (hasWindow()) window().hide();
    emit ended(exitCode);
}

} // namespace velmora
