/*
 * Turns a shared list of local paths into transfer jobs for the peer and draws how that batch
 * stands. A change to the list runs load(), which measures the paths into entries_; send() reads
 * them again, starts the jobs and keeps their ids in jobIds_, and nextBatch() empties both so that
 * leftover paths start the cycle anew. An empty jobIds_ means staging; a filled one means a batch
 * behind which new paths wait. Progress is not stored: refresh() and snapshot() derive it from the
 * job table by id. The coroutines can outlive the panel, so they check a QPointer after a wait
 * before touching members.
 */
#include "desktop/file_transfer/dropped_files_panel.h"
#include "desktop/widgets/transfer_done_countdown.h"

#include "desktop/widgets/expanding_card.h"
#include "desktop/widgets/orvo_support_code.h"
#include "generated_bridge/velmora_impl.h"
#include "models/dropped_upload.h"
#include "models/file_model.h"
#include "models/model.h"
#include "models/quality_monitor_model.h"
#include "models/transfer_countdown.h"
#include "models/transfer_texts.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSet>
#include <QStyle>
#include <QVBoxLayout>

namespace velmora {

namespace {

// Texts for error_: load() sets this one, send() sets the other two. The text stays until a later
// load or send, or nextBatch(), resets it.
const QString kReadFailed = QStringLiteral("無法讀取檔案，請確認檔案仍存在且可讀取。");
const QString kChanged = QStringLiteral("連線或傳檔權限已變更，請重新確認。");
const QString kSendFailed = QStringLiteral("無法讀取拖入的檔案，請確認檔案仍存在且可讀取後重試。");

QLabel *plainLabel(QWidget *parent, const char *name) {
    auto *l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    // Names and errors come from files and peers: never rich text.
    l->setTextFormat(Qt::PlainText);
    // File names and error texts can be long; wrapping lets them grow downwards instead of
    // widening the column.
    l->setWordWrap(true);
    return l;
}

QPushButton *button(QWidget *parent, const char *name, const QString &text) {
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

void setErrorColour(QLabel *label) {
    // QLabel draws its text with the WindowText role, so changing that one role of a copied
    // palette leaves the label's other colours as they were.
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, QColor(0xE5, 0x39, 0x35));
    label->setPalette(p);
}

} // namespace

// ---- panel ----------------------------------------------------------------------

DroppedFilesPanel::DroppedFilesPanel(FFI &ffi, Rx<QStringList> &paths, ChooseFolder chooseFolder, QWidget *child,
                                     std::function<void()> onClose, TransferDockLinkPtr dock,
                                     std::shared_ptr<UiClock> clock, QWidget *parent)
    : QWidget(parent), ffi_(&ffi), ffiGuard_(&ffi), paths_(paths), chooseFolder_(std::move(chooseFolder)),
      child_(child), onClose_(std::move(onClose)), dock_(dock ? std::move(dock) : std::make_shared<TransferDockLink>()),
      clock_(std::move(clock)) {
    setObjectName(QStringLiteral("droppedFilesPanel"));
    // The widgets must exist before the subscriptions and the first load, because refresh() uses
    // their pointers without a null check and load() calls it before its first wait.
    buildView();
    // The listener dies with the panel.
    pathsListener_ = std::make_shared<QObject>();
    // The callbacks below are stored in objects that can outlive the panel. They hold this
    // QPointer instead of a bare this, so a late call finds null and does nothing.
    QPointer<DroppedFilesPanel> self(this);
    // paths_ is held by reference, so the list has to outlive the panel. A change made by the
    // panel itself, as in nextBatch() or the cancel button, comes back through this listener too.
    paths_.subscribe(pathsListener_.get(), [self](const QStringList &) {
        if (self) runDetached(self->load(), QStringLiteral("Dropped files: "));
    });
    // With the panel gone the dock gets a JSON null, which differs from the object that a living
    // panel returns.
    dock_->snapshot = [self] { return self ? self->snapshot() : nlohmann::ordered_json(); };
    dock_->command = [self](const QString &c) {
        if (self) self->command(c);
    };
    // Target, readiness, route and progress are computed from these models when needed, so a
    // change in one of them just has to trigger a redraw.
    connect(&ffi.ffiModel(), &FfiModel::changed, this, &DroppedFilesPanel::refresh);
    // The peer's information is in once the remote pane got ready with its options.
    connect(&ffi.fileModel().remoteController, &FileController::optionsChanged, this, &DroppedFilesPanel::refresh);
    connect(&ffi.fileModel().remoteController, &FileController::directoryChanged, this, &DroppedFilesPanel::refresh);
    connect(&ffi.qualityMonitorModel(), &QualityMonitorModel::changed, this, &DroppedFilesPanel::refresh);
    connect(&ffi.fileModel().jobController.jobTable, &JobTable::changed, this, &DroppedFilesPanel::refresh);
    // Docking pauses the closing countdown, which refresh() works out from this flag.
    dock_->docked.subscribe(this, [self](const bool &) {
        if (self) self->refresh();
    });
    // Reads the paths that were already in the list when the panel was built.
    runDetached(load(), QStringLiteral("Dropped files: "));
}

DroppedFilesPanel::~DroppedFilesPanel() {
    // A count still running compares this number through its callback. The QPointer is not yet
    // null inside this destructor, so the changed number is what tells the count to stop.
    ++loadGeneration_;
    pathsListener_.reset();
    // The link is shared and may live on. Empty functions leave it with nothing that leads back to
    // this panel.
    dock_->snapshot = {};
    dock_->command = {};
}

// Ownership passes to the caller: without a parent the widget is no longer deleted along with the
// panel. A second call returns null, as does a call after the widget was destroyed elsewhere.
QWidget *DroppedFilesPanel::takeChild() {
    QWidget *child = child_;
    if (child) {
        child->hide();
        child->setParent(nullptr);
    }
    child_ = nullptr;
    return child;
}

// ---- derived state --------------------------------------------------------------

bool DroppedFilesPanel::isAbsoluteByWindowsRules(const QString &p) {
    // A leading separator is enough, so "/home/a" and "\\server\share" both pass. This is a test
    // of the text alone and does not touch the local file system.
    if (p.startsWith(QLatin1Char('/')) || p.startsWith(QLatin1Char('\\'))) return true;
    // The drive form needs an ASCII letter, a colon and a separator: "C:\Users" passes, while "C:"
    // and "C:docs" do not, being relative to the drive's current folder. The size test comes first
    // so that the three index reads stay in range.
    return p.size() >= 3 && p[0].isLetter() && p[0].unicode() < 128 && p[1] == QLatin1Char(':') &&
           (p[2] == QLatin1Char('/') || p[2] == QLatin1Char('\\'));
}

// Gives the peer's desktop path, or nothing when the session is gone, the entry is missing or not
// a string, or the path is not absolute. Without a chosen folder, nothing here means that there is
// no target and sending stays disabled.
std::optional<QString> DroppedFilesPanel::desktop() const {
    if (!ffiGuard_) return std::nullopt;
    const auto &additions = ffi_->ffiModel().pi.platformAdditions;
    auto it = additions.find("brisel_desktop");
    if (it == additions.end() || !it->is_string()) return std::nullopt;
    const QString path = QString::fromStdString(it->get<std::string>());
    if (!isAbsoluteByWindowsRules(path)) return std::nullopt;
    return path;
}

std::optional<QString> DroppedFilesPanel::target() const {
    // The folder of a started batch comes first, so the shown target stays where the files are
    // really going even if the peer's desktop entry changes later. Before that, the user's choice
    // beats the desktop.
    if (batchFolder_) return batchFolder_;
    if (chosenFolder_) return chosenFolder_;
    return desktop();
}

QString DroppedFilesPanel::location() const {
    // The label is frozen with the batch, like the folder in target(). Otherwise it is the desktop
    // label just when no folder was chosen and the desktop is known.
    if (batchLocation_) return *batchLocation_;
    if (!chosenFolder_ && desktop()) return QStringLiteral("Host 桌面");
    return QStringLiteral("指定資料夾");
}

// Finds the paths that are in the shared list but not among the loaded entries. Sent paths stay in
// that list until nextBatch(), so with entries a and b and the list a, b, c the result is c.
QStringList DroppedFilesPanel::queued() const {
    QSet<QString> listed;
    for (const auto &e : entries_) listed.insert(e.path);
    QStringList out;
    for (const QString &p : paths_()) {
        // The entries hold normalised paths.
        if (!listed.contains(p) && !listed.contains(QDir::cleanPath(p))) out << p;
    }
    return out;
}

// Picks the table rows whose ids belong to this batch, in table order; other transfers of the
// session are left out. The pointers lead into the table, so take them afresh for a calculation
// and do not keep them across a wait or a table change.
DroppedFilesPanel::BatchJobs DroppedFilesPanel::batchJobs() const {
    BatchJobs out;
    if (!ffiGuard_ || jobIds_.isEmpty()) return out;
    const QSet<int> ids(jobIds_.begin(), jobIds_.end());
    for (const JobProgress &row : ffi_->fileModel().jobController.jobTable.rows())
        if (ids.contains(row.id)) out.jobs.push_back(&row);
    return out;
}

// A paused job counts as active, which keeps the batch unfinished and the cancel button visible
// while it is paused.
bool DroppedFilesPanel::isActive(const JobProgress &job) {
    return job.state == JobState::inProgress || job.state == JobState::paused;
}

// An error text is enough, whatever the state: a job that is done but carries a text still makes
// the batch a failed one and stops the closing countdown.
bool DroppedFilesPanel::isFailed(const JobProgress &job) { return !job.err.isEmpty() || job.state == JobState::error; }

QString DroppedFilesPanel::nameOf(const JobProgress &job) {
    // Splits at both separators because the path can follow either system's style: "C:\docs\a.txt"
    // and "/docs/a.txt" both give "a.txt". A path that ends in a separator gives an empty name.
    return job.path.section(QRegularExpression(QStringLiteral("[/\\\\]")), -1);
}

QString DroppedFilesPanel::failedLine(const JobProgress &job) {
    // "cancel" and "skipped" are codes and get a readable text; another error is shown as it
    // stands.
    const QString why = job.err == QLatin1String("cancel")    ? QStringLiteral("已取消")
                        : job.err == QLatin1String("skipped") ? QStringLiteral("已略過")
                                                              : job.err;
    return nameOf(job) + QStringLiteral("：") + why;
}

bool DroppedFilesPanel::finished() const {
    const auto batch = batchJobs();
    // Without this test none_of would be true for an empty set, and a panel with no batch, or one
    // whose rows are not in the table, would report a finished transfer.
    if (batch.jobs.empty()) return false;
    return std::none_of(batch.jobs.begin(), batch.jobs.end(), [](const JobProgress *j) { return isActive(*j); });
}

bool DroppedFilesPanel::anyFailed() const {
    const auto batch = batchJobs();
    return std::any_of(batch.jobs.begin(), batch.jobs.end(), [](const JobProgress *j) { return isFailed(*j); });
}

bool DroppedFilesPanel::routeLost() const { return ffiGuard_ && ffi_->qualityMonitorModel().lost(); }

std::optional<QString> DroppedFilesPanel::routeLabel() const {
    // A lost connection has no route to name, so the status text gets none instead of the last
    // known one.
    if (!ffiGuard_ || routeLost()) return std::nullopt;
    return TransferTexts::route(ffi_->ffiModel().direct, ffi_->qualityMonitorModel().node());
}

bool DroppedFilesPanel::peerReady() const { return ffiGuard_ && ffi_->ffiModel().pi.infoReceived; }

bool DroppedFilesPanel::fileAllowed() const {
    if (!ffiGuard_) return false;
    const auto &perms = ffi_->ffiModel().permissions();
    auto it = perms.find(QStringLiteral("file"));
    // A missing entry means allowed; only an entry that is explicitly false forbids sending.
    return it == perms.end() || it->second;
}

// Covers the peer and the target, not the panel's own state. Callers that enable sending also test
// sending_ and entries_.
bool DroppedFilesPanel::canSend() const { return peerReady() && target() && fileAllowed() && !routeLost(); }

qint64 DroppedFilesPanel::finishedBytes() const {
    qint64 sum = 0;
    // Rows of failed jobs add what they had transferred, so the sum can stay below totalBytes_
    // after the batch has ended.
    for (const JobProgress *j : batchJobs().jobs) sum += j->finishedSize;
    return sum;
}

double DroppedFilesPanel::speed() const {
    double sum = 0;
    for (const JobProgress *j : batchJobs().jobs)
        if (j->state == JobState::inProgress) sum += j->speed;
    return sum;
}

QString DroppedFilesPanel::summary() const {
    return QString::number(entries_.size()) + QStringLiteral(" 個項目 · ") + QString::number(fileCount_) +
           QStringLiteral(" 個檔案 · ") + TransferTexts::bytes(totalBytes_);
}

nlohmann::ordered_json DroppedFilesPanel::snapshot() const {
    using json = nlohmann::ordered_json;
    auto text = [](const QString &s) { return s.toStdString(); };
    const bool isFinished = finished();
    const auto batch = batchJobs();
    json out = json::object();
    // The order of the tests matters: finished() is false for a batch not yet started, so staging
    // is tested first. Two finished jobs and one failed job give "failed", but while a fourth
    // still runs the phase is "sending". The preparation inside send() still counts as "staging",
    // as no ids exist yet.
    out["phase"] = jobIds_.isEmpty() ? "staging" : !isFinished ? "sending" : anyFailed() ? "failed" : "done";
    out["summary"] = text(summary());
    QStringList names;
    for (const auto &e : entries_) names << e.name;
    out["names"] = text(names.join(QStringLiteral("、")));
    // Null tells the dock that there is no target yet. The default mark is added just while
    // staging without a chosen folder; once a batch runs the place is settled.
    if (!target()) out["location"] = nullptr;
    else
        out["location"] =
            text(location() + (!chosenFolder_ && jobIds_.isEmpty() ? QStringLiteral("（預設）") : QString()));
    out["ready"] = peerReady();
    out["canSend"] = !sending_ && !entries_.isEmpty() && canSend();
    const qint64 done = finishedBytes();
    // Empty files or folders can add up to zero bytes; null then stands for an unknown share and
    // avoids dividing by zero. Otherwise 50 of 200 bytes gives 0.25, and the clamp holds the value
    // at 1 if more bytes are reported than were counted.
    if (totalBytes_ < 1) out["progress"] = nullptr;
    else out["progress"] = std::clamp(double(done) / double(totalBytes_), 0.0, 1.0);
    QString detail = TransferTexts::bytes(done) + QStringLiteral(" / ") + TransferTexts::bytes(totalBytes_);
    // Several jobs can be active at once; the first in table order lends its name to the line, as
    // it does in refresh().
    for (const JobProgress *j : batch.jobs)
        if (isActive(*j)) {
            detail += QStringLiteral(" · ") + nameOf(*j);
            break;
        }
    out["detail"] = text(detail);
    const double rate = speed();
    out["status"] = text(TransferTexts::transferStatus(routeLabel(), totalBytes_ - done, rate));
    out["speed"] = rate > 0 ? text(TransferTexts::speedText(rate)) : std::string();
    json failed = json::array();
    for (const JobProgress *j : batch.jobs)
        if (isFailed(*j)) failed.push_back(text(failedLine(*j)));
    out["failed"] = failed;
    // While staging, a path missing from entries_ is still being read for this batch, so it is not
    // reported as waiting for the next one.
    out["queued"] = jobIds_.isEmpty() ? 0 : queued().size();
    out["lost"] = routeLost();
    if (error_) out["error"] = text(*error_);
    else out["error"] = nullptr;
    return out;
}

// ---- actions --------------------------------------------------------------------

void DroppedFilesPanel::command(const QString &command) {
    // Entry point for the dock. An unknown word is ignored, and so is "next" while staging, where
    // it would throw away the loaded entries and the chosen folder.
    if (command == QLatin1String("send")) runDetached(send(), QStringLiteral("Dropped files send: "));
    else if (command == QLatin1String("cancel")) runDetached(cancel(), QStringLiteral("Dropped files cancel: "));
    else if (command == QLatin1String("next") && !jobIds_.isEmpty()) nextBatch();
}

// Reads the paths, then counts the files and bytes below them, and publishes both results
// together. Each start takes a new generation number, so of several overlapping loads just the
// latest may store its entries.
QCoro::Task<void> DroppedFilesPanel::load() {
    QPointer<DroppedFilesPanel> self(this);
    // Paths that arrive during a batch wait as the next one.
    if (!jobIds_.isEmpty() || sending_) {
        // The redraw is still needed, since the number of waiting paths has changed. entries_ must
        // stay as it is, because it describes the batch being sent.
        refresh();
        co_return;
    }
    const int generation = ++loadGeneration_;
    refresh();
    try {
        QCoro::Task<QList<DroppedEntry>> read = readDroppedPaths(paths_());
        QList<DroppedEntry> entries = co_await std::move(read);
        // During the wait the panel may have been destroyed or a newer load started. If generation
        // 4 returns after 5 has begun, its result is dropped.
        if (!self || generation != loadGeneration_) co_return;
        // The callback lets a long count end early: it turns false as soon as the panel is gone or
        // a newer load has raised the number.
        QCoro::Task<DroppedTotals> count = countDroppedFiles(
            entries, this, [self, generation] { return self && self->loadGeneration_ == generation; });
        const DroppedTotals totals = co_await std::move(count);
        // A count that was cut short has partial totals, which must not be shown next to a full
        // list of entries.
        if (!self || generation != loadGeneration_ || !totals.complete) co_return;
        // There is no wait between these assignments, so a redraw cannot show new entries with old
        // totals.
        entries_ = std::move(entries);
        totalBytes_ = totals.totalBytes;
        fileCount_ = totals.fileCount;
        error_.reset();
    } catch (const std::exception &) {
        if (!self) co_return;
        error_ = kReadFailed;
    }
    refresh();
}

QCoro::Task<void> DroppedFilesPanel::send() {
    QPointer<DroppedFilesPanel> self(this);
    const std::optional<QString> to = target();
    // A batch starts once: a running send, existing job ids, no target or no entries end the call
    // silently. The buttons are disabled in such cases, but command() can arrive at any time.
    if (sending_ || !to || to->isEmpty() || entries_.isEmpty() || !jobIds_.isEmpty() || !ffiGuard_) co_return;
    FFI *session = ffi_;
    QPointer<FFI> guard(session);
    FileModel &files = session->fileModel();
    const bool peerWindows = files.remoteController.options().isWindows;
    // Session id, folder and peer system are taken before the first wait. The id is compared
    // later, and the jobs use the folder that was the target when sending was asked for.
    const QUuid sid = session->sessionId();
    const QString folder = *to;
    // Set before the first wait, so a second send returns at once and load() leaves the entries
    // alone while the files are being read.
    sending_ = true;
    error_.reset();
    refresh();
    try {
        // The files may have changed since they were staged, so the jobs are built from this new
        // reading and not from entries_.
        QCoro::Task<QList<DroppedEntry>> read = readDroppedPaths(paths_());
        const QList<DroppedEntry> fresh = co_await std::move(read);
        if (!self || !guard) co_return;
        // A file that became unreadable since it was dropped sends nothing.
        for (const DroppedEntry &e : fresh)
            if (!e.directory && !QFileInfo(e.path).isReadable()) throw std::runtime_error("unreadable file");
        // The list is gathered before a job starts, so a failure here still sends nothing.
        QCoro::Task<QStringList> empties = droppedEmptyFolders(files.fileFetcher, fresh, folder, peerWindows, true);
        const QStringList folders = co_await std::move(empties);
        if (!self) co_return;
        // The waits gave the session time to close, reconnect under another id or lose the file
        // permission. No wait lies between this test and the start of the jobs, so the state
        // tested is the one they start with.
        if (!guard || guard->closed() || guard->sessionId() != sid || !peerReady() || folder.isEmpty() ||
            !fileAllowed())
            throw DropFormatError(kChanged);
        const QList<int> ids = startDroppedJobs(session->instance().platformFFI().ffiBind(), files.jobController, sid,
                                                fresh, folder, peerWindows, true);
        entries_ = fresh;
        // From here on the panel is in its batch phase: load() and send() return early, and the
        // progress comes from the job table. Folder and label are frozen in the same step, before
        // the redraw.
        jobIds_ += ids;
        batchLocation_ = location();
        batchFolder_ = folder;
        refresh();
        // The folders are created one after another with the jobs already started. If one fails,
        // error_ is set but the jobs go on, and the remaining folders are not created.
        for (const QString &path : folders) {
            QCoro::Task<void> create = files.remoteController.createDirWithRemote(path, true);
            co_await std::move(create);
            if (!self || !guard) co_return;
        }
    } catch (const DropFormatError &e) {
        if (self) error_ = e.message();
    } catch (const std::exception &) {
        if (self) error_ = kSendFailed;
    }
    if (!self) co_return;
    // Success and caught errors both come through here. Without it the panel would stay busy and
    // refuse later sends.
    sending_ = false;
    refresh();
}

QCoro::Task<void> DroppedFilesPanel::cancel() {
    if (!ffiGuard_) co_return;
    JobController &jobs = ffi_->fileModel().jobController;
    // Takes the first of the batch's jobs that has a row and is not done, makes one call for it
    // and returns. Nothing of the panel is used after the wait, so no check for its survival is
    // needed.
    for (int id : jobIds_) {
        const JobProgress *row = jobs.jobTable.find(id);
        if (!row || row->state == JobState::done) continue;
        QCoro::Task<void> stop = jobs.cancelTransferConflictBatch(id);
        co_await std::move(stop);
        co_return;
    }
}

void DroppedFilesPanel::nextBatch() {
    // Must come before entries_ is cleared; with no entries, the paths just sent would count as
    // waiting and be offered again.
    const QStringList next = queued();
    // Must be empty before paths_ is set, since load() leaves the new paths unread while job ids
    // exist.
    jobIds_.clear();
    entries_.clear();
    batchLocation_.reset();
    batchFolder_.reset();
    // A chosen folder holds for one batch; the next one is again offered the peer's desktop.
    chosenFolder_.reset();
    error_.reset();
    keepOpen_ = false;
    totalBytes_ = 0;
    fileCount_ = 0;
    // Through the listener this loads the new batch.
    paths_.set(next);
    refresh();
}

QCoro::Task<void> DroppedFilesPanel::chooseFolder() {
    QPointer<DroppedFilesPanel> self(this);
    if (!chooseFolder_) co_return;
    QCoro::Task<std::optional<QString>> ask = chooseFolder_();
    const std::optional<QString> picked = co_await std::move(ask);
    // A cancelled or empty choice keeps the earlier target.
    if (!self || !picked || picked->isEmpty()) co_return;
    chosenFolder_ = *picked;
    refresh();
}

void DroppedFilesPanel::useDesktop() {
    chosenFolder_.reset();
    refresh();
}

// ---- view -----------------------------------------------------------------------

void DroppedFilesPanel::buildView() {
    // Both views share this layout, and refresh() shows one of them according to advanced_.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    // The ordinary body, reached through "進階檔案管理".
    advancedView_ = new QWidget(this);
    advancedView_->setObjectName(QStringLiteral("droppedAdvanced"));
    auto *adv = new QVBoxLayout(advancedView_);
    adv->setContentsMargins(0, 0, 0, 0);
    auto *back = button(advancedView_, "droppedBack", QStringLiteral("← 返回拖曳傳檔"));
    back->setFlat(true);
    connect(back, &QPushButton::clicked, this, [this] {
        advanced_ = false;
        refresh();
    });
    adv->addWidget(back, 0, Qt::AlignLeft);
    if (child_) {
        child_->setParent(advancedView_);
        adv->addWidget(child_, 1);
    }
    outer->addWidget(advancedView_);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("droppedScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    panelView_ = scroll;
    auto *holder = new QWidget;
    auto *centre = new QHBoxLayout(holder);
    auto *content = new QWidget(holder);
    // The stretches on both sides keep the column centred once the window is wider than this
    // limit.
    content->setMaximumWidth(680);
    centre->addStretch();
    centre->addWidget(content, 1);
    centre->addStretch();
    scroll->setWidget(holder);
    auto *col = new QVBoxLayout(content);
    col->setSpacing(10);

    title_ = plainLabel(content, "droppedTitle");
    QFont big = title_->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    title_->setFont(big);
    col->addWidget(title_);
    summary_ = plainLabel(content, "droppedSummary");
    col->addWidget(summary_);

    // The location card: where the batch goes, with the full path once opened.
    locationCard_ = new ExpandingCard(content);
    locationCard_->setObjectName(QStringLiteral("droppedLocation"));
    auto *desktopIcon = plainLabel(locationCard_, "droppedLocationIcon");
    desktopIcon->setPixmap(style()->standardIcon(QStyle::SP_DesktopIcon).pixmap(24, 24));
    locationCard_->header()->addWidget(desktopIcon, 0, Qt::AlignTop);
    auto *locationTexts = new QVBoxLayout;
    locationTitle_ = plainLabel(locationCard_, "droppedLocationTitle");
    locationSubtitle_ = plainLabel(locationCard_, "droppedLocationSubtitle");
    locationTexts->addWidget(locationTitle_);
    locationTexts->addWidget(locationSubtitle_);
    locationCard_->header()->addLayout(locationTexts, 1);
    locationPath_ = plainLabel(nullptr, "droppedLocationPath");
    locationPath_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    locationCard_->setDetail(locationPath_);
    col->addWidget(locationCard_);

    auto *targetRow = new QHBoxLayout;
    useDesktop_ = button(content, "droppedUseDesktop", QStringLiteral("使用 Host 桌面"));
    changeLocation_ = button(content, "droppedChangeLocation", QStringLiteral("變更位置"));
    targetRow->addWidget(useDesktop_);
    targetRow->addWidget(changeLocation_);
    targetRow->addStretch();
    col->addLayout(targetRow);
    connect(useDesktop_, &QPushButton::clicked, this, &DroppedFilesPanel::useDesktop);
    connect(changeLocation_, &QPushButton::clicked, this,
            [this] { runDetached(chooseFolder(), QStringLiteral("Choose folder: ")); });

    entryList_ = new QWidget(content);
    entryList_->setObjectName(QStringLiteral("droppedEntries"));
    entryLayout_ = new QVBoxLayout(entryList_);
    entryLayout_->setContentsMargins(0, 0, 0, 0);
    col->addWidget(entryList_);

    busy_ = new QProgressBar(content);
    busy_->setObjectName(QStringLiteral("droppedBusy"));
    // Equal limits of zero make QProgressBar show a moving busy indicator instead of a share.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    col->addWidget(busy_);
    batchBar_ = new QProgressBar(content);
    batchBar_->setObjectName(QStringLiteral("droppedBatchBar"));
    batchBar_->setTextVisible(false);
    col->addWidget(batchBar_);
    batchLine_ = plainLabel(content, "droppedBatchLine");
    statusLine_ = plainLabel(content, "droppedStatus");
    failedLines_ = plainLabel(content, "droppedFailed");
    setErrorColour(failedLines_);
    col->addWidget(batchLine_);
    col->addWidget(statusLine_);
    col->addWidget(failedLines_);
    supportCode_ = new SupportCodeButton(QStringLiteral("TRW-FILE"), content);
    col->addWidget(supportCode_, 0, Qt::AlignLeft);
    notice_ = plainLabel(content, "droppedNotice");
    col->addWidget(notice_);
    errorLine_ = plainLabel(content, "droppedError");
    setErrorColour(errorLine_);
    col->addWidget(errorLine_);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    advancedButton_ = button(content, "droppedAdvancedButton", QStringLiteral("進階檔案管理"));
    advancedButton_->setFlat(true);
    connect(advancedButton_, &QPushButton::clicked, this, [this] {
        advanced_ = true;
        // Someone who opens the file manager is still working in the tab, so the closing countdown
        // stays off, also after going back, until nextBatch() resets the flag.
        keepOpen_ = true;
        refresh();
    });
    buttons->addWidget(advancedButton_);
    countdownSlot_ = new QWidget(content);
    auto *slotLayout = new QHBoxLayout(countdownSlot_);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    buttons->addWidget(countdownSlot_);
    // The text holds the number of waiting items, so refresh() fills it in.
    nextBatch_ = button(content, "droppedNextBatch", QString());
    connect(nextBatch_, &QPushButton::clicked, this, &DroppedFilesPanel::nextBatch);
    buttons->addWidget(nextBatch_);
    cancelSend_ = button(content, "droppedCancelSend", QStringLiteral("取消傳送"));
    connect(cancelSend_, &QPushButton::clicked, this,
            [this] { runDetached(cancel(), QStringLiteral("Dropped files cancel: ")); });
    buttons->addWidget(cancelSend_);
    cancelStaging_ = button(content, "droppedCancel", QStringLiteral("取消"));
    // Empties the shared list itself, so its other subscribers learn of the cancellation as well.
    connect(cancelStaging_, &QPushButton::clicked, this, [this] { paths_.set({}); });
    buttons->addWidget(cancelStaging_);
    send_ = button(content, "droppedSend", QStringLiteral("傳送"));
    send_->setDefault(true);
    connect(send_, &QPushButton::clicked, this,
            [this] { runDetached(send(), QStringLiteral("Dropped files send: ")); });
    buttons->addWidget(send_);
    col->addLayout(buttons);
    col->addStretch();
}

void DroppedFilesPanel::rebuildEntries() {
    // refresh() runs on each change of the job table. Comparing with the entries last drawn avoids
    // destroying and recreating the rows for mere progress.
    if (shownEntries_ == entries_) return;
    shownEntries_ = entries_;
    // takeAt() removes the item from the layout but deletes neither it nor its widget, so both are
    // deleted here.
    while (QLayoutItem *item = entryLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const DroppedEntry &e : entries_) {
        QWidget *row = nullptr;
        QHBoxLayout *l = nullptr;
        ExpandingCard *folder = nullptr;
        if (e.directory) {
            // A folder opens to show where on this machine it comes from.
            folder = new ExpandingCard(entryList_);
            row = folder;
            l = folder->header();
        } else {
            auto *frame = new QFrame(entryList_);
            frame->setFrameShape(QFrame::StyledPanel);
            row = frame;
            l = new QHBoxLayout(frame);
        }
        row->setObjectName(QStringLiteral("droppedEntry"));
        auto *icon = plainLabel(row, "droppedEntryIcon");
        icon->setPixmap(style()->standardIcon(e.directory ? QStyle::SP_DirIcon : QStyle::SP_FileIcon).pixmap(20, 20));
        l->addWidget(icon, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        auto *name = plainLabel(row, "droppedEntryName");
        name->setText(e.name);
        texts->addWidget(name);
        if (folder) {
            auto *sub = plainLabel(row, "droppedEntrySubtitle");
            sub->setText(QStringLiteral("保留原本資料夾名稱與結構"));
            texts->addWidget(sub);
        }
        l->addLayout(texts, 1);
        if (folder) {
            auto *path = plainLabel(nullptr, "droppedEntryPath");
            path->setText(e.path);
            path->setTextInteractionFlags(Qt::TextSelectableByMouse);
            folder->setDetail(path);
            // Restored before the signal is connected, so that this does not run the handler
            // below.
            folder->setExpanded(expandedFolders_.contains(e.path));
            // The path is copied into the handler, because e refers to a list element that may be
            // gone when the card is clicked.
            connect(folder, &ExpandingCard::expandedChanged, this, [this, key = e.path](bool open) {
                if (open) expandedFolders_.insert(key);
                else expandedFolders_.remove(key);
            });
        } else {
            auto *size = plainLabel(row, "droppedEntrySize");
            size->setText(TransferTexts::bytes(e.size));
            l->addWidget(size);
        }
        entryLayout_->addWidget(row);
    }
}

void DroppedFilesPanel::refresh() {
    // Without the session there is nothing to derive the state from; the last view stays and
    // refreshed() is not emitted.
    if (!ffiGuard_) return;
    advancedView_->setVisible(advanced_);
    panelView_->setVisible(!advanced_);
    if (child_) child_->setVisible(advanced_);

    const bool hasBatch = !jobIds_.isEmpty();
    const bool isFinished = finished();
    const bool failed = anyFailed();
    const auto batch = batchJobs();
    const bool anyActive =
        std::any_of(batch.jobs.begin(), batch.jobs.end(), [](const JobProgress *j) { return isActive(*j); });
    const QStringList waiting = queued();
    const std::optional<QString> to = target();

    // finished() is tested before hasBatch, because a finished batch still has its job ids.
    title_->setText(isFinished ? (failed ? QStringLiteral("傳送未完成") : QStringLiteral("傳送完成"))
                    : hasBatch ? QStringLiteral("正在傳送")
                               : QStringLiteral("傳送檔案"));
    summary_->setText(summary());

    const QString defaultMark = !chosenFolder_ && !hasBatch ? QStringLiteral("（預設）") : QString();
    locationTitle_->setText(QStringLiteral("儲存位置：") + (to ? location() : QStringLiteral("Host 桌面")) +
                            defaultMark);
    // With no target the subtitle tells two cases apart: the peer's information is still awaited,
    // or it came without a usable desktop and the user has to choose a folder.
    locationSubtitle_->setVisible(!to);
    locationSubtitle_->setText(peerReady()
                                   ? QStringLiteral("無法取得 Host 桌面位置。請更新 Host，或按「變更位置」指定資料夾。")
                                   : QStringLiteral("正在取得 Host 桌面位置…"));
    locationPath_->setText(to ? *to : QStringLiteral("—"));

    // Offers the way back just when a folder replaced a known desktop and no batch has fixed the
    // target.
    useDesktop_->setVisible(!hasBatch && chosenFolder_ && desktop());
    changeLocation_->setVisible(!hasBatch);
    useDesktop_->setEnabled(!sending_);
    changeLocation_->setEnabled(!sending_);

    rebuildEntries();
    // No entries and no error means that reading is under way or nothing is listed; an error ends
    // the indicator, because the user must act.
    busy_->setVisible(sending_ || (entries_.isEmpty() && !error_));

    batchBar_->setVisible(hasBatch);
    batchLine_->setVisible(hasBatch);
    const qint64 done = finishedBytes();
    if (hasBatch) {
        if (isFinished) {
            // A finished batch fills the bar whatever the bytes say, since empty files have no
            // bytes to count and failed jobs may fall short.
            batchBar_->setRange(0, 1000);
            batchBar_->setValue(1000);
        } else if (totalBytes_ < 1) {
            batchBar_->setRange(0, 0);
        } else {
            batchBar_->setRange(0, 1000);
            // The bar takes int values, which large byte counts would overflow, so it shows
            // thousandths: 1500 of 6000 bytes gives 0.25 and thus 250.
            batchBar_->setValue(int(std::clamp(double(done) / double(totalBytes_), 0.0, 1.0) * 1000));
        }
        if (isFinished) {
            batchLine_->setText(failed ? QStringLiteral("請查看下方未完成項目")
                                       : QStringLiteral("已儲存至") + location());
        } else {
            QString active = QStringLiteral("正在準備");
            for (const JobProgress *j : batch.jobs)
                if (isActive(*j)) {
                    active = nameOf(*j);
                    break;
                }
            batchLine_->setText(TransferTexts::bytes(done) + QStringLiteral(" / ") + TransferTexts::bytes(totalBytes_) +
                                QStringLiteral(" · ") + active);
        }
    }
    statusLine_->setVisible(hasBatch && !isFinished);
    statusLine_->setText(TransferTexts::transferStatus(routeLabel(), totalBytes_ - done, speed()));
    QStringList failures;
    bool realError = false;
    for (const JobProgress *j : batch.jobs) {
        if (isFailed(*j)) failures << failedLine(*j);
        // The support code is for real errors. Cancelled and skipped jobs are still listed as
        // failed above, but do not bring it up.
        if (j->state == JobState::error && j->err != QLatin1String("cancel") && j->err != QLatin1String("skipped"))
            realError = true;
    }
    failedLines_->setText(failures.join(QLatin1Char('\n')));
    failedLines_->setVisible(hasBatch && !failures.isEmpty());
    supportCode_->setVisible(hasBatch && realError);

    QString notice;
    if (hasBatch && !isFinished) {
        // A lost connection takes precedence over waiting items, because it decides whether this
        // batch can go on.
        if (routeLost())
            notice = QStringLiteral("傳輸連線已中斷，請重新連線後確認遠端檔案；尚未完成的檔案不會視為成功。");
        else if (!waiting.isEmpty())
            notice = QStringLiteral("另有 ") + QString::number(waiting.size()) +
                     QStringLiteral(" 個項目待確認；本批完成後可繼續傳送。");
    }
    notice_->setText(notice);
    notice_->setVisible(!notice.isEmpty());
    errorLine_->setText(error_.value_or(QString()));
    errorLine_->setVisible(error_.has_value());

    // The countdown of a clean finish.
    const bool wantCountdown = isFinished && !failed && waiting.isEmpty() && onClose_;
    const bool countdownActive = !keepOpen_ && !dock_->docked();
    // Created once and then just switched on or off, since a new one at each redraw would start
    // counting from the beginning. It is deleted when its conditions end, for example when another
    // file is dropped.
    if (wantCountdown && !countdown_) {
        QPointer<DroppedFilesPanel> self(this);
        countdown_ = new TransferDoneCountdown(
            countdownActive, true,
            [self] {
                if (self) self->keepOpen_ = true;
            },
            onClose_, clock_, countdownSlot_);
        countdownSlot_->layout()->addWidget(countdown_);
    } else if (!wantCountdown && countdown_) {
        delete countdown_;
        countdown_ = nullptr;
    } else if (countdown_) {
        countdown_->setActive(countdownActive);
    }
    nextBatch_->setVisible(isFinished && !waiting.isEmpty());
    nextBatch_->setText(QStringLiteral("確認下一批 ") + QString::number(waiting.size()) + QStringLiteral(" 個項目"));
    // Follows the active jobs and not sending_, which goes back to false while the jobs are still
    // running.
    cancelSend_->setVisible(anyActive);
    cancelStaging_->setVisible(!hasBatch);
    cancelStaging_->setEnabled(!sending_);
    send_->setVisible(!hasBatch);
    // The same condition as "canSend" in snapshot(); keep the two alike so that the dock and the
    // panel offer sending at the same times.
    send_->setEnabled(!sending_ && canSend() && !entries_.isEmpty());
    // Emitted last, so a receiver that reads the panel finds the widgets and the countdown up to
    // date.
    emit refreshed();
}

} // namespace velmora
