#include "Pictures.h"

#include <QFile>
#include <QMap>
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

namespace {

// Small interface type reads far better enlarged.
constexpr int kEnlarge = 3;

QString recogniseEnlarged(const QImage &image, const QStringList &format)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("text.png"));
    image.save(file);
    QProcess ocr;
    ocr.start(QStringLiteral("tesseract"), QStringList{file, QStringLiteral("stdout"), QStringLiteral("-l"),
                                                       QStringLiteral("chi_sim+eng"), QStringLiteral("--psm"),
                                                       QStringLiteral("11")}
                                               + format);
    if (!ocr.waitForFinished(60000))
        return {};
    return QString::fromUtf8(ocr.readAllStandardOutput());
}

// tesseract's output for `image`: plain text, or one word a line with its box ("tsv").
QString recognise(const QImage &image, const QStringList &format)
{
    return recogniseEnlarged(image.scaled(image.size() * kEnlarge, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                        format);
}

} // namespace

QString readText(const QImage &image)
{
    QString text = recognise(image, {});
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    return text;
}

QRect findText(const QImage &image, const QString &wanted)
{
    QString needle = wanted;
    needle.remove(QRegularExpression(QStringLiteral("\\s")));
    struct Word
    {
        QString text;
        QRect box;
    };
    // Words grouped by their line: block, paragraph and line number.
    QMap<QString, QList<Word>> lines;
    for (const QString &row : recognise(image, {QStringLiteral("tsv")}).split(QLatin1Char('\n'))) {
        const QStringList f = row.split(QLatin1Char('\t'));
        if (f.size() < 12 || f[0] != QLatin1String("5") || f[11].trimmed().isEmpty())
            continue;
        const QRect box(f[6].toInt() / kEnlarge, f[7].toInt() / kEnlarge, f[8].toInt() / kEnlarge,
                        f[9].toInt() / kEnlarge);
        lines[f[2] + QLatin1Char('/') + f[3] + QLatin1Char('/') + f[4]].append({f[11].trimmed(), box});
    }
    QRect found;
    for (const QList<Word> &line : std::as_const(lines)) {
        QString joined;
        QList<int> owner; // the word each character of `joined` came from
        for (int i = 0; i < line.size(); ++i) {
            joined += line[i].text;
            owner.append(QList<int>(line[i].text.size(), i));
        }
        const qsizetype at = joined.indexOf(needle);
        if (at < 0)
            continue;
        QRect box;
        for (qsizetype c = at; c < at + needle.size(); ++c)
            box = box.united(line[owner[c]].box);
        if (joined == needle)
            return box;
        if (found.isEmpty())
            found = box;
    }
    return found;
}

} // namespace Pictures
