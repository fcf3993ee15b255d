/*
 * Tests how an XMP packet too large for one JPEG APP1 segment is split into a main packet and an
 * extended part, and how that part goes into a JPEG as GUID-tagged chunk segments behind the main
 * XMP segment. It also covers how chunks are reassembled and merged back into one packet, and how
 * an ICC profile is inserted as numbered APP2 segments. Helpers in the anonymous namespace build
 * large packets, compute the uppercase MD5 GUID and parse extension segments back out by fixed
 * offsets, so each test checks the written bytes on its own terms. Insert tests compare the bytes
 * from the last listed segment onward before and after, to show that only header segments changed.
 */
#include "xmp/U_ExtendedXmp.h"
#include "xmp/U_JpegSegments.h"
#include "xmp/U_XmpTree.h"

#include "fixtures/JpegMaker.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/RawLikeFiles.h"

#include "tools/U_Errors.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// A packet far beyond one JPEG segment: a rating, a title, AKeywords keywords and a long
// description, each large part in its own property.
QByteArray LargePacket(int AKeywords, int ADescription) {
    // The keywords make up the bulk: each li is about 36 bytes, so 6,000 of them alone run past
    // 200,000 bytes and 3,000 past 100,000, far more than one segment holds.
    QByteArray subjects;
    for (int i = 0; i < AKeywords; ++i)
        subjects += "<rdf:li>keyword number " + QByteArray::number(i) + "</rdf:li>";
    // The description is ADescription copies of 'd', so a test can look for the whole value by
    // building the same run of bytes.
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Adobe XMP Core\">"
           "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmp:Rating=\"4\">"
           "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">A title</rdf:li></rdf:Alt></dc:title>"
           "<dc:subject><rdf:Bag>" +
           subjects +
           "</rdf:Bag></dc:subject>"
           "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" +
           QByteArray(ADescription, 'd') +
           "</rdf:li></rdf:Alt></dc:description>"
           "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// Uppercase hex of the MD5 digest; the split's GUID is compared against exactly this form, so a
// lowercase digest would not match.
QByteArray Md5Hex(const QByteArray& AText) {
    return QCryptographicHash::hash(AText, QCryptographicHash::Md5).toHex().toUpper();
}

// One extension segment as read back from a JPEG: the GUID it belongs to, the length of the whole
// extended part, where this chunk starts in it, and the chunk's bytes.
struct TExtension {
    QByteArray Guid;
    quint32 FullLength = 0;
    quint32 Offset = 0;
    QByteArray Chunk;
};

// Reads four bytes from AAt as an unsigned big-endian number, shifting in one byte at a time;
// bytes 00 00 01 02 give 258.
quint32 BigEndian32At(const QByteArray& ABytes, qsizetype AAt) {
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | quint8(ABytes[AAt + i]);
    return value;
}

// The extension segments of AJpeg in file order, and the marker index of each.
std::vector<TExtension> ExtensionsOf(const QByteArray& AJpeg) {
    std::vector<TExtension> extensions;
    // An empty list comes back when the bytes cannot be listed as JPEG segments, so a broken file
    // shows no extensions rather than an error.
    const auto segments = ListJpegSegments(AJpeg);
    if (!segments)
        return extensions;
    for (const TJpegMarkedSegment& s : *segments) {
        // Skips the two length bytes, which Length counts, so the payload starts at the segment's
        // identifier.
        const QByteArray payload = AJpeg.sliced(s.Segment.Offset + 2, s.Segment.Length - 2);
        // The identifier is 35 bytes, then a 32-byte GUID at 35, the full length at 67, the
        // chunk's offset at 71 and the chunk from 75 (35 + 32 + 4 + 4); APP1 segments with another
        // identifier, such as the main XMP packet, are skipped.
        if (s.Marker == jmApp1 && payload.startsWith(ExtendedXmpSegmentId.toByteArray()))
            extensions.push_back({payload.sliced(35, 32), BigEndian32At(payload, 67),
                                  BigEndian32At(payload, 71), payload.sliced(75)});
    }
    return extensions;
}

// Everything from the marker of the last listed segment to the end of the file; tests compare it
// before and after an insert to show the image data was neither moved nor changed.
QByteArray ScanOf(const QByteArray& AJpeg) {
    const auto segments = ListJpegSegments(AJpeg);
    return segments ? AJpeg.sliced(segments->last().Segment.MarkerOffset()) : QByteArray();
}

} // namespace

