// What one window keeps for as long as it lives, apart from its sessions:
// the peer lists (recent, favourites, discovered), the address books, the
// accessible devices, the signed-in user and the peer
// tabs with their browsing choices. The window's instance holds one set,
// made with the window's global bundle; the stores follow the window's
// global events from then on.
#pragma once

#include "common/ui_services.h"
#include "models/ab_model.h"
#include "models/group_model.h"
#include "models/peer_tab_model.h"
#include "models/peers_store.h"
#include "models/user_model.h"
#include "platform/rx.h"

#include <QObject>

#include <qcoro/qcorotask.h>

namespace velmora {

class WindowNotices;

class AppInstance;

class WindowStores {
    // First: the stores reach the window through it while they are made.
    AppInstance *instance_;

public:
    // Needs the window's core binding. A second set for the same window gets
    // none of the window's events: the first set keeps them.
    explicit WindowStores(AppInstance &instance);
    ~WindowStores();
    WindowStores(const WindowStores &) = delete;
    WindowStores &operator=(const WindowStores &) = delete;

    AppInstance &instance() const { return *instance_; }
    // The words and the notices of the stores are those of the window's
    // global bundle.
    const UiServices &services() const;
    WindowNotices *notices() const;

    Peers recentPeersModel;
    Peers favoritePeersModel;
    Peers lanPeersModel;
    AbModel abModel;
    GroupModel groupModel;
    UserModel userModel;
    PeerTabModel peerTabModel;
    PeerBrowserChoices peerBrowser;
};

} // namespace velmora
