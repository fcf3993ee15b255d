/*
 * Tests writing a star rating and a percent rating into JPEG files: as a freshly laid-out EXIF
 * segment, as in-place overwrites of existing EXIF rating tags in either byte order, and as an XMP
 * segment built from a TXmpData model. The model is loaded from the file and given both ratings,
 * then UpdateRatings rewrites the file. The tests check exact bytes, the text left in LastError,
 * that failures leave the file byte-identical, that links still name the rewritten file and that
 * no stray files remain. ExifTool and Exiv2 read the results back as outside checks, and
 * fuzzer-found packets and XmlProblem cases require every written packet to stay well-formed XML.
 */
#include "xmp/U_JpegRating.h"

#include "fixtures/ExifToolFolders.h"
#include "fixtures/JpegMaker.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/RawLikeFiles.h"
#include "fixtures/TempDir.h"
#include "tools/U_Errors.h"
#include "xmp/U_JpegSegments.h"
#include "xmp/U_XmpData.h"
#include "xmp/U_XmpTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <unistd.h>

#include <set>
#include <string>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// Turns a hex string into bytes, so the expected layouts below can be written out piece by piece.
QByteArray Hex(const char* AHex) {
    return QByteArray::fromHex(AHex);
}

// The new EXIF segment's payload, written out from its layout.
QByteArray ExpectedRatingSegment(quint8 ARating, quint8 APercent) {
    // Each padding block is 2,060 bytes: six from hex and 2,054 zeros. With the other pieces the
    // total is 4,206 bytes; the rating and percent bytes are the only parts that vary.
    const QByteArray padding = Hex("1cea00000008") + QByteArray(2054, '\0');
    return Hex("457869660000"
               "4d4d002a00000008"
               "0004"
               "474600030000000100") +
           char(ARating) + Hex("0000") + Hex("474900030000000100") + char(APercent) + Hex("0000") +
           Hex("87690004000000010000084a"
               "ea1c00070000080c0000003e"
               "00000000") +
           padding +
           Hex("0001"
               "ea1c00070000080c0000085c"
               "00000000") +
           padding;
}

// A JPEG whose EXIF segment holds a first IFD with AEntries (a Make tag in front of them).
QByteArray JpegWithExif(bool ABigEndian, const std::vector<TIfdEntry>& AEntries) {
    // A Make entry always comes first, so the caller's entries start at index 1 for ValueFieldAt.
    std::vector<TIfdEntry> entries{{0x010F, 2, 4, 0x41424300}};
    entries.insert(entries.end(), AEntries.begin(), AEntries.end());
    return MakeJpegWithSegments({{0xE1, MakeExifPayload(ABigEndian, entries)}});
}

// The value field of the first IFD's entry AIndex in the EXIF segment of AJpeg.
qint64 ValueFieldAt(const QByteArray& AJpeg, int AIndex) {
    const auto exif = FindJpegSegment(AJpeg, jmApp1, ExifSegmentId);
    // The file offset of entry AIndex's four-byte value field: 2 length bytes, the 6-byte Exif
    // header, the 8-byte TIFF header and the 2-byte entry count, then 12 bytes per entry, with the
    // value field 8 bytes into the entry. The JPEG must have an EXIF segment.
    return exif->Offset + 2 + 6 + 8 + 2 + 12 * AIndex + 8;
}

// The packet a cleared model with only these two ratings builds at the same size limit; the
// byte-exact test compares what UpdateRatings writes into a photo without XMP against it.
QByteArray RatedJpegModelPacket(int ARating, int APercent) {
    TXmpData xmp(false);
    xmp.Clear();
    xmp.SetXmpRating(ARating);
    xmp.SetMSPhotoRating(APercent);
    return xmp.BuildXmpPacket(65502);
}

