// The camera formats the conversion offers, and what it makes of real camera files: the
// pixels of every sample against LibRaw's own rendering of it.
#include "convert/U_ConverterThread.h"
#include "convert/U_ImageCodecs.h"
#include "convert/U_RawFormats.h"

#include "catalog/U_SQLite.h"
#include "fixtures/CatalogBuilder.h"
#include "fixtures/DngBuilder.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/RecordingSink.h"
#include "fixtures/TempDir.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <memory>

#include <jpeglib.h>
// jpeglib.h first: jerror.h needs its types.
#include <jerror.h>
#include <libraw/libraw.h>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

const QString KRawSamples = QStringLiteral(VANTREL_SAMPLES_DIR "/raw/");

// The samples of real camera data that this LibRaw decodes in full, as the manifest lists
// them ("cameras/nikon_d1_2012x1324.nef", ...).
QStringList DecodableSamples() {
    QFile manifest(KRawSamples + QStringLiteral("MANIFEST.tsv"));
    if (!manifest.open(QIODevice::ReadOnly))
        return {};
    QStringList files;
    const QList<QByteArray> lines = manifest.readAll().split('\n');
    for (const QByteArray& line : lines.mid(1)) {
        const QString file = QString::fromUtf8(line.left(line.indexOf('\t')));
        if (file.startsWith(QStringLiteral("decodable/")) ||
            file.startsWith(QStringLiteral("cameras/")))
            files << file;
    }
    return files;
}

// LibRaw on its own, single-threaded, with the settings of a straight conversion (camera white
// balance, sRGB, 8 bits, PPG, the file's orientation): 8-bit RGB, or empty when it fails.
struct TRendering {
    int Width = 0;
    int Height = 0;
    QByteArray Pixels;
};

TRendering RenderWithLibRaw(const QString& AFile) {
    const auto raw = std::make_unique<LibRaw>();
    raw->imgdata.params.use_camera_wb = 1;
    raw->imgdata.params.output_color = 1;
    raw->imgdata.params.output_bps = 8;
    raw->imgdata.params.user_qual = 2;
    raw->imgdata.params.user_flip = -1;
    if (raw->open_file(QFile::encodeName(AFile).constData()) != LIBRAW_SUCCESS ||
        raw->unpack() != LIBRAW_SUCCESS || raw->dcraw_process() != LIBRAW_SUCCESS)
        return {};
    int error = 0;
    const std::unique_ptr<libraw_processed_image_t, decltype(&LibRaw::dcraw_clear_mem)> image(
        raw->dcraw_make_mem_image(&error), &LibRaw::dcraw_clear_mem);
    if (!image || image->colors != 3 || image->bits != 8)
        return {};
    return {image->width, image->height,
            QByteArray(reinterpret_cast<const char*>(image->data), qsizetype(image->data_size))};
}

// How far two 8-bit RGB pictures of one size lie apart.
struct TDifference {
    double Mean = 0;
    int Largest = 0;
};

TDifference Difference(const QByteArray& A, const QByteArray& B) {
    TDifference result;
    if (A.size() != B.size() || A.isEmpty())
        return {255, 255};
    double sum = 0;
    for (qsizetype i = 0; i < A.size(); ++i) {
        const int d = std::abs(int(quint8(A[i])) - int(quint8(B[i])));
        sum += d;
        result.Largest = std::max(result.Largest, d);
    }
    result.Mean = sum / double(A.size());
    return result;
}

bool IsUniform(const QByteArray& APixels) {
    for (qsizetype i = 3; i < APixels.size(); ++i)
        if (APixels[i] != APixels[i % 3])
            return false;
    return true;
}

// ---- a JPEG decoded back with libjpeg

struct TJpegFailure {
    jpeg_error_mgr Manager;
    std::jmp_buf Jump;
};

[[noreturn]] void JpegFail(j_common_ptr AInfo) {
    std::longjmp(reinterpret_cast<TJpegFailure*>(AInfo->err)->Jump, 1);
}

