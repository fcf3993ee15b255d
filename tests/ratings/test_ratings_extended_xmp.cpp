/*
 * Runs the ratings job and the extractor on JPEGs whose XMP is split into a main packet and
 * extension segments. Each case runs once with a photo split by ExifTool and once with one split
 * by the project's own writer. ExtensionSegments finds the extension APP1 segments by their
 * identifier, so Damaged can break them in three ways. The job must then fail that file, leave it
 * unchanged and create no file. A last test shows the segments are read only in a real JPEG: the
 * same bytes inside a TIFF-like file are just scanned.
 */
#include "ratings/U_EmbeddedXmp.h"
#include "ratings/U_RatingsExtractorThread.h"

#include "fixtures/ExtendedXmpJpegs.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/RawLikeFiles.h"
#include "fixtures/RecordingSink.h"
#include "fixtures/TempDir.h"
#include "xmp/U_JpegSegments.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

constexpr int Keywords = 6000; // far more than one JPEG segment holds

// The offsets of AJpeg's extension segments, from their marker to their end.
QList<std::pair<qint64, qint64>> ExtensionSegments(const QByteArray& AJpeg) {
    QList<std::pair<qint64, qint64>> found;
    // A JPEG whose segments cannot be listed gives no extensions rather than an error. The
    // identifier is looked for two bytes past the segment's Offset.
    for (const TJpegMarkedSegment& s :
         ListJpegSegments(AJpeg).value_or(QList<TJpegMarkedSegment>{}))
        if (s.Marker == jmApp1 &&
            AJpeg.sliced(s.Segment.Offset + 2).startsWith(ExtendedXmpSegmentId.toByteArray()))
            found.append({s.Segment.MarkerOffset(), s.Segment.End()});
    return found;
}

enum class EDamage { dmWrongGuid, dmMissingChunk, dmWrongLength };

// AJpeg with its extended part damaged as ADamage says.
QByteArray Damaged(QByteArray AJpeg, EDamage ADamage) {
    // AJpeg is a copy, so every call starts from the undamaged bytes the caller holds.
    const auto segments = ExtensionSegments(AJpeg);
    EXPECT_GE(segments.size(), 2);
    // Behind the marker, the length and the identifier: the GUID, then the full length.
    constexpr qint64 GuidAt = 4 + 35;
    // Drops the second extension segment whole, leaving a gap in the reassembled data.
    if (ADamage == EDamage::dmMissingChunk) {
        AJpeg.remove(segments[1].first, segments[1].second - segments[1].first);
        return AJpeg;
    }
    for (const auto& [start, end] : segments) {
        // Flipping the GUID's first character in every segment keeps the extensions consistent
        // with each other but not with the GUID the main packet names.
        if (ADamage == EDamage::dmWrongGuid)
            AJpeg[start + GuidAt] = AJpeg[start + GuidAt] == '0' ? '1' : '0';
        else
            AJpeg[start + GuidAt + 32 + 3] = char(AJpeg[start + GuidAt + 32 + 3] + 1);
    }
    return AJpeg;
}

struct TSource {
    const char* Name;
    bool ByExifTool;
};

// Lets gtest print a parameter by its name.
void PrintTo(const TSource& ASource, std::ostream* AOut) {
    *AOut << ASource.Name;
}

class RatingsExtendedXmp : public testing::TestWithParam<TSource> {
protected:
    // The photo IMG_1.JPG with rating 4 and the keywords, split by ExifTool or by our writer.
    void WritePhoto() {
        if (GetParam().ByExifTool)
            ASSERT_TRUE(WriteExifToolExtendedJpeg(Photo, 4, Keywords));
        else
            WriteBytes(Photo, JpegWithExtendedXmp(KeywordPacket(4, Keywords)));
        // At least two extension segments, so every test really crosses segments.
        ASSERT_GE(ExtensionSegments(ReadBytes(Photo)).size(), 2);
    }

    TRatingsExtractorThread& Run(bool AFull) {
        // The old job is dropped before its sink is replaced, since the job was built on a
        // reference to that sink.
        Job.reset();
        Sink = std::make_unique<TRecordingSink>();
        Job = std::make_unique<TRatingsExtractorThread>(*Sink);
        Job->SetImagePath(Dir.Path());
        // NoExifTool is an empty folder, so no ExifTool can be found there.
        Job->SetExifToolFolder(NoExifTool.Path());
        Job->SetSrcRaw(true);
        Job->SetSrcJpeg(true);
        Job->SetExtractFullXMP(AFull);
        Job->start();
        EXPECT_TRUE(Job->wait(QDeadlineTimer(120000)));
        return *Job;
    }

    TTempDir Dir;
    TTempDir NoExifTool;
    // Dir is declared before Photo, so it exists when Photo is initialised. Job is declared after
    // Sink, so it is destroyed before it.
    const QString Photo = Dir.File("IMG_1.JPG");
    std::unique_ptr<TRecordingSink> Sink;
    std::unique_ptr<TRatingsExtractorThread> Job;
};

} // namespace