// Reads one value with Exiv2: keys starting with "Exif." are looked up in the EXIF data, all
// others in the XMP data; an absent key gives an empty string.
std::string Exiv2Value(const QString& AFile, const std::string& AKey) {
    auto image = Exiv2::ImageFactory::open(AFile.toStdString());
    image->readMetadata();
    if (AKey.rfind("Exif.", 0) == 0) {
        const auto it = image->exifData().findKey(Exiv2::ExifKey(AKey));
        return it == image->exifData().end() ? std::string() : it->toString();
    }
    const auto it = image->xmpData().findKey(Exiv2::XmpKey(AKey));
    return it == image->xmpData().end() ? std::string() : it->toString();
}

// A JPEG-mode model loaded from AFile with both ratings set.
TXmpData RatedModelFor(const QString& AFile, int ARating, int APercent) {
    // Loads the file's XMP first and sets the ratings after, so the ratings replace whatever
    // values the file held.
    TXmpData xmp(false);
    xmp.LoadXmpForFile(AFile);
    xmp.SetXmpRating(ARating);
    xmp.SetMSPhotoRating(APercent);
    return xmp;
}

} // namespace

TEST(JpegRating, NewExifSegmentIsExactlyItsLayout) {
    // Ratings -1 and -2 are stored as their low bytes 255 and 254, while 300 and 255 are written
    // as 0; the percents 99 and 254 are stored as given.
    const struct {
        int Rating;
        int Percent;
        quint8 Bx;
        quint8 Bm;
    } cases[] = {{3, 50, 3, 50},
                 {-1, -1, 255, 255},
                 {-2, -2, 254, 254},
                 {300, 99, 0, 99},
                 {255, 254, 0, 254}};
    for (const auto& c : cases) {
        const QByteArray segment = ExifRatingSegment(c.Rating, c.Percent);
        // Whatever the values, the segment has one fixed size.
        EXPECT_EQ(segment.size(), 4206);
        EXPECT_EQ(segment, ExpectedRatingSegment(c.Bx, c.Bm)) << c.Rating << " " << c.Percent;
    }
}

TEST(JpegRating, ExistingRatingTagsAreOverwrittenInTheirByteOrder) {
    for (const bool bigEndian : {false, true}) {
        // Entry 1 is the rating tag 0x4746 and entry 3 the percent tag 0x4749, with an unrelated
        // entry between them that must stay untouched.
        const QByteArray original = JpegWithExif(
            bigEndian, {{0x4746, 3, 1, 1}, {0x0132, 2, 4, 0x31323300}, {0x4749, 3, 1, 1}});
        QByteArray jpeg = original;
        // The tags are written where they stand, so the segment keeps its size and nothing is
        // added.
        EXPECT_EQ(UpdateExifRatings(jpeg, 300, 75), EExifRatingUpdate::euTagsWritten);
        QByteArray expected = original;
        // Only the low 8 bits of a rating fit: 300 gives 44.
        expected.replace(ValueFieldAt(original, 1), 4,
                         bigEndian ? Hex("002c0000") : Hex("2c000000"));
        // 75 is 0x4b; a SHORT fills the first two bytes of the value field in the file's byte
        // order, and the other two bytes are zero.
        expected.replace(ValueFieldAt(original, 3), 4,
                         bigEndian ? Hex("004b0000") : Hex("4b000000"));
        EXPECT_EQ(jpeg, expected) << bigEndian;
    }
}