TEST(ExtendedXmp, APacketTooLargeForOneSegmentMovesItsLargestPropertiesOut) {
    const QByteArray packet = LargePacket(6000, 40000);
    ASSERT_GT(packet.size(), 150000);
    // The split comes back empty on failure; ASSERT stops the test there, since every check below
    // dereferences it.
    const auto split = SplitXmpPacket(packet);
    ASSERT_TRUE(split);

    // The main packet must fit the standard limit, the GUID must be the MD5 of the extended bytes
    // as they are, and the note namespace must be declared so the HasExtendedXMP attribute is
    // bound.
    EXPECT_LE(split->Main.size(), MaxStandardXmpPacket);
    EXPECT_EQ(split->Guid, Md5Hex(split->Extended));
    EXPECT_TRUE(split->Main.contains("xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\""));
    EXPECT_TRUE(split->Main.contains("xmpNote:HasExtendedXMP=\"" + split->Guid + "\""));
    // The small properties stay in the main packet, the keywords (the largest) move out.
    EXPECT_TRUE(split->Main.contains("xmp:Rating=\"4\""));
    EXPECT_TRUE(split->Main.contains("A title"));
    // No keyword stays behind: the subject property moves as a whole, up to its last item.
    EXPECT_FALSE(split->Main.contains("keyword number"));
    EXPECT_TRUE(split->Extended.contains("<rdf:li>keyword number 5999</rdf:li>"));
    EXPECT_FALSE(split->Extended.contains("A title"));
    EXPECT_FALSE(split->Extended.contains("xmp:Rating"));
    // The extended part is a document of its own: no packet wrapper, every prefix declared.
    EXPECT_TRUE(split->Extended.startsWith("<x:xmpmeta"));
    EXPECT_TRUE(split->Extended.contains("xmlns:dc=\"http://purl.org/dc/elements/1.1/\""));
    EXPECT_FALSE(split->Extended.contains("<?xpacket"));
    // The description is whole in exactly one of the two parts.
    const QByteArray description(40000, 'd');
    EXPECT_NE(split->Main.contains(description), split->Extended.contains(description));
}

TEST(ExtendedXmp, MovesOnlyWhatMustMoveAndReplacesAnOldMarker) {
    // The keywords alone are too much; the description of 30,000 bytes fits beside the rest.
    QByteArray packet = LargePacket(3000, 30000);
    // Plants a stale HasExtendedXMP marker with a made-up GUID, to check that the split replaces
    // it rather than adding a second one.
    packet.replace("xmp:Rating=\"4\"", "xmp:Rating=\"4\" xmlns:xmpNote=\"http://ns.adobe.com/"
                                       "xmp/note/\" xmpNote:HasExtendedXMP=\"0123\"");
    const auto split = SplitXmpPacket(packet);
    ASSERT_TRUE(split);
    // At 30,000 bytes the description fits beside the rating and title once the keywords are gone,
    // so it must stay in the main packet.
    EXPECT_TRUE(split->Main.contains(QByteArray(30000, 'd')));
    EXPECT_FALSE(split->Main.contains("0123"));
    // Exactly one marker: the old value is gone, and the one left names the new extended part.
    EXPECT_EQ(split->Main.count("HasExtendedXMP"), 1);
    EXPECT_FALSE(split->Extended.contains("HasExtendedXMP"));
    EXPECT_TRUE(split->Extended.contains("keyword number 2999"));
}

TEST(ExtendedXmp, APacketThatIsNoXmlCannotBeSplit) {
    // Plain bytes and XML with an unclosed element are both refused; at over 70,000 bytes each is
    // too large for one segment, so each would need splitting.
    EXPECT_FALSE(SplitXmpPacket(QByteArray(70000, 'x')));
    EXPECT_FALSE(SplitXmpPacket("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">" + QByteArray(70000, ' ') +
                                "<unclosed></x:xmpmeta>"));
}

