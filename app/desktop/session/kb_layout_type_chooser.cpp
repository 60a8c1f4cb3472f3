/*
 * Lets the user choose the local keyboard type from two pictures and stores the choice. One shared
 * observable per app instance holds the current type; the pictures and radio buttons follow it
 * instead of keeping a state of their own. A click passes through KBChooser::choose() to a setter,
 * which writes to the core, reads the value back and publishes it, so the display follows what was
 * really stored. The dialog itself returns no choice: closing it neither stores nor undoes
 * anything.
 */
#include "desktop/session/kb_layout_type_chooser.h"

#include "common/ui_services.h"
#include "common/widgets/dialog_buttons.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/live_text.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "generated_bridge/velmora_impl.h"
#include "models/native_model.h"
#include "platform/app_instance.h"
#include "platform/async_util.h"

#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace velmora {

namespace {

// Any type other than ISO gets the second picture.
QString pictureOf(const QString &type) {
    return type == kKBLayoutIso ? QStringLiteral(":/assets/kb_layout_iso.svg")
                                : QStringLiteral(":/assets/kb_layout_not_iso.svg");
}

QPushButton *flatButton(QWidget *content, QWidget *parent) {
    auto *button = new QPushButton(parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // Choosing must leave the keyboard where it is.
    button->setFocusPolicy(Qt::NoFocus);
    auto *box = new QHBoxLayout(button);
    box->setContentsMargins(4, 4, 4, 4);
    box->addWidget(content, 0, Qt::AlignCenter);
    // A push button's size hint comes from its text and icon, not from a layout inside it, so the
    // room for the content and the 4 px margins on each side is set by hand.
    button->setMinimumSize(content->sizeHint() + QSize(8, 8));
    // Lets clicks fall through to the button. This covers the content's children too, so the radio
    // button inside does not take the click itself.
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    return button;
}

} // namespace

// Creates the entry on first use. Later calls find the same one, so the dialog and the setter
// share a single observable.
KBLayoutType &KBLayoutType::of(AppInstance &app) {
    if (auto *t = app.registry().find<KBLayoutType>()) return *t;
    return *app.registry().put<KBLayoutType>(std::make_shared<KBLayoutType>());
}

QString getLocalPlatformForKBLayoutType(const QString &) { return {}; }

namespace {
// Parameters, not lambda captures: the coroutine outlives the setter's call.
QCoro::Task<bool> storeThroughCore(QPointer<AppInstance> instance, QString type) {
    // The app may be gone before the start or during the wait below, so the weak pointer is tested
    // again after it.
    if (!instance) co_return false;
    QCoro::Task<void> stored = instance->platformFFI().ffiBind().setLocalKbLayoutType(type);
    co_await stored;
    if (!instance) co_return false;
    // What the core now holds decides, not what was asked for. If ISO was requested but the other
    // type is still stored, the observable gets the other type and the result is false.
    const QString now = instance->platformFFI().ffiBind().getLocalKbLayoutType();
    KBLayoutType::of(*instance).type->set(now);
    co_return now == type;
}
} // namespace

KBLayoutTypeSetter coreKBLayoutTypeSetter(AppInstance &app) {
    // Held weakly, so the setter may outlive the app; it then reports false.
    QPointer<AppInstance> instance(&app);
    return [instance](QString type) { return storeThroughCore(instance, std::move(type)); };
}

void showKBLayoutTypeChooserIfNeeded(AppInstance &app, const QString &peerPlatform, OverlayDialogManager &dialogs) {
    const QString local = getLocalPlatformForKBLayoutType(peerPlatform);
    // Without a local platform name there is nothing to ask, and the stored type is not read.
    if (local.isEmpty()) return;
    const QString stored = app.platformFFI().ffiBind().getLocalKbLayoutType();
    // Published before the dialog may open, so its pictures start from the stored value. A value
    // that is neither of the two known types highlights none and opens the chooser.
    KBLayoutType::of(app).type->set(stored);
    if (stored != kKBLayoutIso && stored != kKBLayoutNotIso) showKBLayoutTypeChooser(app, local, dialogs);
}

void showKBLayoutTypeChooser(AppInstance &app, const QString &localPlatform, OverlayDialogManager &dialogs) {
    const UiServices services = dialogs.services();
    std::shared_ptr<Rx<QString>> current = KBLayoutType::of(app).type;
    KBLayoutTypeSetter setter = coreKBLayoutTypeSetter(app);
    // Everything is captured by value, so the builder does not depend on this function's locals.
    auto builder = [services, localPlatform, current,
                    setter](std::function<void()>, OverlayDialogManager::Close<bool> close, QWidget *) -> QWidget * {
        // Close and cancel both end the dialog without a result.
        std::function<void()> closeNone = [close] { close(std::nullopt); };
        CustomAlertDialog::Options o;
        o.title = CustomAlertDialog::titleLabel(QString());
        liveText(services, o.title, QStringLiteral("Select local keyboard type"),
                 QStringLiteral(" (") + localPlatform + QStringLiteral(")"));
        o.content = new KBLayoutTypeChooser(current, setter);
        auto *closeButton = dialogButton(services, QStringLiteral("Close"), closeNone);
        closeButton->setObjectName(QStringLiteral("kbLayoutClose"));
        o.actions = {closeButton};
        o.maxContentWidth = 500;
        o.onCancel = closeNone;
        return new CustomAlertDialog(std::move(o));
    };
    // This function is no coroutine and cannot wait, so the dialog's task runs on its own, with
    // this text for a failure.
    runDetached(dialogs.show<bool>(builder), QStringLiteral("Failed to show the keyboard type chooser: "));
}

// ---------------------------------------------------------------- picture

KBImage::KBImage(QString type, int width, std::shared_ptr<Rx<QString>> current, QWidget *parent)
    : QWidget(parent), type_(std::move(type)), width_(width), current_(std::move(current)) {
    setObjectName(QStringLiteral("kbImage"));
    // The highlight is worked out while painting, so a change of type needs only a repaint.
    current_->subscribe(this, [this](const QString &) { update(); });
}

bool KBImage::highlighted() const { return (*current_)() == type_; }

QSize KBImage::sizeHint() const {
    QSvgRenderer svg(pictureOf(type_));
    const QSize natural = svg.defaultSize().isValid() ? svg.defaultSize() : QSize(218, 88);
    // Keeps the picture's proportions in whole pixels: width 100 with a natural size of 218 by 88
    // gives 40, and a hint of 108 by 48. A natural width of zero would divide by zero, so half the
    // width is used then.
    const int h = natural.width() > 0 ? width_ * natural.height() / natural.width() : width_ / 2;
    return QSize(width_ + 8, h + 8);
}

void KBImage::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 4 px pen is centred on this box and reaches 2 px beyond it, so the inset keeps the frame
    // inside the widget. The picture is inset 2 px more, which makes up the 8 px added in
    // sizeHint().
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    QSvgRenderer svg(pictureOf(type_));
    svg.render(&p, box.adjusted(2, 2, -2, -2));
    if (!highlighted()) return;
    // A 4 px frame in the accent colour while this type is the stored one.
    p.setPen(QPen(palette().color(QPalette::Highlight), 4));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, 6, 6);
}

