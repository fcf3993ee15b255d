/*
 * Checks the packet scanner and the file extraction built on it. FindEmbeddedXmp is held to a
 * reference rule, ByTwoCounts. That rule accepts data only when it holds exactly one opening tag
 * and one closing tag, with the closing tag behind. Fixed cases, two thousand seeded random
 * strings, and tags placed around the 1 MiB read-block boundary are each compared against that
 * rule or against the in-memory scan. ExtractEmbeddedXmp is then run on files that cannot be
 * mapped, are not regular files, or shrink after opening, and the error type and message are
 * checked for each. The last test runs the whole ratings job over such a folder and checks that
 * one bad file costs only its own sidecar.
 */
#include "ratings/U_EmbeddedXmp.h"

#include "fixtures/JpegMaker.h"
#include "fixtures/NonRegularFiles.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/RawLikeFiles.h"
#include "fixtures/RecordingSink.h"
#include "fixtures/TempDir.h"
#include "fixtures/Watchdog.h"
#include "ratings/U_RatingsExtractorThread.h"
#include "tools/U_FileMap.h"

#include <QDeadlineTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <random>

#include <unistd.h>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// Open has no closing bracket, so "<x:xmpmeta>" and "<x:xmpmeta xmlns..." both match it. Close
// needs its bracket, so "</x:xmpmeta" alone does not match, as the "closing tag without its
// bracket" case expects.
const QByteArray Open = "<x:xmpmeta";
const QByteArray Close = "</x:xmpmeta>";

// The packet as defined by two separate counts: exactly one of each tag, closing behind.
std::optional<TPacketSpan> ByTwoCounts(const QByteArray& AData) {
    // FindPattern gives every offset of the pattern, so the counts decide rather than a first hit:
    // a second tag of either kind leaves the data with no packet.
    const TOffsetArray opening = FindPattern(AData, Open);
    const TOffsetArray closing = FindPattern(AData, Close);
    if (opening.size() != 1 || closing.size() != 1 || closing[0] < opening[0])
        return std::nullopt;
    // End is one past the closing tag. An opening tag at 10 and a closing tag at 50 give the span
    // {10, 62}, since Close is 12 bytes.
    return TPacketSpan{opening[0], closing[0] + Close.size()};
}

// Field-wise equality, used to compare a found span with the reference span in the random test.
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
    // Each case is checked three ways: the start offset, that the span's bytes are exactly the
    // packet, and that finding a packet at all agrees with the two-count rule.
    for (const auto& c : cases) {
        const auto span = FindEmbeddedXmp(c.Data);
        EXPECT_EQ(span ? span->Start : -1, c.Start) << c.Name;
        if (span && c.Start >= 0) {
            // The span's Size() must cover exactly the packet, so in "at both ends" it spans every
            // byte of the data.
            EXPECT_EQ(c.Data.mid(span->Start, span->Size()), packet) << c.Name;
        }
        EXPECT_EQ(span.has_value(), ByTwoCounts(c.Data).has_value()) << c.Name;
    }
}

TEST(EmbeddedXmp, OnePassGivesWhatTwoCountsGive) {
    // Random data strewn with whole and partial tags of both kinds, at every alignment.
    const QByteArray pieces[] = {
        Open, Close, "x:xmpmeta", "</x:xmpmeta", "<x:xmpmet", "<</x:xmpmeta>>", "<x:xmpmeta>"};
    // The fixed seed makes every run try the same 2000 strings, so a failure can be replayed. The
    // ASSERT stops at the first mismatch and prints its data.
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
        // A non-empty start shows the packet is added to what the caller already holds.
        QByteArray dest = "kept";
        ASSERT_TRUE(ExtractEmbeddedXmp(file, dest));
        EXPECT_EQ(dest, "kept" + packet); // appended, the earlier content kept
    }

    // With no packet the call returns false and leaves dest as it was.
    WriteBytes(dir.File("none.nef"), MakeTiffLike("no packet here", 5000));
    QByteArray dest;
    EXPECT_FALSE(ExtractEmbeddedXmp(dir.File("none.nef"), dest));
    EXPECT_TRUE(dest.isEmpty());
}

