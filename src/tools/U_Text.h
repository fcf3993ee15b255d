#pragma once

#include <QString>

namespace vantrel {

// Comparisons "without regard to case" fold the letters A-Z only, so that names that
// differ in the case of a non-ASCII letter stay different.

QString LowerAscii(QString AText);
bool SameTextAscii(const QString& A, const QString& B);
bool StartsTextAscii(const QString& AText, const QString& APrefix);
bool EndsTextAscii(const QString& AText, const QString& ASuffix);
bool ContainsTextAscii(const QString& AText, const QString& APart);
// Replaces every occurrence of APattern (A-Z folded) by AReplacement.
QString ReplaceTextAscii(const QString& AText, const QString& APattern,
                         const QString& AReplacement);

// A name as a log shows it: a control character is written as \r, \n, \t or \xHH, so that
// a name read from a catalog or a disk can neither break a log line nor fake one.
QString Printable(const QString& AText);

} // namespace vantrel
