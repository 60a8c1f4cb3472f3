// The file-transfer log of the incoming connections: the core reports each
// transfer job and each remove, create-folder and rename action of an
// incoming connection, and the connection manager shows them as rows per
// connection, counting new ones as unread on the connection's client.
#pragma once

#include "models/event_fields.h"
#include "models/file_records.h"
#include "platform/clock.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace velmora {

class FFI;

enum class CmFileAction { none, remoteToLocal, localToRemote, remove, createDir, rename };

struct CmFileLog {
    JobState state = JobState::none;
    qint64 id = 0;
    double speed = 0;
    qint64 finishedSize = 0;
    qint64 totalSize = 0;
    CmFileAction action = CmFileAction::none;
    QString fileName;
    QString errorText;
    qint64 lastTransferred = 0;

    // The status word before translation: "Skipped" for a skipped or
    // cancelled job, else the state's label.
    QString display() const;
};

// The rows of one connection, in the order they came, with the first row of
// each id at hand so that a report finds its row without a scan.
class CmFileLogRows {
public:
    const std::vector<CmFileLog> &rows() const { return rows_; }
    int size() const { return int(rows_.size()); }
    // The first row with the id; null when there is none.
    CmFileLog *findById(qint64 id);
    CmFileLog &append(CmFileLog row);
    // Drops the remove rows of paths inside the folder; answers how many.
    int removeRowsUnder(const QString &folder);
    // Bumped on every change, so that a view knows when to draw again.
    quint64 revision() const { return revision_; }
    void touch() { ++revision_; }

private:
    void reindex();
    std::vector<CmFileLog> rows_;
    std::unordered_map<qint64, size_t> firstById_;
    quint64 revision_ = 0;
};

class CmFileModel : public QObject {
    Q_OBJECT
public:
    explicit CmFileModel(FFI &owner, std::shared_ptr<UiClock> clock = makeQtUiClock());
    ~CmFileModel() override;

    // The speed ticks run on this clock from now on (a hand-driven one in tests).
    void setClock(std::shared_ptr<UiClock> clock) { clock_ = std::move(clock); }

    // A "cm_file_transfer_log" event: the first of "transfer", "remove",
    // "create_dir" and "rename" it holds is handled, one report per event.
    void onFileTransferLog(const EventMap &event);
    // The selected connection: its row list is made when it has none, and
    // shown from the next turn of the event loop on.
    void updateCurrentClientId(qint64 connId);

    // The rows shown; null until a connection was selected.
    const CmFileLogRows *currentLogs() const { return current_.get(); }
    std::optional<qint64> currentConnId() const { return currentId_; }
    const CmFileLogRows *logsOf(qint64 connId) const;

signals:
    // The shown rows changed, or another connection's rows are shown.
    void currentLogsChanged();

private:
    void onTransfer(const std::string &text);
    void applyJob(const nlohmann::json &job, bool speedTick);
    void onRemove(const std::string &text);
    void onCreateDir(const std::string &text);
    void onRename(const std::string &text);
    // A finished change by the peer (remove, new folder, rename): its row, done,
    // and one more unread less the rows it took away.
    void logDone(qint64 connId, CmFileLogRows &rows, QString fileName, CmFileAction action, qint64 id = 0,
                 int removed = 0);
    CmFileLogRows *rowsOf(qint64 connId);
    // Whether the operator is looking at that connection's side page now.
    bool sidePageShows(qint64 connId) const;
    void countUnread(qint64 connId, int removed = 0);
    void refresh(qint64 connId);

    QPointer<FFI> owner_;
    std::shared_ptr<UiClock> clock_;
    std::unordered_map<qint64, std::shared_ptr<CmFileLogRows>> logsByConnection_;
    std::shared_ptr<CmFileLogRows> current_;
    std::optional<qint64> currentId_;
    std::optional<qint64> speedClockStart_;
    qint64 lastSpeedTickMs_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velmora
