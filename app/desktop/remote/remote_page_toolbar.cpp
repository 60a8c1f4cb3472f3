/*
 * Fills a RemoteToolbarConfig from a session page. The general builder sets the id, session, state
 * and pointer hooks; the remote-desktop builder starts from that result and adds two keyboard
 * hooks. A hook called after its page is gone does nothing, because it tests its QPointer first.
 */
#include "desktop/remote/remote_page_toolbar.h"

#include "desktop/remote/remote_page.h"
#include "desktop/toolbar/remote_toolbar_state.h"

#include <QPointer>

namespace velmora {

RemoteToolbarConfig sessionPageToolbarConfig(SessionViewPage &page, const QString &key,
                                             std::shared_ptr<ToolbarState> state) {
    RemoteToolbarConfig config;
    config.id = key;
    // A plain pointer, unlike the guarded hooks below: it neither keeps the session alive nor
    // turns null when the session goes.
    config.ffi = &page.ffi();
    config.state = std::move(state);
    QPointer<SessionViewPage> p(&page);
    config.registerPointerOverImage = [p](const QString &k, std::function<void(bool)> callback) {
        if (p) p->registerPointerOverImage(k, std::move(callback));
    };
    config.removePointerOverImage = [p](const QString &k) {
        if (p) p->removePointerOverImage(k);
    };
    return config;
}

RemoteToolbarConfig remotePageToolbarConfig(RemotePage &page, const QString &key, std::shared_ptr<ToolbarState> state) {
    RemoteToolbarConfig config = sessionPageToolbarConfig(page, key, std::move(state));
    QPointer<RemotePage> p(&page);
    // The keyboard menu's recovery works on the page, whichever tab holds it.
    config.recoverKeyboard = [p] {
        if (p) p->recoverKeyboard();
    };
    config.reassertKeyboardGrab = [p] {
        if (p) p->reassertKeyboardGrab();
    };
    return config;
}

} // namespace velmora
