/*
 * Tests the walk over JPEG marker segments and the edits built on it: FindJpegSegment finding
 * APP0, APP1 and DQT segments by marker and signature, GetJpgXmpPacket and the file loaders
 * reading the XMP packet, and AddJpgXmp, SpliceAppSegment and UpdateExifRatings writing into the
 * stream. Streams come from fixture builders or from hex strings. Expected offsets follow from the
 * segment layout: a two-byte marker, then a two-byte big-endian length that counts itself, then
 * the payload. Several tests check that a refused edit leaves its input bytes as they were and
 * that cut or damaged streams still end the walk.
 */
#include "xmp/U_JpegSegments.h"

#include "fixtures/QtPrinters.h"
#include "fixtures/RawLikeFiles.h"
#include "fixtures/TempDir.h"
#include "tools/U_Errors.h"
#include "xmp/U_ByteReader.h"
#include "xmp/U_JpegRating.h"
#include "xmp/U_XmpData.h"

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// Turns a hex string into bytes, so hand-made streams can be read marker by marker.
QByteArray Hex(const char* AHex) {
    return QByteArray::fromHex(AHex);
}

// Writes the low 16 bits of AValue high byte first, the order of a segment length: 0x1234 gives
// 0x12 then 0x34, and any higher bits are dropped.
QByteArray BigEndian16(qint64 AValue) {
    return QByteArray(1, char(AValue >> 8)) + char(AValue & 0xFF);
}

// The XMP segment AddJpgXmp writes for AXmp.
QByteArray XmpSegmentOf(const TXmpData& AXmp) {
    // 65502 is the packet limit the test expects for one segment. The 31 is the two length bytes
    // plus the 29-byte XMP signature that XmpSegmentPayload puts ahead of the packet. The
    // extension case below confirms that size with its length 0x1f = 2 + 29.
    const QByteArray packet = AXmp.BuildXmpPacket(65502);
    return "\xFF\xE1" + BigEndian16(packet.size() + 31) + XmpSegmentPayload(packet);
}

// Only the size of this payload matters to the offset tables below, which add it up.
QByteArray ExifPayload() {
    return MakeExifPayload(false, {{0x010F, 2, 4, 0x00414243}, {0x4746, 3, 1, 2}});
}

// Clear gives the model a document (HasXmp turns true) before the one rating is set into it.
TXmpData RatedModel(int ARating) {
    TXmpData xmp(false);
    xmp.Clear();
    xmp.SetXmpRating(ARating);
    return xmp;
}

} // namespace

// Offset points at a segment's length field, not its marker. The builder's APP0 marker sits right
// behind the start of image, so its length field is at 4. Its 16 bytes end at 20, where the first
// APP1 marker starts, which puts the EXIF length field at 22. Each following marker must start at
// the End of the one before.
TEST(JpegSegments, WalkFindsTheSegmentsOfARealJpeg) {
    const QByteArray exif = ExifPayload();
    const QByteArray xmp = XmpSegmentPayload(RatingPacket(3));
    const QByteArray jpeg = MakeJpegWithSegments({{0xE1, exif}, {0xE1, xmp}});

    const auto app0 = FindJpegSegment(jpeg, jmApp0);
    ASSERT_TRUE(app0);
    EXPECT_EQ(app0->Offset, 4);
    EXPECT_EQ(app0->Length, 16);
    const auto exifSegment = FindJpegSegment(jpeg, jmApp1, ExifSegmentId);
    ASSERT_TRUE(exifSegment);
    EXPECT_EQ(exifSegment->Offset, 22);
    EXPECT_EQ(exifSegment->Length, exif.size() + 2);
    const auto xmpSegment = FindJpegSegment(jpeg, jmApp1, XmpSegmentId);
    ASSERT_TRUE(xmpSegment);
    EXPECT_EQ(xmpSegment->MarkerOffset(), exifSegment->End());
    EXPECT_EQ(xmpSegment->Length, xmp.size() + 2);
    const auto dqt = FindJpegSegment(jpeg, jmDqt);
    ASSERT_TRUE(dqt);
    EXPECT_EQ(dqt->MarkerOffset(), xmpSegment->End());
    // A plain search for the DQT marker cross-checks where the walk says it is.
    EXPECT_EQ(dqt->MarkerOffset(), jpeg.indexOf("\xFF\xDB"));
    EXPECT_EQ(GetJpgXmpPacket(jpeg), RatingPacket(3));
}