TEST(JpegRating, ExifSegmentsThatCannotTakeTheRatings) {
    // An EXIF segment without either rating tag is reported as such and left unchanged.
    const QByteArray noTags = JpegWithExif(false, {{0x0132, 2, 4, 0}});
    QByteArray jpeg = noTags;
    EXPECT_EQ(UpdateExifRatings(jpeg, 3, 50), EExifRatingUpdate::euNoRatingTags);
    EXPECT_EQ(jpeg, noTags);

    const auto withPayload = [](const QByteArray& APayload) {
        return MakeJpegWithSegments({{0xE1, APayload}});
    };
    // A valid big-endian payload that each case below damages in one place: byte 5 of the Exif
    // header, the byte-order mark at 6, the 42 at 8 or the first-IFD offset at 10.
    const QByteArray good = MakeExifPayload(true, {{0x4746, 3, 1, 1}});
    const struct {
        const char* Name;
        QByteArray Jpeg;
    } failing[] = {
        {"rating as LONG", JpegWithExif(true, {{0x4746, 4, 1, 1}})},
        {"rating with two values", JpegWithExif(false, {{0x4749, 3, 2, 1}})},
        {"no zero bytes behind Exif", withPayload(QByteArray(good).replace(5, 1, "\x01"))},
        {"unknown byte order", withPayload(QByteArray(good).replace(6, 2, "XX"))},
        {"not 42", withPayload(QByteArray(good).replace(8, 2, Hex("002b")))},
        {"first IFD elsewhere", withPayload(QByteArray(good).replace(10, 4, Hex("0000000a")))},
    };
    // Each of these shapes, and a rating tag of the wrong type or count, returns euFailed.
    for (const auto& c : failing) {
        QByteArray bytes = c.Jpeg;
        EXPECT_EQ(UpdateExifRatings(bytes, 3, 50), EExifRatingUpdate::euFailed) << c.Name;
    }
}

TEST(JpegRating, BytesBeyondTheFirstIfdAreNeverWritten) {
    // The IFD claims five entries but the segment ends after one; the next segment holds
    // bytes that look like a rating entry where a sixth entry would lie.
    QByteArray exif = MakeExifPayload(false, {{0x0132, 2, 4, 0}});
    // Byte 14 is the low byte of the little-endian entry count, behind the 6-byte Exif header and
    // the 8-byte TIFF header; it now claims five entries.
    exif[14] = 5;
    QByteArray lookalike(40, '\0');
    lookalike.replace(4, 8, Hex("4647030001000000"));
    const QByteArray original = MakeJpegWithSegments({{0xE1, exif}, {0xE2, lookalike}});
    QByteArray jpeg = original;
    // Entries are read only inside the EXIF segment, so the lookalike in the APP2 segment is not
    // found and nothing is written.
    EXPECT_EQ(UpdateExifRatings(jpeg, 3, 50), EExifRatingUpdate::euNoRatingTags);
    EXPECT_EQ(jpeg, original);
}

TEST(JpegRating, UpdateRatingsRewritesTheJpeg) {
    const TTempDir dir;
    const QByteArray jfif = MakeJpegWithSegments({});
    const QString file = dir.File("photo.jpg");
    WriteBytes(file, jfif);

    TXmpData xmp = RatedModelFor(file, 4, 75);
    ASSERT_TRUE(xmp.UpdateRatings(file, false)) << xmp.LastError().toStdString();
    // The photo had no EXIF, so a new EXIF segment is made instead of tags being overwritten.
    EXPECT_EQ(xmp.LastExifUpdate(), EExifRatingUpdate::euSegmentAdded);
    const QByteArray packet = RatedJpegModelPacket(4, 75);
    // The XMP segment's length field counts its own 2 bytes and the 29-byte identifier besides the
    // packet, hence + 31.
    const qsizetype xmpLength = packet.size() + 31;
    // Both new APP1 segments go in after the photo's first 20 bytes, EXIF before XMP; 0x1070 is
    // the 4,206-byte rating payload plus its two length bytes.
    EXPECT_EQ(ReadBytes(file), jfif.left(20) + Hex("ffe11070") + ExpectedRatingSegment(4, 75) +
                                   "\xFF\xE1" + char(xmpLength >> 8) + char(xmpLength & 0xFF) +
                                   XmpSegmentPayload(packet) + jfif.mid(20));
    // Only the photo is left in the folder: no temporary or backup file stays behind.
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden), QStringList({"photo.jpg"}));
}

