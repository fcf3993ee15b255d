#include "ratings/U_EmbeddedXmp.h"

#include "fixtures/JpegMaker.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/RawLikeFiles.h"
#include "fixtures/TempDir.h"
#include "tools/U_FileMap.h"

#include <gtest/gtest.h>

#include <random>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

const QByteArray Open = "<x:xmpmeta";
const QByteArray Close = "</x:xmpmeta>";

// The packet as defined by two separate counts: exactly one of each tag, closing behind.
std::optional<TPacketSpan> ByTwoCounts(const QByteArray& AData) {
    const TOffsetArray opening = FindPattern(AData, Open);
    const TOffsetArray closing = FindPattern(AData, Close);
    if (opening.size() != 1 || closing.size() != 1 || closing[0] < opening[0])
        return std::nullopt;
    return TPacketSpan{opening[0], closing[0] + Close.size()};
}

bool operator==(const TPacketSpan& A, const TPacketSpan& B) {
    return A.Start == B.Start && A.End == B.End;
}

} // namespace

TEST(EmbeddedXmp, FindsExactlyOnePacket) {
    const QByteArray packet = RatingPacket(3);
    const QByteArray filler = MakeFiller(300);
    const struct {
        const char* Name;
        QByteArray Data;
        qint64 Start; // -1: no packet
    } cases[] = {
        {"in the middle", filler + InXpacket(packet) + filler,
         filler.size() + InXpacket(packet).indexOf(Open)},
        {"at both ends", packet, 0},
        {"two packets", filler + packet + filler + packet, -1},
        {"no closing tag", filler + packet.chopped(Close.size()) + filler, -1},
        {"closing tag in front", Close + filler + Open + filler, -1},
        {"closing tag right in front", filler + Close + Open + filler, -1},
        {"opening tag cut off by the end", filler + "<x:xmp", -1},
        {"closing tag without its bracket", Open + filler + "</x:xmpmeta", -1},
        {"in capitals", filler + packet.toUpper() + filler, -1},
        {"empty", QByteArray(), -1},
    };
    for (const auto& c : cases) {
        const auto span = FindEmbeddedXmp(c.Data);
        EXPECT_EQ(span ? span->Start : -1, c.Start) << c.Name;
        if (span && c.Start >= 0) {
            EXPECT_EQ(c.Data.mid(span->Start, span->Size()), packet) << c.Name;
        }
        EXPECT_EQ(span.has_value(), ByTwoCounts(c.Data).has_value()) << c.Name;
    }
}

TEST(EmbeddedXmp, OnePassGivesWhatTwoCountsGive) {
    // Random data strewn with whole and partial tags of both kinds, at every alignment.
    const QByteArray pieces[] = {
        Open, Close, "x:xmpmeta", "</x:xmpmeta", "<x:xmpmet", "<</x:xmpmeta>>", "<x:xmpmeta>"};
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        QByteArray data;
        const int parts = int(random() % 5);
        for (int i = 0; i < parts; ++i)
            data += MakeFiller(random() % 80, unsigned(round * 10 + i)) + pieces[random() % 7];
        data += MakeFiller(random() % 40, unsigned(round));
        const auto expected = ByTwoCounts(data);
        const auto found = FindEmbeddedXmp(data);
        ASSERT_EQ(found.has_value(), expected.has_value()) << data.toStdString();
        if (found) {
            EXPECT_TRUE(*found == *expected) << data.toStdString();
        }
    }
}

TEST(EmbeddedXmp, CopiesThePacketOfAFile) {
    const TTempDir dir;
    const QByteArray packet = RatingPacket(2, true);
    const QString tiff = dir.File("a.dng");
    WriteBytes(tiff, MakeTiffLike(InXpacket(packet), 200000, 100000));
    const QString cr3 = dir.File("a.cr3");
    WriteBytes(cr3, MakeCr3Like(InXpacket(packet)));
    for (const QString& file : {tiff, cr3}) {
        QByteArray dest = "kept";
        ASSERT_TRUE(ExtractEmbeddedXmp(file, dest));
        EXPECT_EQ(dest, "kept" + packet); // appended, the earlier content kept
    }

    WriteBytes(dir.File("none.nef"), MakeTiffLike("no packet here", 5000));
    QByteArray dest;
    EXPECT_FALSE(ExtractEmbeddedXmp(dir.File("none.nef"), dest));
    EXPECT_TRUE(dest.isEmpty());
}

TEST(EmbeddedXmp, FilesThatCannotBeMappedRaiseTheirStep) {
    const TTempDir dir;
    WriteBytes(dir.File("empty.cr2"), QByteArray());
    const struct {
        QString File;
        const char* Step;
    } cases[] = {
        {dir.File("empty.cr2"), "Failed to create file mapping object: "},
        {dir.File("missing.cr2"), "Failed to open file for mapping: "},
    };
    for (const auto& c : cases) {
        QByteArray dest;
        try {
            ExtractEmbeddedXmp(c.File, dest);
            ADD_FAILURE() << "no error for " << c.File.toStdString();
        } catch (const EMappingError& e) {
            EXPECT_TRUE(e.Message().startsWith(QLatin1String(c.Step))) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(c.File));
        }
    }
}
