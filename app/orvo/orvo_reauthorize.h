// Re-authorising a member session: the main window repeats the access
// request and the grant for the session's computer and reconnects it; other
// windows ask the main window with "orvo_reauthorize" and read its reply.
#pragma once

#include "orvo/orvo_controller.h"

#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>

namespace velmora {

class VelmoraImpl;

// In the main window: true when the session got new credentials and was
// asked to reconnect. A paused session or one the core no longer knows as a
// member session gives false; the grant's failures reach the caller.
QCoro::Task<bool> orvoReconnectMain(OrvoController &controller, VelmoraImpl &core, QString session,
                                    std::function<bool()> stillWanted, std::function<void(const QString &)> progress);

// The reply to "orvo_reauthorize": {"ok": outcome}, or for a failure the
// error object {message, status, reason, httpStatus, failure}.
QVariant orvoReauthorizeReply(bool outcome);
QVariant orvoReauthorizeReply(const std::exception_ptr &error);
// The outcome a reply stands for: an error object throws OrvoError; "ok" or
// a bare flag gives it; anything else is not authorised.
bool orvoReauthorizeOutcome(const QVariant &reply);

} // namespace velmora