TEST(JpegRating, WithoutExifOnlyTheXmpSegmentIsWritten) {
    const TTempDir dir;
    const QByteArray jfif = MakeJpegWithSegments({});
    const QString file = dir.File("photo.JPEG");

    // Neither forced nor holding a packet: the file is saved back as it was.
    WriteBytes(file, jfif);
    TXmpData empty(false);
    // With EXIF updates off and nothing loaded, an unforced update changes no byte.
    empty.SetUpdateExifRating(false);
    EXPECT_TRUE(empty.UpdateRatings(file, false));
    EXPECT_EQ(ReadBytes(file), jfif);

    // Forced, the same empty model writes an XMP segment but still no EXIF one.
    EXPECT_TRUE(empty.UpdateRatings(file, true));
    const QByteArray written = ReadBytes(file);
    EXPECT_EQ(FindJpegSegment(written, jmApp1, ExifSegmentId), std::nullopt);
    EXPECT_TRUE(FindJpegSegment(written, jmApp1, XmpSegmentId).has_value());
    // The added bytes are the marker and length field (4), the 29-byte identifier and the packet.
    EXPECT_EQ(written.size(), jfif.size() + 4 + 29 + empty.BuildXmpPacket(65502).size());
}

TEST(JpegRating, FailuresLeaveThePhotoAsItWas) {
    const TTempDir dir;
    const QString longTag = dir.File("long.jpg");
    WriteBytes(longTag, JpegWithExif(true, {{0x4746, 4, 1, 1}}));
    const QString png = dir.File("photo.png");
    WriteBytes(png, MakeJpegWithSegments({}));
    const QString large = dir.File("large.jpg");
    WriteBytes(large, MakeJpegWithSegments({}));

    // An EXIF rating stored as LONG cannot be overwritten, so the whole update fails and no XMP is
    // written either.
    TXmpData xmp = RatedModelFor(longTag, 2, 25);
    EXPECT_FALSE(xmp.UpdateRatings(longTag, false));
    EXPECT_EQ(xmp.LastError(), "Error updating EXIF.");
    EXPECT_EQ(ReadBytes(longTag), JpegWithExif(true, {{0x4746, 4, 1, 1}}));

    EXPECT_FALSE(xmp.UpdateRatings(png, false)); // no JPEG: nothing written, error unchanged
    EXPECT_EQ(xmp.LastError(), "Error updating EXIF.");
    EXPECT_EQ(ReadBytes(png), MakeJpegWithSegments({}));

    // Too large for one segment, and nothing in it can move to an extended part.
    TXmpData huge(false);
    ASSERT_TRUE(
        huge.LoadFromStream(RatingPacket(3).replace("Vantrel fixtures", QByteArray(70000, 'a'))));
    huge.SetXmpRating(2);
    EXPECT_FALSE(huge.UpdateRatings(large, false));
    EXPECT_EQ(huge.LastError(), "Error updating XMP.");
    EXPECT_EQ(ReadBytes(large), MakeJpegWithSegments({}));

    // A file that does not exist raises EError instead of returning false.
    EXPECT_THROW(xmp.UpdateRatings(dir.File("missing.jpg"), false), EError);
}

TEST(JpegRating, APhotoThatCannotBeReplacedStaysByteIdentical) {
    const TTempDir dir;
    const QString folder = dir.File("locked");
    QDir().mkdir(folder);
    const QString file = folder + "/photo.jpg";
    const QByteArray original = MakeJpeg(64, 48);
    WriteBytes(file, original);
    TXmpData xmp = RatedModelFor(file, 5, 99);
    {
        // While the folder is locked the photo cannot be replaced; the error names the file, and
        // after unlocking, the bytes and the folder's contents are as before.
        const TLockedFolder lock(folder);
        if (!lock.Locked())
            GTEST_SKIP() << "this file system cannot lock a folder";
        EXPECT_FALSE(xmp.UpdateRatings(file, false));
        EXPECT_TRUE(xmp.LastError().contains(file)) << xmp.LastError().toStdString();
    }
    EXPECT_EQ(ReadBytes(file), original);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList({"photo.jpg"}));
}

