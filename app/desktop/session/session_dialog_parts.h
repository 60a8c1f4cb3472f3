// Pieces the session dialogs share: their icons (small glyphs
// drawn in the colour they are given) and small builders of a titled row
// and a dense check box, plain or bound to a flag.
#pragma once

#include "common/ui_services.h"
#include "common/widgets/dialog_buttons.h"
#include "common/widgets/dialog_frame.h"
#include "common/widgets/live_text.h"
#include "common/widgets/svg_icon.h"

#include <QByteArray>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora::session_dialog_parts {

inline const QByteArray kPasswordIcon = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M18 8h-1V6c0-2.76-2.24-5-5-5S7 3.24 7 6v2H6c-1.1 0-2 .9-2 2v10c0 1.1.9 2 2 2h12c1.1 0 2-.9 2-2V10c0-1.1-.9-2-2-2zm-6 9c-1.1 0-2-.9-2-2s.9-2 2-2 2 .9 2 2-.9 2-2 2zm3.1-9H8.9V6c0-1.71 1.39-3.1 3.1-3.1 1.71 0 3.1 1.39 3.1 3.1v2z"/></svg>)");
inline const QByteArray kAccountIcon = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M12 12c2.21 0 4-1.79 4-4s-1.79-4-4-4-4 1.79-4 4 1.79 4 4 4zm0 2c-2.67 0-8 1.34-8 4v2h16v-2c0-2.66-5.33-4-8-4z"/></svg>)");
inline const QByteArray kCloseIcon = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M19 6.41 17.59 5 12 10.59 6.41 5 5 6.41 10.59 12 5 17.59 6.41 19 12 13.41 17.59 19 19 17.59 13.41 12z"/></svg>)");
inline const QByteArray kTickIcon = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M9 16.17 4.83 12l-1.42 1.41L9 19 21 7l-1.41-1.41z"/></svg>)");
inline const QByteArray kInfoIcon = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M11 7h2v2h-2zm0 4h2v6h-2zm1-9C6.48 2 2 6.48 2 12s4.48 10 10 10 10-4.48 10-10S17.52 2 12 2zm0 18c-4.41 0-8-3.59-8-8s3.59-8 8-8 8 3.59 8 8-3.59 8-8 8z"/></svg>)");
inline const QByteArray kWarningIcon = QByteArrayLiteral(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M1 21h22L12 2 1 21zm12-3h-2v-2h2v2zm0-4h-2v-4h2v4z"/></svg>)");

// Cancel (outlined, with a cross) and OK (filled, with a tick).
inline DialogButtonOptions cancelButton() {
    DialogButtonOptions o;
    o.isOutline = true;
    o.icon = svgIcon(kCloseIcon, QColor(0xFF2C8CFF));
    return o;
}
inline DialogButtonOptions okButton() {
    DialogButtonOptions o;
    o.icon = svgIcon(kTickIcon, Qt::white);
    return o;
}
inline DialogButtonOptions outlinedButton() {
    DialogButtonOptions o;
    o.isOutline = true;
    return o;
}

// The shape of every session dialog: an optional title, the body, its
// buttons, and the actions of Enter and Escape (an empty one does nothing:
// the key is then left to the dialog's buttons alone).
inline CustomAlertDialog *sessionDialog(QWidget *title, QWidget *content, std::vector<QWidget *> actions,
                                        std::function<void()> onSubmit, std::function<void()> onCancel) {
    CustomAlertDialog::Options o;
    o.title = title;
    o.content = content;
    o.actions = std::move(actions);
    o.onSubmit = onSubmit ? std::move(onSubmit) : [] {};
    o.onCancel = onCancel ? std::move(onCancel) : [] {};
    return new CustomAlertDialog(std::move(o));
}

// Cancel and OK with their icons, bound to Escape and Enter.
inline CustomAlertDialog *cancelOkDialog(const UiServices &services, QWidget *title, QWidget *content,
                                         const std::function<void()> &ok, const std::function<void()> &cancel) {
    return sessionDialog(title, content,
                         {dialogButton(services, QStringLiteral("Cancel"), cancel, cancelButton()),
                          dialogButton(services, QStringLiteral("OK"), ok, okButton())},
                         ok, cancel);
}

// The Cancel (and Escape) of a dialog a connection waits on: the dialog
// closes, and the connection with it.
template <class Close, class Session>
std::function<void()> closeWithConnection(Close close, QPointer<Session> session) {
    return [close, session] {
        close(std::nullopt);
        if (session) session->closeConnection();
    };
}

// A dense check box with its box in front of the (translated) label.
inline QCheckBox *denseCheckBox(const QString &label, bool checked, QWidget *parent = nullptr) {
    auto *box = new QCheckBox(label, parent);
    box->setChecked(checked);
    box->setContentsMargins(0, 0, 0, 0);
    return box;
}

// A dense check box that keeps *flag to what it shows, for a dialog whose
// answer is read after it closed; its label is the translation of key.
inline QCheckBox *flagCheckBox(const UiServices &services, const QString &key, const std::shared_ptr<bool> &flag,
                               const QString &objectName, QWidget *parent) {
    auto *box = denseCheckBox(QString(), *flag, parent);
    liveText(services, box, key);
    box->setObjectName(objectName);
    QObject::connect(box, &QCheckBox::toggled, box, [flag](bool on) { *flag = on; });
    return box;
}

// A centred title row: an icon and the translation of key.
inline QWidget *iconTitle(const UiServices &services, const QByteArray &svg, const QColor &color, const QString &key) {
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    auto *icon = new QLabel(row);
    icon->setPixmap(svgPixmap(svg, color, 24, row->devicePixelRatioF()));
    layout->addWidget(icon);
    layout->addSpacing(8);
    layout->addWidget(CustomAlertDialog::titleLabel(services, key));
    layout->addStretch(1);
    return row;
}

} // namespace velmora::session_dialog_parts
