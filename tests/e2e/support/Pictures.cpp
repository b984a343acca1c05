#include "Pictures.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>

namespace Pictures {

double psnr(const QImage &picture, const QImage &reference)
{
    const QImage a = picture.convertToFormat(QImage::Format_RGB32);
    const QImage b = reference.convertToFormat(QImage::Format_RGB32);
    if (a.size() != b.size() || a.isNull())
        return 0;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        auto *ra = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        auto *rb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int dr = qRed(ra[x]) - qRed(rb[x]);
            const int dg = qGreen(ra[x]) - qGreen(rb[x]);
            const int db = qBlue(ra[x]) - qBlue(rb[x]);
            sum += dr * dr + dg * dg + db * db;
        }
    }
    const double mse = sum / (3.0 * a.width() * a.height());
    if (mse <= 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 / mse);
}

QRect boundsOf(const QImage &image, QRgb colour, int tolerance)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    int left = rgb.width(), top = rgb.height(), right = -1, bottom = -1;
    for (int y = 0; y < rgb.height(); ++y) {
        auto *row = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            if (std::abs(qRed(row[x]) - qRed(colour)) > tolerance
                || std::abs(qGreen(row[x]) - qGreen(colour)) > tolerance
                || std::abs(qBlue(row[x]) - qBlue(colour)) > tolerance)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0)
        return {};
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

QString readText(const QImage &image)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("text.png"));
    // Small interface type reads far better enlarged.
    image.scaled(image.size() * 3, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(file);
    QProcess ocr;
    ocr.start(QStringLiteral("tesseract"), {file, QStringLiteral("stdout"), QStringLiteral("-l"),
                                            QStringLiteral("chi_sim+eng"), QStringLiteral("--psm"),
                                            QStringLiteral("6")});
    if (!ocr.waitForFinished(60000))
        return {};
    QString text = QString::fromUtf8(ocr.readAllStandardOutput());
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    return text;
}

} // namespace Pictures