TEST(EmbeddedXmp, FilesThatCannotBeMappedRaiseTheirStep) {
    const TTempDir dir;
    // A zero-length file can be opened but not mapped, so it fails at the second step. A missing
    // name fails at the first step.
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
            // Reached only when no exception left the call.
            ADD_FAILURE() << "no error for " << c.File.toStdString();
        } catch (const EMappingError& e) {
            EXPECT_TRUE(e.Message().startsWith(QLatin1String(c.Step))) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(c.File));
        }
    }
}

TEST(EmbeddedXmp, TagsAcrossTheReadBlocksAreFound) {
    // The file is read in blocks of 1 MiB: every tag at every position around the first
    // boundary, and a second tag of a kind there, must give what one pass over all gives.
    constexpr qsizetype Block = qsizetype(1) << 20;
    const QByteArray packet = RatingPacket(4);
    const TTempDir dir;
    const QString file = dir.File("a.nef");
    const QByteArray filler = MakeFiller(3 * Block, 11);
    for (const bool moveClosing : {false, true}) {
        // The tag starts anywhere from 14 bytes before the boundary to 2 bytes after it. So it
        // lies wholly in front, straddles the boundary at every split, or lies wholly behind. The
        // 12-byte closing tag placed at Block - 14 ends 2 bytes short of the boundary.
        for (qsizetype at = Block - 14; at <= Block + 2; ++at) {
            for (const bool second : {false, true}) {
                QByteArray data = filler;
                const QByteArray tag = moveClosing ? Close : Open;
                // The partner tag stays fixed far from the boundary: the opening tag at offset
                // 100, or the closing tag at 2 MiB.
                if (moveClosing)
                    data.replace(100, Open.size(), Open);
                else
                    data.replace(2 * Block, Close.size(), Close);
                // A replace of equal length overwrites in place, so the file stays 3 MiB and no
                // other offset moves.
                data.replace(at, tag.size(), tag);
                if (second)
                    data.replace(Block / 2, tag.size(), tag);
                WriteBytes(file, data);
                const auto expected = FindEmbeddedXmp(data);
                // This also shows the seeded filler holds no tag of its own.
                ASSERT_EQ(expected.has_value(), !second);
                QByteArray dest;
                ASSERT_EQ(ExtractEmbeddedXmp(file, dest), !second) << at;
                if (expected) {
                    EXPECT_EQ(dest, data.mid(expected->Start, expected->Size())) << at;
                }
            }
        }
    }
}

TEST(EmbeddedXmp, ANameThatIsNoRegularFileIsRefusedWithoutBlocking) {
    // Opening a named pipe for reading can wait for a writer, so the watchdog is held across all
    // cases.
    const TWatchdog watchdog("the scan of names that are not regular files");
    for (const auto& c : NonRegularFileCases) {
        const TTempDir dir;
        const QString name = dir.File("odd.nef");
        // Kinds this system or user cannot create are reported and passed over, not failed.
        if (!MakeNonRegularFile(c.Kind, name)) {
            std::printf("not tested: cannot make a %s here\n", c.Name);
            continue;
        }
        QByteArray dest;
        try {
            ExtractEmbeddedXmp(name, dest);
            ADD_FAILURE() << "no error for a " << c.Name;
        } catch (const EMappingError& e) {
            EXPECT_TRUE(e.Message().startsWith(
                QStringLiteral("Failed to open file for mapping: \"%1\": Not a regular file (")
                    .arg(name)))
                << e.Message().toStdString();
        }
    }
}