TEST(ExtendedXmp, ExtensionSegmentsFollowTheMainPacketInChunks) {
    // 150,000 filler bytes need three chunks: a segment carries at most 65,533 payload bytes less
    // the 75-byte header, so two carry only 130,916.
    const QByteArray extended = MakeFiller(150000, 3);
    const QByteArray guid = Md5Hex(extended);
    // A leftover extension segment under a different GUID; inserting must remove it, as the count
    // of three below shows.
    const QByteArray old = ExtendedXmpSegmentId.toByteArray() + QByteArray(32, 'A') +
                           QByteArray::fromHex("0000000400000000") + "old!";
    const QByteArray main = XmpSegmentPayload(RatingPacket(3));
    QByteArray jpeg = MakeJpegWithSegments({{0xE1, main}, {0xE1, old}});
    const QByteArray scan = ScanOf(jpeg);

    ASSERT_TRUE(InsertExtendedXmp(jpeg, guid, extended));
    const auto extensions = ExtensionsOf(jpeg);
    ASSERT_EQ(extensions.size(), 3u); // the old one is gone
    QByteArray joined;
    // Chunks must come in file order with contiguous offsets: each offset equals the number of
    // bytes joined so far, and each chunk names the same GUID and full length.
    for (size_t i = 0; i < extensions.size(); ++i) {
        EXPECT_EQ(extensions[i].Guid, guid);
        EXPECT_EQ(extensions[i].FullLength, quint32(extended.size()));
        EXPECT_EQ(extensions[i].Offset, quint32(joined.size()));
        joined += extensions[i].Chunk;
    }
    EXPECT_EQ(joined, extended);
    // Right behind the main packet's segment, the scan as it was.
    const auto xmp = FindJpegSegment(jpeg, jmApp1, XmpSegmentId);
    ASSERT_TRUE(xmp);
    // The first chunk starts right where the main XMP segment ends: its APP1 marker, two length
    // bytes, then the 35-byte identifier at End() + 4.
    EXPECT_EQ(jpeg.sliced(xmp->End(), 2), QByteArray("\xFF\xE1"));
    EXPECT_EQ(jpeg.mid(xmp->End() + 4, 35), ExtendedXmpSegmentId.toByteArray());
    EXPECT_EQ(ScanOf(jpeg), scan);
    // The main packet itself reads back unchanged.
    EXPECT_EQ(GetJpgXmpPacket(jpeg), RatingPacket(3));
}

TEST(ExtendedXmp, NoExtensionWithoutAMainPacketOrAValidGuid) {
    const QByteArray plain = MakeJpeg(32, 32);
    QByteArray jpeg = plain;
    // A JPEG with no main XMP packet gets no extension, and its bytes stay as they were.
    EXPECT_FALSE(InsertExtendedXmp(jpeg, QByteArray(32, 'A'), "x"));
    EXPECT_EQ(jpeg, plain);
    QByteArray withXmp = MakeJpegWithSegments({{0xE1, XmpSegmentPayload(RatingPacket(3))}});
    const QByteArray before = withXmp;
    // A GUID that is not 32 characters long and an empty extended part are each refused without
    // touching the file.
    EXPECT_FALSE(InsertExtendedXmp(withXmp, "short", "x"));
    EXPECT_FALSE(InsertExtendedXmp(withXmp, QByteArray(32, 'A'), ""));
    EXPECT_EQ(withXmp, before);
}

