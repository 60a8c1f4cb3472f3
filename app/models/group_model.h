// What the signed-in account may reach on the account server: its device
// groups, its users and their devices. The three lists are pulled page by
// page, replaced as a whole when a pull succeeds, shown by the accessible
// devices' views through the "group peer" store, and kept through the core
// as a cache bound to the account, so that they show at start before the
// server answers.
#pragma once

#include "models/account_payloads.h"
#include "models/keyed_callbacks.h"
#include "models/peers_store.h"
#include "platform/rx.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace velmora {

class AppInstance;
class WindowStores;

class GroupModel : public QObject {
    Q_OBJECT
    // First: the store reads the device list while it is made.
    WindowStores *parent_;
    AppInstance *instance_;

public:
    GroupModel(WindowStores &parent, AppInstance &instance);

    Rx<bool> groupLoading{false};
    // The translated error of the last pull; empty when it succeeded.
    Rx<QString> groupLoadError;
    // Sorted by name.
    Rx<QList<DeviceGroupPayload>> deviceGroups;
    // The signed-in user first.
    Rx<QList<UserPayload>> users;
    Rx<PeerList> peers;
    // What the accessible devices' panel selected and searches for.
    Rx<bool> isSelectedDeviceGroup{false};
    Rx<QString> selectedAccessibleItemName;
    Rx<QString> searchAccessibleItemNameText;
    // A pull has completed since the last reset.
    bool initialized = false;
    bool cacheLoaded = false;
    // The status of the last answer to a list request.
    int lastStatusCode = 200;
    // The devices as the peer views list them ("group peer").
    Peers peersModel;

    // Refreshes the three lists; without force only when none was pulled
    // yet. Skips when the panel is disabled, nobody is signed in, a pull
    // runs or the account's last request failed on the network.
    QCoro::Task<void> pull(bool force = true);
    // Forgets the lists and the core's cache of them.
    QCoro::Task<void> reset();
    // Fills the lists from the cache once, unless a pull came first.
    QCoro::Task<void> loadCache();

    // Run after the devices changed (a pull, a cache load).
    void addPeerUpdateListener(const QString &key, std::function<void()> callback);
    void removePeerUpdateListener(const QString &key);

private:
    // The three lists; false (nothing replaced) when the users or the
    // devices could not be read.
    QCoro::Task<bool> pullLists();
    void saveCache();
    // Raises "load_group_peers", so that the store takes the list again.
    void reloadStore();

    KeyedCallbacks peerUpdateListeners_;
};

} // namespace velmora
