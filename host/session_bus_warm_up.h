// Connects the process's session bus on a thread of its own while the start
// goes on (the app library, the core), so that the first window's questions
// to the desktop (its colour scheme) do not wait for the connection: making
// it blocks the asking thread until the bus has answered, or until the
// attempt fails when there is no bus.
#pragma once

#include <memory>

class QThread;

namespace velmora::host {

class SessionBusWarmUp {
public:
    // Needs the application object; starts at once.
    SessionBusWarmUp();
    // Waits for the attempt to end.
    ~SessionBusWarmUp();

    SessionBusWarmUp(const SessionBusWarmUp &) = delete;
    SessionBusWarmUp &operator=(const SessionBusWarmUp &) = delete;

private:
    std::unique_ptr<QThread> thread_;
};

} // namespace velmora::host