TEST_P(RatingsExtendedXmp, TheRatingComesFromTheMainPacket) {
    WritePhoto();
    const auto& job = Run(false);
    // Exactly one item, carrying the main packet's rating 4.
    EXPECT_EQ(Sink->Log().mid(4), QStringList({"Extracting rating for \"IMG_1.JPG\" ... [4]"}));
    EXPECT_EQ(job.SuccessCount(), 1);
    EXPECT_EQ(job.ErrorCount(), 0);
    EXPECT_TRUE(ReadBytes(Dir.File("IMG_1.xmp")).contains("<xmp:Rating>4</xmp:Rating>"));
}

// The sidecar holds what ExifTool reads from the photo's main packet and extension together.
TEST_P(RatingsExtendedXmp, AFullSidecarHoldsTheMainPacketWithItsExtension) {
    WritePhoto();
    const auto& job = Run(true);
    EXPECT_EQ(job.SuccessCount(), 1);
    EXPECT_EQ(job.ErrorCount(), 0);
    const QString sidecar = Dir.File("IMG_1.xmp");
    const QByteArray text = ReadBytes(sidecar);
    // One xmpmeta and no pointer to an extension: the extension is merged into the single packet,
    // not copied beside it.
    EXPECT_EQ(text.count("<x:xmpmeta"), 1);
    EXPECT_FALSE(text.contains("HasExtendedXMP"));
    const QJsonObject fromSidecar = ExifToolXmp(sidecar);
    EXPECT_EQ(fromSidecar.value("XMP-dc:Subject").toArray().size(), Keywords);
    EXPECT_EQ(fromSidecar.value("XMP-xmp:Rating").toInt(), 4);
    // ExifTool must read the same fields from the sidecar as from the split photo.
    EXPECT_EQ(fromSidecar, ExifToolXmp(Photo));
}

TEST_P(RatingsExtendedXmp, ADamagedExtensionFailsTheFileAndChangesNothing) {
    WritePhoto();
    const QByteArray whole = ReadBytes(Photo);
    const struct {
        EDamage Damage;
        const char* Reason;
    } cases[] = {
        {EDamage::dmWrongGuid, "that the main packet names is not in the file"},
        {EDamage::dmMissingChunk, "has no chunk at offset"},
        {EDamage::dmWrongLength, "of its"},
    };
    for (const auto& c : cases)
        for (const bool full : {false, true}) {
            // Damage is applied afresh to the original bytes on each pass.
            const QByteArray damaged = Damaged(whole, c.Damage);
            WriteBytes(Photo, damaged);
            const auto& job = Run(full);
            EXPECT_EQ(job.ErrorCount(), 1) << c.Reason;
            EXPECT_EQ(job.SuccessCount(), 0) << c.Reason;
            const QString log = Sink->Log().join('\n');
            EXPECT_TRUE(log.contains("Error extracting XMP: Cannot read the XMP of \"" + Photo +
                                     "\": the extended XMP of GUID "))
                << log.toStdString();
            EXPECT_TRUE(log.contains(c.Reason)) << log.toStdString();
            // The photo keeps its damaged bytes exactly.
            EXPECT_EQ(ReadBytes(Photo), damaged);
            // Only the photo remains: no sidecar and no temporary file.
            EXPECT_EQ(QDir(Dir.Path()).entryList(QDir::Files), QStringList({"IMG_1.JPG"}));
        }
}

// Test names end in the writer's name, OwnWriter or ExifTool.
INSTANTIATE_TEST_SUITE_P(Writers, RatingsExtendedXmp,
                         testing::Values(TSource{"OwnWriter", false}, TSource{"ExifTool", true}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The segments are a JPEG's own: a RAW or TIFF file that holds such a JPEG (as a preview)
// is scanned as always, and two packets in it are no packet.
TEST(EmbeddedExtendedXmp, OnlyAJpegIsReadBySegments) {
    const TTempDir dir;
    const QByteArray jpeg = JpegWithExtendedXmp(KeywordPacket(3, Keywords));
    ASSERT_FALSE(jpeg.isEmpty());
    const QString photo = dir.File("photo.jpg");
    const QString raw = dir.File("photo.nef");
    WriteBytes(photo, jpeg);
    // The JPEG becomes the content of a TIFF-like file, where the job has no segment structure to
    // follow.
    WriteBytes(raw, MakeTiffLike(jpeg, jpeg.size() + 8192));
    QByteArray packet;
    ASSERT_TRUE(ExtractEmbeddedXmp(photo, packet));
    // Keyword 5999 and the rating both come back, so the whole split XMP is returned as one
    // packet.
    EXPECT_TRUE(packet.contains("keyword number 5999"));
    EXPECT_TRUE(packet.contains("xmp:Rating=\"3\""));
    packet.clear();
    EXPECT_FALSE(ExtractEmbeddedXmp(raw, packet));
}
