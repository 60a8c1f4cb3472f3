/*
 * Turns session events into the figures, route and transport text of a quality display, and drives
 * the recording switch. Registered handlers write the fields and emit changed(), while routeName()
 * and transport() work out their text from the parent when asked. Once clearConnection() has set
 * lost_, new figures and file rates are dropped until a ready or connected-route event clears it.
 * The recording state follows the core's events, not the request that toggle() sends.
 */
#include "models/quality_monitor_model.h"

#include "models/session_events.h"
#include "platform/json_input.h"

#include <QPointer>

#include <cmath>

namespace velmora {

namespace {

// Thrown for a value of the wrong JSON type and caught in updateQualityStatus, so it never reaches
// the event dispatcher.
struct WrongKind {};

// The event value as a non-empty text; none when absent or empty.
std::optional<QString> textOf(const EventMap &evt, const char *key) {
    auto v = eventText(evt, key);
    if (v && v->isEmpty()) return std::nullopt;
    return v;
}

QString numberText(const EventMap &v) {
    if (v.is_number_integer()) return QString::number(v.get<int64_t>());
    if (v.is_number()) return QString::number(v.get<double>());
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    throw WrongKind{};
}

} // namespace

// A figure that is absent or empty keeps its former value, so an event may carry just some of
// them.
void QualityMonitorModel::updateQualityStatus(const EventMap &evt) {
    if (lost_ || !evt.is_object()) return;
    try {
        if (auto v = textOf(evt, "speed")) data_.speed = v;
        if (auto v = textOf(evt, "delay")) data_.delay = v;
        if (auto v = textOf(evt, "target_bitrate")) data_.targetBitrate = v;
        if (auto v = textOf(evt, "codec_format")) data_.codecFormat = v;
        if (auto v = textOf(evt, "chroma")) data_.chroma = v;
        if (textOf(evt, "fps")) {
            auto *b = parent_.get();
            if (!b) {
                data_.fps.reset();
            } else {
                // The rates form an object keyed by display index. Without a value, EventMap() is
                // null, which fails the object test below.
                const EventMap obj = eventJson(evt, "fps").value_or(EventMap());
                if (!obj.is_object()) throw WrongKind{};
                const int current = b->currentDisplay();
                // At -1 the rates of all displays are joined in index order, with 0 for a missing
                // one: three displays and {"0":30,"2":25} give "30 0 25".
                if (current == -1) {
                    if (!obj.empty()) {
                        QStringList parts;
                        const int n = int(b->displays().size());
                        for (int i = 0; i < n; ++i) {
                            auto it = obj.find(std::to_string(i));
                            parts << (it == obj.end() ? QStringLiteral("0") : numberText(*it));
                        }
                        data_.fps = parts.join(QLatin1Char(' '));
                    }
                } else if (auto it = obj.find(std::to_string(current)); it != obj.end()) {
                    data_.fps = numberText(*it);
                }
            }
        }
    } catch (const WrongKind &) {
        return;
    } catch (const EventFieldError &) {
        return;
    }
    emit changed();
}

void QualityMonitorModel::registerEvents(SessionEvents &events) {
    auto quality = events.registrar(QStringLiteral("quality monitor"));
    quality.on("connection_ready", [this](const SessionEvent &e) { connected(eventBool(e.evt, "direct")); });
    quality.on("connection_route", [this](const SessionEvent &e) { route(e.evt); });
    quality.on("clipboard_file_rate",
               [this](const SessionEvent &e) { updateClipboardFileRate(eventText(e.evt, "bytes_per_second")); });
    quality.on("update_quality_status", [this](const SessionEvent &e) { updateQualityStatus(e.evt); });
}

void QualityMonitorModel::route(const EventMap &evt) {
    auto text = [&](const char *key) { return eventTextOr(evt, key); };
    // An event without a true "connected" counts as a lost connection and wipes the figures too.
    if (!evt.is_object() || !eventIsTrue(evt, "connected")) {
        clearConnection();
        return;
    }
    node_ = text("node");
    endpoint_ = text("endpoint");
    previous_ = text("previous");
    lost_ = false;
    emit changed();
}

void QualityMonitorModel::connected(std::optional<bool> direct) {
    direct_ = direct;
    // The route texts belong to the previous connection; the next "connection_route" fills them
    // again.
    node_.clear();
    endpoint_.clear();
    previous_.clear();
    clipboardFileRate_.reset();
    lost_ = false;
    emit changed();
}

void QualityMonitorModel::clearConnection() {
    data_ = QualityMonitorData{};
    node_.clear();
    endpoint_.clear();
    previous_.clear();
    direct_.reset();
    clipboardFileRate_.reset();
    lost_ = true;
    emit changed();
}

void QualityMonitorModel::updateClipboardFileRate(const std::optional<QString> &text) {
    std::optional<double> rate;
    bool ok = false;
    // Absent text becomes empty and fails the conversion, so absent, malformed, negative and
    // non-finite rates all end as no rate.
    const double v = text.value_or(QString()).trimmed().toDouble(&ok);
    if (!lost_ && ok && std::isfinite(v) && v >= 0) rate = v;
    if (rate == clipboardFileRate_) return;
    clipboardFileRate_ = rate;
    emit changed();
}

QCoro::Task<void> QualityMonitorModel::checkShowQualityMonitor() {
    // The model may be destroyed during the wait, so self is tested before any member is touched.
    QPointer<QualityMonitorModel> self(this);
    auto *b = parent_.get();
    if (!b) co_return;
    const auto v = co_await b->toggleOption(QStringLiteral("show-quality-monitor"));
    if (!self) co_return;
    const bool show = v.value_or(false);
    if (show == show_) co_return;
    show_ = show;
    emit changed();
}

QString QualityMonitorModel::routeName() const {
    auto *b = parent_.get();
    // The parent's answer decides here, not direct_. Without a parent it is none, so tr below
    // never sees a null b.
    const std::optional<bool> direct = b ? b->direct() : std::nullopt;
    if (lost_ || !direct) return QStringLiteral("—");
    auto tr = [b](const char *k) { return b->translate(QString::fromLatin1(k)); };
    if (*direct) return tr("Direct");
    if (node_ == QLatin1String("relay-a")) return tr("Relay A");
    if (node_ == QLatin1String("relay-b")) return tr("Relay B");
    return tr("Other relay");
}

QString QualityMonitorModel::transport() const {
    if (lost_) return QStringLiteral("—");
    auto *b = parent_.get();
    const QString type = b ? b->streamType() : QString();
    // A relayed stream is shown as TCP as well; other non-empty types pass through unchanged.
    if (type == QLatin1String("Relay") || type == QLatin1String("TCP")) return QStringLiteral("TCP");
    if (type.isEmpty()) return QStringLiteral("—");
    return type;
}

QCoro::Task<void> RecordingModel::toggle() {
    auto *b = parent_.get();
    if (!b || b->peerId().isEmpty()) co_return;
    // Fixed before the wait, so a "record_status" arriving during the refresh cannot reverse what
    // the user asked for.
    const bool start = !recording_;
    if (start) {
        co_await b->refreshVideo();
        // The parent may have gone during the refresh, so the pointer is fetched again.
        b = parent_.get();
        if (!b) co_return;
    }
    co_await b->recordScreen(start);
}

void RecordingModel::registerEvents(SessionEvents &events) {
    events.registrar(QStringLiteral("recording")).on("record_status", [this](const SessionEvent &e) {
        if (auto *b = parent_.get(); b && b->showsRemoteScreen()) updateStatus(eventIsTrue(e.evt, "start"));
    });
}

void RecordingModel::updateStatus(bool recording) {
    recording_ = recording;
    emit changed();
}

} // namespace velmora