TEST(IccProfileSegments, AProfileGoesBehindTheApplicationSegmentsWithTheScanUntouched) {
    // Two sizes: 3,000 bytes fit one APP2 segment, 140,000 need three, since two segments of at
    // most 65,519 profile bytes each carry only 131,038.
    struct TCase {
        const char* Name;
        qsizetype ProfileSize;
        int Chunks;
    } cases[] = {{"one segment", 3000, 1}, {"three chunks", 140000, 3}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QByteArray profile = MakeFiller(c.ProfileSize, 7);
        // An EXIF segment in front gives the profile an application segment to go behind.
        const QByteArray exif = MakeExifPayload(false, {{0x0112, 3, 1, 1}});
        QByteArray jpeg = MakeJpegWithSegments({{0xE1, exif}});
        const QByteArray before = jpeg;
        EXPECT_FALSE(HasIccProfile(jpeg));
        ASSERT_TRUE(InsertIccProfile(jpeg, profile));
        EXPECT_TRUE(HasIccProfile(jpeg));

        const auto segments = ListJpegSegments(jpeg);
        ASSERT_TRUE(segments);
        QByteArray joined;
        int chunks = 0;
        qint64 firstIcc = -1;
        for (const TJpegMarkedSegment& s : *segments) {
            if (s.Marker != jmApp2)
                continue;
            // Each payload is the 12-byte identifier, a chunk number counted from 1 at byte 12,
            // the chunk count at 13, and profile bytes from 14.
            const QByteArray payload = jpeg.sliced(s.Segment.Offset + 2, s.Segment.Length - 2);
            ASSERT_TRUE(payload.startsWith(IccSegmentId.toByteArray()));
            EXPECT_EQ(quint8(payload[12]), chunks + 1);
            EXPECT_EQ(quint8(payload[13]), c.Chunks);
            joined += payload.sliced(14);
            // Keeps the marker offset of the first APP2 segment, which must start exactly where
            // the EXIF segment ends.
            if (firstIcc < 0)
                firstIcc = s.Segment.MarkerOffset();
            ++chunks;
        }
        EXPECT_EQ(chunks, c.Chunks);
        EXPECT_EQ(joined, profile);
        // Behind JFIF and EXIF; removing the profile's bytes gives the JPEG as it was.
        const auto exifSegment = FindJpegSegment(jpeg, jmApp1, ExifSegmentId);
        ASSERT_TRUE(exifSegment);
        EXPECT_EQ(firstIcc, exifSegment->End());
        // Everything inserted is one contiguous run at firstIcc: cutting exactly the size
        // difference out there must give back the original file byte for byte.
        const qint64 inserted = jpeg.size() - before.size();
        EXPECT_EQ(jpeg.left(firstIcc) + jpeg.sliced(firstIcc + inserted), before);
        EXPECT_EQ(ScanOf(jpeg), ScanOf(before));
    }
}

TEST(IccProfileSegments, NoSecondProfileAndNothingForBrokenJpegs) {
    QByteArray jpeg = MakeJpeg(16, 16);
    // A JPEG that already has a profile refuses a second one and keeps its bytes.
    ASSERT_TRUE(InsertIccProfile(jpeg, "first"));
    const QByteArray once = jpeg;
    EXPECT_FALSE(InsertIccProfile(jpeg, "second"));
    EXPECT_EQ(jpeg, once);

    QByteArray cut = MakeJpeg(16, 16).left(100); // ends inside its tables
    const QByteArray cutBefore = cut;
    // A file cut short inside its tables cannot be listed as segments, so nothing is inserted.
    EXPECT_FALSE(InsertIccProfile(cut, "profile"));
    EXPECT_EQ(cut, cutBefore);
    QByteArray notJpeg = "GIF89a and more";
    EXPECT_FALSE(InsertIccProfile(notJpeg, "profile"));
    // An empty profile is refused as well.
    EXPECT_FALSE(InsertIccProfile(jpeg, QByteArray()));
}

