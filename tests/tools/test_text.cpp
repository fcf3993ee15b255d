/*
 * Tests the text helpers of U_Text. Case folding and comparison touch only ASCII letters, so a
 * non-ASCII letter such as É never matches its lower-case form. Printable shows control characters
 * as escapes and leaves other text as it is.
 */
#include "tools/U_Text.h"

#include "fixtures/QtPrinters.h"

#include <gtest/gtest.h>

using namespace vantrel;

TEST(Text, FoldsOnlyAsciiLetters) {
    EXPECT_EQ(LowerAscii(QStringLiteral("IMG_0001.CR2")), QStringLiteral("img_0001.cr2"));
    // The ASCII letters are lowered while É stays as it is.
    EXPECT_EQ(LowerAscii(QStringLiteral("CAFÉ")), QStringLiteral("cafÉ"));
    EXPECT_TRUE(SameTextAscii(QStringLiteral("Photos/A.nef"), QStringLiteral("photos/a.NEF")));
    EXPECT_FALSE(SameTextAscii(QStringLiteral("café"), QStringLiteral("cafÉ")));
    // Different lengths never compare equal, even when one string is a prefix of the other.
    EXPECT_FALSE(SameTextAscii(QStringLiteral("abc"), QStringLiteral("abcd")));
}

TEST(Text, PrefixSuffixAndContains) {
    EXPECT_TRUE(StartsTextAscii(QStringLiteral("iso 400"), QStringLiteral("ISO")));
    // A text shorter than the prefix cannot start with it.
    EXPECT_FALSE(StartsTextAscii(QStringLiteral("IS"), QStringLiteral("ISO")));
    EXPECT_TRUE(EndsTextAscii(QStringLiteral("50 MM"), QStringLiteral(" mm")));
    // The suffix includes its leading space, which "50mm" lacks.
    EXPECT_FALSE(EndsTextAscii(QStringLiteral("50mm"), QStringLiteral(" mm")));
    EXPECT_TRUE(ContainsTextAscii(QStringLiteral("x: WARNING y"), QStringLiteral("warning")));
}

TEST(Text, ReplacesEveryOccurrenceInAnyCase) {
    const QString name = QStringLiteral("Family");
    // Both spellings of the pattern are replaced, whatever their case.
    EXPECT_EQ(ReplaceTextAscii(QStringLiteral("/out/%CATALOG%/x/%Catalog%"),
                               QStringLiteral("%catalog%"), name),
              QStringLiteral("/out/Family/x/Family"));
    // Without a match the text comes back unchanged.
    EXPECT_EQ(ReplaceTextAscii(QStringLiteral("/out"), QStringLiteral("%catalog%"), name),
              QStringLiteral("/out"));
    // The replacement is not searched again.
    EXPECT_EQ(ReplaceTextAscii(QStringLiteral("%catalog%"), QStringLiteral("%catalog%"),
                               QStringLiteral("%catalog%x")),
              QStringLiteral("%catalog%x"));
}

TEST(Text, PrintableWritesControlCharactersAsEscapes) {
    const struct {
        QString Text;
        QString Shown;
    } cases[] = {
        {QStringLiteral("IMG_0001 \"Ünï\""), QStringLiteral("IMG_0001 \"Ünï\"")},
        {QStringLiteral("x\r\n-Directory=escaped\r\ny"),
         QStringLiteral("x\\r\\n-Directory=escaped\\r\\ny")},
        {QStringLiteral("a\tb\x7F") + QChar(0) + QChar(0x1B),
         QStringLiteral("a\\tb\\x7f\\x00\\x1b")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Printable(c.Text), c.Shown);
}