TEST(JpegSegments, WalkOverHandMadeStreams) {
    const QByteArray exif("Exif\0\0", 6);
    const QByteArray xmpId = XmpSegmentId.toByteArray();
    // Every found case reports where the APP1 length field is. Fill bytes and a lone restart
    // marker are skipped, so the field is still at 6. The case "too short for its signature" has a
    // first APP1 that holds two payload bytes, fewer than the signature. The walk passes it and
    // finds the next field at 10. In the extension case, the 42-byte segment ends at 46, and the
    // real XMP segment's length field follows at 48.
    const struct {
        const char* Name;
        QByteArray Stream;
        QByteArrayView Signature;
        qint64 Offset; // -1: not found
    } cases[] = {
        {"fill bytes", Hex("ffd8ffffffe10008") + exif, ExifSegmentId, 6},
        {"restart marker stands alone", Hex("ffd8ffd0ffe10008") + exif, ExifSegmentId, 6},
        {"after the start of scan", Hex("ffd8ffda0002ffe10008") + exif, ExifSegmentId, -1},
        {"no start of image", Hex("ffd9ffe10008") + exif, ExifSegmentId, -1},
        {"length below 2", Hex("ffd8ffe00001ffe10008") + exif, ExifSegmentId, -1},
        {"length past the end", Hex("ffd8ffe00100aabb"), ExifSegmentId, -1},
        {"no marker where one must start", Hex("ffd800e10008") + exif, ExifSegmentId, -1},
        {"ends in fill bytes", Hex("ffd8ffff"), ExifSegmentId, -1},
        {"ends in the length", Hex("ffd8ffe100"), ExifSegmentId, -1},
        {"empty", QByteArray(), ExifSegmentId, -1},
        {"too short for its signature", Hex("ffd8ffe100044578ffe10008") + exif, ExifSegmentId, 10},
        {"extension packet is no XMP segment",
         Hex("ffd8ffe1002a") + QByteArray("http://ns.adobe.com/xmp/extension/\0abcde", 40) +
             Hex("ffe1001f") + xmpId,
         XmpSegmentId, 48},
    };
    // A missing segment becomes -1, so found and not-found cases share one comparison.
    for (const auto& c : cases) {
        const auto segment = FindJpegSegment(c.Stream, jmApp1, c.Signature);
        EXPECT_EQ(segment ? segment->Offset : -1, c.Offset) << c.Name;
    }
}

TEST(JpegSegments, PacketOfTheXmpSegment) {
    const QByteArray packet = InXpacket(RatingPacket(2));
    // The packet comes back exactly as stored, xpacket wrapper included.
    EXPECT_EQ(GetJpgXmpPacket(MakeJpegWithSegments({{0xE1, XmpSegmentPayload(packet)}})), packet);
    // An APP1 with only EXIF yields an empty packet rather than an error.
    EXPECT_EQ(GetJpgXmpPacket(MakeJpegWithSegments({{0xE1, ExifPayload()}})), QByteArray());

    // A segment whose length claims more than the file holds is an error, never a short read.
    const QByteArray cut = Hex("ffd8ffe10100") + XmpSegmentId.toByteArray() + "<x:xmpmeta";
    // The length 0x0100 claims 256 bytes, but only the signature and ten more follow.
    EXPECT_THROW(GetJpgXmpPacket(cut), EError);
    const TTempDir dir;
    WriteBytes(dir.File("cut.jpg"), cut);
    TXmpData xmp(false);
    // The file loader must throw as well, with the file's path in its message; ADD_FAILURE marks
    // the case where it returns normally.
    try {
        xmp.LoadXmpFromJpgFile(dir.File("cut.jpg"));
        ADD_FAILURE() << "no error";
    } catch (const EError& e) {
        EXPECT_TRUE(e.Message().contains(dir.File("cut.jpg"))) << e.Message().toStdString();
    }
}

