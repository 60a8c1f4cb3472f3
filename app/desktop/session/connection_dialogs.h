// The dialogs about the connection itself: the hint to go through the
// relay after a direct connection failed, and the wait for the first picture.
#pragma once

#include <QString>
#include <QUuid>

namespace velmora {

class FFI;

// Close, then Retry and Connect via relay (the relay first for a second
// hint); the body is already in the user's words. Escape closes the session.
void showRelayHintDialog(FFI &bundle, QUuid sessionId, const QString &type, const QString &title, const QString &body);

// The box shown until the first picture arrives; Cancel (and Escape)
// closes the connection.
void showWaitingForImageDialog(FFI &bundle, QUuid sessionId, const QString &type, const QString &title,
                               const QString &text);

} // namespace velmora
