/*
 * Tests that previews written by TPreviewsExtractorThread carry an Adobe RGB ICC profile when the
 * Lua header section of their preview file names AdobeRGB, and that in every other case they are
 * copied byte for byte. EmbeddedProfile and ScanOf parse a written JPEG with ListJpegSegments to
 * pull out the joined APP2 profile chunks and the image data from the start of scan on.
 * ExpectAdobeRgb then opens the profile with lcms2 and checks it. The ColorProfileJob fixture
 * fills a catalog and its preview cache through AddImage, and Run closes the catalog and runs the
 * extractor thread to completion. The remaining tests cover header parsing, the built-in profile
 * bytes, metadata writing with and without ExifTool, separate level files and the sample catalog.
 */
#include "previews/U_ColorProfile.h"
#include "previews/U_PreviewsExtractorThread.h"
#include "xmp/U_JpegSegments.h"

#include "fixtures/CatalogBuilder.h"
#include "fixtures/ExifToolFolders.h"
#include "fixtures/JpegMaker.h"
#include "fixtures/PreviewCacheBuilder.h"
#include "fixtures/PreviewLevelFiles.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/RecordingSink.h"
#include "fixtures/SampleCatalog.h"
#include "fixtures/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <lcms2.h>

#include <memory>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// The only property is xmp:Rating="3", which the ExifTool checks later expect to read back as "3"
// in the written JPEG.
const QByteArray PlainXmp =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
    "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"3\"/></rdf:RDF></x:xmpmeta>";

// Deleter for TProfile, so a profile handle is closed on every way out of a function, including
// the early return of a failed ASSERT in ExpectAdobeRgb.
struct TProfileCloser {
    void operator()(void* AProfile) const { cmsCloseProfile(AProfile); }
};
using TProfile = std::unique_ptr<void, TProfileCloser>;

TProfile OpenProfile(const QByteArray& ABytes) {
    // The handle is null when lcms2 cannot parse the bytes, which is what the ASSERT_TRUE in
    // ExpectAdobeRgb catches.
    return TProfile(cmsOpenProfileFromMem(ABytes.constData(), cmsUInt32Number(ABytes.size())));
}

std::string Description(const TProfile& AProfile) {
    // The buffer starts zeroed, so the returned string is empty when nothing is written into it;
    // longer descriptions are limited to the 256 bytes.
    char text[256] = {};
    cmsGetProfileInfoASCII(AProfile.get(), cmsInfoDescription, "en", "US", text, sizeof text);
    return text;
}

// The ICC profile a JPEG carries, its APP2 chunks joined; empty without one.
QByteArray EmbeddedProfile(const QByteArray& AJpeg) {
    QByteArray profile;
    // When the segments cannot be listed, the result stays empty, just as for a JPEG without a
    // profile.
    const auto segments = ListJpegSegments(AJpeg);
    if (!segments)
        return profile;
    for (const TJpegMarkedSegment& s : *segments) {
        // The payload starts two bytes into the segment and is two bytes shorter, which leaves out
        // the segment's length field.
        const QByteArray payload = AJpeg.sliced(s.Segment.Offset + 2, s.Segment.Length - 2);
        // An ICC APP2 payload opens with the 12-byte "ICC_PROFILE\0" identifier, a chunk number
        // and a chunk count, 14 bytes in all, so only what follows is profile data; the chunks are
        // appended in the order they appear in the file.
        if (s.Marker == jmApp2 && payload.startsWith(IccSegmentId.toByteArray()))
            profile += payload.sliced(14);
    }
    return profile;
}

// The JPEG from its start of scan on: the image data.
QByteArray ScanOf(const QByteArray& AJpeg) {
    const auto segments = ListJpegSegments(AJpeg);
    // The last listed segment is the start of scan. Slicing from its marker keeps the
    // entropy-coded data and the end marker, so two JPEGs with equal ScanOf share the same image
    // data whatever segments precede it.
    return segments ? AJpeg.sliced(segments->last().Segment.MarkerOffset()) : QByteArray();
}

