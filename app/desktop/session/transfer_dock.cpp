/*
 * Asks another window over and over about one peer's transfer tab and draws its answers as a card
 * or a small capsule. poll() turns each reply, error or time-out into an Outcome; answered() then
 * stores the snapshot, shows "recovering", or clears in_.window. A change of that window comes
 * back through the subscription as attach(), which makes answers still under way stale and either
 * starts watch() again or falls back to the paste panel. rebuild() replaces the widgets from
 * snapshot_, collapsed_ and keepOpen_, so state is set first and drawn after. Button commands go
 * out without waiting; their effect shows in a later snapshot.
 */
#include "desktop/session/transfer_dock.h"

#include "common/widgets/circular_progress.h"
#include "desktop/session/transfer_icons.h"

#include "desktop/widgets/transfer_done_countdown.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "platform/json_input.h"
#include "platform/multi_window.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

namespace {

using json = nlohmann::json;

// The query carries the bare peer id and expects a snapshot as JSON text. The command carries a
// JSON object with id and command, and its reply is dropped.
const QString kQuery = QStringLiteral("brisel_transfer_dock_query");
const QString kCommand = QStringLiteral("brisel_transfer_dock_command");
constexpr int kCardWidth = 360;
constexpr int kInset = 16;

// The snapshot comes from another window, so these readers check the type before they convert:
// get() on a wrong type would throw in the middle of a build. A missing key and a non-string both
// give an empty text.
QString textOf(const json &snap, const char *key) {
    auto it = snap.find(key);
    return it != snap.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Tells a missing or non-numeric value (nullopt) from a real 0, so each caller picks its own
// default.
std::optional<double> numberOf(const json &snap, const char *key) {
    auto it = snap.find(key);
    if (it == snap.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// Only a JSON true counts; 1 or "true" reads as false, as does a missing key.
bool flagOf(const json &snap, const char *key) {
    auto it = snap.find(key);
    return it != snap.end() && it->is_boolean() && it->get<bool>();
}

// A count for display: fractions are cut, so 2.7 gives 2, and a missing, negative or non-finite
// value gives 0.
qint64 countOf(const json &snap, const char *key) {
    const std::optional<double> v = numberOf(snap, key);
    return v && std::isfinite(*v) && *v > 0 ? qint64(*v) : 0;
}

void setErrorColour(QLabel *label) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, QColor(0xE5, 0x39, 0x35));
    label->setPalette(p);
}

// Texts of the peer's transfer window: plain text, never markup.
QLabel *addLine(QWidget *parent, QVBoxLayout *layout, const QString &text, bool oneLine = false, int width = 0) {
    // With oneLine the text is cut to width pixels at the label's font and the whole text moves to
    // the tooltip; otherwise it wraps and width is unused.
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    if (oneLine) {
        l->setToolTip(text);
        l->setText(l->fontMetrics().elidedText(text, Qt::ElideRight, width));
        // shownTexts() reads this property to report the whole text instead of the elided one.
        l->setProperty("fullText", text);
    } else {
        l->setWordWrap(true);
        l->setText(text);
    }
    layout->addWidget(l);
    return l;
}

// A detached coroutine outlives its caller's locals, so it takes its arguments by value. The
// window set is held weakly and checked before the call, as it may be gone by then.
QCoro::Task<void> sendMessage(QPointer<MultiWindowFacility> windows, int windowId, QString method, QVariant argument,
                              int from) {
    if (!windows) co_return;
    try {
        co_await windows->invokeMethod(windowId, method, argument, from);
    } catch (const std::exception &) {
        // The next poll shows what became of it.
    }
}

QString commandText(const QString &peerId, const QString &command) {
    return QString::fromStdString(json{{"id", peerId.toStdString()}, {"command", command.toStdString()}}.dump());
}

} // namespace

// Usable without a dock: it needs only the window id and the peer id. Without a window id or a
// window set there is nobody to tell, and it does nothing. A missing own window id is sent as 0.
void releaseTransferDock(AppInstance &app, std::optional<int> windowId, const QString &peerId) {
    if (!windowId || !app.multiWindow) return;
    runDetached(sendMessage(app.multiWindow, *windowId, kCommand, commandText(peerId, QStringLiteral("release")),
                            app.windowId.value_or(0)),
                QStringLiteral("transfer dock: "));
}

// startedAt_ reads the member clock_, not the parameter, which has been moved from by then; this
// relies on clock_ being declared before startedAt_. The fixed size constraint ties the dock's
// size to its layout, so it fits whichever card, capsule or panel is inside.
RemoteTransferDock::RemoteTransferDock(AppInstance &app, TransferDockInputs inputs, std::shared_ptr<UiClock> clock,
                                       QWidget *parent)
    : QWidget(parent), app_(app), in_(std::move(inputs)), clock_(std::move(clock)), startedAt_(clock_->nowMs()) {
    setObjectName(QStringLiteral("remoteTransferDock"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    pastePanel_ = new ClipboardPastePanel(in_.pasteProgress, in_.route, clock_, this);
    layout->addWidget(pastePanel_);
    connect(pastePanel_, &ClipboardPastePanel::changed, this, [this] { place(); });
    // This subscription is also the way out: answered() and close() only set the window to
    // nullopt, and attach() then does the clearing up.
    in_.window.subscribe(this, [this](const std::optional<int> &) { attach(); });
    if (in_.window()) watch();
    else rebuild();
}

// The poll timer's callback holds a bare this, so the timers stop before the rest of the dock is
// taken apart.
RemoteTransferDock::~RemoteTransferDock() {
    timer_.reset();
    queryTimeout_.reset();
}

// Raising the generation makes answered() drop replies meant for the earlier window. polling_ must
// be cleared here as well: a dropped reply returns before it would do so, and poll() would then
// refuse to ask again.
void RemoteTransferDock::attach() {
    ++attachGeneration_;
    polling_ = false;
    timer_.reset();
    queryTimeout_.reset();
    if (!in_.window()) {
        snapshot_.reset();
        rebuild();
        return;
    }
    watch();
}

// Starts afresh for a newly set window. The "opening" snapshot is made here, not received, so a
// card stands at once. phase_ stays empty until an answer comes, so the first snapshot differs
// from it and is drawn.
void RemoteTransferDock::watch() {
    attached_ = keepOpen_ = collapsed_ = false;
    startedAt_ = clock_->nowMs();
    phase_.clear();
    snapshot_ = json{{"phase", "opening"}};
    rebuild();
    timer_ = clock_->createTimer(false);
    timer_->onTimeout = [this] { poll(); };
    timer_->start(kPollMs);
    // The first question goes out now instead of one poll interval later.
    poll();
}

// Asks once, unless a question is still open. With a tick every 400 ms and a time-out of 2000 ms,
// a silent window makes the ticks at 400, 800, 1200 and 1600 ms return here.
void RemoteTransferDock::poll() {
    const std::optional<int> window = in_.window();
    if (polling_ || !window || !app_.multiWindow) return;
    polling_ = true;
    const int generation = attachGeneration_;
    QPointer<RemoteTransferDock> self(this);
    // Whichever comes first, the answer or the time-out, decides; the other is dropped.
    auto decided = std::make_shared<bool>(false);
    // The shared flag is needed besides the generation: two polls of the same window have the same
    // generation, so a reply arriving after its time-out would otherwise pass for the answer to
    // the next question.
    auto decide = [self, generation, decided](Outcome outcome, json snap) {
        if (*decided) return;
        *decided = true;
        if (self) self->answered(generation, outcome, std::move(snap));
    };
    queryTimeout_ = clock_->createTimer(true);
    queryTimeout_->onTimeout = [decide] { decide(Outcome::failure, {}); };
    queryTimeout_->start(kQueryTimeoutMs);
    // The lambda captures nothing on purpose. A coroutine's frame keeps copies of its parameters,
    // but captures live in the lambda object, which is gone once poll() returns while the call is
    // still awaited.
    auto ask = [](QPointer<MultiWindowFacility> windows, int windowId, QString peerId, int from,
                  std::function<void(Outcome, json)> decide) -> QCoro::Task<void> {
        Outcome outcome = Outcome::failure;
        json snap;
        try {
            if (!windows) throw std::runtime_error("no window set");
            const QVariant reply = co_await windows->invokeMethod(windowId, kQuery, peerId, from);
            // A null reply means that the window lives but has no tab for this peer. It is kept
            // apart from failure, since answered() lets the window go for one and shows
            // "recovering" for the other.
            if (reply.isNull() || !reply.isValid()) {
                outcome = Outcome::noTab;
            } else if (reply.typeId() == QMetaType::QString) {
                // Text that does not parse to an object leaves the outcome at failure, as does a
                // reply of another type. An object without a text "phase" is a badSnapshot, which
                // gets no grace period.
                const json j = parseJsonInputOrDiscard<json>(reply.toString().toStdString());
                if (j.is_object()) {
                    auto phase = j.find("phase");
                    outcome = phase != j.end() && phase->is_string() ? Outcome::snapshot : Outcome::badSnapshot;
                    snap = j;
                }
            }
        } catch (const MultiWindowError &e) {
            // Both the code and the exact message must match, for window 3 "failed to find target
            // window. 3". Any other error, even with the same code, is a failure, and the dock
            // keeps its window.
            const bool gone = e.code() == kNoSuchWindowCode &&
                              std::string(e.what()) == "failed to find target window. " + std::to_string(windowId);
            outcome = gone ? Outcome::windowGone : Outcome::failure;
        } catch (const std::exception &) {
            outcome = Outcome::failure;
        }
        decide(outcome, std::move(snap));
    };
    runDetached(ask(app_.multiWindow, *window, in_.id, app_.windowId.value_or(0), decide),
                QStringLiteral("transfer dock: "));
}

// A stale answer must leave before polling_ and queryTimeout_ are touched, because these may
// already belong to a question put to the newer window.
void RemoteTransferDock::answered(int generation, Outcome outcome, json snap) {
    if (generation != attachGeneration_) return;
    polling_ = false;
    queryTimeout_.reset();
    // Only these two outcomes are excused at the start: before the first snapshot, a failure 14999
    // ms after startedAt_ is ignored and one at 15000 ms counts. Once attached_ is set, the first
    // failure shows at once. Polling goes on in both cases.
    const bool quiet = outcome == Outcome::noTab || outcome == Outcome::failure;
    // A new window or tab may still be starting.
    if (quiet && !attached_ && clock_->nowMs() - startedAt_ < kGraceMs) return;
    if (outcome == Outcome::failure || outcome == Outcome::badSnapshot) {
        // Repeated failures leave the "recovering" card as it is, so its button is not replaced at
        // every poll. Since phase_ now differs from what the tab reports, the next good snapshot
        // builds the card again.
        if (phase_ == QLatin1String("recovering")) return;
        collapsed_ = keepOpen_ = false;
        phase_ = QStringLiteral("recovering");
        snapshot_ = json{{"phase", "recovering"}};
        rebuild();
        return;
    }
    // A "window" phase means the tab is no longer docked; it skips this block and ends at the
    // release below, together with windowGone and a noTab that is past its grace.
    const QString phase = outcome == Outcome::snapshot ? textOf(snap, "phase") : QString();
    if (outcome == Outcome::snapshot && phase != QLatin1String("window")) {
        attached_ = true;
        // A capsule opens when the phase changes, except on the way into "sending": one collapsed
        // during "staging" stays small while the batch runs and opens again at "done" or "failed".
        if (phase != phase_ && phase != QLatin1String("sending")) collapsed_ = false;
        if (phase != QLatin1String("done")) keepOpen_ = false;
        // Compared before phase_ and snapshot_ are overwritten and snap is moved away.
        const bool same = phase == phase_ && snapshot_ == snap;
        phase_ = phase;
        snapshot_ = std::move(snap);
        if (same && !rebuildPending_) return;
        // A card built anew under a pressed button would lose the click: it
        // waits for the release (the next answer builds it).
        if (QGuiApplication::mouseButtons() != Qt::NoButton && underMouse()) {
            // The new state is already stored, so an identical next answer would count as the same
            // and leave the old card standing. The flag forces that build.
            rebuildPending_ = true;
            return;
        }
        rebuild();
        return;
    }
    // Clears the shared window value, not just the dock's own state, so other holders of it see
    // that nothing is docked.
    in_.window.set(std::nullopt);
}

void RemoteTransferDock::send(const QString &command) {
    const std::optional<int> window = in_.window();
    if (!window || !app_.multiWindow) return;
    runDetached(
        sendMessage(app_.multiWindow, *window, kCommand, commandText(in_.id, command), app_.windowId.value_or(0)),
        QStringLiteral("transfer dock: "));
}

// The command goes first, because send() reads the window that the next line clears.
void RemoteTransferDock::close() {
    send(QStringLiteral("close"));
    in_.window.set(std::nullopt);
}

void RemoteTransferDock::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // The card and capsule take their inks when built: the next answer
    // builds them anew in the new look.
    if (event->type() == QEvent::PaletteChange) rebuildPending_ = true;
}

// Every change of what is shown ends here. The old card or capsule is replaced as a whole, so the
// caller must have set snapshot_ and collapsed_ before.
void RemoteTransferDock::rebuild() {
    rebuildPending_ = false;
    // Built anew from the state; the buttons of the old build go later, as
    // one of them may be the one whose click led here.
    const QString phase = snapshot_ ? textOf(*snapshot_, "phase") : QString();
    if (countdown_) {
        // The countdown outlives the card it sits in while the phase stays "done".
        countdown_->hide();
        // Moved out of the card, as a parent deletes its children and the countdown would go with
        // the old card. It is dropped when the phase has changed or the dock is collapsed.
        countdown_->setParent(this);
        if (phase != QLatin1String("done") || collapsed_) {
            countdown_->deleteLater();
            countdown_ = nullptr;
        }
    }
    for (QWidget *old : {capsule_, card_})
        if (old) {
            // Deletion waits for the event loop; hiding takes the widget out of the layout's size
            // at once, so place() measures the new content alone.
            old->hide();
            old->deleteLater();
        }
    capsule_ = card_ = nullptr;
    // A transfer snapshot takes precedence over the paste panel, which appears only when there is
    // none and it has something to show.
    pastePanel_->setVisible(!snapshot_ && pastePanel_->shown());
    if (snapshot_) {
        if (collapsed_) buildCapsule();
        else buildCard();
    }
    place();
    emit changed();
}

void RemoteTransferDock::buildCapsule() {
    const json &snap = *snapshot_;
    const QString phase = textOf(snap, "phase");
    auto *pill = new QPushButton(this);
    pill->setObjectName(QStringLiteral("transferDockCapsule"));
    pill->setFlat(false);
    QString text;
    std::optional<QStyle::StandardPixmap> icon = QStyle::SP_ArrowUp;
    if (phase == QLatin1String("sending")) {
        const std::optional<double> progress = numberOf(snap, "progress");
        // Progress is a fraction: 0.456 is shown as 46%. Without a speed, trimmed() removes the
        // two spaces left behind the percent sign.
        const long percent = progress ? std::lround(*progress * 100) : 0;
        text = (QString::number(percent) + QStringLiteral("%  ") + textOf(snap, "speed")).trimmed();
        // The ring stands where the icon of the other phases does.
        icon.reset();
        // The ring is laid over the button 12 pixels from its left edge, so the style below widens
        // the left padding from 14 to 34 to keep the text clear of it.
        auto *ring = new CircularProgress(pill);
        ring->setValue(progress.value_or(0));
        auto *row = new QHBoxLayout(pill);
        row->setContentsMargins(12, 0, 0, 0);
        row->addWidget(ring, 0, Qt::AlignVCenter);
        row->addStretch();
    } else if (phase == QLatin1String("done")) {
        text = QStringLiteral("傳送完成");
        icon = QStyle::SP_DialogApplyButton;
    } else if (phase == QLatin1String("failed")) {
        text = QStringLiteral("傳送未完成");
        icon = QStyle::SP_MessageBoxCritical;
    } else {
        // Takes "opening", "staging" and any phase not known here.
        text = QStringLiteral("檔案待傳送");
    }
    // A pill of the window's look, as the card is, on whatever picture lies below.
    pill->setStyleSheet(
        QStringLiteral("QPushButton#transferDockCapsule { background: palette(base); color: palette(text);"
                       " border: 1px solid palette(mid); border-radius: 14px; min-height: 20px;"
                       " padding: 3px 14px 3px %1px; }"
                       "QPushButton#transferDockCapsule:hover { background: palette(alternate-base); }")
            .arg(icon ? 14 : 34));
    pill->setText(text);
    if (icon) pill->setIcon(style()->standardIcon(*icon));
    connect(pill, &QPushButton::clicked, this, [this] {
        collapsed_ = false;
        rebuild();
    });
    layout()->addWidget(pill);
    pill->show();
    capsule_ = pill;
}

// Builds the full card from top to bottom. "recovering" gets a line and one button; the other
// phases share a header, and after it "opening" has only a busy bar while the rest show details
// and a button row chosen by phase.
void RemoteTransferDock::buildCard() {
    const json &snap = *snapshot_;
    const QString phase = textOf(snap, "phase");
    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("transferDockCard"));
    card->setFrameShape(QFrame::StyledPanel);
    card->setAutoFillBackground(true);
    card->setBackgroundRole(QPalette::Base);
    card->setFixedWidth(kCardWidth);
    // The card's width less its two side margins of 14: 360 - 28 = 332, the room for a one-line
    // text before it is elided.
    const int inner = kCardWidth - 28;
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(14, 10, 14, 10);
    auto addButton = [this, card](QHBoxLayout *row, const QString &text, std::function<void()> run) {
        auto *b = new QPushButton(text, card);
        connect(b, &QPushButton::clicked, this, [run] { run(); });
        row->addWidget(b);
        return b;
    };
    QPointer<RemoteTransferDock> self(this);
    // The returned closure keeps the pointer, not a copy of the text, so it must be given a string
    // literal.
    auto command = [self](const char *what) {
        return [self, what] {
            if (self) self->send(QString::fromLatin1(what));
        };
    };

    if (phase == QLatin1String("recovering")) {
        addLine(card, column, QStringLiteral("正在重新取得傳檔狀態…"));
        auto *row = new QHBoxLayout;
        row->addStretch();
        auto *open = addButton(row, QStringLiteral("開啟傳檔視窗"), command("open"));
        open->setFlat(true);
        column->addLayout(row);
    } else {
        auto *header = new QHBoxLayout;
        const bool sending = phase == QLatin1String("sending");
        auto *title = new QLabel(phase == QLatin1String("sending")  ? QStringLiteral("正在傳送")
                                 : phase == QLatin1String("done")   ? QStringLiteral("傳送完成")
                                 : phase == QLatin1String("failed") ? QStringLiteral("傳送未完成")
                                                                    : QStringLiteral("傳送檔案"),
                                 card);
        title->setObjectName(QStringLiteral("transferDockTitle"));
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        header->addWidget(title);
        header->addStretch();
        auto *collapse = new QToolButton(card);
        collapse->setObjectName(QStringLiteral("transferDockCollapse"));
        collapse->setAutoRaise(true);
        collapse->setIcon(collapseIcon(*card));
        collapse->setToolTip(QStringLiteral("收起"));
        connect(collapse, &QToolButton::clicked, this, [this] {
            collapsed_ = true;
            rebuild();
        });
        header->addWidget(collapse);
        // While sending, the header has no close button; the batch is stopped with the cancel
        // command in the button row.
        if (!sending) {
            auto *closeButton = new QToolButton(card);
            closeButton->setObjectName(QStringLiteral("transferDockClose"));
            closeButton->setAutoRaise(true);
            closeButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
            closeButton->setToolTip(QStringLiteral("關閉"));
            connect(closeButton, &QToolButton::clicked, this, [this] { close(); });
            header->addWidget(closeButton);
        }
        column->addLayout(header);

        if (phase == QLatin1String("opening")) {
            addLine(card, column, QStringLiteral("正在準備傳送…"));
            auto *busy = new QProgressBar(card);
            // An empty range makes the bar a busy indicator without a value.
            busy->setRange(0, 0);
            busy->setTextVisible(false);
            column->addWidget(busy);
        } else {
            const bool done = phase == QLatin1String("done"), failed = phase == QLatin1String("failed");
            addLine(card, column, textOf(snap, "summary"));
            if (const QString names = textOf(snap, "names"); !names.isEmpty())
                addLine(card, column, names, true, inner);
            // A text location is shown even if empty. Otherwise "ready" chooses the line: true
            // asks the user to pick a folder, anything else says that the lookup is still going
            // on.
            const auto location = snap.find("location");
            if (location != snap.end() && location->is_string())
                addLine(card, column, QStringLiteral("儲存位置：") + textOf(snap, "location"));
            else
                addLine(card, column,
                        flagOf(snap, "ready") ? QStringLiteral("無法取得 Host 桌面位置，請按「變更位置」指定資料夾。")
                                              : QStringLiteral("正在取得 Host 桌面位置…"));
            if (sending || done || failed) {
                auto *bar = new QProgressBar(card);
                bar->setObjectName(QStringLiteral("transferDockBar"));
                bar->setTextVisible(false);
                bar->setRange(0, 1000);
                // Progress is read only while sending; "done" and "failed" both show a full bar.
                // In steps of a thousandth, 0.25 gives 250, and a value above 1 is held at 1000.
                const double progress = sending ? numberOf(snap, "progress").value_or(0) : 1.0;
                bar->setValue(int(std::clamp(progress, 0.0, 1.0) * 1000));
                column->addWidget(bar);
                if (sending) {
                    addLine(card, column, textOf(snap, "detail"), true, inner);
                    addLine(card, column, textOf(snap, "status"));
                }
            }
            if (sending && flagOf(snap, "lost"))
                setErrorColour(addLine(card, column, QStringLiteral("傳輸連線已中斷，尚未完成的檔案不會視為成功。")));
            // Lists at most three failed items, each held to two text lines, so a long list cannot
            // stretch the card. Entries that are not text are skipped and do not use up one of the
            // three.
            if (auto f = snap.find("failed"); f != snap.end() && f->is_array()) {
                int shown = 0;
                for (const auto &item : *f) {
                    if (shown == 3) break;
                    if (!item.is_string()) continue;
                    QLabel *l = addLine(card, column, QString::fromStdString(item.get<std::string>()));
                    l->setMaximumHeight(l->fontMetrics().lineSpacing() * 2);
                    setErrorColour(l);
                    ++shown;
                }
            }
            if (const QString error = textOf(snap, "error"); !error.isEmpty())
                setErrorColour(addLine(card, column, error));
            // Used twice: as a note while sending, and at "done" to offer the next batch in place
            // of the countdown.
            const qint64 queued = countOf(snap, "queued");
            if (sending && queued > 0)
                addLine(card, column,
                        QStringLiteral("另有 ") + QString::number(queued) + QStringLiteral(" 個項目待確認"));

            auto *row = new QHBoxLayout;
            row->addStretch();
            if (phase == QLatin1String("staging")) {
                if (in_.fromPaste()) {
                    auto *plain = addButton(row, QStringLiteral("改用一般貼上"), [self] {
                        if (!self) return;
                        // Copied out first, so the call after close() does not depend on the dock
                        // still being there. The tab is told to close before the ordinary paste is
                        // sent.
                        auto paste = self->in_.nativePaste;
                        self->close();
                        if (paste) paste();
                    });
                    plain->setToolTip(QStringLiteral("貼到遠端目前開啟的資料夾"));
                }
                addButton(row, QStringLiteral("變更位置"), command("open"));
                auto *sendButton = addButton(row, QStringLiteral("傳送"), command("send"));
                sendButton->setDefault(true);
                // A snapshot without "canSend" leaves the button disabled.
                sendButton->setEnabled(flagOf(snap, "canSend"));
            } else if (sending) {
                addButton(row, QStringLiteral("取消傳送"), command("cancel"));
            } else if (failed) {
                addButton(row, QStringLiteral("查看詳情"), command("open"));
            } else if (done && queued > 0) {
                auto *next =
                    addButton(row, QStringLiteral("確認下一批 ") + QString::number(queued) + QStringLiteral(" 個項目"),
                              command("next"));
                next->setDefault(true);
            } else if (done) {
                // Made once and then reused by later builds at "done", so a changed snapshot does
                // not start the count again. After a collapse a new one is made; keepOpen_ has
                // outlived the old one and tells it whether to count.
                if (!countdown_)
                    countdown_ = new TransferDoneCountdown(
                        !keepOpen_, false,
                        [self] {
                            if (self) self->keepOpen_ = true;
                        },
                        [self] {
                            if (self) self->close();
                        },
                        clock_, this);
                countdown_->setActive(!keepOpen_);
                // From here the card owns it, until rebuild() takes it back.
                countdown_->setParent(card);
                row->addWidget(countdown_);
                countdown_->show();
            }
            column->addLayout(row);
        }
    }
    layout()->addWidget(card);
    card->show();
    card_ = card;
}

// Fits the dock to what was just built, so it must run after each rebuild and each change of the
// paste panel.
void RemoteTransferDock::place() {
    // With nothing to show the dock takes no room: the view below keeps the pointer.
    const bool showing = snapshot_.has_value() || pastePanel_->shown();
    setVisible(showing);
    if (!showing) return;
    // The view keeps the keyboard: Tab goes to the peer, never to the dock.
    for (QWidget *w : findChildren<QWidget *>()) w->setFocusPolicy(Qt::NoFocus);
    // Size first, then position: the dock sits at the top left of its parent, inset by 16 pixels,
    // and is raised above its siblings.
    adjustSize();
    move(kInset, kInset);
    raise();
}

// Reads the texts back from the live widgets, so the result is what was built last. rebuild()
// leaves at most one of card_ and capsule_ set; with neither, the list is empty.
QStringList RemoteTransferDock::shownTexts() const {
    QStringList out;
    QWidget *shown = card_ ? card_ : capsule_;
    if (!shown) return out;
    if (auto *pill = qobject_cast<QPushButton *>(shown)) return {pill->text()};
    for (QLabel *l : shown->findChildren<QLabel *>()) {
        // Only labels placed directly on the card count; those inside a nested widget are left
        // out.
        if (!l->isVisibleTo(shown) || l->parent() != shown) continue;
        const QVariant full = l->property("fullText");
        out << (full.isValid() ? full.toString() : l->text());
    }
    return out;
}

// The text must match in full. The capsule is itself a button, so it is compared directly and not
// searched for children.
QPushButton *RemoteTransferDock::button(const QString &text) const {
    QWidget *shown = card_ ? card_ : capsule_;
    if (!shown) return nullptr;
    if (auto *pill = qobject_cast<QPushButton *>(shown)) return pill->text() == text ? pill : nullptr;
    for (QPushButton *b : shown->findChildren<QPushButton *>())
        if (b->text() == text && b->isVisibleTo(shown)) return b;
    return nullptr;
}

} // namespace velmora
