#pragma once

#include <QString>

// How user names are compared. A name is stored as typed (after NFKC normalisation, which
// turns full-width and other compatibility forms into their plain letters); uniqueness and
// sign-in use its key, the case-folded form; registration also refuses a name whose key looks
// like an existing one (Cyrillic or Greek letters imitating Latin ones, and the like).
namespace userNames {

QString normalised(const QString &typed);
QString key(const QString &typed);
// The confusable skeleton of a key (Unicode TR39): equal skeletons look alike.
QString skeleton(const QString &key);

// Text that may be stored and shown: no control characters (terminal escapes, NUL, line
// breaks), no unpaired surrogates, no noncharacters.
bool isStorableText(const QString &text);

} // namespace userNames
