/*
 * Shows a support code on a flat button and copies it when clicked. The click runs the stored
 * writer, by default the system clipboard one, and its yes or no picks the text of the toast shown
 * in the button's window.
 */
#include "desktop/widgets/support_code_button.h"

#include "common/common.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

namespace velmora {
namespace {

const QByteArray kCopySvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" d="M16 1H4a2 2 0 0 0-2 2v14h2V3h12V1zm3 4H8a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h11a2 2 0 0 0 2-2V7a2 2 0 0 0-2-2zm0 16H8V7h11v14z"/></svg>)";

} // namespace

SupportCodeButton::SupportCodeButton(QString code, QWidget *parent) : QPushButton(parent), code_(std::move(code)) {
    setObjectName(QStringLiteral("SupportCodeButton"));
    setText(QStringLiteral("客服代碼：") + code_);
    setProperty("orvoRole", QStringLiteral("text"));
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
    followPaletteDarkness(
        this, [this](bool dark) { setIcon(svgIcon(kCopySvg, dark ? QColor(0xFF8FBAFF) : QColor(0xFF3875DC))); });
    connect(this, &QPushButton::clicked, this, &SupportCodeButton::copy);
}

bool SupportCodeButton::writeSystemClipboard(const QString &text) {
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    clipboard->setText(text);
    // QClipboard::setText returns nothing, so the comparison is what tells success from failure.
    return clipboard->text() == text;
}

void SupportCodeButton::copy() {
    // The writer is a caller's function and may destroy the button; members are touched after it
    // only once self is found set. An empty writer counts as a failed copy.
    QPointer<SupportCodeButton> self(this);
    const bool written = write_ && write_(code_);
    // Only a button still on screen, inside a window that can show it, tells.
    if (!self || !isVisible() || !window()) return;
    UiServices services;
    showToast(window(), services,
              written ? QStringLiteral("已複製客服代碼") : QStringLiteral("複製失敗，可直接告知客服此代碼"));
}

} // namespace velmora
