/*
 * Turns reports about file work into log rows, kept in one list per connection. onFileTransferLog
 * picks the report, its handler decodes the JSON, and rowsOf finds the list that
 * updateCurrentClientId must have made before; a report for a connection without a list is
 * dropped. Transfer jobs update the row with their id or append one, while remove, create-folder
 * and rename reports append a finished row. A row change bumps the list's revision, a new row may
 * count as unread, and currentLogsChanged tells the view to read again.
 */
#include "models/cm_file_model.h"

#include "models/chat_model.h"
#include "models/model.h"
#include "models/server_model.h"
#include "platform/app_instance.h"
#include "platform/json_input.h"

#include <QDebug>
#include <QTimer>

#include <stdexcept>

namespace velmora {

namespace {

using Json = nlohmann::json;

// A record's field: its default when absent, an error when of another type.
qint64 integerField(const Json &record, const char *key) {
    auto it = record.find(key);
    if (it == record.end()) return 0;
    if (!it->is_number_integer()) throw std::runtime_error(std::string("\"") + key + "\" is not an integer");
    return it->get<qint64>();
}

bool boolField(const Json &record, const char *key) {
    auto it = record.find(key);
    if (it == record.end()) return false;
    if (!it->is_boolean()) throw std::runtime_error(std::string("\"") + key + "\" is not a bool");
    return it->get<bool>();
}

QString textField(const Json &record, const char *key) {
    auto it = record.find(key);
    if (it == record.end()) return QString();
    if (!it->is_string()) throw std::runtime_error(std::string("\"") + key + "\" is not text");
    return QString::fromStdString(it->get<std::string>());
}

// A job id is a number or its decimal text; text that is no number is 0.
qint64 jobIdField(const Json &record) {
    auto it = record.find("id");
    if (it == record.end()) return 0;
    if (it->is_number_integer()) return it->get<qint64>();
    if (!it->is_string()) throw std::runtime_error("\"id\" is neither an integer nor text");
    bool ok = false;
    const qint64 id = QString::fromStdString(it->get<std::string>()).toLongLong(&ok, 10);
    return ok ? id : 0;
}

Json decodeRecord(const std::string &text) {
    Json value = parseJsonInput<Json>(text);
    return value;
}

Json objectRecord(const std::string &text) {
    Json value = decodeRecord(text);
    if (!value.is_object()) throw std::runtime_error("the record is not an object");
    return value;
}

// A path inside the folder: longer, and the rest begins with a separator.
bool liesUnder(const QString &name, const QString &folder) {
    // The length test comes first, since it makes sure that there is a character after the
    // folder's name. For "/a/b" the path "/a/b/c" lies under it, but "/a/bc" and "/a/b" itself do
    // not.
    if (name.size() <= folder.size() || !name.startsWith(folder)) return false;
    const QChar next = name.at(folder.size());
    return next == QLatin1Char('/') || next == QLatin1Char('\\');
}

} // namespace

QString CmFileLog::display() const {
    // applyJob stores a skipped or cancelled job as done with this marker text, so both fields are
    // needed to tell it from a completed one.
    if (state == JobState::done && errorText == QLatin1String("skipped")) return QStringLiteral("Skipped");
    return jobStateLabel(state);
}

CmFileLog *CmFileLogRows::findById(qint64 id) {
    auto it = firstById_.find(id);
    // The pointer leads into the vector and holds only until the next append or removal.
    return it == firstById_.end() ? nullptr : &rows_[it->second];
}

CmFileLog &CmFileLogRows::append(CmFileLog row) {
    // size() is read before the push, so it is the new row's position; try_emplace leaves an
    // earlier row with the same id in the index.
    firstById_.try_emplace(row.id, rows_.size());
    rows_.push_back(std::move(row));
    ++revision_;
    return rows_.back();
}

int CmFileLogRows::removeRowsUnder(const QString &folder) {
    const auto before = rows_.size();
    std::erase_if(
        rows_, [&](const CmFileLog &r) { return r.action == CmFileAction::remove && liesUnder(r.fileName, folder); });
    const int removed = int(before - rows_.size());
    if (removed > 0) {
        // Erasing shifted the later rows, so the stored positions are stale.
        reindex();
        ++revision_;
    }
    return removed;
}

void CmFileLogRows::reindex() {
    firstById_.clear();
    for (size_t i = 0; i < rows_.size(); ++i) firstById_.try_emplace(rows_[i].id, i);
}

CmFileModel::CmFileModel(FFI &owner, std::shared_ptr<UiClock> clock) : owner_(&owner), clock_(std::move(clock)) {}

// A pending timer callback holds its own reference to this flag and can read it after the model is
// gone.
CmFileModel::~CmFileModel() { *alive_ = false; }

const CmFileLogRows *CmFileModel::logsOf(qint64 connId) const {
    auto it = logsByConnection_.find(connId);
    return it == logsByConnection_.end() ? nullptr : it->second.get();
}

CmFileLogRows *CmFileModel::rowsOf(qint64 connId) {
    auto it = logsByConnection_.find(connId);
    if (it == logsByConnection_.end()) {
        qDebug() << "jobTable should not be null";
        return nullptr;
    }
    return it->second.get();
}

void CmFileModel::updateCurrentClientId(qint64 connId) {
    // operator[] adds a null pointer for an unknown connection; an existing list is kept with its
    // rows.
    auto &rows = logsByConnection_[connId];
    if (!rows) rows = std::make_shared<CmFileLogRows>();
    // Shown from the next turn on, as the selection that asked for it settles.
    std::weak_ptr<CmFileLogRows> weak = rows;
    auto alive = alive_;
    QTimer::singleShot(0, this, [this, weak, connId, alive] {
        if (!*alive) return;
        auto shown = weak.lock();
        if (!shown) return;
        // Both are set before the signal, so that a listener reads rows and id of the same
        // connection.
        current_ = std::move(shown);
        currentId_ = connId;
        emit currentLogsChanged();
    });
}

void CmFileModel::onFileTransferLog(const EventMap &event) {
    for (const char *key : {"transfer", "remove", "create_dir", "rename"}) {
        auto it = event.find(key);
        if (it == event.end() || it->is_null()) continue;
        // The value may be JSON text or a nested value; dumping the latter gives the handlers one
        // form to parse.
        const std::string text = it->is_string() ? it->get<std::string>() : it->dump();
        const std::string name = key;
        if (name == "transfer") {
            try {
                onTransfer(text);
            } catch (const std::exception &e) {
                qDebug().noquote() << QStringLiteral("onFileTransferLog: ") + QString::fromUtf8(e.what());
            }
        } else {
            try {
                if (name == "remove") onRemove(text);
                else if (name == "create_dir") onCreateDir(text);
                else onRename(text);
            } catch (const std::exception &e) {
                qDebug().noquote() << QString::fromUtf8(e.what());
            }
        }
        return;
    }
}

void CmFileModel::onTransfer(const std::string &text) {
    const Json value = decodeRecord(text);
    // Readings count from the first transfer report, which reads about 0 and makes no tick. After
    // a tick at 1000, a reading of 1999 makes none and 2000 does.
    if (!speedClockStart_) speedClockStart_ = clock_->nowMs();
    const qint64 reading = clock_->nowMs() - *speedClockStart_;
    const bool speedTick = reading - lastSpeedTickMs_ > 999;
    if (speedTick) lastSpeedTickMs_ = reading;
    // A failing job ends the report; the rows it changed before stay changed.
    struct Refresh {
        CmFileModel *model;
        // Runs on normal return and while an exception unwinds, so one report gives one signal
        // however many jobs it holds.
        ~Refresh() {
            if (model->current_) emit model->currentLogsChanged();
        }
    } refresh{this};
    if (value.is_array())
        for (const Json &job : value) applyJob(job, speedTick);
    else applyJob(value, speedTick);
}

void CmFileModel::applyJob(const Json &job, bool speedTick) {
    if (!job.is_object()) throw std::runtime_error("a job is not an object");
    // All fields are read before the row is touched, so a field of the wrong type throws without
    // leaving the row half updated.
    const qint64 connId = integerField(job, "connId");
    const qint64 id = jobIdField(job);
    const QString dataSource = textField(job, "dataSource");
    const bool isRemote = boolField(job, "isRemote");
    const qint64 totalSize = integerField(job, "totalSize");
    const qint64 finishedSize = integerField(job, "finishedSize");
    const qint64 transferred = integerField(job, "transferred");
    const bool done = boolField(job, "done");
    const bool cancel = boolField(job, "cancel");
    const QString error = textField(job, "error");

    CmFileLogRows *rows = rowsOf(connId);
    if (!rows) return;
    CmFileLog *row = rows->findById(id);
    if (!row) {
        CmFileLog fresh;
        fresh.id = id;
        // The row goes in first and is filled below through the pointer; later reports of the same
        // id find it and add no unread.
        row = &rows->append(std::move(fresh));
        countUnread(connId);
    }
    row->id = id;
    row->action = isRemote ? CmFileAction::remoteToLocal : CmFileAction::localToRemote;
    row->fileName = dataSource;
    row->totalSize = totalSize;
    row->finishedSize = std::min(finishedSize, totalSize);
    // With a total of 100, 40 finished means in progress and 100 or more means done; 0 leaves the
    // state as it was. The flags below then take precedence, done before cancel or skip, and those
    // before an error.
    if (row->finishedSize > 0) row->state = row->finishedSize < row->totalSize ? JobState::inProgress : JobState::done;
    if (done) {
        row->state = JobState::done;
    } else if (cancel || error == QLatin1String("skipped")) {
        row->state = JobState::done;
        row->errorText = QStringLiteral("skipped");
    } else if (!error.isEmpty()) {
        row->state = JobState::error;
        row->errorText = error;
    }
    if (speedTick) {
        // The bytes since the last tick: 5000 now after 1000 then gives 4000. Between ticks both
        // fields stay, so the difference spans the whole interval.
        row->speed = double(transferred - row->lastTransferred);
        row->lastTransferred = transferred;
    }
    // Writing through the pointer doesn't bump the revision, so it is done here.
    rows->touch();
}

void CmFileModel::onRemove(const std::string &text) {
    const Json record = objectRecord(text);
    const qint64 connId = integerField(record, "connId");
    const qint64 id = integerField(record, "id");
    const QString path = textField(record, "path");
    const bool dir = boolField(record, "dir");
    CmFileLogRows *rows = rowsOf(connId);
    if (!rows) return;
    // A removed folder replaces the remove rows of the paths inside it, and their number is taken
    // off the unread count.
    const int removed = dir ? rows->removeRowsUnder(path) : 0;
    logDone(connId, *rows, path, CmFileAction::remove, id, removed);
}

void CmFileModel::onCreateDir(const std::string &text) {
    const Json record = objectRecord(text);
    const qint64 connId = integerField(record, "connId");
    const qint64 id = integerField(record, "id");
    const QString path = textField(record, "path");
    boolField(record, "dir"); // a record of the wrong shape fails here too
    CmFileLogRows *rows = rowsOf(connId);
    if (!rows) return;
    logDone(connId, *rows, path, CmFileAction::createDir, id);
}

void CmFileModel::onRename(const std::string &text) {
    const Json record = objectRecord(text);
    const qint64 connId = integerField(record, "connId");
    const QString path = textField(record, "path");
    const QString newName = textField(record, "newName");
    CmFileLogRows *rows = rowsOf(connId);
    if (!rows) return;
    logDone(connId, *rows, path + QStringLiteral(" -> ") + newName, CmFileAction::rename);
}

void CmFileModel::logDone(qint64 connId, CmFileLogRows &rows, QString fileName, CmFileAction action, qint64 id,
                          int removed) {
    CmFileLog row;
    row.id = id;
    row.fileName = std::move(fileName);
    row.action = action;
    row.state = JobState::done;
    rows.append(std::move(row));
    countUnread(connId, removed);
    refresh(connId);
}

bool CmFileModel::sidePageShows(qint64 connId) const {
    // owner_ is a QPointer and turns null when the FFI object is destroyed.
    if (!owner_) return false;
    FFI &global = owner_->instance().globalFFI();
    if (!global.chatModel().isShowCMSidePage) return false;
    const ServerModel &server = global.serverModel();
    if (server.selectedTab < 0 || server.selectedTab >= int(server.tabs.size())) return false;
    return server.tabs[size_t(server.selectedTab)].key == QString::number(connId);
}

void CmFileModel::countUnread(qint64 connId, int removed) {
    if (!owner_ || sidePageShows(connId)) return;
    ServerModel &server = owner_->instance().globalFFI().serverModel();
    const int index = server.indexOf(connId);
    if (index < 0) return;
    Rx<int> &unread = *server.clients[size_t(index)].unreadCount;
    int count = unread();
    // 5 unread with 3 removed gives 2, plus the new row 3. With 1 unread nothing is subtracted, so
    // the count can't fall below zero, and it becomes 2.
    if (count >= removed) count -= removed;
    unread.set(count + 1);
}

void CmFileModel::refresh(qint64 connId) {
    if (auto *rows = rowsOf(connId)) rows->touch();
    // An empty currentId_ equals no connection, so nothing is emitted before one is shown.
    if (currentId_ == connId) emit currentLogsChanged();
}

} // namespace velmora
