#include "models/state_model.h"

#include "models/native_model.h"
#include "platform/app_instance.h"

namespace velmora {

QString StateGlobal::getInputSource(bool force) {
    if (force || inputSource_.isEmpty()) inputSource_ = instance_.platformFFI().ffiBind().mainGetInputSource();
    return inputSource_;
}

} // namespace velmora
