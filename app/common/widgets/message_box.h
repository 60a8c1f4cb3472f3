// The session's and window's message boxes: a typed box (its icon, colour,
// buttons and what they do follow the type word), a plain dialog with given
// content and buttons, and the box's body of icon, title and message.
#pragma once

#include "common/notice_options.h"
#include "common/ui_services.h"

#include <QColor>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace velmora {

class OverlayDialogManager;

// Shows a typed message box (type words such as "custom-nocancel-info") on
// the manager, after closing every dialog it shows.
void msgBox(const QString &sessionId, const QString &type, const QString &title, const QString &text,
            const QString &link, OverlayDialogManager &dialogManager, MsgBoxOptions options = {});

// A plain dialog with a translated title, the given content and buttons;
// Escape closes it, Enter does nothing.
void msgBoxCommon(OverlayDialogManager &dialogManager, const QString &title, std::function<QWidget *()> content,
                  std::function<std::vector<QWidget *>(std::function<void()> close)> buttons);

enum class MsgBoxIcon { None, Cancel, Success, Wait, Admin, Info };
MsgBoxIcon msgboxIcon(const QString &type);
QColor msgboxColor(const QString &type);

// The body of a message box: type icon, title and message.
QWidget *msgboxContent(const UiServices &services, const QString &type, const QString &title, const QString &text,
                       QWidget *parent = nullptr);

// A selectable text whose web links can be clicked; everything else is
// shown as plain text.
QWidget *createDialogContent(const UiServices &services, const QString &text, QWidget *parent = nullptr);

} // namespace velmora
