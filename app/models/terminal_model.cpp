/*
 * Connects a local terminal emulator to a shell on the peer. Calls to open, resize, send and close
 * go out as coroutines, and the peer's answers come back as events through handleTerminalResponse.
 * Input is queued until an "opened" event arrives and is then flushed in order; output is queued
 * until the view has a size and is then written chunk by chunk. Replayed output is fed with the
 * emulator's own replies muted. Coroutines hold a QPointer to the model because it can be
 * destroyed while they wait, and dispose() ends the activity before destruction.
 */
#include "models/terminal_model.h"

#include "generated_bridge/velmora_impl.h"
#include "models/terminal_clipboard_writer.h"
#include "models/window_notices.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"
#include "platform/multi_window.h"

#include <QDebug>
#include <QStringDecoder>
#include <QTimer>
#include <QVariant>

#include <stdexcept>

namespace velmora {

namespace {

// A message equal to this text marks the coming output as a replay even when the event has no
// replay_terminal_output flag, so the wording must match the peer's exactly.
const QString kReattached = QStringLiteral("Reconnected to existing terminal with pending output");

void log(const QString &line) { qDebug().noquote() << line; }

QString typeName(const EventMap &v) { return QString::fromUtf8(v.type_name()); }
// With the replace handler, invalid UTF-8 in a value becomes replacement characters; the default
// handler would throw while a log line is being built.
QString valueText(const EventMap &v) {
    return QString::fromStdString(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Malformed bytes become replacement characters instead of an error, and the decoder carries
// nothing over from one call to the next.
QString decodeLenient(const QByteArray &bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    return utf8.decode(bytes);
}

} // namespace

// Line ids stay with their lines when old ones drop off the top, so subtracting the first kept id
// gives the current row. With a first id of 100, a selection starting at id 120 starts at row 20.
QString TerminalController::selectedText(const VelmoraTerminal &terminal) const {
    const auto range = selection();
    if (!range) return {};
    const qint64 first = terminal.firstLineId();
    return terminal.textBetween(int(range->first.lineId - first), range->first.col, int(range->second.lineId - first),
                                range->second.col);
}

TerminalModel::TerminalModel(FFI &parent, int id) : peerId(parent.id()), terminalId(id), parent_(&parent) {
    // The callbacks given to the emulator go through this pointer: once the model is gone,
    // permission is denied and the clipboard notices do nothing.
    QPointer<TerminalModel> self(this);
    terminal_ = std::make_unique<VelmoraTerminal>(
        [self] { return self ? self->clipboardPermission() : TerminalClipboardWritePermission::denied; },
        [](QString text) { return writeTerminalClipboard(std::move(text)); },
        [self](const QString &text) {
            if (self && self->onClipboardWriteBlocked) self->onClipboardWriteBlocked(text);
        },
        [self](const QString &text) {
            if (self && self->onClipboardWriteSucceeded) self->onClipboardWriteSucceeded(text);
        });
    // Feeding output can make the emulator produce answers as well as keys. While a replay is fed,
    // these are dropped here, so that old queries are not answered to the peer again.
    terminal_->onOutput = [this](const QString &text) {
        if (!suppressTerminalOutput_) handleInput(text);
    };
    terminal_->onResize = [this](int cols, int rows, int w, int h) { handleSizeChanged(cols, rows, w, h); };
    // Wheel steps of full-screen programs go out with the standard codes;
    // the view puts its own handler, which knows the pointer's cell.
    terminal_->setMouseHandler(std::make_shared<WheelButtonFixMouseHandler>());
}

TerminalModel::~TerminalModel() = default;

VelmoraImpl &TerminalModel::impl() const { return parent_->impl(); }

// Option and peer permission are read on each call and nothing is cached, so a change counts from
// the next call on. Whether the page has set onClipboardWriteBlocked is also passed to the rule.
TerminalClipboardWritePermission TerminalModel::clipboardPermission() const {
    FFI *b = parent_.data();
    if (!b) return TerminalClipboardWritePermission::denied;
    const QString option = b->impl().mainGetLocalOption(QStringLiteral("allow-terminal-clipboard-write"));
    auto &perms = b->ffiModel().permissions();
    auto it = perms.find(QStringLiteral("clipboard"));
    // Without a "clipboard" entry the peer counts as allowing the write; only an entry that is
    // false refuses it.
    const bool peerAllows = it == perms.end() || it->second;
    return terminalClipboardWritePermission(option, bool(onClipboardWriteBlocked), peerAllows);
}

// ---- opening and closing ---------------------------------------------------------

QCoro::Task<void> TerminalModel::openTerminal(bool force) {
    QPointer<TerminalModel> guard(this);
    // force reopens a terminal that is already marked open, but it does not get past dispose() or
    // a missing parent.
    if (disposed_ || (isOpened_ && !force) || !parent_) co_return;
    // Each dimension falls back by itself when the view has none yet: a view of 0 by 0 asks for 24
    // rows and 80 columns.
    const int rows = terminal_->viewHeight() < 1 ? 24 : terminal_->viewHeight();
    const int cols = terminal_->viewWidth() < 1 ? 80 : terminal_->viewWidth();
    const QUuid sid = parent_->sessionId();
    log(QStringLiteral("[TerminalModel] Opening terminal ") + QString::number(terminalId) +
        QStringLiteral(", sessionId: ") + sid.toString(QUuid::WithoutBraces) + QStringLiteral(", size: ") +
        QString::number(cols) + QStringLiteral("x") + QString::number(rows));
    try {
        auto call = impl().sessionOpenTerminal(sid, terminalId, uint32_t(rows), uint32_t(cols));
        auto limited = awaitWithin(std::move(call), std::chrono::milliseconds(kOpenTimeoutMs),
                                   QStringLiteral("[TerminalModel] sessionOpenTerminal: "));
        // A call that ends in time does not mark the terminal open. isOpened_ is set only by the
        // "opened" event, so input keeps queueing until that arrives.
        const bool inTime = co_await limited;
        // The model may have been destroyed during the wait, so the guard comes before any use of
        // a member, here and in the catch block.
        if (!guard) co_return;
        if (!inTime) {
            log(QStringLiteral("[TerminalModel] Error calling sessionOpenTerminal: sessionOpenTerminal timed out "
                               "after 5 seconds"));
            writeToTerminal(QStringLiteral("Failed to open terminal: Connection timeout\r\n"));
            co_return;
        }
        log(QStringLiteral("[TerminalModel] sessionOpenTerminal called successfully"));
    } catch (const std::exception &e) {
        if (!guard) co_return;
        log(QStringLiteral("[TerminalModel] Error calling sessionOpenTerminal: ") + QString::fromUtf8(e.what()));
    }
}

void TerminalModel::onReady() {
    if (disposed_ || !parent_) return;
    if (WindowNotices *notices = parent_->notices()) notices->dismissAll();
    // The pointer and the flag are parameters, not captures, on purpose. A coroutine copies its
    // parameters into its own frame, while captures stay in the lambda object, which is gone once
    // onReady returns. The other detached lambdas below follow the same rule.
    auto open = [](QPointer<TerminalModel> self, bool force) -> QCoro::Task<void> {
        if (!self) co_return;
        try {
            auto task = self->openTerminal(force);
            co_await task;
        } catch (const std::exception &e) {
            log(QStringLiteral("[TerminalModel] Error opening terminal: ") + QString::fromUtf8(e.what()));
        }
    };
    // When the connection becomes ready while the terminal is marked open, the open is forced,
    // since the guard in openTerminal would otherwise skip it. The first time, isOpened_ is false
    // and a normal open runs.
    runDetached(open(QPointer<TerminalModel>(this), isOpened_), QStringLiteral("[TerminalModel] "));
}

QCoro::Task<void> TerminalModel::closeTerminal() {
    QPointer<TerminalModel> guard(this);
    if (isOpened_ && parent_) {
        try {
            auto call = impl().sessionCloseTerminal(parent_->sessionId(), terminalId);
            auto limited = awaitWithin(std::move(call), std::chrono::milliseconds(kCloseTimeoutMs),
                                       QStringLiteral("[TerminalModel] sessionCloseTerminal: "));
            const bool inTime = co_await limited;
            if (!guard) co_return;
            log(inTime ? QStringLiteral("[TerminalModel] sessionCloseTerminal called successfully")
                       : QStringLiteral("[TerminalModel] Error calling sessionCloseTerminal: sessionCloseTerminal "
                                        "timed out after 3 seconds"));
        } catch (const std::exception &e) {
            if (!guard) co_return;
            log(QStringLiteral("[TerminalModel] Error calling sessionCloseTerminal: ") + QString::fromUtf8(e.what()));
        }
    }
    // Reached after success, timeout and error alike, and also when nothing was open, so the page
    // sees a closed terminal whatever the peer answers.
    isOpened_ = false;
    notify();
}

// Ends the model's work while the object may still be referenced. The flag is set first and never
// reset, and opening, events and input check it. Clearing the hooks releases what they captured
// and stops calls into a page that may be gone; the queues are emptied because nothing will flush
// them. A second call does nothing.
void TerminalModel::dispose() {
    if (disposed_) return;
    disposed_ = true;
    terminal_->onOutput = nullptr;
    terminal_->onResize = nullptr;
    onResize = nullptr;
    onTerminalClosed = nullptr;
    onClipboardWriteBlocked = nullptr;
    onClipboardWriteSucceeded = nullptr;
    ctrlModifierActive = nullptr;
    altModifierActive = nullptr;
    onCtrlModifierUsed = nullptr;
    onAltModifierUsed = nullptr;
    pendingInput_.clear();
    outputChunks_.clear();
    outputChunkSuppress_.clear();
    bufferedOutputLength_ = 0;
    viewReadyScheduled_ = false;
    replayPending_ = false;
}

// ---- events ----------------------------------------------------------------------

int TerminalModel::getTerminalIdFromEvt(const EventMap &event) { return terminalIdFromEvt(event); }

int TerminalModel::getExitCodeFromEvt(const EventMap &event) { return terminalEventInt(event, "exit_code"); }

// Accepts a JSON boolean or the text "true" in any letter case. A missing field or another type
// counts as failure: "True" succeeds, the number 1 does not.
bool TerminalModel::getSuccessFromEvt(const EventMap &event) {
    auto it = event.find("success");
    if (it == event.end()) {
        log(QStringLiteral("[TerminalModel] Event does not contain success"));
        return false;
    }
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>()).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    log(QStringLiteral("[TerminalModel] Unexpected success type: ") + typeName(*it) + QStringLiteral(", value: ") +
        valueText(*it) + QStringLiteral(". Expected bool or String."));
    return false;
}

void TerminalModel::handleTerminalResponse(const EventMap &event) {
    if (disposed_) return;
    const QString type = event.contains("type") && event["type"].is_string()
                             ? QString::fromStdString(event["type"].get<std::string>())
                             : QString();
    const int id = getTerminalIdFromEvt(event);
    // An event that carries another terminal's id is logged and dropped before its type matters.
    if (id != terminalId) {
        log(QStringLiteral("[TerminalModel] Ignoring event for terminal ") + QString::number(id) +
            QStringLiteral(" (not mine)"));
        return;
    }
    // A type outside these four is ignored without a log line.
    if (type == QLatin1String("opened")) handleTerminalOpened(event);
    else if (type == QLatin1String("data")) handleTerminalData(event);
    else if (type == QLatin1String("closed")) handleTerminalClosed(event);
    else if (type == QLatin1String("error")) handleTerminalError(event);
}

void TerminalModel::handleTerminalOpened(const EventMap &event) {
    const bool success = getSuccessFromEvt(event);
    const QString message =
        event.contains("message") && event["message"].is_string() ? eventTextOr(event, "message") : QString();
    QString serviceId = QStringLiteral("null");
    if (auto it = event.find("service_id"); it != event.end() && !it->is_null())
        serviceId = it->is_string() ? QString::fromStdString(it->get<std::string>()) : valueText(*it);
    log(QStringLiteral("[TerminalModel] Terminal opened response: success=") +
        (success ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(", message=") + message +
        QStringLiteral(", service_id=") + serviceId);
    if (!success) {
        // A forced re-open that failed leaves no open terminal behind: input
        // waits again instead of going to a terminal the peer no longer has.
        isOpened_ = false;
        writeToTerminal(QStringLiteral("Failed to open terminal: ") + message + QStringLiteral("\r\n"));
        notify();
        return;
    }
    isOpened_ = true;
    auto replay = event.find("replay_terminal_output");
    // The mark lasts until the next event that carries data, so only that one chunk is treated as
    // a replay.
    replayPending_ = (replay != event.end() && replay->is_boolean() && replay->get<bool>()) || message == kReattached;
    // Covers a view that already has its size, so the kept output need not wait for another
    // resize.
    if (!viewReady_ && terminal_->viewWidth() > 0 && terminal_->viewHeight() > 0) scheduleMarkViewReady();
    // The flush runs detached and the page is notified only after it ends, whether or not sends
    // failed. Input typed meanwhile queues behind it through flushingInput_.
    auto flush = [](QPointer<TerminalModel> self) -> QCoro::Task<void> {
        try {
            auto send = self->processBufferedInputAsync();
            co_await send;
        } catch (const std::exception &e) {
            log(QStringLiteral("[TerminalModel] Error processing buffered input: ") + QString::fromUtf8(e.what()));
        }
        if (self) self->notify();
    };
    runDetached(flush(QPointer<TerminalModel>(this)), QStringLiteral("[TerminalModel] "));
    restorePersistentSessions(event);
}

// Asks this window to restore sessions the peer still has but which have no model here. With
// persistent_sessions [1, 2, "x", 5] and models for 1 and 2, the text is skipped and only 5 is
// asked for.
void TerminalModel::restorePersistentSessions(const EventMap &event) {
    FFI *b = parent_.data();
    auto it = event.find("persistent_sessions");
    if (!b || it == event.end() || !it->is_array()) return;
    QVariantList missing;
    nlohmann::ordered_json ids = nlohmann::ordered_json::array();
    for (const auto &v : *it) {
        if (!v.is_number_integer()) continue;
        const int n = v.get<int>();
        if (b->terminalModels().count(n)) continue;
        ids.push_back(n);
    }
    AppInstance &app = b->instance();
    // Nothing is sent when no session is left to restore, or when the app has no window id or
    // multi-window facility to address.
    if (ids.empty() || !app.windowId || !app.multiWindow) return;
    const nlohmann::ordered_json arg{{"peer_id", peerId.toStdString()}, {"persistent_sessions", ids}};
    const int self = *app.windowId;
    // The facility is held by a QPointer and checked again when the coroutine starts.
    auto send = [](QPointer<MultiWindowFacility> windows, int windowId, QString text) -> QCoro::Task<void> {
        if (!windows) co_return;
        auto call =
            windows->invokeMethod(windowId, QStringLiteral("restore_terminal_sessions"), QVariant(text), windowId);
        co_await call;
    };
    runDetached(send(QPointer<MultiWindowFacility>(app.multiWindow), self, QString::fromStdString(arg.dump())),
                QStringLiteral("[TerminalModel] restore_terminal_sessions: "));
}

// Takes output either as a string, normally base64, or as an array of byte values. Whatever the
// form, a failure is logged and ends with this event, so one bad chunk does not stop later ones.
void TerminalModel::handleTerminalData(const EventMap &event) {
    auto it = event.find("data");
    if (it == event.end()) return;
    // Taken before decoding, so this event uses up the replay mark even if its data turns out to
    // be malformed.
    const bool suppress = std::exchange(replayPending_, false);
    try {
        QString text;
        if (it->is_string()) {
            const std::string &encoded = it->get_ref<const std::string &>();
            // raw borrows the bytes of the event's string without a copy, so it must not outlive
            // this call; decoding produces its own array.
            const auto raw = QByteArray::fromRawData(encoded.data(), qsizetype(encoded.size()));
            const auto decoded = QByteArray::fromBase64Encoding(raw, QByteArray::AbortOnBase64DecodingErrors);
            // A string that is not strict base64 is shown as plain text. "aGk=" decodes to "hi",
            // while "ls -l" fails at the space and is written as it stands.
            if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
                text = QString::fromUtf8(raw);
            } else if (viewReady_) {
                // The emulator reads the bytes as they came: no round trip
                // through UTF-16.
                writeTerminalBytes(decoded.decoded, suppress);
                return;
            } else {
                // The queue for a view that is not ready holds QString, so the bytes are decoded
                // to text before they are kept.
                text = decodeLenient(decoded.decoded);
            }
        } else if (it->is_array()) {
            QByteArray bytes;
            bytes.reserve(qsizetype(it->size()));
            for (const auto &b : *it) {
                // One bad element rejects the whole chunk: [104, 105, 300] throws at 300 and
                // writes nothing, not even the first two bytes.
                if (!b.is_number_integer()) throw std::invalid_argument("a byte value is not an integer");
                const int v = b.get<int>();
                if (v < 0 || v > 255) throw std::invalid_argument("a byte value is out of range");
                bytes.append(char(v));
            }
            text = decodeLenient(bytes);
        } else {
            log(QStringLiteral("[TerminalModel] Unknown data type: ") + typeName(*it));
            return;
        }
        writeToTerminal(text, suppress);
    } catch (const std::exception &e) {
        log(QStringLiteral("[TerminalModel] Failed to process terminal data: ") + QString::fromUtf8(e.what()));
    }
}

void TerminalModel::handleTerminalClosed(const EventMap &event) {
    writeToTerminal(QStringLiteral("\r\nTerminal closed with exit code: ") +
                    QString::number(getExitCodeFromEvt(event)) + QStringLiteral("\r\n"));
    isOpened_ = false;
    notify();
    // Called last, so that the page's hook finds isOpened() already false and the exit message
    // already written or queued.
    if (onTerminalClosed) onTerminalClosed();
}

void TerminalModel::handleTerminalError(const EventMap &event) {
    QString message = eventTextOr(event, "message");
    if (!event.contains("message") || event["message"].is_null()) message = QStringLiteral("Unknown error");
    writeToTerminal(QStringLiteral("\r\nTerminal error: ") + message + QStringLiteral("\r\n"));
}

// ---- output ----------------------------------------------------------------------

void TerminalModel::writeToTerminal(const QString &text, bool suppress) {
    if (viewReady_) {
        writeTerminalChunk(text, suppress);
        return;
    }
    // A text that fills the buffer alone replaces everything kept before. Of 10000 UTF-16 units,
    // the last 8192 stay as a single chunk.
    if (text.size() >= kMaxBufferedOutput) {
        outputChunks_.assign(1, text.right(kMaxBufferedOutput));
        outputChunkSuppress_.assign(1, suppress);
        bufferedOutputLength_ = kMaxBufferedOutput;
        return;
    }
    outputChunks_.push_back(text);
    // The flags run parallel to the chunks, so both deques must be pushed and popped together.
    outputChunkSuppress_.push_back(suppress);
    bufferedOutputLength_ += int(text.size());
    // Whole chunks go, oldest first, until the rest fits. Chunks of 5000, 3000 and 1000 make 9000,
    // so the first is dropped and 4000 remain. The newest chunk stays, being under the limit by
    // the test above.
    while (bufferedOutputLength_ > kMaxBufferedOutput && outputChunks_.size() >= 2) {
        bufferedOutputLength_ -= int(outputChunks_.front().size());
        outputChunks_.pop_front();
        outputChunkSuppress_.pop_front();
    }
}

void TerminalModel::writeTerminalChunk(const QString &text, bool suppress) {
    writeTerminalBytes(text.toUtf8(), suppress);
}

void TerminalModel::writeTerminalBytes(const QByteArray &bytes, bool suppress) {
    const std::string_view view(bytes.constData(), size_t(bytes.size()));
    if (!suppress) {
        terminal_->writeBytes(view);
        return;
    }
    // Output is muted only during this synchronous write. The earlier value is put back, not plain
    // false, so a nested call does not unmute its caller, and it is put back on an exception too,
    // since typing would otherwise stay blocked.
    const bool previous = std::exchange(suppressTerminalOutput_, true);
    try {
        terminal_->writeBytes(view);
    } catch (...) {
        suppressTerminalOutput_ = previous;
        throw;
    }
    suppressTerminalOutput_ = previous;
}

void TerminalModel::scheduleMarkViewReady() {
    // The scheduled flag allows one pending timer at a time, however many resizes arrive before it
    // fires.
    if (disposed_ || viewReady_ || viewReadyScheduled_) return;
    viewReadyScheduled_ = true;
    // After the layout that gave the view its size has run.
    QTimer::singleShot(0, this, [this] {
        viewReadyScheduled_ = false;
        // Things may have changed before the timer fired: the model may be disposed, or the view
        // may have lost its size. In that last case a later resize schedules again.
        if (disposed_ || viewReady_) return;
        if (terminal_->viewWidth() >= 1 && terminal_->viewHeight() >= 1) markViewReady();
    });
}

void TerminalModel::markViewReady() {
    if (viewReady_) return;
    // From here on new output goes straight to the emulator; the view never becomes unready again.
    viewReady_ = true;
    if (!outputChunks_.empty())
        log(QStringLiteral("[TerminalModel] Flushing ") + QString::number(bufferedOutputLength_) +
            QStringLiteral(" buffered chars (") + QString::number(outputChunks_.size()) + QStringLiteral(" chunks)"));
    // The queue is taken out and the members are reset before the first write, so code called back
    // by the emulator finds an empty buffer, not one half flushed.
    auto chunks = std::move(outputChunks_);
    auto flags = std::move(outputChunkSuppress_);
    outputChunks_.clear();
    outputChunkSuppress_.clear();
    bufferedOutputLength_ = 0;
    // Each chunk is written with the flag it arrived with, so a queued replay stays muted while
    // normal output around it does not.
    for (size_t i = 0; i < chunks.size(); ++i) writeTerminalChunk(chunks[i], flags[i]);
}

void TerminalModel::handleSizeChanged(int cols, int rows, int width, int height) {
    const QString size = QString::number(cols) + QStringLiteral("x") + QString::number(rows) +
                         QStringLiteral(" (pixel: ") + QString::number(width) + QStringLiteral("x") +
                         QString::number(height) + QStringLiteral(")");
    // A size with a zero or negative part is not passed to the page or the peer and does not make
    // the view ready.
    if (cols < 1 || rows < 1 || width < 1 || height < 1) {
        log(QStringLiteral("[TerminalModel] Invalid terminal dimensions: ") + size);
        return;
    }
    log(QStringLiteral("[TerminalModel] Terminal resized to ") + size);
    if (onResize) onResize(cols, rows, width, height);
    if (!viewReady_) scheduleMarkViewReady();
    // Only an open terminal gets the resize call; openTerminal reads the size from the emulator
    // when it runs.
    if (isOpened_ && parent_) {
        // Rows come before columns here, the reverse of the emulator's callback. Both are int, so
        // swapped arguments would still compile.
        auto resize = [](QPointer<TerminalModel> self, QUuid sid, int id, int rows, int cols) -> QCoro::Task<void> {
            if (!self || !self->parent_) co_return;
            try {
                auto call = self->impl().sessionResizeTerminal(sid, id, uint32_t(rows), uint32_t(cols));
                co_await call;
            } catch (const std::exception &e) {
                log(QStringLiteral("[TerminalModel] Error resizing terminal: ") + QString::fromUtf8(e.what()));
            }
        };
        runDetached(resize(QPointer<TerminalModel>(this), parent_->sessionId(), terminalId, rows, cols),
                    QStringLiteral("[TerminalModel] "));
    }
}

// ---- input -----------------------------------------------------------------------

void TerminalModel::handleInput(const QString &text) {
    if (disposed_) return;
    // The latched keys are read once, before the payload is built, so the payload and the hooks
    // below act on the same state.
    const bool ctrl = ctrlModifierActive ? ctrlModifierActive() : false;
    const bool alt = altModifierActive ? altModifierActive() : false;
    const QString payload =
        prepareTerminalInputPayload(text, alt, terminal_->bracketedPasteMode(), ctrl, TerminalInputSource::keyboard);
    // The hooks hear of a use only when the text is of a kind that modifiers apply to; for other
    // text they are not called.
    if ((ctrl || alt) && shouldApplyTerminalInputModifiers(text)) {
        if (ctrl && onCtrlModifierUsed) onCtrlModifierUsed();
        if (alt && onAltModifierUsed) onAltModifierUsed();
    }
    sendInputPayload(payload);
}

void TerminalModel::pasteText(const QString &text) {
    // Both modifiers are passed as false, so a latched Ctrl or Alt neither changes pasted text nor
    // is used up by it. The emulator's bracketed paste mode is still handed on.
    sendInputPayload(
        prepareTerminalInputPayload(text, false, terminal_->bracketedPasteMode(), false, TerminalInputSource::paste));
}

void TerminalModel::sendInputPayload(const QString &text) {
    if (disposed_ || !parent_) return;
    // Kept here until a successful "opened" event starts the flush.
    if (!isOpened_) {
        log(QStringLiteral("[TerminalModel] Terminal not opened yet, buffering input"));
        pendingInput_.push_back(text);
        return;
    }
    if (flushingInput_) {
        // Typed order: what was kept goes first.
        pendingInput_.push_back(text);
        return;
    }
    auto send = [](QPointer<TerminalModel> self, QUuid sid, int id, QString text) -> QCoro::Task<void> {
        if (!self || !self->parent_) co_return;
        try {
            auto call = self->impl().sessionSendTerminalInput(sid, id, text);
            co_await call;
        } catch (const std::exception &e) {
            log(QStringLiteral("[TerminalModel] Error sending terminal input: ") + QString::fromUtf8(e.what()));
        }
    };
    runDetached(send(QPointer<TerminalModel>(this), parent_->sessionId(), terminalId, text),
                QStringLiteral("[TerminalModel] "));
}

QCoro::Task<void> TerminalModel::processBufferedInputAsync() {
    QPointer<TerminalModel> guard(this);
    if (flushingInput_) co_return; // the running flush takes what is kept
    flushingInput_ = true;
    // The conditions are tested again after each send, because the wait can see the model
    // destroyed, disposed or left without its parent. The guard comes first, as the members exist
    // only while it holds.
    while (guard && !disposed_ && !pendingInput_.empty() && parent_) {
        const QString next = std::move(pendingInput_.front());
        // Removed before the send, so text whose send fails is logged and not tried again, and the
        // loop goes on with the next.
        pendingInput_.pop_front();
        try {
            auto call = impl().sessionSendTerminalInput(parent_->sessionId(), terminalId, next);
            co_await call;
        } catch (const std::exception &e) {
            log(QStringLiteral("[TerminalModel] Error sending buffered input: ") + QString::fromUtf8(e.what()));
        }
    }
    // Cleared only after the loop, so input that arrived during the last send was queued and sent
    // in order rather than overtaking it.
    if (guard) flushingInput_ = false;
}

} // namespace velmora
