/*
 * Keeps three toolbar flags in observable values and mirrors them to options held by the core. The
 * pin is read in the constructor, while collapse and hide stay false until init has loaded them.
 * The switch methods change the value in memory first and then await the write, so readers see the
 * new state before the core has stored it. init and storeToggle hold a QPointer to the object and
 * test it after waiting, because it may be deleted meanwhile.
 */
#include "desktop/toolbar/remote_toolbar_state.h"

#include "generated_bridge/velmora_impl.h"
#include "platform/json_input.h"

#include <QDebug>
#include <QPointer>

namespace velmora {

namespace {

// The stored pin: empty, null, {} and {"pin": null} mean not pinned; any
// other shape is a fault of the stored text, reported by the exception.
bool decodePin(const QString &text) {
    if (text.isEmpty()) return false;
    const auto j = parseJsonInput<nlohmann::json>(text.toStdString());
    if (j.is_null()) return false;
    if (!j.is_object()) throw std::runtime_error("the toolbar state is not a JSON object: " + j.dump());
    auto it = j.find("pin");
    if (it == j.end() || it->is_null()) return false;
    if (!it->is_boolean()) throw std::runtime_error("\"pin\" is not a boolean: " + it->dump());
    return it->get<bool>();
}

} // namespace

ToolbarState::ToolbarState(VelmoraImpl &core, QObject *parent) : QObject(parent), core_(core) {
    try {
        // set is reached only when decoding succeeds, so an unreadable text leaves pin_ at false
        // and the object is still built.
        pin_.set(decodePin(core_.getLocalUiOption(QString::fromLatin1(kPinKey))));
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Failed to decode toolbar state ") + QString::fromUtf8(e.what());
    }
}

QCoro::Task<void> ToolbarState::init(QUuid sessionId) {
    // initializing_ turns away a call made while the first is still waiting, when initialized is
    // not yet set.
    if (initialized() || initializing_) co_return;
    initializing_ = true;
    QPointer<ToolbarState> self(this);
    try {
        // Both reads are asked for before either answer is awaited.
        QCoro::Task<std::optional<bool>> collapseRead =
            core_.sessionGetToggleOption(sessionId, QString::fromLatin1(kCollapseKey));
        QCoro::Task<std::optional<bool>> hideRead =
            core_.sessionGetToggleOption(sessionId, QString::fromLatin1(kHideKey));
        const std::optional<bool> collapsed = co_await std::move(collapseRead);
        const std::optional<bool> hidden = co_await std::move(hideRead);
        if (!self) co_return;
        // Both answers are in before either flag is set, so a failing read changes neither. An
        // option without a value counts as false.
        collapse.set(collapsed.value_or(false));
        hide.set(hidden.value_or(false));
    } catch (...) {
        if (self) {
            initializing_ = false;
            initialized.set(true);
        }
        throw;
    }
    initializing_ = false;
    initialized.set(true);
}

QCoro::Task<void> ToolbarState::storeToggle(QUuid sessionId, QString name, const Rx<bool> *flag) {
    QPointer<ToolbarState> self(this);
    // The auto-hide collapses in memory only, so the stored toggle may
    // already hold the new value: it is flipped only when it differs.
    QCoro::Task<std::optional<bool>> read = core_.sessionGetToggleOption(sessionId, name);
    const std::optional<bool> stored = co_await std::move(read);
    // flag points into this object, so self is tested first. A stored false against a flag of true
    // is flipped; true against true, or no stored value, is left alone.
    if (!self || !stored || *stored == (*flag)()) co_return;
    QCoro::Task<void> flip = core_.sessionToggleOption(sessionId, name);
    co_await std::move(flip);
}

QCoro::Task<void> ToolbarState::switchHide(QUuid sessionId) {
    hide.set(!hide());
    QCoro::Task<void> store = storeToggle(sessionId, QString::fromLatin1(kHideKey), &hide);
    co_await std::move(store);
}

QCoro::Task<void> ToolbarState::switchCollapse(QUuid sessionId) {
    collapse.set(!collapse());
    QCoro::Task<void> store = storeToggle(sessionId, QString::fromLatin1(kCollapseKey), &collapse);
    co_await std::move(store);
}

QCoro::Task<void> ToolbarState::switchPin() {
    pin_.set(!pin_());
    QCoro::Task<void> save = savePin();
    co_await std::move(save);
}

QCoro::Task<void> ToolbarState::savePin() {
    // A pin of true is written as {"pin":true}, the shape decodePin reads back.
    const nlohmann::ordered_json j = {{"pin", pin_()}};
    QCoro::Task<void> write = core_.setLocalUiOption(QString::fromLatin1(kPinKey), QString::fromStdString(j.dump()));
    co_await std::move(write);
}

} // namespace velmora
