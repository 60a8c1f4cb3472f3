// What a session or window tells the user in passing: typed message boxes,
// toasts and the loading box. They are screens, so the desktop layer draws
// them; the models reach them through this interface, which the page that
// shows a session (or the window, for its own bundle) provides.
#pragma once

#include "common/notice_options.h"

#include <QString>

#include <functional>

namespace velmora {

class WindowNotices {
public:
    virtual ~WindowNotices() = default;

    // A typed message box ("custom-nocancel-info", "error", ...), after
    // closing every dialog shown.
    virtual void msgBox(const QString &sessionId, const QString &type, const QString &title, const QString &text,
                        const QString &link, MsgBoxOptions options = {}) = 0;
    // The loading box with Cancel (which closes every dialog, then runs
    // onCancel); answers its tag.
    virtual QString showLoading(const QString &text, std::function<void()> onCancel = {}) = 0;
    virtual void dismissByTag(const QString &tag) = 0;
    virtual void dismissAll() = 0;
    // A toast over the window; the text is shown as it is.
    virtual void showToast(const QString &text, const ToastOptions &options = {}) = 0;
};

} // namespace velmora
