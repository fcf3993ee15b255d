/*
 * Case-insensitive text helpers that fold only the ASCII letters A-Z to a-z, plus a log-safe
 * rendering of control characters. Every comparison folds both sides through LowerAsciiChar, so
 * two strings match exactly when they are equal after that folding.
 */
#include "U_Text.h"

namespace vantrel {

namespace {

QChar LowerAsciiChar(QChar c) {
    const char16_t u = c.unicode();
    // Upper and lower case are 32 code units apart, so 'G' (0x47) becomes 'g' (0x67); every other
    // code unit, a non-ASCII letter included, is returned as it is.
    return (u >= u'A' && u <= u'Z') ? QChar(char16_t(u + (u'a' - u'A'))) : c;
}

} // namespace

QString LowerAscii(QString AText) {
    for (QChar& c : AText)
        c = LowerAsciiChar(c);
    return AText;
}

bool SameTextAscii(const QString& A, const QString& B) {
    // Folding never changes the length, so strings of different sizes are refused before either is
    // folded.
    return A.size() == B.size() && LowerAscii(A) == LowerAscii(B);
}

bool StartsTextAscii(const QString& AText, const QString& APrefix) {
    return AText.size() >= APrefix.size() && SameTextAscii(AText.left(APrefix.size()), APrefix);
}

bool EndsTextAscii(const QString& AText, const QString& ASuffix) {
    return AText.size() >= ASuffix.size() && SameTextAscii(AText.right(ASuffix.size()), ASuffix);
}

bool ContainsTextAscii(const QString& AText, const QString& APart) {
    return LowerAscii(AText).contains(LowerAscii(APart));
}

QString ReplaceTextAscii(const QString& AText, const QString& APattern,
                         const QString& AReplacement) {
    if (APattern.isEmpty())
        return AText;
    const QString folded = LowerAscii(AText);
    const QString pattern = LowerAscii(APattern);
    QString result;
    qsizetype from = 0;
    // Folding keeps every index in place, so a match found in the folded copy marks the same span
    // in AText, and the text between matches is copied from AText in its own case. Example: "aXbx"
    // with pattern "x" and replacement "-" yields "a-b-".
    for (qsizetype at = folded.indexOf(pattern); at >= 0; at = folded.indexOf(pattern, from)) {
        result += AText.mid(from, at - from) + AReplacement;
        from = at + pattern.size();
    }
    return result + AText.mid(from);
}

QString Printable(const QString& AText) {
    QString result;
    for (const QChar c : AText) {
        const char16_t code = c.unicode();
        // Only U+0000 to U+001F and U+007F are escaped; any other code unit passes unchanged. ESC
        // (0x1B) becomes "\x1b", since the hex digits are lower case and padded to two.
        if (code >= 0x20 && code != 0x7F)
            result += c;
        else if (code == u'\r')
            result += QStringLiteral("\\r");
        else if (code == u'\n')
            result += QStringLiteral("\\n");
        else if (code == u'\t')
            result += QStringLiteral("\\t");
        else
            result += QStringLiteral("\\x%1").arg(int(code), 2, 16, QLatin1Char('0'));
    }
    return result;
}

} // namespace vantrel
