// The part of a session tab's toolbar set-up that depends only on its page,
// shared by every tab host that lays a toolbar over a session page.
#pragma once

#include "desktop/toolbar/remote_toolbar.h"

#include <QString>

#include <memory>

namespace velmora {

class RemotePage;
class SessionViewPage;
class ToolbarState;

// The toolbar's peer id, the page's session and the page's pointer-over-image
// listener. The hooks hold the page by a guard: the toolbar can be torn down
// after the page it was laid over. A camera's toolbar has no more than this.
RemoteToolbarConfig sessionPageToolbarConfig(SessionViewPage &page, const QString &key,
                                             std::shared_ptr<ToolbarState> state);

// A remote desktop's: the above and the page's keyboard recovery.
RemoteToolbarConfig remotePageToolbarConfig(RemotePage &page, const QString &key, std::shared_ptr<ToolbarState> state);

} // namespace velmora
