// The one-shot password recovery of a member session: a refused password of
// a member computer is recovered (by a fresh grant and a reconnect) once at
// most, and never after the session was closed or the host went into
// maintenance.
#pragma once

namespace velmora {

class OrvoPasswordRecovery {
public:
    // True once, and only while not cancelled.
    bool take() {
        if (cancelled_ || taken_) return false;
        taken_ = true;
        return true;
    }
    void cancel() { cancelled_ = true; }

private:
    bool taken_ = false;
    bool cancelled_ = false;
};

} // namespace velmora
