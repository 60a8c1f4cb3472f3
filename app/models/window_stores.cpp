/*
 * Builds one window's set of stores and answers their requests for words and notices from the
 * window's global bundle, which is looked up on each call rather than kept.
 */
#include "models/window_stores.h"

#include "models/model.h"
#include "platform/app_instance.h"

namespace velmora {

// instance_ is declared first and so is set before abModel, groupModel and userModel are handed
// *this while the set is still being made.
WindowStores::WindowStores(AppInstance &instance)
    : instance_(&instance), recentPeersModel(instance.platformFFI(), instance.core(), {},
                                             QStringLiteral("load_recent_peers"), QStringLiteral("recent peer")),
      favoritePeersModel(instance.platformFFI(), instance.core(), {}, QStringLiteral("load_fav_peers"),
                         QStringLiteral("fav peer")),
      lanPeersModel(instance.platformFFI(), instance.core(), {}, QStringLiteral("load_lan_peers"),
                    QStringLiteral("discovered peer")),
      abModel(*this, instance), groupModel(*this, instance), userModel(*this), peerTabModel(&instance.core()),
      peerBrowser(&instance.core()) {}

WindowStores::~WindowStores() = default;

const UiServices &WindowStores::services() const { return instance_->globalFFI().uiServices(); }

WindowNotices *WindowStores::notices() const { return instance_->globalFFI().notices(); }

} // namespace velmora
