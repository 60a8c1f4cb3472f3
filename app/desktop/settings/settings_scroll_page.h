// A settings tab page that is built from the option stores and built anew
// whenever a control changed what other rows show, keeping its scroll place.
#pragma once

#include "common/ui_services.h"

#include <QScrollArea>

class QVBoxLayout;

namespace velmora {

class AppInstance;

class SettingsScrollPage : public QScrollArea {
    Q_OBJECT
public:
    SettingsScrollPage(AppInstance &app, QWidget *parent = nullptr);

    // Builds the content anew on the next turn: a control may ask for it
    // from inside its own click, so the old content is freed only later.
    void rebuild();
    // Builds the content anew at once.
    void rebuildNow();
    QWidget *content() const { return widget(); }
    // Whether the frame builds the page anew each time it is shown; a page
    // that keeps what the user did there (an unlock, typed text) does not.
    virtual bool rebuildsWhenShown() const { return true; }

protected:
    virtual void build(QVBoxLayout *column) = 0;

    AppInstance &app_;
    UiServices services_;

private:
    bool scheduled_ = false;
};

} // namespace velmora