TEST(JpegRating, ExifToolAndExiv2SeeTheRatings) {
    const TTempDir dir;
    // Three starting points: no EXIF or XMP, EXIF with both rating tags, and an XMP packet in an
    // xpacket wrapper.
    const struct {
        const char* Name;
        QByteArray Jpeg;
    } cases[] = {
        {"jfif.jpg", MakeJpeg(96, 64)},
        {"exif.jpg", JpegWithExif(false, {{0x4746, 3, 1, 1}, {0x4749, 3, 1, 1}})},
        {"xmp.jpg",
         MakeJpegWithSegments({{0xE1, XmpSegmentPayload(InXpacket(RatingPacket(1, true)))}})},
    };
    for (const auto& c : cases) {
        const QString file = dir.File(c.Name);
        WriteBytes(file, c.Jpeg);
        TXmpData xmp = RatedModelFor(file, 4, 75);
        ASSERT_TRUE(xmp.UpdateRatings(file, false)) << c.Name;
        // ExifTool knows the Microsoft namespace without its slash and only notes the difference.
        EXPECT_EQ(ExifToolValues(file, {"-EXIF:Rating", "-EXIF:RatingPercent", "-XMP-xmp:Rating",
                                        "-XMP-microsoft:RatingPercent", "-Error"}),
                  QStringList({"4", "75", "4", "75", "-"}))
            << c.Name;
        // Exiv2 names the percent property Xmp.MicrosoftPhoto.Rating, as the XMP check below
        // expects.
        EXPECT_EQ(Exiv2Value(file, "Exif.Image.Rating"), "4") << c.Name;
        EXPECT_EQ(Exiv2Value(file, "Exif.Image.RatingPercent"), "75") << c.Name;
        EXPECT_EQ(Exiv2Value(file, "Xmp.xmp.Rating"), "4") << c.Name;
        EXPECT_EQ(Exiv2Value(file, "Xmp.MicrosoftPhoto.Rating"), "75") << c.Name;
    }
}

namespace {

// A named packet for the parameterised test; the name becomes the suffix of the instance's name.
struct TShapeCase {
    const char* Name;
    const char* Packet;
};

class JpegRatingPacketShapes : public testing::TestWithParam<TShapeCase> {};

} // namespace

// A packet the model cannot add a rating to is not written and does not pass for written.
TEST_P(JpegRatingPacketShapes, APacketThatCannotTakeTheRatingLeavesThePhotoAsItWas) {
    const TTempDir dir;
    const QString file = dir.File("photo.jpg");
    // The photo's only APP1 segment holds the packet under test.
    const QByteArray before = MakeJpegWithSegments({{0xE1, XmpSegmentPayload(GetParam().Packet)}});
    WriteBytes(file, before);
    TXmpData xmp(false);
    xmp.LoadXmpForFile(file);
    xmp.SetXmpRating(5);
    xmp.SetMSPhotoRating(99);
    EXPECT_FALSE(xmp.UpdateRatings(file, true));
    // The error text is fixed; here the first child of x:xmpmeta is not rdf:RDF.
    EXPECT_EQ(xmp.LastError(), "Error updating XMP: the packet has no place for the rating.");
    EXPECT_EQ(ReadBytes(file), before);
}

// The lambda names each instance after its case's Name.
INSTANTIATE_TEST_SUITE_P(
    Shapes, JpegRatingPacketShapes,
    testing::Values(TShapeCase{
        "FirstChildNotRdf",
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><x:note>first</x:note>"
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">"
        "<xmp:Rating>1</xmp:Rating></rdf:Description></rdf:RDF></x:xmpmeta>"}),
    [](const testing::TestParamInfo<TShapeCase>& AInfo) { return AInfo.param.Name; });

