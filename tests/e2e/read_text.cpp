// Reads a screenshot the way the end-to-end tests do: `e2e_read_text shot.png [text]` prints
// the text found, or where `text` is. For looking into a failed case.
#include "Pictures.h"

#include <QGuiApplication>
#include <QImage>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QImage image(QString::fromLocal8Bit(argv[1]));
    if (argc < 3) {
        std::printf("%s\n", qPrintable(Pictures::readText(image)));
        return 0;
    }
    const QRect box = Pictures::findText(image, QString::fromUtf8(argv[2]));
    std::printf("%d %d %d %d\n", box.x(), box.y(), box.width(), box.height());
    return box.isEmpty() ? 1 : 0;
}