// Checks that AProfile has the primaries, white point and tone curve of Adobe RGB (1998).
void ExpectAdobeRgb(const QByteArray& AProfile) {
    const TProfile profile = OpenProfile(AProfile);
    ASSERT_TRUE(profile);
    // RGB data and the display class are what a monitor profile such as Adobe RGB declares.
    EXPECT_EQ(cmsGetColorSpace(profile.get()), cmsSigRgbData);
    EXPECT_EQ(cmsGetDeviceClass(profile.get()), cmsSigDisplayClass);
    EXPECT_EQ(Description(profile), "Adobe RGB (1998) compatible");
    const auto* primaries =
        static_cast<const cmsCIExyYTRIPLE*>(cmsReadTag(profile.get(), cmsSigChromaticityTag));
    ASSERT_NE(primaries, nullptr);
    // The chromaticities of the red, green and blue primaries, checked to within 0.001.
    EXPECT_NEAR(primaries->Red.x, 0.64, 1e-3);
    EXPECT_NEAR(primaries->Red.y, 0.33, 1e-3);
    EXPECT_NEAR(primaries->Green.x, 0.21, 1e-3);
    EXPECT_NEAR(primaries->Green.y, 0.71, 1e-3);
    EXPECT_NEAR(primaries->Blue.x, 0.15, 1e-3);
    EXPECT_NEAR(primaries->Blue.y, 0.06, 1e-3);
    for (const cmsTagSignature tag : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag}) {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile.get(), tag));
        ASSERT_NE(curve, nullptr);
        // Each channel's curve must be a gamma of 563/256, which is 2.19921875; cmsEstimateGamma
        // fits it with a precision of 0.001 and the test allows 0.01.
        EXPECT_NEAR(cmsEstimateGamma(curve, 0.001), 563.0 / 256.0, 0.01);
    }
    // Pure green of Adobe RGB lies outside sRGB: converted, it clips there.
    const TProfile srgb(cmsCreate_sRGBProfile());
    // The transform is made from the profile under test into the built-in sRGB profile, with 8-bit
    // RGB on both sides, relative colorimetric intent and no flags. It is deleted before the
    // checks so that a failed EXPECT leaves nothing open.
    const cmsHTRANSFORM transform = cmsCreateTransform(profile.get(), TYPE_RGB_8, srgb.get(),
                                                       TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    ASSERT_NE(transform, nullptr);
    const unsigned char green[3] = {0, 255, 0};
    unsigned char out[3] = {};
    cmsDoTransform(transform, green, out, 1);
    cmsDeleteTransform(transform);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 255);
    EXPECT_EQ(out[2], 0);
}

} // namespace

