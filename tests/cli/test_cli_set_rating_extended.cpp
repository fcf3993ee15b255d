/*
 * Checks that set-rating keeps every other XMP tag when the packet is too large for one JPEG
 * segment. One photo's packet starts out just fitting a single APP1 segment, and setting a rating
 * must push it into Extended XMP. Photos that already carry Extended XMP, whether built by a
 * fixture or by ExifTool, must come back with all extension segments under one GUID that the main
 * packet names. A photo whose extended part lost its last chunk must make the run fail and leave
 * the file byte for byte as it was. ExifTool reads the tags before and after each run, and
 * WithoutRatings drops the rating tags so the rest can be compared.
 */
#include "fixtures/CliRunner.h"
#include "fixtures/ExtendedXmpJpegs.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/RawLikeFiles.h"
#include "fixtures/TempDir.h"
#include "xmp/U_JpegSegments.h"

#include <QJsonArray>
#include <QSet>

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// Keyword count for the photos that are built with Extended XMP from the start.
constexpr int Keywords = 6000;

// The GUIDs of AJpeg's extension segments, one per segment.
QList<QByteArray> ExtensionGuids(const QByteArray& AJpeg) {
    // Keeps segment order, so a GUID shows up once per extension segment. A JPEG that
    // ListJpegSegments cannot parse yields an empty list, which looks the same as a photo with no
    // extension.
    QList<QByteArray> guids;
    for (const TJpegMarkedSegment& s :
         ListJpegSegments(AJpeg).value_or(QList<TJpegMarkedSegment>{})) {
        // Offset + 2 skips the segment's two-byte length field, which JPEG counts inside Length,
        // so the payload begins at the segment identifier.
        const QByteArray payload = AJpeg.sliced(s.Segment.Offset + 2, s.Segment.Length - 2);
        if (s.Marker == jmApp1 && payload.startsWith(ExtendedXmpSegmentId.toByteArray()))
            guids.append(payload.sliced(ExtendedXmpSegmentId.size(), 32));
    }
    return guids;
}

// The most keywords whose packet still fits into one XMP segment with little room to spare.
int KeywordsThatJustFit() {
    int keywords = 1000;
    // Tests keywords + 1 and stops at the first count that no longer fits, so the result is the
    // largest count whose payload is at most 65450 bytes. For example, if 1400 fits and 1401 does
    // not, the loop stops and returns 1400.
    while (XmpSegmentPayload(KeywordPacket(-2, keywords + 1)).size() <= 65450)
        ++keywords;
    return keywords;
}

// What ExifTool reads besides the ratings that set-rating writes.
QJsonObject WithoutRatings(QJsonObject ATags) {
    // Both rating tags are dropped so that the before and after objects differ only if set-rating
    // changed some other tag.
    ATags.remove("XMP-xmp:Rating");
    ATags.remove("XMP-microsoft:RatingPercent");
    return ATags;
}

} // namespace

TEST(CliSetRatingExtendedXmp, APacketThatOutgrowsOneSegmentIsWrittenAsExtendedXmp) {
    const TTempDir dir;
    const QString photo = dir.File("photo.jpg");
    const int keywords = KeywordsThatJustFit();
    // Writes a single APP1 segment holding the whole packet, with no extension yet.
    WriteBytes(photo,
               MakeJpegWithSegments({{0xE1, XmpSegmentPayload(KeywordPacket(-2, keywords))}}));
    ASSERT_TRUE(ExtensionGuids(ReadBytes(photo)).isEmpty());
    const QJsonObject before = ExifToolXmp(photo);
    ASSERT_EQ(before.value("XMP-dc:Subject").toArray().size(), keywords);

    // Setting the rating adds to a packet that had almost no room left, so the result should no
    // longer fit in one segment.
    const TCliResult result = RunCli({"set-rating", photo, "5"});
    EXPECT_EQ(result.ExitCode, 0) << result.Err.toStdString();
    EXPECT_EQ(result.Out.value(1), "XMP rating: 5");
    const QByteArray written = ReadBytes(photo);
    EXPECT_FALSE(ExtensionGuids(written).isEmpty());
    // The packet left in the main segment stays within the limit tested here, while the rest moves
    // into the extension segments.
    EXPECT_LE(GetJpgXmpPacket(written).size(), 65502);
    const QJsonObject after = ExifToolXmp(photo);
    EXPECT_EQ(after.value("XMP-xmp:Rating").toInt(), 5);
    EXPECT_EQ(WithoutRatings(after), WithoutRatings(before));
}

