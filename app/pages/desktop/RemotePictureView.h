#pragma once

#include "PictureFit.h"

#include <QImage>
#include <QWidget>

// The body's lower layer once a picture exists: paints the remote picture fitted whole into the
// widget on black, and reports pointer presses, drags, releases and wheel turns in remote
// picture pixels (the inverse of the same fit). Without a picture it reports nothing. It can
// show the host's pointer as its own (setRemotePointer). Local files dropped on it are
// reported for sending.
class RemotePictureView : public QWidget
{
    Q_OBJECT
public:
    explicit RemotePictureView(QWidget *parent = nullptr);

    // `picture` may already be converted to the painted size (in device pixels, see resized());
    // `remoteSize` is the remote screen's size, which pointer positions refer to.
    void setPicture(const QImage &picture, QSize remoteSize);
    // As above, repainting only `change` (in the picture's pixels) when only that differs from
    // the picture shown before.
    void setPicture(const QImage &picture, QSize remoteSize, const QRegion &change);
    bool hasPicture() const { return !m_picture.isNull(); }
    // The fit in the widget's coordinates, for pointer positions.
    PictureFit fit() const;
    // The widget's size in device pixels: what the picture is converted to and painted at, one
    // pixel of the picture on one pixel of the screen whatever the scale factor.
    QSize deviceSize() const;

    // The host's pointer, drawn by the platform as this widget's own pointer so that it moves
    // with no delay: `shape` in remote picture pixels, scaled with the picture. A null shape
    // gives back the ordinary pointer (the host draws its pointer into the picture then). While
    // a shape is shown, moves without a button held are reported too.
    void setRemotePointer(const QImage &shape, QPoint hotSpot);
    bool showsRemotePointer() const { return !m_pointerShape.isNull(); }
    // Puts this program's pointer where a program on the host put the host's, at `position`
    // (remote picture pixels), only while the window is active and the pointer is over the
    // picture: the host's pointer is then the one the user is looking at. Never while a button
    // is held (a drag is the user's own).
    void followHostPointer(QPoint position);

signals:
    void pointerPressed(Qt::MouseButton button, QPoint position);
    void pointerMoved(QPoint position);
    void pointerReleased(Qt::MouseButton button, QPoint position);
    // `angleDelta` as QWheelEvent reports it.
    void wheelTurned(QPoint angleDelta, QPoint position);
    // The new deviceSize().
    void resized(QSize deviceSize);
    // Local files (never folders or remote addresses) were dropped here.
    void filesDropped(const QStringList &paths);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void applyRemotePointer();

    // Where the picture is painted, in the widget's coordinates, on whole device pixels.
    QRectF shownArea() const;

    QImage m_picture;
    QSize m_remoteSize;
    QImage m_pointerShape;
    QPoint m_pointerHotSpot;
    qreal m_pointerScale = 0; // the picture scale and pixel ratio the cursor was made for
};
