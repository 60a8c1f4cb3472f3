// The toolbar over a pane's rows: its title with the platform of its side,
// navigation, the location box, the folder actions, the More menu and the
// button that sends the selection to the other pane.
#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace velmora {

class FileLocationBar;
class FileManagerView;
class LocalPopupMenu;

class FilePaneToolbar : public QWidget {
    Q_OBJECT
public:
    explicit FilePaneToolbar(FileManagerView &view, QWidget *parent = nullptr);
    ~FilePaneToolbar() override;

    FileLocationBar *locationBar() const { return location_; }
    QToolButton *button(const QString &text) const;
    QToolButton *searchButton() const { return search_; }
    QPushButton *transferButton() const { return transfer_; }
    // The platform picture once the core named the side's platform.
    bool showsPlatform() const;
    LocalPopupMenu *moreMenu() const { return moreMenu_; }
    QToolButton *moreButton() const { return more_; }

    void onDirectoryChanged();
    // Icons and the transfer button's colours for a light or dark look.
    void applyLook(bool dark);
    // Opens the "⋯" menu at position (on the screen): under its button.
    QCoro::Task<void> openMoreMenu(QRect position);
    QCoro::Task<void> createFolder();

private:
    // tip gives the tooltip; by default the translation of key.
    QToolButton *iconButton(const QString &key, int icon, std::function<void()> action,
                            std::function<QString()> tip = {});
    QString searchTip() const;
    void updateSearchButton();
    void updateSelectionLook();
    QCoro::Task<void> loadPlatform();

    FileManagerView &view_;
    QStackedWidget *platformBox_;
    QLabel *platformImage_;
    FileLocationBar *location_;
    QToolButton *search_;
    QToolButton *delete_ = nullptr;
    QToolButton *more_ = nullptr;
    QPushButton *transfer_;
    QList<QToolButton *> buttons_;
    QPointer<LocalPopupMenu> moreMenu_;
    bool dark_ = false;
};

} // namespace velmora
