/*
 * Reads the capture devices and the stored choice from the core, and lets a caller's builder turn
 * them into a view. The constructor starts a detached coroutine that awaits both reads, then hands
 * the view to the widget, which reports through loaded(). The view gets a Select callback that
 * writes a new choice back. An empty stored value stands for the default entry, and reading and
 * writing translate between the two.
 */
#include "common/widgets/audio_input.h"

#include "generated_bridge/velmora_impl.h"
#include "platform/async_util.h"

#include <QPointer>
#include <QVBoxLayout>

namespace velmora {

namespace {

const QString kAudioInputKey = QStringLiteral("audio-input");

QCoro::Task<void> fill(QPointer<AudioInput> self, VelmoraImpl &core, UiServices services, AudioInput::Builder builder,
                       bool isCm, bool isVoiceCall, std::function<void(QWidget *)> show) {
    const AudioDevicesInfo info = co_await AudioInput::getDevicesInfo(core, services, isCm, isVoiceCall);
    // The widget may be destroyed while the read is under way, so the guarded pointer is tested
    // before anything is built for it.
    if (!self) co_return;
    if (info.devices.isEmpty()) {
        show(nullptr);
        co_return;
    }
    VelmoraImpl *c = &core;
    AudioInput::Select select = [c, services, isCm, isVoiceCall](const QString &device) {
        runDetached(AudioInput::setDevice(*c, services, device, isCm, isVoiceCall),
                    QStringLiteral("Failed to store the audio input: "));
    };
    show(builder(info.devices, info.current, std::move(select)));
}

} // namespace

AudioInput::AudioInput(VelmoraImpl &core, UiServices services, Builder builder, bool isCm, bool isVoiceCall,
                       QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("AudioInput"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<AudioInput> self(this);
    auto show = [self, layout](QWidget *view) {
        // The layout belongs to the widget, so this one test covers both captured pointers.
        if (!self) return;
        self->view_ = view;
        if (view) layout->addWidget(view);
        emit self->loaded(view != nullptr);
    };
    runDetached(fill(self, core, std::move(services), std::move(builder), isCm, isVoiceCall, std::move(show)),
                QStringLiteral("Failed to read the audio inputs: "));
}

// The core may end while a read is on its way (the window closes with its
// instance): after each await the core is asked again only while it lives.
// The listing comes first because it also renews the answer to whether the
// output can be captured.
QCoro::Task<AudioDevicesInfo> AudioInput::getDevicesInfo(VelmoraImpl &core, UiServices services, bool isCm,
                                                         bool isVoiceCall) {
    const std::weak_ptr<const void> alive = core.lifetime();
    AudioDevicesInfo info;
    info.devices = co_await core.mainGetSoundInputs();
    if (alive.expired()) co_return info;
    if (core.mainAudioSupportLoopback()) info.devices.prepend(services.tr(QStringLiteral("System Sound")));
    info.current = co_await getValue(core, services, isCm, isVoiceCall);
    co_return info;
}

QCoro::Task<QString> AudioInput::getValue(VelmoraImpl &core, UiServices services, bool isCm, bool isVoiceCall) {
    const std::weak_ptr<const void> alive = core.lifetime();
    const QString stored = co_await getAudioInput(core, isCm, isVoiceCall);
    // An empty answer means the default applies, but working that out asks the core again, hence
    // the lifetime test after the await.
    if (!stored.isEmpty() || alive.expired()) co_return stored;
    co_return getDefault(core, services);
}

QString AudioInput::getDefault(VelmoraImpl &core, const UiServices &services) {
    return core.mainAudioSupportLoopback() ? services.tr(QStringLiteral("System Sound")) : QString();
}

QCoro::Task<QString> AudioInput::getAudioInput(VelmoraImpl &core, bool isCm, bool isVoiceCall) {
    if (isVoiceCall) co_return co_await core.getVoiceCallInputDevice(isCm);
    co_return co_await core.mainGetOption(kAudioInputKey);
}

QCoro::Task<void> AudioInput::setDevice(VelmoraImpl &core, UiServices services, QString device, bool isCm,
                                        bool isVoiceCall) {
    // With loopback support, picking the translated "System Sound" stores "", so the choice does
    // not depend on the language; a device named "Microphone" is stored under its own name.
    // Without loopback the default is itself "".
    const QString value = device == getDefault(core, services) ? QString() : device;
    if (isVoiceCall) co_await core.setVoiceCallInputDevice(isCm, value);
    else co_await core.mainSetOption(kAudioInputKey, value);
}

} // namespace velmora
