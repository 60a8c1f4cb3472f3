// The member's own name for one of the member's computers, kept by the
// member service so that every client of the account shows it.
#pragma once

#include "orvo/orvo_controller.h"

#include <QPointer>
#include <QString>

#include <nlohmann/json.hpp>

#include <memory>

namespace velmora {

class OverlayDialogManager;
class TextController;

// The longest name, in characters as the member sees them.
inline constexpr int kOrvoAliasMaxCharacters = 24;
// How many characters (grapheme clusters) the text has.
int orvoCharacterCount(const QString &text);

// One save at a time; a click outside does not close it, nor do Cancel,
// Escape or back while a save runs. Success closes it; a failure stays
// under the field with the text kept.
class OrvoComputerAliasDialog : public std::enable_shared_from_this<OrvoComputerAliasDialog> {
public:
    OrvoComputerAliasDialog(OrvoController &controller, nlohmann::ordered_json row);
    ~OrvoComputerAliasDialog();
    static std::shared_ptr<OrvoComputerAliasDialog> show(OverlayDialogManager &dialogs, OrvoController &controller,
                                                         nlohmann::ordered_json row);

    bool saving() const { return saving_; }
    const QString &error() const { return error_; }
    void save();

private:
    QWidget *build(std::function<void()> close);
    void changed();

    QPointer<OrvoController> controller_;
    qint64 computerId_ = 0;
    QString number_;
    std::shared_ptr<TextController> name_;
    QString account_;
    bool saving_ = false;
    bool closed_ = false;
    QString error_;
    std::function<void()> rebuild_;
    std::function<void()> close_;
};

} // namespace velmora