TEST(JpegSegments, AddJpgXmpPutsTheSegmentInItsPlace) {
    const QByteArray oldXmp = XmpSegmentPayload(InXpacket(RatingPacket(1)));
    const TXmpData xmp = RatedModel(4);
    const QByteArray segment = XmpSegmentOf(xmp);
    // Head equal to Resume means the segment is inserted. A larger Resume means the bytes between
    // them, the old XMP segment, are replaced. With EXIF present, the new segment goes right
    // behind the EXIF segment's 4 header bytes and payload.
    const struct {
        const char* Name;
        QByteArray Jpeg;
        qint64 Head;   // where the new segment starts
        qint64 Resume; // the first original byte behind it
    } cases[] = {
        {"APP0 only: in front of the first DQT", MakeJpegWithSegments({}), 20, 20},
        {"no APP0: in front of the first DQT", MakeJpegWithSegments({}, false), 2, 2},
        {"behind the first EXIF segment",
         MakeJpegWithSegments({{0xE1, ExifPayload()}, {0xE2, "ICC"}}),
         20 + ExifPayload().size() + 4, 20 + ExifPayload().size() + 4},
        {"in place of the old XMP segment",
         MakeJpegWithSegments({{0xE1, ExifPayload()}, {0xE1, oldXmp}, {0xED, "IPTC"}}),
         20 + ExifPayload().size() + 4, 20 + ExifPayload().size() + 4 + oldXmp.size() + 4},
    };
    for (const auto& c : cases) {
        QByteArray jpeg = c.Jpeg;
        ASSERT_TRUE(xmp.AddJpgXmp(jpeg)) << c.Name;
        EXPECT_EQ(jpeg, c.Jpeg.left(c.Head) + segment + c.Jpeg.mid(c.Resume)) << c.Name;
        // The edited stream must read back as a JPEG holding a packet.
        EXPECT_EQ(TXmpData(false).LoadXmpFromJpgStream(jpeg), true) << c.Name;
    }
    // Confirms that offset 20 of the builder's plain JPEG is the DQT marker, which the first case
    // relies on.
    EXPECT_EQ(MakeJpegWithSegments({}).mid(20, 2), "\xFF\xDB");
}

TEST(JpegSegments, AddJpgXmpRefusesWhatItCannotPlace) {
    // Too large for one segment, with nothing that could move to an extended part.
    TXmpData large(false);
    // The 65502 filler bytes alone push the built packet past what one segment takes.
    ASSERT_TRUE(
        large.LoadFromStream(RatingPacket(1).replace("Vantrel fixtures", QByteArray(65502, 'a'))));
    const TXmpData small = RatedModel(1);
    const QByteArray jpeg = MakeJpegWithSegments({});
    const struct {
        const char* Name;
        const TXmpData& Xmp;
        QByteArray Jpeg;
    } cases[] = {
        {"packet too large", large, jpeg},
        {"no start of image", small, jpeg.mid(2)},
        {"no place before the scan", small, Hex("ffd8ffda0002aabbffd9")},
    };
    // A refused edit returns false and the bytes must match the input.
    for (const auto& c : cases) {
        QByteArray bytes = c.Jpeg;
        EXPECT_FALSE(c.Xmp.AddJpgXmp(bytes)) << c.Name;
        EXPECT_EQ(bytes, c.Jpeg) << c.Name;
    }
    TXmpData reader(false);
    // A stream without start of image makes the loader return false instead of throwing.
    EXPECT_FALSE(reader.LoadXmpFromJpgStream(jpeg.mid(2)));
}

TEST(JpegSegments, SpliceChecksItsOffsets) {
    const QByteArray jpeg = MakeJpegWithSegments({});
    const struct {
        qint64 Head;
        qint64 Resume;
        qsizetype Payload;
    } cases[] = {{30, 20, 4}, {2, jpeg.size() + 1, 4}, {-1, 2, 4}, {2, 2, 65534}};
    for (const auto& c : cases) {
        QByteArray bytes = jpeg;
        EXPECT_FALSE(SpliceAppSegment(bytes, c.Head, c.Resume, QByteArray(c.Payload, 'x')));
        EXPECT_EQ(bytes, jpeg);
    }
    QByteArray bytes = jpeg;
    // 65533 + 2 = 65535 is the largest length that fits, written as FF FF.
    ASSERT_TRUE(SpliceAppSegment(bytes, 2, 2, QByteArray(65533, 'x')));
    EXPECT_EQ(bytes.mid(2, 4), "\xFF\xE1\xFF\xFF");
}

TEST(JpegSegments, BrokenStreamsNeverReadPastTheirEnd) {
    // Every cut of a JPEG and every header byte set to a few telling values: the walk and the
    // edits end, and an edit either succeeds or leaves the bytes as they were.
    const QByteArray good = MakeJpegWithSegments(
        {{0xE1, ExifPayload()}, {0xE1, XmpSegmentPayload(InXpacket(RatingPacket(2)))}});
    // The end of the DQT segment bounds the header; bytes behind it are not varied.
    const qint64 headerEnd = FindJpegSegment(good, jmDqt)->End();
    std::vector<QByteArray> inputs;
    // Every prefix, from empty up to four bytes past the header, so the walk meets each kind of
    // cut.
    for (qint64 size = 0; size <= headerEnd + 4; ++size)
        inputs.push_back(good.left(size));
    // Each header byte is replaced in turn by values that hit zero lengths, lengths below 2,
    // marker bytes and fill bytes.
    for (qint64 at = 0; at < headerEnd; ++at)
        for (const char value : {'\x00', '\x01', '\x02', '\x7F', '\xFF'}) {
            QByteArray bytes = good;
            bytes[at] = value;
            inputs.push_back(bytes);
        }
    const TXmpData xmp = RatedModel(5);
    for (const QByteArray& input : inputs) {
        // Results are ignored; the walk only has to end without reading out of bounds.
        for (const quint8 marker : {jmApp0, jmApp1, jmDqt})
            FindJpegSegment(input, marker, ExifSegmentId);
        try {
            GetJpgXmpPacket(input);
        } catch (const EError&) {
        }
        QByteArray edited = input;
        if (!xmp.AddJpgXmp(edited)) {
            EXPECT_EQ(edited, input);
        }
        edited = input;
        try {
            UpdateExifRatings(edited, 3, 50);
        } catch (const EError&) {
        }
        // UpdateExifRatings may leave the size alone or grow it by exactly 4210 bytes; any other
        // size fails.
        EXPECT_TRUE(edited.size() == input.size() || edited.size() == input.size() + 4210);
    }
}

