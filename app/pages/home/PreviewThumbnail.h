#pragma once

#include <QImage>
#include <QWidget>

// A device's screen preview on its card: the picture fitted whole into a 16:9 box with rounded
// corners, the rest of the box in the surface's dim tone.
class PreviewThumbnail : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSize kSize{144, 81};

    explicit PreviewThumbnail(QWidget *parent = nullptr);

    void setImage(const QImage &image);
    const QImage &image() const { return m_image; }

    QSize sizeHint() const override { return kSize; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_image;
};
