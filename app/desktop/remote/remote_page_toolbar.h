// The part of a session tab's toolbar set-up that depends only on its page,
// shared by every tab host that lays a toolbar over a RemotePage.
#pragma once

#include "desktop/toolbar/remote_toolbar.h"

#include <QString>

#include <memory>

namespace velmora {

class RemotePage;
class ToolbarState;

// The toolbar's peer id, the page's session, the page's pointer-over-image
// listener and its keyboard recovery. The hooks hold the page by a guard: the
// toolbar can be torn down after the page it was laid over.
RemoteToolbarConfig remotePageToolbarConfig(RemotePage &page, const QString &key, std::shared_ptr<ToolbarState> state);

} // namespace velmora