// ---------------------------------------------------------------- choice

KBChooser::KBChooser(QString type, int width, std::shared_ptr<Rx<QString>> current, KBLayoutTypeSetter setter,
                     QWidget *parent)
    : QWidget(parent), type_(std::move(type)), current_(std::move(current)), setter_(std::move(setter)) {
    setObjectName(QStringLiteral("kbChooser"));
    setFixedWidth(width);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    // The 36 px leave room for the image's own 8 px, the button's 8 px of margins and 20 px of
    // space around them.
    image_ = new KBImage(type_, width - 36, current_);
    picture_ = flatButton(image_, this);
    picture_->setObjectName(QStringLiteral("kbPicture"));
    column->addWidget(picture_, 0, Qt::AlignHCenter);

    auto *radioRow = new QWidget;
    auto *row = new QHBoxLayout(radioRow);
    row->setContentsMargins(0, 0, 0, 0);
    radio_ = new QRadioButton(radioRow);
    radio_->setFocusPolicy(Qt::NoFocus);
    // The radio shows the stored type; a click asks the setter instead of
    // flipping the button by itself.
    radio_->setAutoExclusive(false);
    row->addWidget(radio_);
    row->addWidget(new QLabel(type_, radioRow));
    auto *radioButton = flatButton(radioRow, this);
    radioButton->setObjectName(QStringLiteral("kbRadio"));
    column->addWidget(radioButton, 0, Qt::AlignHCenter);
    column->addStretch(1);

    auto follow = [this](const QString &now) { radio_->setChecked(now == type_); };
    // Called once directly so the radio button starts out right; the subscription then handles
    // changes.
    follow((*current_)());
    current_->subscribe(this, follow);
    // The picture and the radio row are separate buttons with the same effect.
    connect(qobject_cast<QPushButton *>(picture_), &QPushButton::clicked, this, [this] { choose(); });
    connect(radioButton, &QPushButton::clicked, this, [this] { choose(); });
}

// The members are handed over as arguments, so the coroutine reads nothing through this chooser
// after a wait that may outlast it.
void KBChooser::choose() { runDetached(store(this, type_, setter_, current_), QStringLiteral("keyboard type: ")); }

QCoro::Task<void> KBChooser::store(QPointer<KBChooser> self, QString type, KBLayoutTypeSetter setter,
                                   std::shared_ptr<Rx<QString>> current) {
    if (!setter) co_return;
    QCoro::Task<bool> stored = setter(type);
    // The chooser may be closed during this wait. Success needs only the shared observable, which
    // the coroutine holds itself; the radio button is touched only if the chooser still exists.
    const bool ok = co_await stored;
    // A type that did not take leaves the previous one shown.
    if (ok) current->set(type);
    else if (self) self->radio_->setChecked((*current)() == type);
}

// ---------------------------------------------------------------- chooser

KBLayoutTypeChooser::KBLayoutTypeChooser(std::shared_ptr<Rx<QString>> current, KBLayoutTypeSetter setter,
                                         QWidget *parent)
    : QWidget(parent), iso_(new KBChooser(kKBLayoutIso, kChoiceWidth, current, setter)),
      notIso_(new KBChooser(kKBLayoutNotIso, kChoiceWidth, current, setter)) {
    setObjectName(QStringLiteral("kbLayoutTypeChooser"));
    setFixedSize(kWidth, kHeight);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    // Both choices watch the same observable, so storing one type highlights it and clears the
    // other without either knowing its neighbour.
    row->addWidget(iso_);
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedWidth(8);
    row->addWidget(divider);
    row->addWidget(notIso_);
    // Together with the stretch at the start, this centres the two choices in the fixed width.
    row->addStretch(1);
}

} // namespace velmora
