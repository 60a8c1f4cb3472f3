// The local keyboard layout chooser: whether the local keyboard is an ISO
// keyboard, stored through the core for key mapping. Offered at a session's
// first picture and from the keyboard menu, where the local system needs
// that answer for the peer.
#pragma once

#include "platform/rx.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QRadioButton;

namespace velmora {

class AppInstance;
class OverlayDialogManager;

inline const QString kKBLayoutIso = QStringLiteral("ISO");
inline const QString kKBLayoutNotIso = QStringLiteral("Not ISO");

// The window's stored local keyboard layout type: "ISO", "Not ISO", or empty
// when never chosen. Shared by the chooser and the keyboard menu.
struct KBLayoutType {
    std::shared_ptr<Rx<QString>> type = std::make_shared<Rx<QString>>();
    static KBLayoutType &of(AppInstance &app);
};

// Stores a type; answers whether it is now the stored one.
using KBLayoutTypeSetter = std::function<QCoro::Task<bool>(QString type)>;

// The name of the local platform where it needs a keyboard layout type for
// a peer of this platform. This client never does: empty for every peer.
QString getLocalPlatformForKBLayoutType(const QString &peerPlatform);

// At a session's first picture: offers the chooser when the local system
// needs the answer and none is stored.
void showKBLayoutTypeChooserIfNeeded(AppInstance &app, const QString &peerPlatform, OverlayDialogManager &dialogs);
// The chooser dialog, closed by "Close" or Escape (choosing keeps it open).
void showKBLayoutTypeChooser(AppInstance &app, const QString &localPlatform, OverlayDialogManager &dialogs);

// Stores through the core and reads the stored type back into the window's
// KBLayoutType.
KBLayoutTypeSetter coreKBLayoutTypeSetter(AppInstance &app);

// The picture of one type in a rounded box, highlighted while it is the
// stored type.
class KBImage : public QWidget {
    Q_OBJECT
public:
    KBImage(QString type, int width, std::shared_ptr<Rx<QString>> current, QWidget *parent = nullptr);
    bool highlighted() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    QString type_;
    int width_;
    std::shared_ptr<Rx<QString>> current_;
};

// One choice: its picture and its radio button with the type's name; both
// choose the type.
class KBChooser : public QWidget {
    Q_OBJECT
public:
    KBChooser(QString type, int width, std::shared_ptr<Rx<QString>> current, KBLayoutTypeSetter setter,
              QWidget *parent = nullptr);
    QWidget *pictureButton() const { return picture_; }
    QRadioButton *radio() const { return radio_; }
    KBImage *image() const { return image_; }

private:
    void choose();
    static QCoro::Task<void> store(QPointer<KBChooser> self, QString type, KBLayoutTypeSetter setter,
                                   std::shared_ptr<Rx<QString>> current);

    QString type_;
    std::shared_ptr<Rx<QString>> current_;
    KBLayoutTypeSetter setter_;
    QWidget *picture_ = nullptr;
    QRadioButton *radio_ = nullptr;
    KBImage *image_ = nullptr;
};

class KBLayoutTypeChooser : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 360;
    static constexpr int kHeight = 200;
    static constexpr int kChoiceWidth = 176;
    KBLayoutTypeChooser(std::shared_ptr<Rx<QString>> current, KBLayoutTypeSetter setter, QWidget *parent = nullptr);
    KBChooser *iso() const { return iso_; }
    KBChooser *notIso() const { return notIso_; }

private:
    KBChooser *iso_;
    KBChooser *notIso_;
};

} // namespace velmora