TEST(JpegRating, TheRatingGoesIntoTheFileALinkNames) {
    const TTempDir dir;
    const QString real = dir.File("photo.jpg");
    WriteBytes(real, MakeJpegWithSegments({}));
    const QString hard = dir.File("hard.jpg");
    // soft.jpg is a symbolic link and hard.jpg a second hard link to photo.jpg.
    ASSERT_TRUE(QFile::link(real, dir.File("soft.jpg")));
    ASSERT_EQ(::link(QFile::encodeName(real).constData(), QFile::encodeName(hard).constData()), 0);
    for (const char* name : {"soft.jpg", "hard.jpg"}) {
        TXmpData xmp(false);
        // Each link gets a different rating, so the second write can be told from the first.
        xmp.SetXmpRating(name[0] == 's' ? 4 : 2);
        ASSERT_TRUE(xmp.UpdateRatings(dir.File(name), true)) << xmp.LastError().toStdString();
        TXmpData written(false);
        // Reads back through the real name, showing the write reached the file the link names.
        ASSERT_TRUE(written.LoadXmpFromJpgFile(real));
        EXPECT_EQ(written.XmpRating(), xmp.XmpRating()) << name;
        // hard.jpg still has photo.jpg's bytes after each write, so the content was rewritten in
        // the same file; a new file put in its place would have left the hard link on the old
        // bytes.
        EXPECT_EQ(ReadBytes(hard), ReadBytes(real));
    }
    // The symbolic link is still a link and not a regular file written over it.
    EXPECT_TRUE(QFileInfo(dir.File("soft.jpg")).isSymLink());
    EXPECT_EQ(QFileInfo(real).size(), QFileInfo(hard).size());
    // QDir::System makes the listing include the symbolic link too; exactly the three names
    // remain.
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList({"hard.jpg", "photo.jpg", "soft.jpg"}));
}

namespace {

// The xmpmeta and rdf:RDF wrapper shared by the packets below.
const QByteArray RdfOpen = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";
const QByteArray RdfClose = "</rdf:RDF></x:xmpmeta>";

// The packets of the inputs a fuzzer found, each in a JFIF photo.
struct TFoundCase {
    const char* Name;
    QByteArray Jpeg;
    // What the written packet holds (beside the two ratings read back).
    std::vector<const char*> Holds;
    // Text that must not appear in the written packet.
    std::vector<const char*> HoldsNot;
    size_t Properties; // how many Exiv2 reads from the written packet
};

std::vector<TFoundCase> FoundCases() {
    // The Microsoft namespace without its slash, the rating as an attribute of it.
    const QByteArray msNoSlash =
        RdfOpen +
        "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
        "xmlns:MicrosoftPhoto=\"http://ns.microsoft.com/photo/1.0\" xmp:Rating=\"3\" "
        "MicrosoftPhoto:Rating=\"50\"/>" +
        RdfClose;
    // The prefix xmp given to another namespace, with a Rating of its own.
    const QByteArray prefixTaken =
        RdfOpen +
        "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://example.com/other/1.0/\" "
        "xmp:Rating=\"4\"/>" +
        RdfClose;
    // An rdf:RDF with no xmpmeta around it; the written packet gains one, as Holds expects.
    const QByteArray bareRdf =
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
        "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"2\"/></rdf:RDF>";
    // The fuzzer's own stream: the XMP segment, then a quantisation table cut short.
    const QByteArray fuzzed =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Vantrel fixtures\">\n <rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n  <rdf:Description "
        "rdf:about=\"\"\n    xmlns:xmp=\"http://ns.adoce.com/xap/1.0/\"\n    "
        "xmp:Rating=\"4\">\n  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>";
    // Built by hand: start of image, APP1 with its own length field and the XMP payload, then the
    // start of a quantisation table with no body. The xmp prefix here is bound to a URI that is
    // not Adobe's, so the rating goes under a new xmp1 prefix.
    const QByteArray fuzzedStream = QByteArray("\xFF\xD8\xFF\xE1\x01\x30") +
                                    XmpSegmentPayload(fuzzed) + QByteArray::fromHex("ffdb0011");
    const auto inJfif = [](const QByteArray& APacket) {
        return MakeJpegWithSegments({{0xE1, XmpSegmentPayload(APacket)}});
    };
    // In ms-noslash-attr the ratings stay attributes and the namespace keeps its form without the
    // slash; where xmp belongs to another namespace, that namespace's Rating stays and counts as a
    // third property.
    return {
        {"ms-noslash-attr",
         inJfif(msNoSlash),
         {"xmp:Rating=\"5\"", "MicrosoftPhoto:Rating=\"99\""},
         {"<MicrosoftPhoto", "photo/1.0/"},
         2},
        {"xmp-prefix-taken",
         inJfif(prefixTaken),
         {"xmlns:xmp=\"http://example.com/other/1.0/\"", "xmp:Rating=\"4\"",
          "xmlns:xmp1=\"http://ns.adobe.com/xap/1.0/\"", "<xmp1:Rating>5</xmp1:Rating>"},
         {},
         3},
        {"rdf-root",
         inJfif(bareRdf),
         {"<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF", "xmp:Rating=\"5\""},
         {},
         2},
        {"dup-xmlns-not-wellformed",
         fuzzedStream,
         {"xmp:Rating=\"4\"", "xmlns:xmp1=\"http://ns.adobe.com/xap/1.0/\""},
         {},
         3},
    };
}

} // namespace

