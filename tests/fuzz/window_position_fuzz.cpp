// A stored window frame ("wm_" options), and the size and position it is
// restored to on the screens of this machine or without any screen known.
#include "fuzz_support.h"

#include "common/screens.h"
#include "common/window_position.h"

using namespace velmora;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto pos = LastWindowPosition::loadFromString(fuzz::textOf(data, size));
    if (!pos) return 0;
    (void)pos->toString();
    const QSizeF s = adjustRestoreMainWindowSize(pos->width, pos->height);
    const QList<ScreenInfo> screens{{QRectF(0, 0, 1920, 1080), QRectF(0, 25, 1920, 1055), 1.0},
                                    {QRectF(1920, 0, 1280, 1024), QRectF(1920, 0, 1280, 1000), 2.0}};
    for (const auto &list : {screens, QList<ScreenInfo>{}})
        if (auto p = adjustRestoreMainWindowOffset(pos->offsetWidth, pos->offsetHeight, s.width(), s.height(), list))
            (void)p->toPoint();
    return 0;
}