// A photo that has Extended XMP already keeps all of it, in one extended part.
TEST(CliSetRatingExtendedXmp, ExtendedXmpIsRewrittenWhole) {
    // Runs once on a photo built by the fixture and once on a photo written by ExifTool, so both
    // layouts of Extended XMP are rewritten.
    for (const bool byExifTool : {false, true}) {
        const TTempDir dir;
        const QString photo = dir.File("photo.jpg");
        if (byExifTool)
            ASSERT_TRUE(WriteExifToolExtendedJpeg(photo, 4, Keywords));
        else
            WriteBytes(photo, JpegWithExtendedXmp(KeywordPacket(4, Keywords)));
        const QJsonObject before = ExifToolXmp(photo);
        ASSERT_EQ(before.value("XMP-dc:Subject").toArray().size(), Keywords);

        const TCliResult result = RunCli({"set-rating", photo, "2"});
        EXPECT_EQ(result.ExitCode, 0) << result.Err.toStdString();
        const QByteArray written = ReadBytes(photo);
        const QList<QByteArray> guids = ExtensionGuids(written);
        // At least two extension segments all carrying one GUID means the whole extended part was
        // written again as one part. The main packet must name that same GUID.
        EXPECT_GE(guids.size(), 2) << byExifTool;
        EXPECT_EQ(QSet<QByteArray>(guids.begin(), guids.end()).size(), 1) << byExifTool;
        EXPECT_TRUE(GetJpgXmpPacket(written).contains(guids.value(0))) << byExifTool;
        const QJsonObject after = ExifToolXmp(photo);
        EXPECT_EQ(after.value("XMP-xmp:Rating").toInt(), 2) << byExifTool;
        EXPECT_EQ(WithoutRatings(after), WithoutRatings(before)) << byExifTool;
    }
}

TEST(CliSetRatingExtendedXmp, ADamagedExtensionFailsAndLeavesThePhotoAsItWas) {
    const TTempDir dir;
    const QString photo = dir.File("photo.jpg");
    QByteArray damaged = JpegWithExtendedXmp(KeywordPacket(4, Keywords));
    ASSERT_FALSE(damaged.isEmpty());
    // The last chunk goes: the extended part misses its end.
    const auto segments = *ListJpegSegments(damaged);
    // Walks every segment and keeps the marker offset of the last extension segment, so it is the
    // final chunk that gets cut.
    qint64 last = -1;
    for (const TJpegMarkedSegment& s : segments)
        if (s.Marker == jmApp1 &&
            damaged.sliced(s.Segment.Offset + 2).startsWith(ExtendedXmpSegmentId.toByteArray()))
            last = s.Segment.MarkerOffset();
    ASSERT_GT(last, 0);
    const auto segment = std::find_if(segments.begin(), segments.end(), [&](const auto& s) {
        return s.Segment.MarkerOffset() == last;
    });
    // Removes that segment from its marker to its end, leaving the extended part short of its
    // declared length.
    damaged.remove(last, segment->Segment.End() - last);
    WriteBytes(photo, damaged);

    const TCliResult result = RunCli({"set-rating", photo, "2"});
    EXPECT_NE(result.ExitCode, 0);
    EXPECT_TRUE(result.Err.contains("Cannot read the XMP packet of \"" + photo +
                                    "\": the extended XMP of GUID "))
        << result.Err.toStdString();
    EXPECT_TRUE(result.Err.contains("bytes")) << result.Err.toStdString();
    // The failed run must not have touched the file.
    EXPECT_EQ(ReadBytes(photo), damaged);
}
