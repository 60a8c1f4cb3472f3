// The peer's cursor painted over the remote image where the peer moved it.
#pragma once

#include "models/canvas_model.h"

#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <optional>

namespace velmora {

class FFI;

// Where and at which scale the cursor image is painted.
struct CursorPaintFacts {
    double hotx = 0, hoty = 0;
    bool hasImage = true;
    // The built-in default cursor's size, when it has an image.
    std::optional<QSizeF> defaultCursorSize;
    double canvasX = 0, canvasY = 0;
    QString viewStyle;
    ScrollStyle scrollStyle = ScrollStyle::scrollauto;
    std::optional<QRectF> displaysRect;
    double scrollX = 0, scrollY = 0;
    bool zoomCursor = false;
    double scale = 1;
    double cursorX = 0, cursorY = 0;
    double displayOriginX = 0, displayOriginY = 0;
};
struct CursorPlacement {
    double x = 0, y = 0;
    double scale = 1;
};
// None when the displays' rectangle is needed and missing (logged).
std::optional<CursorPlacement> cursorPaintPlacement(const CursorPaintFacts &facts);

class CursorPaint : public QWidget {
    Q_OBJECT
public:
    CursorPaint(FFI &ffi, QString peerId, QWidget *parent = nullptr);
    std::optional<CursorPlacement> placement() const;

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    bool zoomCursor() const;
    FFI &ffi_;
    QString peerId_;
};

} // namespace velmora
