// Privacy mode and virtual displays: the entries that act on the peer's
// screen, the rule of when displays may be switched while a privacy mode is
// on, and the window's note of the last privacy-mode switch.
#pragma once

#include "desktop/toolbar/toolbar_entries.h"
#include "platform/clock.h"

#include <QList>
#include <QString>

#include <memory>
#include <vector>

class QWidget;

namespace velmora {

class AppInstance;
class FFI;
struct PeerInfo;

namespace toolbar {

inline constexpr int kMaxVirtualDisplays = 4;

// When this window's toolbar last switched privacy mode. It starts an hour
// in the past, so before any switch every page rebuild counts as long after
// one. One per window, kept in its registry.
class PrivacyModeSwitchTime {
public:
    explicit PrivacyModeSwitchTime(std::shared_ptr<UiClock> clock);
    static PrivacyModeSwitchTime &of(AppInstance &app);
    void markNow();
    qint64 msSinceSwitch() const;
    UiClock &clock() const { return *clock_; }

private:
    std::shared_ptr<UiClock> clock_;
    qint64 at_;
};

bool allowDisplaySwitchInPrivacyMode(FFI &ffi, const PeerInfo &pi, const QString &implKey);
std::vector<TToggleMenu> toolbarPrivacyMode(const QString &state, FFI &ffi);

bool showVirtualDisplayMenu(FFI &ffi);
// Menu items (toolbar item classes); onClick runs after each plug action.
QList<QWidget *> getVirtualDisplayMenuChildren(FFI &ffi, const QString &id, std::function<void()> onClick = {});

} // namespace toolbar
} // namespace velmora