// An extension whose namespaces its rdf:RDF declares keeps them once merged, and the note
// that named it goes.
TEST(ExtendedXmp, MergingKeepsTheExtensionsNamespacesAndDropsTheNote) {
    const QByteArray rdf = "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"";
    const QByteArray main =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF " + rdf +
        "><rdf:Description rdf:about=\"\" xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" "
        "xmpNote:HasExtendedXMP=\"0123456789ABCDEF0123456789ABCDEF\"/><rdf:Description "
        "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"2\"/>"
        "</rdf:RDF></x:xmpmeta>";
    const QByteArray extended =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF " + rdf +
        " xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><rdf:Description rdf:about=\"\">"
        "<dc:subject><rdf:Bag><rdf:li>one</rdf:li></rdf:Bag></dc:subject></rdf:Description>"
        "</rdf:RDF></x:xmpmeta>";
    // The main packet names its extension by the GUID in xmpNote:HasExtendedXMP, read here through
    // the xpacket wrapper.
    EXPECT_EQ(ExtendedXmpGuid(InXpacket(main)), "0123456789ABCDEF0123456789ABCDEF");
    // The exact result pins down the merge: the description holding only the note is dropped
    // whole, the other description keeps its place, the extension's description follows it, dc
    // moves from the extension's rdf:RDF onto that description, and no xpacket wrapper remains.
    const QByteArray merged = MergeExtendedXmp(InXpacket(main), extended);
    EXPECT_EQ(xmptree::XmlProblem(merged), "") << merged.toStdString();
    EXPECT_EQ(merged,
              "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF " + rdf +
                  "><rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                  "xmp:Rating=\"2\"/><rdf:Description rdf:about=\"\" "
                  "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:subject><rdf:Bag><rdf:li>one"
                  "</rdf:li></rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>");
    // With the note gone, the merged packet names no extension.
    EXPECT_EQ(ExtendedXmpGuid(merged), "");
    // An extension that is not XML raises EError.
    EXPECT_THROW(MergeExtendedXmp(main, "no XML"), EError);
}

// The chunks of an extended part, each with the GUID, the full length and its offset.
TEST(ExtendedXmp, ChunksMustMakeUpTheWholeExtension) {
    const QByteArray guid(32, 'A');
    // Builds one extension payload in the layout ExtensionsOf reads: identifier, GUID, then full
    // length and offset as big-endian 32-bit numbers, then the text.
    const auto chunk = [&](quint32 AFull, quint32 AOffset, const QByteArray& AText,
                           const QByteArray& AGuid = QByteArray(32, 'A')) {
        QByteArray payload = ExtendedXmpSegmentId.toByteArray() + AGuid;
        for (const quint32 value : {AFull, AOffset})
            for (int shift = 24; shift >= 0; shift -= 8)
                payload.append(char((value >> shift) & 0xFF));
        return payload + AText;
    };
    // Chunks are placed by their offset, not by their order in the list, and a chunk under another
    // GUID is ignored: "abc" at 0 and "def" at 3 give "abcdef".
    EXPECT_EQ(
        AssembleExtendedXmp(
            {chunk(6, 3, "def"), chunk(6, 0, "abc"), chunk(2, 0, "zz", QByteArray(32, 'B'))}, guid),
        "abcdef");
    // In the failing cases, a length of 9 with chunks at 0 and 6 leaves bytes 3 to 5 uncovered,
    // "abcd" at 0 runs into the chunk at 3, a length of 2 cannot hold 3 bytes, 3 of 4 bytes leave
    // the part short, and 70 bytes end inside the 75-byte header.
    const struct {
        const char* Name;
        QList<QByteArray> Payloads;
        const char* Reason;
    } cases[] = {
        {"none of its GUID", {chunk(3, 0, "abc", QByteArray(32, 'B'))}, "is not in the file"},
        {"a gap", {chunk(9, 0, "abc"), chunk(9, 6, "ghi")}, "has no chunk at offset 3"},
        {"an overlap", {chunk(6, 0, "abcd"), chunk(6, 3, "def")}, "overlapping chunks at offset 3"},
        {"a second chunk at one offset", {chunk(3, 0, "abc"), chunk(3, 0, "abc")}, "two chunks"},
        {"past the length", {chunk(2, 0, "abc")}, "runs past its length of 2 bytes"},
        {"short of the length", {chunk(4, 0, "abc")}, "has 3 of its 4 bytes"},
        {"lengths that disagree", {chunk(6, 0, "abc"), chunk(7, 3, "def")}, "disagree"},
        {"a cut header", {chunk(3, 0, "").left(70)}, "too short for its header"},
    };
    // Each case must throw EError with its reason in the message; a call that returns instead
    // counts as a failure.
    for (const auto& c : cases) {
        try {
            AssembleExtendedXmp(c.Payloads, guid);
            ADD_FAILURE() << c.Name;
        } catch (const EError& e) {
            EXPECT_TRUE(e.Message().contains(c.Reason)) << c.Name << ": " << e.what();
        }
    }
}