// C memory only between setjmp and longjmp; the caller frees *APixels.
bool DecompressRgb(const QByteArray& AJpeg, int& AWidth, int& AHeight, unsigned char** APixels) {
    jpeg_decompress_struct info{};
    TJpegFailure failure{};
    info.err = jpeg_std_error(&failure.Manager);
    failure.Manager.error_exit = JpegFail;
    if (setjmp(failure.Jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(AJpeg.constData()),
                 static_cast<unsigned long>(AJpeg.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    AWidth = int(info.output_width);
    AHeight = int(info.output_height);
    const size_t stride = size_t(info.output_width) * 3;
    *APixels = static_cast<unsigned char*>(std::malloc(stride * info.output_height));
    while (*APixels && info.output_scanline < info.output_height) {
        JSAMPROW row = *APixels + info.output_scanline * stride;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return *APixels != nullptr;
}

struct TFree {
    void operator()(unsigned char* AData) const { std::free(AData); }
};

TRendering DecodeJpeg(const QByteArray& AJpeg) {
    TRendering result;
    unsigned char* pixels = nullptr;
    const bool read = DecompressRgb(AJpeg, result.Width, result.Height, &pixels);
    const std::unique_ptr<unsigned char, TFree> owned(pixels);
    if (read)
        result.Pixels = QByteArray(reinterpret_cast<const char*>(pixels),
                                   qsizetype(result.Width) * result.Height * 3);
    return result;
}

// LibRaw's rendering as our encoder writes it at AQuality, decoded back.
TRendering AsJpeg(const TRendering& ARendering, double AQuality) {
    TDecodedImage image;
    image.Width = ARendering.Width;
    image.Height = ARendering.Height;
    image.Pixels = ARendering.Pixels;
    return DecodeJpeg(EncodeJpeg(image, AQuality));
}

// The Nikon D1 sample with its model written as AModel (as long as "NIKON D1 ", with its NUL).
// By default a body no LibRaw knows ("NIKON Z99"): LibRaw still opens and develops it, without
// colour data.
QString WriteNewerBody(const TTempDir& ADir, const QString& AName,
                       const QByteArray& AModel = QByteArray("NIKON Z99\0", 10)) {
    QByteArray bytes = ReadBytes(KRawSamples + QStringLiteral("cameras/nikon_d1_2012x1324.nef"));
    const QByteArray model("NIKON D1 \0", 10);
    const qsizetype at = bytes.indexOf(model);
    if (at < 0 || bytes.indexOf(model, at + 1) >= 0)
        return {};
    if (AModel.size() != model.size())
        return {};
    bytes.replace(at, model.size(), AModel);
    const QString path = ADir.File(AName);
    WriteBytes(path, bytes);
    return path;
}

bool HaveSamples() {
    return QFileInfo::exists(KRawSamples + QStringLiteral("MANIFEST.tsv"));
}

#define SKIP_WITHOUT_SAMPLES()                                                                     \
    if (!HaveSamples())                                                                            \
    GTEST_SKIP() << "the RAW samples are not at " << KRawSamples.toStdString()                     \
                 << " (a clone has them in ../shared beside it)"

// ---- which formats

// Abilities of a LibRaw whose camera table names these makers.
TLibRawAbilities Abilities(int AMinor, unsigned ACapabilities, QSet<QString> AMakers) {
    return {LIBRAW_MAKE_VERSION(0, AMinor, 0), ACapabilities, std::move(AMakers)};
}

TEST(RawFormats, AFormatIsOfferedWhenLibRawKnowsItsMakersAndHasWhatItNeeds) {
    const struct {
        TLibRawAbilities Abilities;
        QStringList Expected;
    } cases[] = {
        {Abilities(19, 0, {}), {"dng"}},
        {Abilities(19, 0, {"canon"}), {"cr2", "crw", "dng"}},
        {Abilities(20, 0, {"canon"}), {"cr2", "cr3", "crw", "dng"}},
        {Abilities(20, 0, {"samsung", "gopro", "sigma"}), {"dng", "srw"}},
        {Abilities(20, LIBRAW_CAPS_GPRSDK | LIBRAW_CAPS_X3FTOOLS, {"gopro", "sigma"}),
         {"dng", "gpr", "x3f"}},
        {Abilities(20, LIBRAW_CAPS_GPRSDK | LIBRAW_CAPS_X3FTOOLS, {}), {"dng"}},
        {Abilities(20, 0, {"minolta", "sony"}), {"arw", "dng", "mdc", "mrw", "sr2", "srf"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodableRawExtensions(c.Abilities), c.Expected)
            << QStringList(c.Abilities.Makers.values()).join(u',').toStdString();
}

TEST(RawFormats, TheLinkedLibRawIsAskedWhatItDecodes) {
    const TLibRawAbilities linked = LinkedLibRaw();
    EXPECT_EQ(linked.Version, LibRaw::versionNumber());
    EXPECT_GT(linked.Makers.size(), 20);
    EXPECT_TRUE(linked.Makers.contains(QStringLiteral("nikon")));
    EXPECT_TRUE(linked.Makers.contains(QStringLiteral("fujifilm")));

    const QStringList extensions = DecoderExtensions().split(u',');
    // What was offered before stays offered: TIFF and every RAW format of the window's table.
    for (const char* floor :
         {".tif", ".tiff", ".3fr", ".arw", ".cr2", ".crw", ".dcr", ".dng", ".kdc", ".mef", ".mrw",
          ".nef", ".nrw",  ".orf", ".pef", ".raf", ".raw", ".rw2", ".sr2", ".srf", ".cr3", ".srw"})
        EXPECT_TRUE(extensions.contains(QLatin1String(floor))) << floor;
    const unsigned caps = LibRaw::capabilities();
    EXPECT_EQ(extensions.contains(QStringLiteral(".x3f")), (caps & LIBRAW_CAPS_X3FTOOLS) != 0);
    EXPECT_EQ(extensions.contains(QStringLiteral(".gpr")), (caps & LIBRAW_CAPS_GPRSDK) != 0);
    EXPECT_EQ(QStringList(extensions).removeDuplicates(), 0);

    // Every format decoded is offered: the table's rows first, in their order, then the rest.
    const QStringList formats = SupportedFormats(DecoderExtensions()).split(u',');
    EXPECT_EQ(formats.mid(0, 5), (QStringList{"TIF", "TIFF", "3FR", "ARW", "CR2"}));
    EXPECT_LT(formats.indexOf(QStringLiteral("RW2")), formats.indexOf(QStringLiteral("CR3")));
    EXPECT_EQ(formats.size(), extensions.size());
    for (const QString& extension : extensions)
        EXPECT_TRUE(formats.contains(extension.mid(1).toUpper())) << extension.toStdString();
}

// Camera formats beyond the window's table follow its rows, in the order they are listed.
TEST(RawFormats, FormatsBeyondTheTableFollowItsRows) {
    const struct {
        QString Extensions;
        QString Expected;
    } cases[] = {
        {QStringLiteral(".srw,.NEF,.cr3,.bmp,.tif"), QStringLiteral("TIF,NEF,SRW,CR3")},
        {QStringLiteral(".CR3, .x3f,.png"), QStringLiteral("X3F,CR3")},
        {QStringLiteral(".cr3,.cr3,cr2,.heic"), QStringLiteral("CR3")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SupportedFormats(c.Extensions), c.Expected) << c.Extensions.toStdString();
}

// ---- real camera files

TEST(RawFormats, EverySampleDecodesAsLibRawRendersIt) {
    SKIP_WITHOUT_SAMPLES();
    const QStringList samples = DecodableSamples();
    ASSERT_GE(samples.size(), 5);
    for (const QString& sample : samples) {
        SCOPED_TRACE(sample.toStdString());
        const QString path = KRawSamples + sample;
        const TRendering expected = RenderWithLibRaw(path);
        ASSERT_FALSE(expected.Pixels.isEmpty());
        ASSERT_FALSE(IsUniform(expected.Pixels));
        const TDecodedImage image = LoadImage(path);
        EXPECT_EQ(image.Width, expected.Width);
        EXPECT_EQ(image.Height, expected.Height);
        const TDifference difference = Difference(image.Pixels, expected.Pixels);
        EXPECT_LE(difference.Largest, 1);
        EXPECT_LT(difference.Mean, 0.01);
    }
}

TEST(RawFormats, ABodyNewerThanLibRawsTableIsRefusedNamingTheFile) {
    SKIP_WITHOUT_SAMPLES();
    const TTempDir dir;
    const QString path = WriteNewerBody(dir, QStringLiteral("DSC_0009.NEF"));
    ASSERT_FALSE(path.isEmpty());
    try {
        const TDecodedImage image = LoadImage(path);
        ADD_FAILURE() << "decoded into " << image.Width << "x" << image.Height;
    } catch (const EInvalidGraphic& error) {
        EXPECT_EQ(error.Message(),
                  QStringLiteral("Invalid image: \"%1\" comes from a camera (Nikon Z99) that "
                                 "LibRaw %2 has no colour data for; it is not converted")
                      .arg(path, QLatin1String(LibRaw::version())));
    }
}

// A body converts exactly when the camera table of the LibRaw linked names it: the Nikon Z 9
// came with LibRaw 0.21 (Debian 13), after 0.20 (Debian 12).
TEST(RawFormats, ABodyConvertsWhenTheLinkedLibRawsTableNamesIt) {
    SKIP_WITHOUT_SAMPLES();
    const TTempDir dir;
    const QString path =
        WriteNewerBody(dir, QStringLiteral("DSC_0009.NEF"), QByteArray("NIKON Z 9\0", 10));
    ASSERT_FALSE(path.isEmpty());
    bool known = false;
    for (const char* const* camera = LibRaw::cameraList(); *camera; ++camera) {
        // "Nikon Z 9", or with a remark: "Nikon Z 9 (HE/HE* formats are not supported yet)".
        const QLatin1String entry(*camera);
        known = known || entry == QLatin1String("Nikon Z 9") ||
                entry.startsWith(QLatin1String("Nikon Z 9 ("));
    }
    SCOPED_TRACE(std::string("LibRaw ") + LibRaw::version());
    try {
        const TDecodedImage image = LoadImage(path);
        EXPECT_TRUE(known);
        EXPECT_FALSE(IsUniform(image.Pixels));
    } catch (const EInvalidGraphic& error) {
        EXPECT_FALSE(known);
        EXPECT_EQ(error.Message(),
                  QStringLiteral("Invalid image: \"%1\" comes from a camera (Nikon Z 9) that "
                                 "LibRaw %2 has no colour data for; it is not converted")
                      .arg(path, QLatin1String(LibRaw::version())));
    }
}

TEST(RawFormats, TheGoProGprIsAnInvalidImage) {
    SKIP_WITHOUT_SAMPLES();
    try {
        LoadImage(KRawSamples + QStringLiteral("undecodable/gopro_hero6_vc5.gpr"));
        ADD_FAILURE() << "decoded";
    } catch (const EInvalidGraphic& error) {
        EXPECT_EQ(error.Message(), QStringLiteral("Invalid image"));
    }
}

// ---- the conversion of a catalog of them

// The GoPro file in a catalog, under its own name and as a DNG, with the job's default
// settings (backup, originals to the trash): a skip and a failure, and nothing written.
TEST(RawFormats, TheGoProGprLeavesNothingBehind) {
    SKIP_WITHOUT_SAMPLES();
    const TTempDir dir;
    const QString photos = dir.File(QStringLiteral("photos/"));
    QDir().mkpath(photos);
    const QString catalog = dir.File(QStringLiteral("Cat.lrcat"));
    TCatalogBuilder builder(catalog);
    const int folder = builder.AddFolder(builder.AddRootFolder(photos), {});
    for (const char* name : {"GOPR0024.GPR", "GOPR0025.dng"}) {
        const QFileInfo file{QLatin1String(name)};
        builder.AddImage(builder.AddFile(folder, file.completeBaseName(), file.suffix()), 0);
        CopyFile(KRawSamples + QStringLiteral("undecodable/gopro_hero6_vc5.gpr"),
                 photos + QLatin1String(name));
    }
    builder.Close();
    const QMap<QString, QByteArray> before = FolderState(dir.Path());

    TRecordingSink sink;
    TConverterThread job(sink);
    job.SetCatalogFile(catalog);
    job.SetRatings(QStringLiteral("0"));
    job.SetExifToolFolder(dir.File(QStringLiteral("no-exiftool")));
    job.start();
    ASSERT_TRUE(job.wait(QDeadlineTimer(120000)));

    EXPECT_EQ(sink.Log(),
              QStringList({"Reading catalog ...", "",
                           "Unable to load \"GOPR0024.GPR\", no decoder available", "",
                           "Loading \"GOPR0025.dng\" ...", "Load Error: Invalid image"}));
    EXPECT_EQ(job.SkipCount(), 1);
    EXPECT_EQ(job.ErrorCount(), 1);
    EXPECT_EQ(job.SuccessCount(), 0);
    EXPECT_TRUE(job.Failed());
    // The catalog, its folder and the originals as they were: no JPEG, no backup.
    const QMap<QString, QByteArray> after = FolderState(dir.Path());
    EXPECT_EQ(after.keys(), before.keys());
    EXPECT_TRUE(after == before);
}

// The extension a catalog row holds for a file.
QString ExtensionOf(const QString& ACatalog, int AId) {
    const TSQLiteDatabase db(ACatalog, EOpenMode::omReadOnly);
    return db
        .GetTable(QStringLiteral("SELECT extension FROM AgLibraryFile WHERE id_local = ?1"),
                  {qint64(AId)})
        .FieldAsString(0, 0);
}

// Every sample converts into a JPEG whose pixels are LibRaw's rendering; CR3 and SRW reach the
// decoder; what it cannot decode in full fails for that file and leaves everything as it was.
TEST(RawFormats, TheConversionTakesEverySampleAndLeavesWhatItCannotDecode) {
    SKIP_WITHOUT_SAMPLES();
    const TTempDir dir;
    const QString photos = dir.File(QStringLiteral("photos/"));
    QDir().mkpath(photos);
    const QString catalog = dir.File(QStringLiteral("Cat.lrcat"));
    TCatalogBuilder builder(catalog);
    const int folder = builder.AddFolder(builder.AddRootFolder(photos), {});
    const auto addFile = [&](const QString& AName) {
        const QFileInfo name(AName);
        const int id = builder.AddFile(folder, name.completeBaseName(), name.suffix());
        builder.AddImage(id, 0);
        return id;
    };

    QMap<int, QString> converted; // record -> the file its pixels came from
    for (const QString& sample : DecodableSamples()) {
        const QString name = QFileInfo(sample).fileName();
        CopyFile(KRawSamples + sample, photos + name);
        converted.insert(addFile(name), photos + name);
    }
    // Camera data under the names of the formats that were missing.
    for (const char* name : {"IMG_0001.CR3", "SAM_0001.srw"}) {
        WriteDng(photos + QLatin1String(name));
        converted.insert(addFile(QLatin1String(name)), photos + QLatin1String(name));
    }

    const QString gpr = KRawSamples + QStringLiteral("undecodable/gopro_hero6_vc5.gpr");
    CopyFile(gpr, photos + QStringLiteral("GOPR0024.GPR"));
    const int noDecoder = addFile(QStringLiteral("GOPR0024.GPR"));
    CopyFile(gpr, photos + QStringLiteral("GOPR0025.dng"));
    const int gprAsDng = addFile(QStringLiteral("GOPR0025.dng"));
    CopyFile(KRawSamples + QStringLiteral("metadata-only/exiv2_Canon-R6-pruned.CR3"),
             photos + QStringLiteral("R6_0001.CR3"));
    const int newCr3 = addFile(QStringLiteral("R6_0001.CR3"));
    // A CR3 of a camera LibRaw knows, with its image data cut off.
    CopyFile(KRawSamples + QStringLiteral("metadata-only/exiftool_CanonRaw.cr3"),
             photos + QStringLiteral("M50_0001.cr3"));
    const int cutCr3 = addFile(QStringLiteral("M50_0001.cr3"));
    const QString newer = WriteNewerBody(dir, QStringLiteral("photos/DSC_0009.NEF"));
    ASSERT_FALSE(newer.isEmpty());
    const int newNef = addFile(QStringLiteral("DSC_0009.NEF"));
    builder.Close();

    QMap<QString, QByteArray> before = FolderState(photos);
    const QByteArray catalogBefore = FileDigest(catalog);

    QMap<int, TRendering> expected;
    for (auto it = converted.cbegin(); it != converted.cend(); ++it) {
        const TRendering rendered = RenderWithLibRaw(it.value());
        ASSERT_FALSE(rendered.Pixels.isEmpty()) << it.value().toStdString();
        expected.insert(it.key(), AsJpeg(rendered, 0.9));
    }

    TRecordingSink sink;
    TConverterThread job(sink);
    job.SetCatalogFile(catalog);
    job.SetRatings(QStringLiteral("0"));
    job.SetQuality(90);
    job.SetBackupCatalog(false);
    job.SetOriginalAction(EOriginalAction::orKeep);
    job.SetExifToolFolder(dir.File(QStringLiteral("no-exiftool")));
    job.start();
    ASSERT_TRUE(job.wait(QDeadlineTimer(300000)));
    const QStringList log = sink.Log();
    SCOPED_TRACE(log.join(u'\n').toStdString());

    EXPECT_EQ(job.SuccessCount(), converted.size());
    EXPECT_EQ(job.SkipCount(), 1);
    EXPECT_EQ(job.ErrorCount(), 4);
    EXPECT_TRUE(
        log.contains(QStringLiteral("Unable to load \"GOPR0024.GPR\", no decoder available")));
    const auto lineAfter = [&log](const QString& AName) {
        const qsizetype at = log.indexOf(QStringLiteral("Loading \"%1\" ...").arg(AName));
        return at < 0 ? QString() : log.value(at + 1);
    };
    EXPECT_EQ(lineAfter(QStringLiteral("GOPR0025.dng")),
              QStringLiteral("Load Error: Invalid image"));
    EXPECT_EQ(lineAfter(QStringLiteral("M50_0001.cr3")),
              QStringLiteral("Load Error: Invalid image"));
    EXPECT_EQ(lineAfter(QStringLiteral("R6_0001.CR3")),
              QStringLiteral("Load Error: Invalid image"));
    EXPECT_TRUE(lineAfter(QStringLiteral("DSC_0009.NEF"))
                    .startsWith(QStringLiteral("Load Error: Invalid image: \"%1\" comes from a "
                                               "camera (Nikon Z99)")
                                    .arg(newer)));

    EXPECT_EQ(ExtensionOf(catalog, noDecoder), QStringLiteral("GPR"));
    EXPECT_EQ(ExtensionOf(catalog, gprAsDng), QStringLiteral("dng"));
    EXPECT_EQ(ExtensionOf(catalog, newCr3), QStringLiteral("CR3"));
    EXPECT_EQ(ExtensionOf(catalog, cutCr3), QStringLiteral("cr3"));
    EXPECT_EQ(ExtensionOf(catalog, newNef), QStringLiteral("NEF"));
    for (auto it = converted.cbegin(); it != converted.cend(); ++it) {
        SCOPED_TRACE(it.value().toStdString());
        EXPECT_EQ(ExtensionOf(catalog, it.key()), QStringLiteral("jpg"));
        const QString jpeg = photos + QFileInfo(it.value()).completeBaseName() + ".jpg";
        before.insert(QFileInfo(jpeg).fileName(), FileDigest(jpeg));
        const TRendering written = DecodeJpeg(ReadBytes(jpeg));
        const TRendering& wanted = expected[it.key()];
        EXPECT_EQ(written.Width, wanted.Width);
        EXPECT_EQ(written.Height, wanted.Height);
        const TDifference difference = Difference(written.Pixels, wanted.Pixels);
        EXPECT_LE(difference.Largest, 1);
        EXPECT_LT(difference.Mean, 0.01);
    }
    // Nothing but the JPEGs was added, and no original changed.
    const QMap<QString, QByteArray> after = FolderState(photos);
    EXPECT_EQ(after.keys(), before.keys());
    EXPECT_TRUE(after == before);
    EXPECT_NE(FileDigest(catalog), catalogBefore); // the converted records
}

// A format is a whole item of the lists: a part of one ("ng" of ".dng", "if" of ".tif") or no
// extension at all is not, whatever the file holds.
TEST(RawFormats, APartOfAnExtensionIsNoFormat) {
    const TTempDir dir;
    const QString photos = dir.File(QStringLiteral("photos/"));
    QDir().mkpath(photos);
    const QString catalog = dir.File(QStringLiteral("Cat.lrcat"));
    TCatalogBuilder builder(catalog);
    const int folder = builder.AddFolder(builder.AddRootFolder(photos), {});
    const char* const extensions[] = {"ng", "if", "", "Dng"};
    for (const char* extension : extensions) {
        const QString base = QStringLiteral("IMG_%1").arg(QLatin1String(extension));
        builder.AddImage(builder.AddFile(folder, base, QLatin1String(extension)), 0);
        WriteDng(photos + base + u'.' + QLatin1String(extension));
    }
    builder.Close();
    const QMap<QString, QByteArray> before = FolderState(photos);

    TRecordingSink sink;
    TConverterThread job(sink);
    job.SetCatalogFile(catalog);
    job.SetRatings(QStringLiteral("0"));
    job.SetBackupCatalog(false);
    job.SetOriginalAction(EOriginalAction::orKeep);
    job.SetExifToolFolder(dir.File(QStringLiteral("no-exiftool")));
    job.start();
    ASSERT_TRUE(job.wait(QDeadlineTimer(120000)));
    const QStringList log = sink.Log();
    SCOPED_TRACE(log.join(u'\n').toStdString());

    for (const char* name : {"IMG_ng.ng", "IMG_if.if", "IMG_."})
        EXPECT_TRUE(log.contains(
            QStringLiteral("Unable to load \"%1\", no decoder available").arg(QLatin1String(name))))
            << name;
    EXPECT_EQ(job.SkipCount(), 3);
    EXPECT_EQ(job.SuccessCount(), 1);
    QMap<QString, QByteArray> after = FolderState(photos);
    after.remove(QStringLiteral("IMG_Dng.jpg"));
    EXPECT_EQ(after.keys(), before.keys());
    EXPECT_TRUE(after == before);
}

} // namespace
