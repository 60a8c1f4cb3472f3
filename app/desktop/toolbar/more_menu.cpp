/*
 * Live session state drives these widgets. The chat, recording and permission models signal a
 * change, and the slot or the open menu then reads the models afresh and decides what to show.
 * Presses go the other way, as detached bridge calls or model toggles, and the handlers leave it
 * to the next signal to bring the widgets up to date. The session is held weakly in the callbacks,
 * so a press that arrives after it has gone does nothing.
 */
#include "desktop/toolbar/more_menu.h"

#include "common/widgets/audio_input.h"
#include "desktop/instance_services.h"
#include "desktop/toolbar/toolbar_entries.h"
#include "generated_bridge/velmora_impl.h"
#include "models/chat_model.h"
#include "models/ffi_model.h"
#include "models/model.h"
#include "models/quality_monitor_model.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QBoxLayout>
#include <QLabel>
#include <QTimer>

namespace velmora::toolbar {
namespace {

VelmoraImpl &coreOfBundle(FFI &ffi) { return ffi.instance().core(); }

// The indicator and the menu entry both end here. No target state is passed, so the recording
// model's state at the time of the call decides, not the label that was pressed.
void toggleRecording(QPointer<FFI> ffi) {
    if (ffi) runDetached(ffi->recordingModel().toggle(), QStringLiteral("record: "));
}

// Serves both stages of a call: it withdraws a request still waiting for an answer and ends a
// connected call.
void closeVoiceCall(QPointer<FFI> ffi) {
    if (ffi) runDetached(coreOfBundle(*ffi).sessionCloseVoiceCall(ffi->sessionId()), QStringLiteral("voice call: "));
}

// The common look of the indicators that stay red while something runs. The red comes from the two
// explicit colours, so danger stays off.
IconMenuButtonOptions redIndicator(QString svg, QString tooltip, QString label, std::function<void()> onPressed) {
    IconMenuButtonOptions o;
    o.svg = std::move(svg);
    o.tooltip = std::move(tooltip);
    o.label = std::move(label);
    o.color = ToolbarTheme::redAccent();
    o.hoverColor = ToolbarTheme::red();
    o.active = true;
    o.danger = false;
    o.topLevel = true;
    o.onPressed = std::move(onPressed);
    return o;
}

} // namespace

// Only the exact value "Y" hides the button; an unset option or another value shows it. Nothing
// here listens to the option, so a change takes effect the next time a caller asks.
bool recordingButtonHidden(FFI &ffi) {
    return coreOfBundle(ffi).mainGetLocalOption(QStringLiteral("hide-recording-button")) == QLatin1String("Y");
}

// The hide option is tested first and wins even over a running recording. After that either reason
// is enough: a recording still running when the permission is withdrawn gives true, while no
// recording and no permission gives false.
bool recordingOffered(FFI &ffi) {
    if (recordingButtonHidden(ffi)) return false;
    return ffi.recordingModel().recording() || ffi.ffiModel().permission(QStringLiteral("recording"));
}

// ---------------------------------------------------------------- voice call

VoiceCallMenu::VoiceCallMenu(FFI &ffi, QWidget *parent) : ToolbarSlot(parent), ffi_(&ffi) {
    setObjectName(QStringLiteral("voiceCallMenu"));
    // The status passed in is ignored because rebuild() reads the model itself. The direct call
    // below covers a call already waiting or running when the toolbar is made.
    ffi.chatModel().voiceCallStatus.subscribe(this, [this](const VoiceCallStatus &) { rebuild(); });
    rebuild();
}

void VoiceCallMenu::rebuild() {
    if (!ffi_) return setButton(nullptr);
    FFI &ffi = *ffi_;
    QPointer<FFI> weak(&ffi);
    switch (ffi.chatModel().voiceCallStatus()) {
    case VoiceCallStatus::waitingForResponse: {
        auto *b = new IconMenuButton(redIndicator(QStringLiteral(":/assets/call_wait.svg"),
                                                  entryText(ffi, QStringLiteral("Waiting")), QStringLiteral("等待中"),
                                                  [weak] { closeVoiceCall(weak); }));
        b->setObjectName(QStringLiteral("voiceCallWaiting"));
        return setButton(b);
    }
    case VoiceCallStatus::connected: {
        IconSubmenuButtonOptions o;
        o.svg = QStringLiteral(":/assets/voice_call.svg");
        o.label = QStringLiteral("通話");
        o.tooltip = entryText(ffi, QStringLiteral("Voice call"));
        auto *b = new IconSubmenuButton(
            &ffi, [this] { return callEntries(); }, o);
        b->setObjectName(QStringLiteral("voiceCallConnected"));
        return setButton(b);
    }
    // Both states leave the slot empty; an incoming call gets no button here. Naming them instead
    // of using a default lets a compiler warn when a status is added.
    case VoiceCallStatus::notStarted:
    case VoiceCallStatus::incoming:
        break;
    }
    setButton(nullptr);
}

// Builds the connected call's submenu: the audio device picker, a divider and the entry that hangs
// up. The picker calls the builder below with its device list, possibly later, hence the weak
// session.
QList<QWidget *> VoiceCallMenu::callEntries() {
    QList<QWidget *> out;
    if (!ffi_) return out;
    FFI &ffi = *ffi_;
    QPointer<FFI> weak(&ffi);
    AudioInput::Builder devices = [weak](const QStringList &list, const QString &current,
                                         AudioInput::Select select) -> QWidget * {
        // Without devices, or once the session is gone, there is no list to build and the picker
        // receives null.
        if (list.isEmpty() || !weak) return nullptr;
        auto *column = new QWidget;
        auto *v = new QVBoxLayout(column);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        for (const QString &device : list) {
            // The label is made empty first because its own font is needed to measure the name.
            // Names wider than 250 pixels end in an ellipsis, while the radio item keeps the full
            // name as its value, so comparing and selecting never use the shortened text.
            auto *label = menuText(QString());
            label->setObjectName(QStringLiteral("audioDevice"));
            if (auto *text = qobject_cast<QLabel *>(label))
                text->setText(text->fontMetrics().elidedText(device, Qt::ElideRight, 250));
            auto *item = new RdoMenuButton<QString>(
                device, current, [select](QString d) { select(d); }, label, weak, true);
            v->addWidget(item);
        }
        return column;
    };
    auto *input = new AudioInput(coreOfBundle(ffi), uiServicesOfCore(coreOfBundle(ffi)), devices, false, true);
    // The devices come after the menu opened: it takes their room then.
    connect(input, &AudioInput::loaded, input, [input](bool shown) {
        if (!shown) return;
        // The view shows on the next turn of the loop; the menu measures it then.
        QTimer::singleShot(0, input, [input] {
            // The input is the timer's context object, so the call is dropped if the picker is
            // destroyed first. The visibility test keeps a menu that closed in the meantime from
            // being opened again.
            if (ToolbarMenu *menu = ToolbarMenu::of(input); menu && menu->isVisible()) menu->open();
        });
    });
    out << input;
    out << new MenuDivider;
    auto *end =
        new MenuButton([weak] { closeVoiceCall(weak); }, menuText(entryText(ffi, QStringLiteral("End call"))), &ffi);
    end->setObjectName(QStringLiteral("endCall"));
    out << end;
    return out;
}

// ---------------------------------------------------------------- recording

RecordMenu::RecordMenu(FFI &ffi, QWidget *parent) : ToolbarSlot(parent), ffi_(&ffi) {
    setObjectName(QStringLiteral("recordMenu"));
    // The recording model reports starts and stops. A change of the session model also leads to a
    // rebuild, which reads the hide option again.
    connect(&ffi.recordingModel(), &RecordingModel::changed, this, [this] { rebuild(); });
    connect(&ffi.ffiModel(), &FfiModel::changed, this, [this] { rebuild(); });
    rebuild();
}

void RecordMenu::rebuild() {
    if (!ffi_ || !ffi_->recordingModel().recording() || recordingButtonHidden(*ffi_)) {
        if (button()) setButton(nullptr);
        else hide();
        return;
    }
    // The indicator looks the same for as long as the recording runs, so the one in place is kept
    // instead of being replaced at each signal of either model.
    if (button()) return;
    FFI &ffi = *ffi_;
    QPointer<FFI> weak(&ffi);
    auto *b = new IconMenuButton(redIndicator(QStringLiteral(":/assets/rec.svg"),
                                              entryText(ffi, QStringLiteral("Stop session recording")),
                                              QStringLiteral("錄影中"), [weak] { toggleRecording(weak); }));
    b->setObjectName(QStringLiteral("recordingIndicator"));
    setButton(b);
}

// ---------------------------------------------------------------- more

MoreMenu::MoreMenu(FFI &ffi, QWidget *parent)
    : IconSubmenuButton(
          &ffi, [this] { return children(); },
          IconSubmenuButtonOptions{QStringLiteral(":/assets/dots.svg"),
                                   {},
                                   32,
                                   std::nullopt,
                                   QStringLiteral("更多"),
                                   QStringLiteral("文字聊天、語音通話與錄影")},
          parent),
      ffi_(&ffi) {
    setObjectName(QStringLiteral("moreMenu"));
    // An open menu follows the recording and the permissions.
    connect(&ffi.recordingModel(), &RecordingModel::changed, this, [this] {
        if (openMenu()) rebuildMenu();
    });
    connect(&ffi.ffiModel(), &FfiModel::changed, this, [this] {
        if (openMenu()) rebuildMenu();
    });
}

std::optional<QPointF> MoreMenu::chatStartPosition() const {
    if (!isVisible() || !window()) return std::nullopt;
    // The result is relative to the window, not the screen: a button at (600, 8) in its window
    // gives (600, 20).
    return QPointF(mapTo(window(), QPoint(0, 0))) + QPointF(0, 12);
}

void MoreMenu::toggleTextChat() {
    if (!ffi_) return;
    ChatModel &chat = ffi_->chatModel();
    const std::optional<QPointF> at = chatStartPosition();
    // The conversation is chosen before the overlay is toggled, so an overlay that opens belongs
    // to this session's peer. A missing position is handed on as it is.
    chat.changeCurrentKey(MessageKey{ffi_->id(), ChatModel::kClientModeId});
    chat.toggleChatOverlay(at);
}

QList<QWidget *> MoreMenu::children() {
    QList<QWidget *> out;
    if (!ffi_) return out;
    FFI &ffi = *ffi_;
    QPointer<FFI> weak(&ffi);
    QPointer<MoreMenu> self(this);
    // Captures the list and the session by reference, which is fine only because the helper is not
    // kept beyond this call. The actions handed to it outlive the call and must capture weak
    // pointers.
    auto entry = [&](const char *key, const char *name, std::function<void()> action) {
        auto *b = new MenuButton(std::move(action), menuText(entryText(ffi, QString::fromLatin1(key))), &ffi);
        b->setObjectName(QString::fromLatin1(name));
        out << b;
    };
    entry("Text chat", "textChat", [self] {
        if (self) self->toggleTextChat();
    });
    entry("Voice call", "requestVoiceCall", [weak] {
        if (weak)
            runDetached(coreOfBundle(*weak).sessionRequestVoiceCall(weak->sessionId()), QStringLiteral("voice call: "));
    });
    // The divider is added together with the entry, so the menu does not end in a stray line when
    // recording is not offered.
    if (recordingOffered(ffi)) {
        out << new MenuDivider;
        const bool recording = ffi.recordingModel().recording();
        entry(recording ? "Stop session recording" : "Start session recording", "toggleRecording",
              [weak] { toggleRecording(weak); });
    }
    return out;
}

} // namespace velmora::toolbar
