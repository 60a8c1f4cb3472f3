/*
 * Converts Qt key, mouse and wheel events into the plain records of the input model. Each
 * conversion reads one event and keeps nothing between calls. A key event gets its modifier slot
 * first, then a physical key from the scan code or, failing that, from the Qt key. A wheel event
 * is sorted by its scroll phase into a plain scroll or a step of a pan.
 */
#include "models/input_events.h"

#include <QInputDevice>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QWheelEvent>

namespace velmora {

namespace {

PointerDevice deviceOf(const QPointingDevice *device) {
    if (!device) return PointerDevice::mouse;
    switch (device->type()) {
    case QInputDevice::DeviceType::Mouse:
        return PointerDevice::mouse;
    case QInputDevice::DeviceType::TouchScreen:
        return PointerDevice::touch;
    case QInputDevice::DeviceType::TouchPad:
        return PointerDevice::trackpad;
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush:
        return PointerDevice::stylus;
    default:
        return PointerDevice::unknown;
    }
}

// Empty text also answers true, so a key that produces no text leaves the character unset.
bool onlyControlCharacters(const QString &text) {
    for (QChar c : text)
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F) return false;
    return true;
}

} // namespace

std::optional<KeyInput> keyInputFromEvent(const QKeyEvent &event) {
    const bool release = event.type() == QEvent::KeyRelease;
    if (release && event.isAutoRepeat()) return std::nullopt;
    KeyInput k;
    k.action = release ? KeyAction::up : (event.isAutoRepeat() ? KeyAction::repeat : KeyAction::down);
    k.logicalKey = event.key();
    // The slot must be known before the fallback below, because qtKeyToHid uses it to tell left
    // from right modifiers.
    k.modifier = modifierSlotFor(event.key(), event.nativeVirtualKey(), event.nativeScanCode());
    k.physicalKey = nativeScanCodeToHid(event.nativeScanCode());
    if (!k.physicalKey) k.physicalKey = qtKeyToHid(event.key(), event.modifiers(), k.modifier);
    // Control characters (Ctrl+C gives "\x03") say nothing the physical key does not.
    if (!release && !onlyControlCharacters(event.text())) k.character = event.text();
    k.timestamp = event.timestamp();
    k.keyboardModifiers = event.modifiers();
    return k;
}

PointerInput pointerInputFromMouse(const QMouseEvent &event) {
    PointerInput p;
    p.windowPos = event.scenePosition();
    p.regionPos = event.position();
    // A genuine mouse event is a mouse without asking its device; the device matters only for
    // events synthesized from another source, such as touch.
    p.device = event.source() == Qt::MouseEventNotSynthesized ? PointerDevice::mouse : deviceOf(event.pointingDevice());
    if (p.device == PointerDevice::trackpad) p.device = PointerDevice::mouse; // a touchpad click is a mouse click
    // Keeps the five lowest button bits, the same single-bit values mouseButtonName knows; further
    // buttons are dropped.
    p.buttons = static_cast<int>(event.buttons().toInt()) & 0x1F;
    p.pointerId = event.points().isEmpty() ? 0 : event.points().first().id();
    p.altHeld = event.modifiers().testFlag(Qt::AltModifier);
    return p;
}

WheelInput wheelInputFromEvent(const QWheelEvent &event) {
    WheelInput w;
    w.pointer.windowPos = event.scenePosition();
    w.pointer.regionPos = event.position();
    w.pointer.device = PointerDevice::mouse;
    w.pointer.buttons = static_cast<int>(event.buttons().toInt()) & 0x1F;
    const QPointF pixels = event.pixelDelta();
    // Qt gives wheel angles in eighths of a degree, so a usual notch of 120 becomes 15. This is
    // used only when the event carries no pixel delta.
    const QPointF degrees = QPointF(event.angleDelta()) / 8.0;
    const QPointF delta = pixels.isNull() ? degrees : pixels;
    switch (event.phase()) {
    case Qt::NoScrollPhase:
        // Qt's deltas are positive for scrolling up or left.
        w.kind = WheelKind::signal;
        // The sign is turned so that down and right are positive: a notch up of 15 becomes -15.
        w.pointer.scrollDelta = -delta;
        break;
    case Qt::ScrollBegin:
        w.kind = WheelKind::panStart;
        w.pointer.device = PointerDevice::trackpad;
        break;
    case Qt::ScrollUpdate:
        w.kind = WheelKind::panUpdate;
        w.pointer.device = PointerDevice::trackpad;
        // The fingers' movement. Qt's deltas follow the content, which moves
        // with the fingers only under natural ("inverted") scrolling.
        w.pointer.panDelta = event.inverted() ? delta : -delta;
        break;
    case Qt::ScrollEnd:
        w.kind = WheelKind::panEnd;
        w.pointer.device = PointerDevice::trackpad;
        break;
    case Qt::ScrollMomentum:
        // We run our own fling after the gesture ends.
        w.kind = WheelKind::ignore;
        break;
    }
    return w;
}

} // namespace velmora
