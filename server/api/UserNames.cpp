/*
 * Reduces a typed name to coarser and coarser forms for comparison: normalised() trims and unifies
 * compatibility characters, key() also removes case differences, and skeleton() takes such a key
 * and maps look-alike characters together through ICU. isStorableText() stands apart and changes
 * nothing; it only tells whether a text is free of broken or control characters.
 */
#include "UserNames.h"

#include <unicode/uspoof.h>

#include <memory>

namespace userNames {

namespace {

struct SpoofCloser
{
    void operator()(USpoofChecker *checker) const { uspoof_close(checker); }
};

// Opened on first use and shared afterwards. A failed open is remembered as null and not tried
// again.
USpoofChecker *checker()
{
    // Used on the event loop's thread only.
    static const std::unique_ptr<USpoofChecker, SpoofCloser> instance([] {
        UErrorCode status = U_ZERO_ERROR;
        USpoofChecker *c = uspoof_open(&status);
        return U_SUCCESS(status) ? c : nullptr;
    }());
    return instance.get();
}

} // namespace

QString normalised(const QString &typed)
{
    return typed.trimmed().normalized(QString::NormalizationForm_KC);
}

QString key(const QString &typed)
{
    // Case folding can undo normalisation, hence the second pass. A full-width "Ｂob" and "BOB"
    // both become "bob".
    return normalised(typed).toCaseFolded().normalized(QString::NormalizationForm_KC);
}

QString skeleton(const QString &key)
{
    USpoofChecker *c = checker();
    // Without a checker the key stands in for its skeleton, so look-alikes stay distinct but equal
    // keys still match.
    if (!c)
        return key;
    UErrorCode status = U_ZERO_ERROR;
    QString out(key.size() * 2 + 16, Qt::Uninitialized);
    int32_t length = uspoof_getSkeleton(c, 0, reinterpret_cast<const UChar *>(key.utf16()), int32_t(key.size()),
                                        reinterpret_cast<UChar *>(out.data()), int32_t(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // ICU does nothing when handed a failed status, so it must be reset before the retry. The
        // first call returned the length needed, which sizes the second buffer.
        status = U_ZERO_ERROR;
        out.resize(length);
        length = uspoof_getSkeleton(c, 0, reinterpret_cast<const UChar *>(key.utf16()), int32_t(key.size()),
                                    reinterpret_cast<UChar *>(out.data()), int32_t(out.size()), &status);
    }
    if (U_FAILURE(status))
        return key;
    out.truncate(length);
    return out;
}

bool isStorableText(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            // A valid pair is judged as one code point, then both halves are skipped.
            if (QChar::isNonCharacter(QChar::surrogateToUcs4(c, text.at(i + 1))))
                return false;
            ++i;
            continue;
        }
        // A surrogate that gets here has no partner. Tabs and line breaks count as controls and
        // are refused; empty text passes.
        if (c.isSurrogate() || c.isNonCharacter() || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

} // namespace userNames