// A search without a signature compares no bytes: no call with an empty (null) signature
// reaches memcmp, which a sanitizer build refuses. The stream is a fuzzer's find: an APP0
// segment whose length runs past the end.
TEST(JpegSegments, ASearchWithoutSignatureComparesNothing) {
    const QByteArray stream = Hex("ffd8ffe00032");
    // The segment is reported even though its length runs past the end, since no signature has to
    // be read.
    const auto app0 = FindJpegSegment(stream, jmApp0);
    ASSERT_TRUE(app0.has_value());
    EXPECT_EQ(app0->Offset, 4);
    EXPECT_EQ(app0->Length, 0x32);
    const TByteReader reader(stream);
    // An empty signature matches at 6, the stream's size, but not at 7, one past it. An empty
    // reader still matches at 0.
    EXPECT_TRUE(reader.Matches(6, {}));
    EXPECT_FALSE(reader.Matches(7, {}));
    EXPECT_TRUE(TByteReader(QByteArrayView()).Matches(0, {}));

    // A rating written into it: EXIF and XMP placed behind the APP0 segment cannot be, the
    // stream stays as it was.
    QByteArray edited = stream;
    // The rating update reports euFailed, and the next check requires the stream to be unchanged.
    EXPECT_EQ(UpdateExifRatings(edited, 3, 50), EExifRatingUpdate::euFailed);
    EXPECT_EQ(edited, stream);
}

TEST(JpegSegments, LoadXmpForFilePrefersTheJpegsOwnPacket) {
    const TTempDir dir;
    const auto sidecar = [&](const QString& ABase, int ARating) {
        WriteBytes(dir.File(ABase + ".xmp"), RatingPacket(ARating));
    };
    WriteBytes(dir.File("plain.JPEG"), MakeJpegWithSegments({}));
    sidecar("plain", 4);
    WriteBytes(dir.File("raw.CR2"), MakeTiffLike(InXpacket(RatingPacket(1)), 0));
    sidecar("raw", 2);
    WriteBytes(dir.File("alone.cr2"), MakeTiffLike(InXpacket(RatingPacket(1)), 0));
    WriteBytes(dir.File("own.jpg"),
               MakeJpegWithSegments({{0xE1, XmpSegmentPayload(RatingPacket(5))}}));
    sidecar("own", 2);
    WriteBytes(dir.File("broken.jpg"),
               MakeJpegWithSegments({{0xE1, XmpSegmentPayload(RatingPacket(5).chopped(3))}}));
    sidecar("broken", 3);

    // Each case is a file plus what loading it should give. The JPEG and raw files without a
    // readable packet of their own take the sidecar, rated and External. A CR2 with its own packet
    // still takes its sidecar. Without one, it loads nothing and the rating stays -2. The JPEG
    // with an intact packet keeps its own rating. The one whose packet is cut by three bytes falls
    // back to its sidecar. Extensions match in either case.
    const struct {
        const char* File;
        bool Loaded;
        int Rating;
        bool External;
    } cases[] = {
        {"plain.JPEG", true, 4, true},   {"raw.CR2", true, 2, true},
        {"alone.cr2", false, -2, false}, {"own.jpg", true, 5, false},
        {"broken.jpg", true, 3, true},
    };
    for (const auto& c : cases) {
        TXmpData xmp(true);
        EXPECT_EQ(xmp.LoadXmpForFile(dir.File(c.File)), c.Loaded) << c.File;
        EXPECT_EQ(xmp.XmpRating(), c.Rating) << c.File;
        EXPECT_EQ(xmp.External(), c.External) << c.File;
    }
    TXmpData xmp(false);
    // A missing file throws rather than returning false.
    EXPECT_THROW(xmp.LoadXmpForFile(dir.File("missing.jpg")), EError);
}