// Every packet the rating goes into stays XML whose names mean what they meant, the rating
// sits where it was (an attribute stays an attribute), and Exiv2 reads it afterwards.
TEST(JpegRating, ARatingKeepsEveryPacketWellFormed) {
    const TTempDir dir;
    for (const TFoundCase& c : FoundCases()) {
        const QString file = dir.File(QString::fromLatin1(c.Name) + ".jpg");
        WriteBytes(file, c.Jpeg);
        TXmpData xmp = RatedModelFor(file, 5, 99);
        ASSERT_TRUE(xmp.UpdateRatings(file, true)) << c.Name << xmp.LastError().toStdString();
        const QByteArray packet = GetJpgXmpPacket(ReadBytes(file));
        // The written packet must pass XmlProblem, the same well-formedness check that runs before
        // writing.
        EXPECT_EQ(xmptree::XmlProblem(packet), "") << c.Name << packet.toStdString();
        for (const char* text : c.Holds)
            EXPECT_TRUE(packet.contains(text)) << c.Name << ": " << text << "\n"
                                               << packet.toStdString();
        for (const char* text : c.HoldsNot)
            EXPECT_FALSE(packet.contains(text)) << c.Name << ": " << text;
        TXmpData written(false);
        ASSERT_TRUE(written.LoadXmpFromJpgFile(file)) << c.Name;
        EXPECT_EQ(written.XmpRating(), 5) << c.Name;
        EXPECT_EQ(written.MSPhotoRating(), 99) << c.Name;
        // Exiv2's own XMP parser takes the packet with every property. (It names properties
        // by prefix, so another namespace's xmp:Rating shows as Xmp.xmp.Rating too.)
        Exiv2::XmpData properties;
        // Exiv2's decode returns 0 on success; the multiset then counts each key=value pair, so a
        // duplicated rating would show a count of 2.
        ASSERT_EQ(Exiv2::XmpParser::decode(properties, packet.toStdString()), 0) << c.Name;
        std::multiset<std::string> values;
        for (const Exiv2::Xmpdatum& property : properties)
            values.insert(property.key() + "=" + property.toString());
        EXPECT_EQ(values.count("Xmp.xmp.Rating=5"), 1u) << c.Name;
        EXPECT_EQ(values.count("Xmp.MicrosoftPhoto.Rating=99"), 1u) << c.Name;
        // The property count proves nothing else was added or lost.
        EXPECT_EQ(values.size(), c.Properties) << c.Name;
    }
}

