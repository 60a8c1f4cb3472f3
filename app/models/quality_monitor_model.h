// Connection quality of a session (figures, route, transport, clipboard-file
// rate), the recording switch and whether elevation can be requested.
#pragma once

#include "models/event_fields.h"
#include "models/picture_bundle.h"

#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace velmora {

class SessionEvents;

struct QualityMonitorData {
    std::optional<QString> speed, fps, delay, targetBitrate, codecFormat, chroma;
};

class QualityMonitorModel : public QObject {
    Q_OBJECT
public:
    explicit QualityMonitorModel(PictureBundleRef parent, QObject *owner = nullptr) : QObject(owner), parent_(parent) {}

    // The events named below.
    void registerEvents(SessionEvents &events);

    bool show() const { return show_; }
    const QualityMonitorData &data() const { return data_; }
    bool lost() const { return lost_; }
    QString node() const { return node_; }
    QString endpoint() const { return endpoint_; }
    QString previous() const { return previous_; }
    std::optional<double> clipboardFileRate() const { return clipboardFileRate_; }
    std::optional<bool> direct() const { return direct_; }

    // "update_quality_status"
    void updateQualityStatus(const EventMap &evt);
    // "connection_route"
    void route(const EventMap &evt);
    // "connection_ready"
    void connected(std::optional<bool> direct);
    void clearConnection();
    // "clipboard_file_rate" with its "bytes_per_second"
    void updateClipboardFileRate(const std::optional<QString> &text);
    QCoro::Task<void> checkShowQualityMonitor();
    QString routeName() const;
    QString transport() const;

signals:
    void changed();

private:
    PictureBundleRef parent_;
    bool show_ = false;
    QualityMonitorData data_;
    bool lost_ = false;
    QString node_, endpoint_, previous_;
    std::optional<double> clipboardFileRate_;
    std::optional<bool> direct_;
};

class RecordingModel : public QObject {
    Q_OBJECT
public:
    explicit RecordingModel(PictureBundleRef parent, QObject *owner = nullptr) : QObject(owner), parent_(parent) {}
    // "record_status", which only the windows of a remote screen follow.
    void registerEvents(SessionEvents &events);
    bool recording() const { return recording_; }
    // The record button: the state itself follows the next "record_status".
    QCoro::Task<void> toggle();
    void updateStatus(bool recording);

signals:
    void changed();

private:
    PictureBundleRef parent_;
    bool recording_ = false;
};

// Whether the toolbar may offer "Request Elevation". Read when the toolbar
// is built; changes notify nobody.
class ElevationModel {
public:
    bool canElevate = false;
    bool running = false;
    void onPeerInfo(const QString &platform, bool sasEnabled) {
        canElevate = platform == QLatin1String("Windows") && !sasEnabled;
        running = false;
    }
};

} // namespace velmora
