// Reads the system's font configuration and font list on a thread of its
// own while the start goes on (the core, the app library, the binding), so
// that the main window's first text does not wait for them. The font
// database is shared and guarded by Qt; whoever needs it first just waits
// for the rest of the reading.
#pragma once

#include <memory>

class QThread;

namespace velmora::host {

class FontWarmUp {
public:
    // Needs the application object; starts at once.
    FontWarmUp();
    // Waits for the reading to end.
    ~FontWarmUp();

    FontWarmUp(const FontWarmUp &) = delete;
    FontWarmUp &operator=(const FontWarmUp &) = delete;

private:
    std::unique_ptr<QThread> thread_;
};

} // namespace velmora::host