TEST(EmbeddedXmp, AFileCutShortWhileItIsScannedIsAnError) {
    const TTempDir dir;
    const QString file = dir.File("a.nef");
    WriteBytes(file, MakeTiffLike(InXpacket(RatingPacket(2)), 3 << 20, 2 << 20));
    // The hook runs once the file is open, so the file shrinks to 1 MiB under the scan.
    // EFileChanged then tells a changed file apart from a bad one.
    SetOpenedForReadingHook([&](const QString& AOpened) {
        if (AOpened == file)
            ::truncate(QFile::encodeName(file).constData(), 1 << 20);
    });
    QByteArray dest = "kept";
    EXPECT_THROW(ExtractEmbeddedXmp(file, dest), EFileChanged);
    // On failure nothing is appended.
    EXPECT_EQ(dest, "kept");
    // The hook is process-wide, so it is cleared for later tests.
    SetOpenedForReadingHook({});
}

// A folder of RAW files among which one is cut short during its scan, or is a name that is
// not a regular file: that file is an error, the job goes on with the next one.
TEST(EmbeddedXmp, TheRatingsJobGoesOnAfterAFileItCannotScan) {
    const TWatchdog watchdog("the ratings job over odd files");
    struct TCase {
        const char* Name;
        std::optional<ENonRegularFile> Kind; // none: a file cut short while it is scanned
        bool Listed;                         // the folder listing takes it as a file
    };
    const TCase cases[] = {
        {"cut short while scanned", std::nullopt, true},
        {"named pipe", ENonRegularFile::nrFifo, false},
        {"symlink to a named pipe", ENonRegularFile::nrLinkToFifo, true},
        {"socket", ENonRegularFile::nrSocket, false},
        {"character device", ENonRegularFile::nrDevice, false},
        {"symlink to a character device", ENonRegularFile::nrLinkToDevice, true},
    };
    for (const TCase& c : cases) {
        const TTempDir dir;
        const QString odd = dir.File("IMG_2.nef");
        WriteBytes(dir.File("IMG_1.nef"), MakeTiffLike(InXpacket(RatingPacket(3)), 8192, 3000));
        WriteBytes(dir.File("IMG_3.nef"), MakeTiffLike(InXpacket(RatingPacket(4)), 8192, 3000));
        // Without a kind, the odd file is a large regular file that the hook cuts down once it is
        // opened.
        if (!c.Kind)
            WriteBytes(odd, MakeTiffLike(InXpacket(RatingPacket(5)), 3 << 20, 2 << 20));
        else if (!MakeNonRegularFile(*c.Kind, odd)) {
            std::printf("not tested: cannot make a %s here\n", c.Name);
            continue;
        }
        SetOpenedForReadingHook([&](const QString& AOpened) {
            if (AOpened == odd)
                ::truncate(QFile::encodeName(odd).constData(), 1 << 20);
        });
        TRecordingSink sink;
        TRatingsExtractorThread job(sink);
        job.SetImagePath(dir.Path());
        job.SetExifToolFolder(dir.File("no-exiftool"));
        job.start();
        // A deadline rather than an unbounded wait, so a job that blocks fails the case.
        ASSERT_TRUE(job.wait(QDeadlineTimer(60000))) << c.Name;
        SetOpenedForReadingHook({});

        EXPECT_TRUE(QFile::exists(dir.File("IMG_1.xmp"))) << c.Name;
        EXPECT_TRUE(QFile::exists(dir.File("IMG_3.xmp"))) << c.Name;
        EXPECT_FALSE(QFile::exists(dir.File("IMG_2.xmp"))) << c.Name;
        // IMG_1 and IMG_3, on either side of the odd file, both get sidecars, so the job went on.
        EXPECT_EQ(job.SuccessCount(), 2) << c.Name;
        // A pipe, socket or device named directly is not listed as a file, so it is neither an
        // error nor logged. Reached through a symlink, it is listed and then refused at open.
        EXPECT_EQ(job.ErrorCount(), c.Listed ? 1 : 0) << c.Name;
        const QString expected =
            !c.Kind
                ? QStringLiteral("Error extracting XMP: \"%1\" changed while it was read").arg(odd)
                : QStringLiteral("Failed to open file for mapping: \"%1\": Not a regular file (")
                      .arg(odd);
        EXPECT_EQ(sink.Log().filter(expected).size(), c.Listed ? 1 : 0)
            << c.Name << "\n"
            << sink.Log().join(u'\n').toStdString();
    }
}
