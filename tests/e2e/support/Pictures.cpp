/*
 * Compares screenshots pixel by pixel and reads text off them with tesseract. The comparisons
 * first convert to Format_RGB32, so a scan line can be read as an array of QRgb whatever format
 * came in. For text, readWords() writes an enlarged grey copy to a temporary file, runs tesseract
 * on it and turns its table into words with boxes in the original picture's coordinates. textOf()
 * and findText() then work on that list, so one slow reading can serve many searches.
 */
#include "Pictures.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>

namespace Pictures {

// Averages the squared differences over all pixels and three channels, then relates them to the
// peak of 255. If every channel is off by 5, the mean is 25 and the result 10 * log10(65025 / 25),
// about 34.2 dB. Pictures of different sizes, or null ones, give 0.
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
    // Identical pictures would divide by zero below.
    if (mse <= 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 / mse);
}

QRect boundsOf(const QImage &image, QRgb colour, int tolerance)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    // Starts inside out, so the first match sets all four edges; right stays -1 when nothing
    // matches.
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
    // Both corners are inclusive: matches from x = 3 to x = 7 give a width of 5.
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// Null pictures are never the same, not even as each other. With `pixels` 0 the first difference
// ends the search.
bool nearlySame(const QImage &a, const QImage &b, int pixels)
{
    if (a.size() != b.size() || a.isNull())
        return false;
    const QImage ra = a.convertToFormat(QImage::Format_RGB32);
    const QImage rb = b.convertToFormat(QImage::Format_RGB32);
    int differing = 0;
    for (int y = 0; y < ra.height(); ++y) {
        auto *rowA = reinterpret_cast<const QRgb *>(ra.constScanLine(y));
        auto *rowB = reinterpret_cast<const QRgb *>(rb.constScanLine(y));
        for (int x = 0; x < ra.width(); ++x)
            if (rowA[x] != rowB[x] && ++differing > pixels)
                return false;
    }
    return true;
}

namespace {

// Small interface type reads far better enlarged.
constexpr int kEnlarge = 2;

// tesseract's reading of `image` with `options` after the input and output names.
QString recognise(const QImage &image, const QStringList &options)
{
    // Deletes the folder on return, so the output has to be read before then.
    QTemporaryDir dir;
    // Uncompressed: quicker to write and to read than a PNG.
    const QString file = dir.filePath(QStringLiteral("text.pgm"));
    image.convertToFormat(QImage::Format_Grayscale8)
        .scaled(image.size() * kEnlarge, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .save(file);
    QProcess ocr;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // One thread: on a busy machine its helper threads spin waiting for a core and make one
    // reading take several times as long.
    environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    ocr.setProcessEnvironment(environment);
    // The Chinese model reads the Latin letters and digits of the interface as well; a second
    // model only doubles the time. Sparse text: a screen is labels scattered over a page.
    ocr.start(QStringLiteral("tesseract"), QStringList{file, QStringLiteral("stdout")} + options);
    // A tesseract that cannot start or overruns the minute gives empty text, which callers see as
    // a picture without words.
    if (!ocr.waitForFinished(60000))
        return {};
    return QString::fromUtf8(ocr.readAllStandardOutput());
}

// tesseract's words in `image`, one a line with its box ("tsv" output).
QString recogniseWords(const QImage &image)
{
    return recognise(image,
                     {QStringLiteral("-l"), QStringLiteral("chi_sim"), QStringLiteral("--psm"), QStringLiteral("11"),
                      QStringLiteral("tsv")});
}

} // namespace

QString plainWords(const QString &text)
{
    QString plain;
    for (const QChar c : text)
        if (c.isLetterOrNumber())
            plain += c;
    return plain;
}

QList<Word> readWords(const QImage &image)
{
    QList<Word> words;
    for (const QString &row : recogniseWords(image).split(QLatin1Char('\n'))) {
        const QStringList f = row.split(QLatin1Char('\t'));
        // A row has 12 columns: level, page, block, paragraph, line, word, left, top, width,
        // height, confidence and text. Level 5 marks a word; the heading and the rows for larger
        // areas fail this test.
        if (f.size() < 12 || f[0] != QLatin1String("5") || f[11].trimmed().isEmpty())
            continue;
        // Undoes the enlargement, rounding down: a left edge of 101 becomes 50.
        const QRect box(f[6].toInt() / kEnlarge, f[7].toInt() / kEnlarge, f[8].toInt() / kEnlarge,
                        f[9].toInt() / kEnlarge);
        // Line numbers restart in each paragraph and paragraphs in each block, so it takes all
        // three to name a line.
        words.append({f[11].trimmed(), box, f[2] + QLatin1Char('/') + f[3] + QLatin1Char('/') + f[4]});
    }
    return words;
}

QString textOf(const QList<Word> &words)
{
    QString text;
    for (const Word &word : words)
        text += word.text;
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    return text;
}

// Joins each line's words without signs or spaces, so text that tesseract split into several words
// is still found. The search is case-sensitive, and a text with no letters or digits is never
// found.
QRect findText(const QList<Word> &words, const QString &wanted)
{
    const QString needle = plainWords(wanted);
    if (needle.isEmpty())
        return {};
    QMap<QString, QList<Word>> lines;
    for (const Word &word : words)
        lines[word.line].append(word);
    QRect found;
    for (const QList<Word> &line : std::as_const(lines)) {
        QString joined;
        // For the words "登录" and "TARVO" this holds 0, 0, 1, 1, 1, 1, 1; a search for "TARVO"
        // matches at 2 and so returns the second word's box alone.
        QList<int> owner; // the word each character of `joined` came from
        for (int i = 0; i < line.size(); ++i) {
            const QString plain = plainWords(line[i].text);
            joined += plain;
            owner.append(QList<int>(plain.size(), i));
        }
        const qsizetype at = joined.indexOf(needle);
        if (at < 0)
            continue;
        QRect box;
        for (qsizetype c = at; c < at + needle.size(); ++c)
            box = box.united(line[owner[c]].box);
        if (joined == needle)
            return box;
        // Keeps the first partial match but goes on, as a later line may match exactly.
        if (found.isEmpty())
            found = box;
    }
    return found;
}

QString readText(const QImage &image)
{
    return textOf(readWords(image));
}

// Runs tesseract anew on each call.
QRect findText(const QImage &image, const QString &wanted)
{
    return findText(readWords(image), wanted);
}

} // namespace Pictures