// A packet that would be no XML after the rating went in is not written.
TEST(JpegRating, APacketThatWouldNotBeXmlLeavesThePhotoAsItWas) {
    const TTempDir dir;
    // Each packet below is already broken or would break as the rating goes in; none may be
    // written.
    const QByteArray description = "<rdf:Description rdf:about=\"\" "
                                   "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" ";
    const struct {
        const char* Name;
        QByteArray Packet;
    } cases[] = {
        {"duplicate attribute",
         RdfOpen + description + "xmp:Rating=\"1\" xmp:Rating=\"2\"/>" + RdfClose},
        {"unbound prefix", RdfOpen + description + "foo:bar=\"1\" xmp:Rating=\"1\"/>" + RdfClose},
        {"bad reference",
         RdfOpen + description + "xmp:Label=\"a &b c\" xmp:Rating=\"1\"/>" + RdfClose},
        // Found by fuzzing: "xmlns::xmp" read as the prefix ":xmp", giving <:xmp:Rating>.
        {"declaration of a name with two colons",
         RdfOpen + "<rdf:Description rdf:about=\"\" xmlns::xmp=\"http://ns.adobe.com/xap/1.0/\"/>" +
             RdfClose},
        {"a name with two colons beside the rating",
         RdfOpen + description + "xmlns::p=\"u\" xmp:Rating=\"1\"/>" + RdfClose},
    };
    for (const auto& c : cases) {
        const QString file = dir.File("photo.jpg");
        const QByteArray before = MakeJpegWithSegments({{0xE1, XmpSegmentPayload(c.Packet)}});
        WriteBytes(file, before);
        TXmpData xmp = RatedModelFor(file, 5, 99);
        EXPECT_FALSE(xmp.UpdateRatings(file, true)) << c.Name;
        // Only the start of the error is fixed; the reason inside the parentheses varies by case.
        EXPECT_TRUE(xmp.LastError().startsWith(
            "Error updating XMP: the new packet would not be well-formed XML ("))
            << c.Name << ": " << xmp.LastError().toStdString();
        EXPECT_EQ(ReadBytes(file), before) << c.Name;
    }
}

// What the check before writing refuses, though pugixml itself lets it pass.
TEST(JpegRating, TheCheckBeforeWritingRefusesWhatIsNoXml) {
    const struct {
        const char* Text;
        bool WellFormed;
    } cases[] = {
        {"<?xpacket begin=\"\"?><a xmlns:p=\"u\" p:b=\"&amp;&#x41;&#10;\"><p:c>&lt;</p:c></a>"
         "<?xpacket end=\"w\"?>",
         true},
        {"<a x=\"1\" x=\"2\"/>", false},
        {"<a xmlns:p=\"u\" xmlns:p=\"v\"/>", false},
        {"<a xmlns:p=\"u\" xmlns:q=\"u\" p:b=\"1\" q:b=\"2\"/>", false},
        {"<a><p:b/></a>", false},
        {"<a x=\"<\"/>", false},
        {"<a>&bogus;</a>", false},
        {"<a>&#0;</a>", false},
        {"<a>]]></a>", false},
        {"<a/><b/>", false},
        {"text<a/>", false},
        {"<a xmlns:p=\"\"/>", false},
        {"<a>\x01</a>", false},
        {"<a xmlns::p=\"u\"/>", false},
        {"<a xmlns:p=\"u\"><:p:b/></a>", false},
        {"<a xmlns:p=\"u\"><p:b:c/></a>", false},
        {"<a xmlns:p=\"u\" p:b:c=\"1\"/>", false},
        {"<a xmlns:p=\"u\" :b=\"1\"/>", false},
        {"<p: xmlns:p=\"u\"/>", false},
        // Names pugixml reads in attributes though no XML name starts so (found by fuzzing: a
        // prefix "8xmp" was reused for an element, which no parser reads).
        {"<a xmlns:8p=\"u\"/>", false},
        {"<a -b=\"1\"/>", false},
        {"<a xmlns:p=\"u\" p:.b=\"1\"/>", false},
        {"<a xmlns:p\xC3\x9B=\"u\" p\xC3\x9B:b-1.c_d=\"1\"/>", true},
        {"", false},
    };
    // An empty problem text means well-formed. Entity and character references and xpacket
    // instructions around the root pass, as do names with hyphens, dots and underscores; duplicate
    // attributes, a prefix declared twice, two prefixes giving one expanded attribute name,
    // unbound prefixes, a raw '<', unknown entities, a NUL reference, ']]>' in text, two roots,
    // text before the root, an empty namespace for a prefix, control characters, names with two
    // colons and names starting with a digit, hyphen or dot are refused.
    for (const auto& c : cases)
        EXPECT_EQ(xmptree::XmlProblem(c.Text).empty(), c.WellFormed) << c.Text;
}
