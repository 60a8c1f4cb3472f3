// The note a user may attach to the audit record of a connection when it
// ends: whether the session may ask for one, and its upload to the account's
// API server.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace velmora {

class AppInstance;
class FFI;

// Whether the end-of-connection note dialog may appear for the session: the
// option "allow-ask-for-note" on, the connection audited, its record known
// and no note given yet. For a close the core also decides whether closing
// the session ends the connection at all.
bool allowAskForNoteAtEndOfConnection(FFI *bundle, bool isClose);

// PUT {"guid","note"} to the API server's "/api/audit". Outcomes go to the
// debug log only; the note's text never does.
QCoro::Task<void> updateAuditNoteByGuid(AppInstance &app, QString guid, QString note);

// The compact body of the upload, members in the order the server reads them.
QString auditNoteBody(const QString &guid, const QString &note);

} // namespace velmora
