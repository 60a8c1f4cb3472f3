// The choice of the audio input the core captures: the main option
// "audio-input", or the input of voice calls on this client's side or the
// connection manager's. The static operations read and store the choice;
// the control shows a caller's view of the device list.
#pragma once

#include "common/ui_services.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

namespace velmora {

class VelmoraImpl;

struct AudioDevicesInfo {
    // The core's capture devices, "System Sound" first when the output can
    // be captured.
    QStringList devices;
    QString current;
};

class AudioInput : public QWidget {
    Q_OBJECT
public:
    using Select = std::function<void(const QString &device)>;
    using Builder = std::function<QWidget *(const QStringList &devices, const QString &current, Select select)>;

    // Reads the devices at once and shows builder's view of them; nothing
    // while they are read or when there is none.
    AudioInput(VelmoraImpl &core, UiServices services, Builder builder, bool isCm, bool isVoiceCall,
               QWidget *parent = nullptr);

    // Whether a view of the devices is shown.
    bool shown() const { return view_ != nullptr; }

    static QCoro::Task<AudioDevicesInfo> getDevicesInfo(VelmoraImpl &core, UiServices services, bool isCm,
                                                        bool isVoiceCall);
    // The stored device, or the default entry when none is stored.
    static QCoro::Task<QString> getValue(VelmoraImpl &core, UiServices services, bool isCm, bool isVoiceCall);
    // "System Sound" (in the user's words) when the output can be captured, else "".
    static QString getDefault(VelmoraImpl &core, const UiServices &services);
    // The device as the core keeps it ("" when none is stored).
    static QCoro::Task<QString> getAudioInput(VelmoraImpl &core, bool isCm, bool isVoiceCall);
    // Stores the device; the default entry is stored as "".
    static QCoro::Task<void> setDevice(VelmoraImpl &core, UiServices services, QString device, bool isCm,
                                       bool isVoiceCall);

signals:
    // The devices were read: a view is shown, or none (no device).
    void loaded(bool shown);

private:
    QWidget *view_ = nullptr;
};

} // namespace velmora
