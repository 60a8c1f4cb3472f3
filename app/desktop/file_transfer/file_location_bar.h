// The location box of a pane's toolbar: breadcrumbs of the current folder
// with the root menu, an editable path, or the search field, by the view's
// location mode. A tap on the box switches between breadcrumbs and path.
#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;
class QVariantAnimation;

namespace velmora {

class FileManagerView;
class LocalPopupMenu;
class UiTimer;

// A computer icon and "This PC" (translated).
QWidget *buildWindowsThisPC(const QString &thisPcText, QWidget *parent = nullptr);

// The items of a path's breadcrumbs: each segment with the folder it opens.
struct BreadCrumbItem {
    QString label; // empty for the "This PC" item
    QString path;
};
QList<BreadCrumbItem> getPathBreadCrumbItems(const QString &path, bool isWindows);

class FileLocationBar : public QWidget {
    Q_OBJECT
public:
    explicit FileLocationBar(FileManagerView &view, QWidget *parent = nullptr);
    ~FileLocationBar() override;

    QLineEdit *field() const { return field_; }
    QScrollArea *breadcrumbs() const { return crumbsArea_; }
    QToolButton *rootMenuButton() const { return rootButton_; }
    // The buttons of the breadcrumbs shown now, in order.
    QList<QWidget *> crumbItems() const;
    // The root menu while it is open.
    LocalPopupMenu *rootMenu() const { return rootMenu_; }

    // Mode changes from the box or the search button.
    void toggleMode();
    void applyMode();
    // Icons in the palette's text colour.
    void updateIcons();
    void rebuildCrumbs();
    // After a change of folder: the breadcrumbs of the new folder scrolled
    // to their end, or the new path in the path field.
    void onDirectoryChanged();
    void breadCrumbScrollToEnd();
    QCoro::Task<void> openRootMenu();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void focusFieldNextTurn();
    void onLocationFocusChanged(bool focused);

    FileManagerView &view_;
    QWidget *crumbsBox_;
    QScrollArea *crumbsArea_;
    QWidget *crumbsRow_ = nullptr;
    QToolButton *rootButton_;
    QWidget *fieldBox_;
    QLabel *fieldIcon_;
    QLineEdit *field_;
    std::unique_ptr<UiTimer> scrollTimer_;
    QVariantAnimation *scrollAnimation_;
    QPointer<LocalPopupMenu> rootMenu_;
};

} // namespace velmora