// PreviewColorSpace returns the quoted value of the colorProfile key. Spaces around "=" are
// optional, as the one-line case shows. A key that only ends in colorProfile does not count. A
// value without a closing quote, or a header without the key, gives a null QString rather than a
// partial name.
TEST(PreviewColorSpace, IsReadFromTheHeaderSectionsLuaText) {
    const struct {
        const char* Name;
        QByteArray Text;
        QString Expected;
    } cases[] = {
        {"Lightroom's layout", PreviewHeaderLua("AdobeRGB"), QStringLiteral("AdobeRGB")},
        {"sRGB", PreviewHeaderLua("sRGB"), QStringLiteral("sRGB")},
        {"none named", PreviewHeaderLua({}), QString()},
        {"one line", "pyramid = { colorProfile=\"DisplayP3\", levels = {} }",
         QStringLiteral("DisplayP3")},
        {"other key ending alike", "pyramid = { mycolorProfile = \"AdobeRGB\" }", QString()},
        {"unterminated", "pyramid = { colorProfile = \"AdobeRGB", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(PreviewColorSpace(c.Text), c.Expected);
    }
}

TEST(PreviewColorSpace, TheHeaderIsTheFirstSectionWithKindZero) {
    const QByteArray text = PreviewHeaderLua("AdobeRGB");
    const QByteArray levels = LrprevBytes({MakeJpeg(16, 16)});
    // The header section is followed by a level section here, and PreviewHeaderText returns the
    // header's Lua text alone.
    EXPECT_EQ(PreviewHeaderText(LrprevHeaderSection(text) + levels), text);
    // Only the header's own bytes, however much follows or however much it announces.
    EXPECT_EQ(PreviewHeaderText(LrprevHeaderSection(text).chopped(10)), text.chopped(10));
    EXPECT_EQ(PreviewHeaderText(levels), QByteArray()); // a level section first: no header
    EXPECT_EQ(PreviewHeaderText(MakeJpeg(16, 16)), QByteArray());
    EXPECT_EQ(PreviewHeaderText(QByteArray()), QByteArray());
}

// IccProfileOfColorSpace has three outcomes that the job relies on. It gives the profile bytes for
// AdobeRGB, an empty array for sRGB (no profile needed) and nullopt for a name it does not know,
// which is the case that draws a warning.
TEST(AdobeRgbProfile, IsAnRgbProfileOfAdobeRgbPrimariesAndGamma) {
    const QByteArray profile = AdobeRgbProfile();
    ExpectAdobeRgb(profile);
    // A second call must return identical bytes, so written files can be compared byte for byte
    // with AdobeRgbProfile().
    EXPECT_EQ(AdobeRgbProfile(), profile);
    EXPECT_EQ(IccProfileOfColorSpace(QStringLiteral("AdobeRGB")), profile);
    EXPECT_EQ(IccProfileOfColorSpace(QStringLiteral("sRGB")), QByteArray());
    EXPECT_EQ(IccProfileOfColorSpace(QStringLiteral("MelissaRGB")), std::nullopt);
}

namespace {

// A catalog with its preview cache whose preview files start with a header section.
class ColorProfileJob : public testing::Test {
protected:
    // One image added to the catalog, with what its written preview is compared with.
    struct TImage {
        QString IdGlobal;
        QByteArray Jpeg; // the largest section of its preview
    };

    // AColorSpace: what the header names; AHeader false: the file has no header section.
    TImage AddImage(const QString& ABaseName, const QByteArray& AColorSpace, bool AHeader = true) {
        TImage image;
        const int file = Builder.AddFile(Folder, ABaseName, QStringLiteral("CR2"));
        const int id = Builder.AddImage(file, 3.0, QStringLiteral("BC"),
                                        QStringLiteral("2019-05-12T14:23:45"));
        Builder.AddXmp(id, 4.0, QString::fromUtf8(PlainXmp));
        image.IdGlobal = Builder.IdGlobalOf(file);
        image.Jpeg = MakeJpeg(96, 64, 85, unsigned(file));
        const QList<QByteArray> levels = {MakeJpeg(16, 16), image.Jpeg};
        const QString path = Cache.AddPreview(image.IdGlobal, levels);
        if (AHeader)
            PrependLrprevHeader(path, PreviewHeaderLua(AColorSpace));
        return image;
    }

    // The catalog is closed first so the job reads it complete. The job is kept in a member so the
    // returned reference stays valid after Run. Without a given ExifTool folder, the fixture's
    // NoExifTool folder is used. The wait is only an EXPECT, so the test goes on to its own checks
    // even when the job overruns 120 seconds.
    TPreviewsExtractorThread& Run(bool AMetadata, const QString& AExifToolFolder = {}) {
        Builder.Close();
        Job = std::make_unique<TPreviewsExtractorThread>(Sink);
        Job->SetCatalogFile(Catalog);
        Job->SetDestinationPath(Dest);
        Job->SetExtractMetadata(AMetadata);
        Job->SetExifToolFolder(AExifToolFolder.isEmpty() ? NoExifTool.Path() : AExifToolFolder);
        Job->start();
        EXPECT_TRUE(Job->wait(QDeadlineTimer(120000)));
        return *Job;
    }

    QString DestFile(const QString& ABaseName) const {
        return Dest + u'/' + ABaseName + QStringLiteral(".jpg");
    }

    // Member order matters: Catalog and Dest need Dir, Builder needs Catalog, Folder needs
    // Builder, and Cache needs Catalog, so each must be declared after what it uses.
    TTempDir Dir;
    TTempDir NoExifTool;
    TTempDir ExifToolDir;
    QString Catalog = Dir.File(QStringLiteral("Colour.lrcat"));
    QString Dest = Dir.File(QStringLiteral("out"));
    TCatalogBuilder Builder{Catalog};
    int Folder = Builder.AddFolder(Builder.AddRootFolder(QStringLiteral("/photos/")),
                                   QStringLiteral("2019/"));
    TPreviewCacheBuilder Cache{Catalog};
    TRecordingSink Sink;
    std::unique_ptr<TPreviewsExtractorThread> Job;
};

} // namespace

TEST_F(ColorProfileJob, AnAdobeRgbPreviewCarriesItsProfileWithItsImageDataUnchanged) {
    const TImage image = AddImage(QStringLiteral("wide"), "AdobeRGB");
    const auto& job = Run(false);
    EXPECT_EQ(job.SuccessCount(), 1);
    EXPECT_EQ(job.ErrorCount(), 0);
    const QByteArray written = ReadBytes(DestFile(QStringLiteral("wide")));
    ExpectAdobeRgb(EmbeddedProfile(written));
    EXPECT_EQ(ScanOf(written), ScanOf(image.Jpeg));
    // Nothing but the profile's segment was added, behind the JFIF segment.
    const qint64 added = written.size() - image.Jpeg.size();
    // The 18 bytes are the APP2 marker (2), the length field (2) and the 14-byte ICC chunk header,
    // so the whole profile went into a single segment.
    EXPECT_EQ(added, AdobeRgbProfile().size() + 18);
    // The first 20 bytes are the start-of-image marker (2) and the JFIF APP0 segment (18). The
    // original must reappear when the inserted segment is cut out right behind them.
    EXPECT_EQ(written.left(20) + written.sliced(20 + added), image.Jpeg);
}

TEST_F(ColorProfileJob, TheProfileStaysWhenMetadataAreWritten) {
    const TImage native = AddImage(QStringLiteral("native"), "AdobeRGB");
    Run(true);
    const QByteArray written = ReadBytes(DestFile(QStringLiteral("native")));
    ExpectAdobeRgb(EmbeddedProfile(written));
    EXPECT_EQ(ScanOf(written), ScanOf(native.Jpeg));
    // -Orientation# asks ExifTool for the number rather than its text, so the value reads "6".
    EXPECT_EQ(ExifToolValues(DestFile(QStringLiteral("native")),
                             {"-ICC_Profile:ProfileDescription", "-XMP:Rating", "-Orientation#"}),
              QStringList({"Adobe RGB (1998) compatible", "3", "6"}));

    // The same check repeated with a real ExifTool in batch and single mode, each in its own temp
    // folder and catalog with one image. The fixture's Sink is shared by all the jobs.
    for (const bool batch : {true, false}) {
        SCOPED_TRACE(batch ? "ExifTool batch" : "ExifTool single");
        const QString name = batch ? QStringLiteral("batch") : QStringLiteral("single");
        TTempDir dir;
        const QString catalog = dir.File(QStringLiteral("Colour.lrcat"));
        TCatalogBuilder builder{catalog};
        const int file = builder.AddFile(
            builder.AddFolder(builder.AddRootFolder(QStringLiteral("/p/")), QStringLiteral("a/")),
            name, QStringLiteral("CR2"));
        builder.AddXmp(builder.AddImage(file, 3.0), 4.0, QString::fromUtf8(PlainXmp));
        const QByteArray jpeg = MakeJpeg(96, 64, 85, 5);
        TPreviewCacheBuilder cache{catalog};
        PrependLrprevHeader(cache.AddPreview(builder.IdGlobalOf(file), {jpeg}),
                            PreviewHeaderLua("AdobeRGB"));
        builder.Close();
        TPreviewsExtractorThread job(Sink);
        job.SetCatalogFile(catalog);
        job.SetDestinationPath(dir.File(QStringLiteral("out")));
        job.SetExifToolBatchMode(batch);
        job.SetExifToolFolder(LinkRealExifTool(ExifToolDir.Path()));
        job.start();
        ASSERT_TRUE(job.wait(QDeadlineTimer(120000)));
        const QString out = dir.File(QStringLiteral("out/") + name + QStringLiteral(".jpg"));
        const QByteArray bytes = ReadBytes(out);
        // The embedded profile must match AdobeRgbProfile() byte for byte after ExifTool has
        // rewritten the file, not just describe the same colour space.
        EXPECT_EQ(EmbeddedProfile(bytes), AdobeRgbProfile());
        EXPECT_EQ(ScanOf(bytes), ScanOf(jpeg));
        EXPECT_EQ(ExifToolValues(out, {"-ICC_Profile:ProfileDescription", "-XMP:Rating"}),
                  QStringList({"Adobe RGB (1998) compatible", "3"}));
    }
}

TEST_F(ColorProfileJob, SrgbAndUnnamedSpacesStayAsTheyAreAndAnUnknownOneIsToldOnce) {
    const TImage srgb = AddImage(QStringLiteral("srgb"), "sRGB");
    const TImage unnamed = AddImage(QStringLiteral("unnamed"), {});
    const TImage bare = AddImage(QStringLiteral("bare"), {}, false);
    const TImage odd1 = AddImage(QStringLiteral("odd1"), "WideGamutRGB");
    const TImage odd2 = AddImage(QStringLiteral("odd2"), "WideGamutRGB");
    const TImage other = AddImage(QStringLiteral("other"), "Some\nSpace");
    const auto& job = Run(false);
    // All six are counted as successes, including those whose colour space is unknown; every
    // written file must equal the largest level unchanged.
    EXPECT_EQ(job.SuccessCount(), 6);
    EXPECT_EQ(job.ErrorCount(), 0);
    for (const auto& [name, image] :
         {std::pair{"srgb", srgb}, std::pair{"unnamed", unnamed}, std::pair{"bare", bare},
          std::pair{"odd1", odd1}, std::pair{"odd2", odd2}, std::pair{"other", other}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadBytes(DestFile(QString::fromLatin1(name))), image.Jpeg);
    }
    // Only one warning for the two WideGamutRGB previews: an unknown name is reported once, not
    // once per file. The name with a line break draws no warning here at all.
    const QStringList warnings = Sink.Log().filter(QStringLiteral("colour"));
    EXPECT_EQ(warnings, QStringList({"Warning: Previews in the unknown colour space "
                                     "\"WideGamutRGB\" are written without a colour profile"}));
}

TEST_F(ColorProfileJob, SeparateLevelFilesTakeTheHeaderOfTheirLrfprev) {
    const QByteArray small = MakeJpeg(16, 16, 80, 1);
    // A header section naming AdobeRGB followed by one 16 x 16 level.
    const QByteArray wideSections =
        LrprevHeaderSection(PreviewHeaderLua("AdobeRGB")) + LrprevBytes({small});
    const struct {
        const char* Name;
        QList<TLevelFile> Extra; // beside the level "_2048"
        bool Profile;
    } cases[] = {{"wide", {{QStringLiteral(".lrfprev"), wideSections}}, true},
                 {"upper", {{QStringLiteral(".LRFPREV"), wideSections}}, true},
                 {"noheader", {{QStringLiteral(".lrfprev"), LrprevBytes({small})}}, false},
                 {"alone", {}, false}};
    // levels[i] holds the _2048 level of cases[i], which is larger than the 16 x 16 level in any
    // .lrfprev and so is the one written.
    std::vector<QByteArray> levels;
    for (const auto& c : cases) {
        const int file =
            Builder.AddFile(Folder, QString::fromLatin1(c.Name), QStringLiteral("CR2"));
        Builder.AddImage(file, 1.0);
        levels.push_back(MakeJpeg(96, 64, 85, unsigned(file)));
        AddSeparateLevels(Cache, Builder.IdGlobalOf(file),
                          QList<TLevelFile>{{QStringLiteral("_2048"), levels.back()}} + c.Extra);
    }
    const auto& job = Run(false);
    EXPECT_EQ(job.SuccessCount(), 4);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].Name);
        const QByteArray written = ReadBytes(DestFile(QString::fromLatin1(cases[i].Name)));
        // The profile is taken from the .lrfprev header even though the written image is the _2048
        // level. Without a header, or without a .lrfprev, the level is copied unchanged.
        if (cases[i].Profile) {
            EXPECT_EQ(EmbeddedProfile(written), AdobeRgbProfile());
            EXPECT_EQ(ScanOf(written), ScanOf(levels[i]));
        } else {
            EXPECT_EQ(written, levels[i]);
        }
    }
}

TEST(SampleCatalogColors, OneOfTheSamplePreviewsIsAdobeRgb) {
    const TTempDir dir;
    const TTempDir noExifTool;
    const QString out = dir.File(QStringLiteral("out"));
    TRecordingSink sink;
    TPreviewsExtractorThread job(sink);
    job.SetCatalogFile(MakeSampleCatalog(dir.File(QStringLiteral("catalog"))));
    job.SetDestinationPath(out);
    job.SetExifToolFolder(noExifTool.Path());
    job.start();
    ASSERT_TRUE(job.wait(QDeadlineTimer(120000)));
    QStringList withProfile;
    for (const QString& name : QDir(out).entryList(QDir::Files))
        if (!EmbeddedProfile(ReadBytes(out + u'/' + name)).isEmpty())
            withProfile << name;
    // The sample catalog is run without ExifTool, and exactly one of its written files must carry
    // a profile, which must be the Adobe RGB one.
    ASSERT_EQ(withProfile.size(), 1);
    ExpectAdobeRgb(EmbeddedProfile(ReadBytes(out + u'/' + withProfile[0])));
}
