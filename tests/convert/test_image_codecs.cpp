/*
 * Tests the image codecs: LoadImage, which develops camera RAW files through LibRaw and decodes
 * TIFFs; LoadImageIsolated and DecodeImageIsolated, which run the decode in a child process and
 * stream the rows back; TJpegEncoder and EncodeJpeg; and the extension tables. Helpers read JPEGs
 * back with libjpeg, measure decoded pixels (distinct colours, corner means, the brightest corner)
 * and make truncated copies of files. Decoded images are often passed on through EncodeJpeg to
 * ReadJpeg, so the tests check what actually reaches the JPEG. Several tests run a
 * TConverterThread over a small built catalog to show that one bad file is reported while the
 * others are still converted.
 */
#include "convert/U_ImageCodecs.h"

#include "convert/U_ConverterThread.h"
#include "convert/U_DecodeProcess.h"
#include "fixtures/CatalogBuilder.h"
#include "fixtures/DngBuilder.h"
#include "fixtures/JpegMaker.h"
#include "fixtures/NonRegularFiles.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/RecordingSink.h"
#include "fixtures/TempDir.h"
#include "fixtures/Watchdog.h"
#include "tools/U_ReadFile.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QtEndian>

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

#include <jpeglib.h>
#include <libraw/libraw.h>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// No trailing slash: callers add "/decodable/", "/metadata-only" and so on.
const QString KRawSamples = QStringLiteral(VANTREL_SAMPLES_DIR "/raw");

// ---- reading a JPEG back with libjpeg

struct TJpegFacts {
    // ReadJpeg fills the first four fields from DecompressJpeg's facts array, in field order.
    int Width = 0;
    int Height = 0;
    int Components = 0;
    int FirstQuantValue = 0; // luminance table, DC: tells the quality used
    QByteArray Icc;          // empty: no profile
    QByteArray Pixels;       // RGB, rows top to bottom
};

// Manager comes first, so the jpeg_error_mgr pointer that libjpeg hands to error_exit can be cast
// back to the whole struct to reach Jump.
struct TReadFailure {
    jpeg_error_mgr Manager;
    std::jmp_buf Jump;
};

// Takes the place of libjpeg's default error_exit, which would end the process, and jumps back to
// the setjmp in DecompressJpeg.
[[noreturn]] void ReadFail(j_common_ptr AInfo) {
    std::longjmp(reinterpret_cast<TReadFailure*>(AInfo->err)->Jump, 1);
}

// C memory only between setjmp and longjmp; the caller frees *AIcc and *APixels.
bool DecompressJpeg(const QByteArray& AJpeg, int* AFacts, unsigned char** AIcc, unsigned* AIccSize,
                    unsigned char** APixels) {
    jpeg_decompress_struct info{};
    TReadFailure failure{};
    info.err = jpeg_std_error(&failure.Manager);
    failure.Manager.error_exit = ReadFail;
    // setjmp returns nonzero only when ReadFail jumps back. The decoder is then destroyed and
    // false returned, and any buffer already stored in *AIcc or *APixels is still freed by
    // ReadJpeg.
    if (setjmp(failure.Jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(AJpeg.constData()),
                 static_cast<unsigned long>(AJpeg.size()));
    // Keeps APP2 markers of any length, because jpeg_read_icc_profile assembles the profile from
    // the saved markers and they must be requested before the header is read.
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    jpeg_read_icc_profile(&info, AIcc, AIccSize);
    // The first luminance quantiser is stored as facts[3], or 0 when the table is absent.
    AFacts[3] = info.quant_tbl_ptrs[0] ? info.quant_tbl_ptrs[0]->quantval[0] : 0;
    // RGB output is requested whatever the stored colour space, so every row below is exactly
    // width times 3 bytes.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    AFacts[0] = int(info.output_width);
    AFacts[1] = int(info.output_height);
    AFacts[2] = info.num_components;
    const size_t stride = size_t(info.output_width) * 3;
    *APixels = static_cast<unsigned char*>(std::malloc(stride * info.output_height));
    // Reads one scanline at a time, each into its own row of the buffer.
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

TJpegFacts ReadJpeg(const QByteArray& AJpeg) {
    int facts[4] = {};
    unsigned char* icc = nullptr;
    unsigned iccSize = 0;
    unsigned char* pixels = nullptr;
    const bool read = DecompressJpeg(AJpeg, facts, &icc, &iccSize, &pixels);
    // Ownership is taken before the throw, so both C buffers are freed on every path.
    const std::unique_ptr<unsigned char, TFree> ownedIcc(icc);
    const std::unique_ptr<unsigned char, TFree> ownedPixels(pixels);
    if (!read)
        throw std::runtime_error("not a readable JPEG");
    TJpegFacts result{facts[0], facts[1], facts[2], facts[3], {}, {}};
    if (icc)
        result.Icc = QByteArray(reinterpret_cast<const char*>(icc), qsizetype(iccSize));
    // The length equals the buffer DecompressJpeg allocated: output width times 3, times output
    // height.
    result.Pixels = QByteArray(reinterpret_cast<const char*>(pixels),
                               qsizetype(result.Width) * result.Height * 3);
    return result;
}

// libjpeg's first luminance quantizer for a quality (its standard table starts with 16).
int ExpectedFirstQuant(int AQuality) {
    // Follows libjpeg's quality scaling, then scales the table's first entry with rounding and
    // clamps it to 1..255. For quality 90: scale 20, (320 + 50) / 100 = 3. For quality 1: scale
    // 5000, 80050 / 100 = 800, clamped to 255.
    const int scale = AQuality < 50 ? 5000 / AQuality : 200 - AQuality * 2;
    return std::clamp((16 * scale + 50) / 100, 1, 255);
}

// ---- looking at decoded pixels

std::array<int, 3> PixelAt(const TDecodedImage& AImage, int AX, int AY) {
    // Decoded pixels are packed RGB, row after row, 3 bytes per pixel with no padding.
    const auto* p = reinterpret_cast<const unsigned char*>(AImage.Pixels.constData()) +
                    (qsizetype(AY) * AImage.Width + AX) * 3;
    return {p[0], p[1], p[2]};
}

int DistinctColours(const TDecodedImage& AImage) {
    // One flag for each of the 16,777,216 possible 24-bit colours.
    std::vector<bool> seen(1 << 24);
    int count = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(AImage.Pixels.constData());
    // The bound i + 2 skips a trailing partial pixel.
    for (qsizetype i = 0; i + 2 < AImage.Pixels.size(); i += 3) {
        const int colour = p[i] << 16 | p[i + 1] << 8 | p[i + 2];
        count += seen[size_t(colour)] ? 0 : 1;
        seen[size_t(colour)] = true;
    }
    return count;
}

// Mean colour of a block of an eighth of each side at a corner (0 top left, 1 top right,
// 2 bottom left, 3 bottom right).
std::array<double, 3> CornerMean(const TDecodedImage& AImage, int ACorner) {
    // For 600 x 400 the block is 75 x 50, and corner 3 starts at (525, 350).
    const int w = AImage.Width / 8;
    const int h = AImage.Height / 8;
    const int x0 = (ACorner % 2 == 0) ? 0 : AImage.Width - w;
    const int y0 = (ACorner < 2) ? 0 : AImage.Height - h;
    std::array<double, 3> sum{};
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            const auto p = PixelAt(AImage, x, y);
            for (int c = 0; c < 3; ++c)
                sum[size_t(c)] += p[size_t(c)];
        }
    for (double& s : sum)
        s /= double(w) * h;
    return sum;
}

int BrightestCorner(const TDecodedImage& AImage) {
    int best = 0;
    // Starting below any possible sum means corner 0 is always taken first; on a tie the
    // lower-numbered corner wins.
    double bestLevel = -1;
    for (int corner = 0; corner < 4; ++corner) {
        const auto mean = CornerMean(AImage, corner);
        const double level = mean[0] + mean[1] + mean[2];
        if (level > bestLevel) {
            bestLevel = level;
            best = corner;
        }
    }
    return best;
}

// Passes only on EInvalidGraphic with exactly "Invalid image"; any other exception escapes and
// fails the test.
void ExpectInvalidImage(const QString& AFile) {
    try {
        LoadImage(AFile);
        ADD_FAILURE() << "decoded: " << AFile.toStdString();
    } catch (const EInvalidGraphic& error) {
        EXPECT_EQ(error.Message(), QStringLiteral("Invalid image")) << AFile.toStdString();
    }
}

// Keeps the leading fraction of the file, rounded down. The name holds the thousandths and the
// source's name, so keeping 0.5 of fixture.dng writes "cut_500_fixture.dng" with its extension
// intact.
QString CutCopy(const TTempDir& ADir, const QString& ASource, double AKeep) {
    const QByteArray bytes = ReadBytes(ASource);
    const QString cut = ADir.File(
        QStringLiteral("cut_%1_%2").arg(int(AKeep * 1000)).arg(QFileInfo(ASource).fileName()));
    WriteBytes(cut, bytes.left(qsizetype(double(bytes.size()) * AKeep)));
    return cut;
}

// ---- camera files

TEST(ImageCodecs, RealCameraFilesDecodeInFull) {
    struct TCase {
        const char* File;
        int Width;
        int Height;
        int MinColours; // the Nikon file is a very dark night shot
    };
    // The pixel sizes each camera file must develop to.
    const TCase cases[] = {{"canon_eos_d30.crw", 2176, 1448, 100000},
                           {"nikon_d500_linearraw_600x400.dng", 600, 400, 10}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        const TDecodedImage image =
            LoadImage(KRawSamples + QStringLiteral("/decodable/") + QLatin1String(c.File));
        EXPECT_EQ(image.Width, c.Width);
        EXPECT_EQ(image.Height, c.Height);
        EXPECT_EQ(image.Pixels.size(), qsizetype(c.Width) * c.Height * 3);
        // A developed RAW is reported as wifOther and carries no colour profile.
        EXPECT_EQ(image.ImageFormat, TWICImageFormat::wifOther);
        EXPECT_TRUE(image.ColorContexts.isEmpty());
        EXPECT_GE(DistinctColours(image), c.MinColours);

        // The developed pixels must also pass through EncodeJpeg and come back with three
        // components.
        const TJpegFacts jpeg = ReadJpeg(EncodeJpeg(image, 0.9));
        EXPECT_EQ(jpeg.Width, c.Width);
        EXPECT_EQ(jpeg.Height, c.Height);
        EXPECT_EQ(jpeg.Components, 3);
    }
}

// Files whose image data was stripped or cut off: LibRaw opens several of them and would
// hand out black, white or patterned pixels.
TEST(ImageCodecs, CutOffCameraFilesAreInvalid) {
    const QDir folder(KRawSamples + QStringLiteral("/metadata-only"));
    const QFileInfoList files = folder.entryInfoList(QDir::Files, QDir::Name);
    // At least ten files are required, so an empty or missing folder fails instead of passing
    // silently.
    ASSERT_GE(files.size(), 10);
    for (const QFileInfo& file : files) {
        // The TIFF there is whole (its one strip is in the file): it is tested as a TIFF.
        if (file.suffix() == QStringLiteral("tif"))
            continue;
        ExpectInvalidImage(file.filePath());
    }
}

TEST(ImageCodecs, CutCopiesOfGoodFilesAreInvalid) {
    const TTempDir dir;
    const QString dng = dir.File(QStringLiteral("fixture.dng"));
    // An 800 x 600 DNG in orientation 1.
    WriteDng(dng, {800, 600, 1, {}, 3});
    // The whole file must decode, so every failure below comes from the cut.
    ASSERT_NO_THROW(LoadImage(dng));
    struct TCase {
        QString File;
        double Keep;
    };
    const QString crw = KRawSamples + QStringLiteral("/decodable/canon_eos_d30.crw");
    const QString lossy =
        KRawSamples + QStringLiteral("/decodable/nikon_d500_linearraw_600x400.dng");
    // Fractions range from almost nothing up to all but the last bytes of each file.
    const TCase cases[] = {{dng, 0.02},  {dng, 0.5},   {dng, 0.9},    {dng, 0.999},
                           {crw, 0.01},  {crw, 0.3},   {crw, 0.7},    {crw, 0.98},
                           {lossy, 0.4}, {lossy, 0.7}, {lossy, 0.95}, {lossy, 0.99}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 kept %2").arg(c.File).arg(c.Keep).toStdString());
        ExpectInvalidImage(CutCopy(dir, c.File, c.Keep));
    }
}

// A file of the right size whose image data was blanked (zeros where the camera data was)
// develops to one flat colour.
TEST(ImageCodecs, BlankCameraDataIsInvalid) {
    const TTempDir dir;
    const QString path = dir.File(QStringLiteral("blank.dng"));
    TDngOptions options;
    options.Blank = true;
    WriteDng(path, options);
    ExpectInvalidImage(path);
}

// Found by fuzzing (a mutated DNG from DngBuilder): colour scales that take photosites far
// beyond an int. Converting such a product to int is undefined (the sanitizer build stops
// there); on this machine it gave INT_MIN, so the brightest photosites came out black: 43
// black pixels. Scaled in float and clamped, they saturate: 25.
TEST(ImageCodecs, PhotositesScaledBeyondAnIntSaturate) {
    // The sample lies in data/ next to this source file, wherever the build runs.
    const QString path = QFileInfo(QStringLiteral(__FILE__))
                             .dir()
                             .filePath(QStringLiteral("data/libraw-scale-overflow.dng"));
    const TDecodedImage image = LoadImage(path);
    ASSERT_EQ(image.Width, 24);
    ASSERT_EQ(image.Height, 32);
    int black = 0;
    for (qsizetype i = 0; i < image.Pixels.size(); i += 3)
        black += image.Pixels[i] == 0 && image.Pixels[i + 1] == 0 && image.Pixels[i + 2] == 0;
    EXPECT_EQ(black, 25);
}

TEST(ImageCodecs, DngFromCodeDevelopsWithCameraWhiteBalance) {
    const TTempDir dir;
    const QString path = dir.File(QStringLiteral("scene.dng"));
    // An empty XMP packet; the next check shows WriteDng stores it byte for byte.
    const QByteArray xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/>"
                           "</x:xmpmeta>";
    WriteDng(path, {600, 400, 1, xmp, 1});
    EXPECT_TRUE(ReadBytes(path).contains(xmp));
    const TDecodedImage image = LoadImage(path);
    ASSERT_EQ(image.Width, 600);
    ASSERT_EQ(image.Height, 400);
    EXPECT_EQ(image.ImageFormat, TWICImageFormat::wifOther);
    EXPECT_GT(DistinctColours(image), 100);
    // The grey block: grey only through the white balance recorded for the shot.
    const auto grey = CornerMean(image, 0);
    EXPECT_GT(grey[1], 150.0);
    EXPECT_NEAR(grey[0], grey[1], 12.0);
    EXPECT_NEAR(grey[2], grey[1], 12.0);
}

TEST(ImageCodecs, OrientationIsAppliedToThePixels) {
    struct TCase {
        int Orientation;
        int Width;
        int Height;
        int GreyCorner;
    };
    // Orientation 3 turns the picture half round, moving the grey block from top left to bottom
    // right. Orientations 6 and 8 turn it a quarter and swap width and height, moving the block to
    // the top right and the bottom left respectively.
    const TCase cases[] = {{1, 600, 400, 0}, {3, 600, 400, 3}, {6, 400, 600, 1}, {8, 400, 600, 2}};
    const TTempDir dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Orientation);
        const QString path = dir.File(QStringLiteral("o%1.dng").arg(c.Orientation));
        WriteDng(path, {600, 400, c.Orientation, {}, 2});
        const TDecodedImage image = LoadImage(path);
        EXPECT_EQ(image.Width, c.Width);
        EXPECT_EQ(image.Height, c.Height);
        EXPECT_EQ(BrightestCorner(image), c.GreyCorner);
    }
}

// A DNG is a TIFF container holding camera data: whatever its name, LibRaw develops it.
TEST(ImageCodecs, DngNamedTifIsDevelopedAsCameraData) {
    const TTempDir dir;
    const QString path = dir.File(QStringLiteral("scan.tif"));
    WriteDng(path, {640, 480, 1, {}, 4});
    const TDecodedImage image = LoadImage(path);
    EXPECT_EQ(image.Width, 640);
    EXPECT_EQ(image.Height, 480);
    // wifOther, not wifTiff, shows the file went through LibRaw despite its .tif name.
    EXPECT_EQ(image.ImageFormat, TWICImageFormat::wifOther);
    EXPECT_GT(DistinctColours(image), 100);
}

TEST(ImageCodecs, DecodesInSeveralThreadsAtOnce) {
    const QString crw = KRawSamples + QStringLiteral("/decodable/canon_eos_d30.crw");
    // A decode on its own first, then two at once; each concurrent result must match it byte for
    // byte.
    const QByteArray alone = LoadImage(crw).Pixels;
    QByteArray first;
    QByteArray second;
    std::thread other([&] { second = LoadImage(crw).Pixels; });
    first = LoadImage(crw).Pixels;
    other.join();
    EXPECT_TRUE(first == alone);
    EXPECT_TRUE(second == alone);
}

// LibRaw's own single-threaded development with the settings of a straight conversion
// (camera white balance, sRGB, 8 bits, PPG): the reference for our parallel steps.
QByteArray DevelopWithLibRawAlone(const QString& AFile) {
    // In LibRaw's parameters, output_color 1 selects sRGB and user_qual 2 selects PPG
    // interpolation.
    const auto raw = std::make_unique<LibRaw>();
    raw->imgdata.params.use_camera_wb = 1;
    raw->imgdata.params.output_color = 1;
    raw->imgdata.params.output_bps = 8;
    raw->imgdata.params.user_qual = 2;
    // Any LibRaw failure gives an empty result, which the assertion in the caller catches.
    if (raw->open_file(QFile::encodeName(AFile).constData()) != LIBRAW_SUCCESS ||
        raw->unpack() != LIBRAW_SUCCESS || raw->dcraw_process() != LIBRAW_SUCCESS)
        return {};
    int error = 0;
    const std::unique_ptr<libraw_processed_image_t, decltype(&LibRaw::dcraw_clear_mem)> developed(
        raw->dcraw_make_mem_image(&error), &LibRaw::dcraw_clear_mem);
    // Only three-colour output is laid out like LoadImage's RGB pixels.
    if (!developed || developed->colors != 3)
        return {};
    return QByteArray(reinterpret_cast<const char*>(developed->data),
                      qsizetype(developed->data_size));
}

TEST(ImageCodecs, DevelopmentMatchesLibRawExactly) {
    const TTempDir dir;
    QStringList files;
    // Real cameras' files (Canon CRW, linear DNG, Nikon NEF, CinemaDNG, a Canon CFA DNG) and
    // generated DNGs in every turn.
    for (const char* folder : {"/decodable", "/cameras"})
        for (const QFileInfo& sample :
             QDir(KRawSamples + QLatin1String(folder)).entryInfoList(QDir::Files))
            files << sample.filePath();
    // Generated DNGs in each of the four orientations the tests use.
    for (const int orientation : {1, 6, 8, 3}) {
        files << dir.File(QStringLiteral("o%1.dng").arg(orientation));
        WriteDng(files.last(), {640, 480, orientation, {}, unsigned(orientation)});
    }
    // Odd sizes, and the smallest pictures LibRaw takes.
    for (const auto& [width, height] :
         {std::pair{333, 251}, std::pair{23, 22}, std::pair{22, 31}}) {
        files << dir.File(QStringLiteral("%1x%2.dng").arg(width).arg(height));
        WriteDng(files.last(), {width, height, 1, {}, unsigned(width)});
    }
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        const QByteArray expected = DevelopWithLibRawAlone(file);
        ASSERT_FALSE(expected.isEmpty());
        const QByteArray actual = LoadImage(file).Pixels;
        // The sizes must match before bytes are compared; a single differing byte fails the file.
        ASSERT_EQ(actual.size(), expected.size());
        qsizetype differing = 0;
        for (qsizetype i = 0; i < actual.size(); ++i)
            differing += actual[i] != expected[i] ? 1 : 0;
        EXPECT_EQ(differing, 0);
    }
}

// ---- TIFF

TEST(ImageCodecs, TiffDecodesFirstFrameWithItsProfile) {
    const QByteArray profile = MakeIccProfile("Test RGB");
    struct TCase {
        const char* Name;
        QList<TTiffFrame> Frames;
        // The ColorContexts that LoadImage must report for the case.
        QList<QByteArray> Profiles;
    };
    // The pixels handed on are RGB: a profile of another colour space is not.
    const TCase cases[] = {
        {"8-bit without profile", {{64, 48, 8, {}, 1}}, {}},
        {"16-bit with profile", {{70, 50, 16, profile, 2}}, {profile}},
        {"two frames", {{64, 48, 8, profile, 3}, {32, 32, 8, {}, 4}}, {profile}},
        {"grey profile", {{64, 48, 8, MakeIccProfile("Grey", 0, "GRAY"), 5}}, {}},
        {"CMYK profile", {{64, 48, 8, MakeIccProfile("Press", 0, "CMYK"), 6}}, {}},
    };
    const TTempDir dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = dir.File(QStringLiteral("image.tif"));
        WriteRgbTiff(path, c.Frames);
        const TDecodedImage image = LoadImage(path);
        const TTiffFrame& first = c.Frames.first();
        ASSERT_EQ(image.Width, first.Width);
        ASSERT_EQ(image.Height, first.Height);
        EXPECT_EQ(image.ImageFormat, TWICImageFormat::wifTiff);
        EXPECT_EQ(image.ColorContexts, c.Profiles);
        // Samples the top corners, a point on the bottom row and one inside the picture.
        const std::initializer_list<std::pair<int, int>> points = {
            {0, 0},
            {first.Width - 1, 0},
            {5, first.Height - 1},
            {first.Width / 2, first.Height / 3}};
        for (const auto& [x, y] : points) {
            const auto expected = TiffPixel(first, x, y);
            const auto actual = PixelAt(image, x, y);
            for (size_t i = 0; i < 3; ++i)
                EXPECT_NEAR(actual[i], expected[i], 1) << "pixel " << x << "," << y;
        }
    }
}

TEST(ImageCodecs, TiffOrientationIsAppliedToThePixels) {
    struct TCase {
        int Orientation;
        int StoredX; // the stored corner that shows at the top left
        int StoredY;
        bool Swapped;
    };
    const int w = 60;
    const int h = 40;
    // Orientations 5 to 8 transpose the picture, so width and height swap.
    const TCase cases[] = {{1, 0, 0, false},        {2, w - 1, 0, false}, {3, w - 1, h - 1, false},
                           {4, 0, h - 1, false},    {5, 0, 0, true},      {6, 0, h - 1, true},
                           {7, w - 1, h - 1, true}, {8, w - 1, 0, true}};
    const TTempDir dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Orientation);
        TTiffFrame frame{w, h, 8, {}, 7};
        frame.Orientation = c.Orientation;
        const QString path = dir.File(QStringLiteral("o%1.tif").arg(c.Orientation));
        WriteRgbTiff(path, {frame});
        const TDecodedImage image = LoadImage(path);
        EXPECT_EQ(image.Width, c.Swapped ? h : w);
        EXPECT_EQ(image.Height, c.Swapped ? w : h);
        EXPECT_EQ(PixelAt(image, 0, 0), TiffPixel(frame, c.StoredX, c.StoredY));
        // One step right on the screen is one step along the stored rows or columns.
        const int stepX = c.Swapped ? 0 : (c.StoredX == 0 ? 1 : -1);
        const int stepY = c.Swapped ? (c.StoredY == 0 ? 1 : -1) : 0;
        EXPECT_EQ(PixelAt(image, 1, 0), TiffPixel(frame, c.StoredX + stepX, c.StoredY + stepY));
    }
}

TEST(ImageCodecs, RealTiffKeepsItsProfileInTheJpeg) {
    const TDecodedImage image =
        LoadImage(KRawSamples + QStringLiteral("/metadata-only/exiftool_ExifTool.tif"));
    EXPECT_EQ(image.Width, 160);
    EXPECT_EQ(image.Height, 120);
    EXPECT_EQ(image.ImageFormat, TWICImageFormat::wifTiff);
    ASSERT_EQ(image.ColorContexts.size(), 1);
    const TJpegFacts jpeg = ReadJpeg(EncodeJpeg(image, 0.9));
    // The TIFF's one profile must be embedded in the JPEG unchanged.
    EXPECT_EQ(jpeg.Icc, image.ColorContexts.first());
}

// ---- what no decoder accepts

TEST(ImageCodecs, BytesNoDecoderKnowsAreInvalid) {
    const TTempDir dir;
    const QString tiff = dir.File(QStringLiteral("good.tif"));
    // A good 16-bit TIFF whose first half and first 8 bytes make two of the cases.
    WriteRgbTiff(tiff, {{300, 200, 16, {}, 5}});
    // A TIFF whose header claims 60000 x 60000 pixels in a file of a few bytes.
    // A grey TIFF whose header claims 60000 x 60000 pixels in a file of a few bytes.
    const QByteArray huge =
        QByteArray::fromHex("49492a0008000000"
                            "0600"
                            "000104000100000060ea0000" // ImageWidth 60000
                            "010104000100000060ea0000" // ImageLength 60000
                            "020103000100000008000000" // BitsPerSample 8
                            "060103000100000001000000" // Photometric: black is zero
                            "110104000100000056000000" // StripOffsets: the end of this header
                            "1701040001000000ffffff00" // StripByteCounts
                            "00000000");
    const struct {
        const char* Name;
        QByteArray Bytes;
    } cases[] = {
        {"filler.dng", MakeFiller(50000)},
        {"filler.nef", MakeFiller(4096, 1)},
        {"filler.tif", MakeFiller(4096, 2)},
        {"empty.cr2", {}},
        {"photo.jpg", MakeJpeg(64, 48)},
        {"photo.tif", MakeJpeg(64, 48)},
        {"huge.tif", huge},
        {"cut.tif", ReadBytes(tiff).left(ReadBytes(tiff).size() / 2)},
        {"header.tif", ReadBytes(tiff).left(8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = dir.File(QLatin1String(c.Name));
        WriteBytes(path, c.Bytes);
        ExpectInvalidImage(path);
    }
}

TEST(ImageCodecs, UnreadableFileNamesTheFile) {
    const TTempDir dir;
    // A missing file and the temporary folder itself: both must fail to open, not be reported as
    // invalid images.
    for (const QString& path : {dir.File(QStringLiteral("missing.dng")), dir.Path()}) {
        try {
            LoadImage(path);
            ADD_FAILURE() << "loaded " << path.toStdString();
        } catch (const EInvalidGraphic&) {
            ADD_FAILURE() << "reported as an invalid image: " << path.toStdString();
        } catch (const EError& error) {
            EXPECT_TRUE(
                error.Message().startsWith(QStringLiteral("Cannot open file \"%1\". ").arg(path)))
                << error.Message().toStdString();
        }
    }
}

TEST(ImageCodecs, ANameThatIsNoRegularFileIsRefusedWithoutBlocking) {
    const TWatchdog watchdog("decoding names that are not regular files");
    for (const auto& c : NonRegularFileCases) {
        for (const char* name : {"odd.dng", "odd.tif"}) {
            const TTempDir dir;
            const QString path = dir.File(QLatin1String(name));
            // Where this system cannot create the kind of file, the case is skipped with a printed
            // note instead of failing.
            if (!MakeNonRegularFile(c.Kind, path)) {
                std::printf("not tested: cannot make a %s here\n", c.Name);
                continue;
            }
            try {
                LoadImage(path);
                ADD_FAILURE() << "loaded a " << c.Name;
            } catch (const EInvalidGraphic&) {
                ADD_FAILURE() << "reported as an invalid image: a " << c.Name;
            } catch (const EError& error) {
                EXPECT_TRUE(error.Message().startsWith(
                    QStringLiteral("Cannot open file \"%1\". Not a regular file (").arg(path)))
                    << error.Message().toStdString();
            }
        }
    }
}

TEST(ImageCodecs, ATiffCutShortWhileItIsReadIsAnError) {
    const TTempDir dir;
    const QString path = dir.File(QStringLiteral("p.tif"));
    WriteRgbTiff(path, {{320, 240, 8, {}, 6}});
    // The hook runs when LoadImage opens this path. Truncating the file to 20000 bytes at that
    // moment shrinks it under the reader, which must be reported as EFileChanged.
    SetOpenedForReadingHook([&](const QString& AOpened) {
        if (AOpened == path)
            ::truncate(QFile::encodeName(path).constData(), 20000);
    });
    EXPECT_THROW(LoadImage(path), EFileChanged);
    // The hook is cleared so that later tests open files undisturbed.
    SetOpenedForReadingHook({});
}

// A catalog of IMG_1.dng, IMG_2.dng and IMG_3.dng in ADir's folder photos/: the first and the
// last are good DNGs, the second is the caller's to make. Returns the folder, with its '/'.
QString CatalogOfThreeDngs(const TTempDir& ADir) {
    // Ends with '/', so the file names below are appended directly.
    const QString photos = ADir.File(QStringLiteral("photos/"));
    QDir().mkpath(photos);
    TCatalogBuilder builder(ADir.File(QStringLiteral("Cat.lrcat")));
    const int folder = builder.AddFolder(builder.AddRootFolder(photos), {});
    for (const char* name : {"IMG_1", "IMG_2", "IMG_3"})
        builder.AddImage(builder.AddFile(folder, QLatin1String(name), QStringLiteral("dng")), 0);
    builder.Close();
    // IMG_2.dng is not written here; each test creates it.
    WriteDng(photos + QStringLiteral("IMG_1.dng"));
    WriteDng(photos + QStringLiteral("IMG_3.dng"));
    return photos;
}

// A conversion of that catalog's unrated files that keeps the originals, without a backup
// and without ExifTool.
void SetUpConversion(TConverterThread& AJob, const TTempDir& ADir) {
    AJob.SetCatalogFile(ADir.File(QStringLiteral("Cat.lrcat")));
    // Rating "0" selects the catalog's unrated images, as the comment above describes.
    AJob.SetRatings(QStringLiteral("0"));
    AJob.SetBackupCatalog(false);
    AJob.SetOriginalAction(EOriginalAction::orKeep);
    // A folder that is never created, so no ExifTool is found.
    AJob.SetExifToolFolder(ADir.File(QStringLiteral("no-exiftool")));
}

// A catalog of three DNGs whose second is a name that is not a regular file: the conversion
// reports it and converts the others.
TEST(ImageCodecs, TheConversionGoesOnAfterARawThatIsNoRegularFile) {
    const TWatchdog watchdog("the conversion of names that are not regular files", 120);
    for (const auto& c : NonRegularFileCases) {
        const TTempDir dir;
        // A fresh catalog and folder for each kind of file.
        const QString photos = CatalogOfThreeDngs(dir);
        const QString odd = photos + QStringLiteral("IMG_2.dng");
        if (!MakeNonRegularFile(c.Kind, odd)) {
            std::printf("not tested: cannot make a %s here\n", c.Name);
            continue;
        }
        TRecordingSink sink;
        TConverterThread job(sink);
        SetUpConversion(job, dir);
        job.start();
        ASSERT_TRUE(job.wait(QDeadlineTimer(120000))) << c.Name;

        EXPECT_TRUE(QFile::exists(photos + QStringLiteral("IMG_1.jpg"))) << c.Name;
        EXPECT_TRUE(QFile::exists(photos + QStringLiteral("IMG_3.jpg"))) << c.Name;
        EXPECT_FALSE(QFile::exists(photos + QStringLiteral("IMG_2.jpg"))) << c.Name;
        // The two good DNGs count as successes and the odd name as the only error.
        EXPECT_EQ(job.SuccessCount(), 2) << c.Name;
        EXPECT_EQ(job.ErrorCount(), 1) << c.Name;
        // Exactly one log line reports the odd file, with the open error's wording.
        EXPECT_EQ(sink.Log()
                      .filter(QStringLiteral("Load Error: Cannot open file \"%1\". Not a regular "
                                             "file (")
                                  .arg(odd))
                      .size(),
                  1)
            << c.Name << "\n"
            << sink.Log().join(u'\n').toStdString();
    }
}

// 64 bytes found by fuzzing: LibRaw 0.20's identify loops for ever in parse_phase_one, reading
// the same few bytes again and again (LibRaw's own raw-identify hangs on it too).
const unsigned char KPhaseOneLoop[] = {
    0x00, 0x49, 0x49, 0x49, 0x49, 0x43, 0x77, 0x61, 0x52, 0x0d, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03,
    0x00, 0x00, 0x00, 0x1a, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff,
    0x00, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00};

// LibRaw 0.21 reads the file to its end and refuses it.
bool LibRawLoopsOnIt() {
    // Versions before 0.21 loop on these bytes.
    return LibRaw::versionNumber() < LIBRAW_MAKE_VERSION(0, 21, 0);
}

void WritePhaseOneLoop(const QString& APath) {
    QFile file(APath);
    // A failed assertion returns from this helper only; the calling test carries on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(KPhaseOneLoop), sizeof KPhaseOneLoop);
}

// A decode in its own process: a file that makes the decoder loop is stopped at its limit, a
// decoder that crashes costs the file only, and a cancel ends the decode at once.
TEST(ImageCodecs, AnIsolatedDecodeEndsAtItsLimitOnACrashOrOnACancel) {
    const TWatchdog watchdog("decoding a file that makes LibRaw loop", 60);
    const TTempDir dir;
    const QString loop = dir.File(QStringLiteral("loop.dng"));
    WritePhaseOneLoop(loop);
    const QString crash = dir.File(QStringLiteral("crash.sh"));
    // A helper that kills itself with SIGSEGV, so the crash report can be checked.
    WriteBytes(crash, "#!/bin/sh\nkill -SEGV $$\n");
    QFile::setPermissions(crash, QFile::ReadOwner | QFile::ExeOwner);
    // Where LibRaw no longer loops on the file, a decoder that never ends stands in for it.
    QString hang;
    if (!LibRawLoopsOnIt()) {
        hang = dir.File(QStringLiteral("hang.sh"));
        WriteBytes(hang, "#!/bin/sh\nexec sleep 600\n");
        QFile::setPermissions(hang, QFile::ReadOwner | QFile::ExeOwner);
    }
    const struct {
        const char* What;
        QString Helper;
        bool Cancel;
        QString Expected;
    } cases[] = {
        {"too long", hang, false,
         QStringLiteral("\"%1\": the decoder took longer than 1.5 s (the limit for a file of 64 "
                        "bytes) and was stopped")
             .arg(loop)},
        {"crash", crash, false,
         QStringLiteral("\"%1\": the decoder crashed (Segmentation fault)").arg(loop)},
        {"cancel", hang, true, QStringLiteral("\"%1\": cancelled while it was decoded").arg(loop)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // The first case gives the decoder 1.5 s. The cancel case allows 600 s, so only the cancel
        // can end it in time.
        const TDecodeLimit limit{c.Cancel ? 600.0 : 1.5, 0};
        try {
            LoadImageIsolated(
                loop, limit, [&c] { return c.Cancel; }, c.Helper);
            ADD_FAILURE() << "decoded";
        } catch (const EDecodeCancelled& error) {
            EXPECT_TRUE(c.Cancel);
            EXPECT_EQ(error.Message(), c.Expected);
        } catch (const EError& error) {
            EXPECT_FALSE(c.Cancel);
            EXPECT_EQ(error.Message(), c.Expected);
        }
    }
    // The default gives a 100 MiB RAW more than two and a half minutes.
    EXPECT_EQ(TDecodeLimit().Milliseconds(qint64(100) << 20), 160000);
}

// The decoder's results and errors come back from the child as LoadImage gives them.
TEST(ImageCodecs, AnIsolatedDecodeGivesWhatLoadImageGives) {
    const TTempDir dir;
    const QString dng = dir.File(QStringLiteral("a.dng"));
    WriteDng(dng);
    const QString tiff = dir.File(QStringLiteral("p.tif"));
    WriteRgbTiff(tiff, {{64, 48, 8, MakeIccProfile("Test RGB"), 3, 6}});
    for (const QString& path : {dng, tiff}) {
        const TDecodedImage direct = LoadImage(path);
        const TDecodedImage isolated = LoadImageIsolated(path);
        EXPECT_EQ(isolated.Width, direct.Width);
        EXPECT_EQ(isolated.Height, direct.Height);
        EXPECT_EQ(isolated.ImageFormat, direct.ImageFormat);
        EXPECT_EQ(isolated.ColorContexts, direct.ColorContexts);
        // The pixels from the child must be byte-identical to a decode in this process.
        EXPECT_TRUE(isolated.Pixels == direct.Pixels) << path.toStdString();
    }
    const QString junk = dir.File(QStringLiteral("junk.dng"));
    WriteBytes(junk, QByteArray(4096, 'x'));
    // An invalid file stays EInvalidGraphic after crossing the process boundary.
    EXPECT_THROW(LoadImageIsolated(junk), EInvalidGraphic);
    const QString missing = dir.File(QStringLiteral("missing.dng"));
    try {
        LoadImageIsolated(missing);
        ADD_FAILURE() << "loaded a missing file";
    } catch (const EError& error) {
        EXPECT_TRUE(
            error.Message().startsWith(QStringLiteral("Cannot open file \"%1\". ").arg(missing)))
            << error.Message().toStdString();
    }
}

// Records the bands of a decode.
struct TBandRecorder : IImageReceiver {
    // Keeps the image announced before any rows arrive; its Pixels are expected to be empty.
    void Start(const TDecodedImage& AImage) override {
        Started = AImage;
        ++Starts;
    }
    void Rows(const char* AData, qsizetype ASize) override {
        Pixels.append(AData, ASize);
        Largest = std::max(Largest, ASize);
        // Each band must be a whole number of rows. This relies on Start having been called first,
        // and once one band fails, WholeRows stays false.
        WholeRows = WholeRows && ASize % (qsizetype(Started.Width) * 3) == 0;
    }
    TDecodedImage Started;
    int Starts = 0;
    QByteArray Pixels;
    qsizetype Largest = 0;
    bool WholeRows = true;
};

// The picture comes from the child in whole rows as the child sends it, never gathered here;
// a result cut short or running past its announced size is no image.
TEST(ImageCodecs, AnIsolatedDecodeHandsOnRowsAsTheyCome) {
    const TTempDir dir;
    const QString dng = dir.File(QStringLiteral("large.dng"));
    TDngOptions options;
    options.Width = 3000;
    options.Height = 2000;
    WriteDng(dng, options);
    TBandRecorder recorder;
    DecodeImageIsolated(dng, recorder);
    const TDecodedImage direct = LoadImage(dng);
    EXPECT_EQ(recorder.Starts, 1);
    EXPECT_EQ(recorder.Started.Width, direct.Width);
    EXPECT_TRUE(recorder.Started.Pixels.isEmpty());
    EXPECT_TRUE(recorder.Pixels == direct.Pixels);
    EXPECT_TRUE(recorder.WholeRows);
    // At 3000 x 2000 the picture is 18,000,000 bytes, so no band may exceed 2,250,000.
    EXPECT_LE(recorder.Largest, direct.Pixels.size() / 8);

    // A stand-in decoder that writes a prepared result.
    const auto result = [](qint64 AAnnounced, qint64 APixels, qsizetype ASent) {
        QByteArray header;
        QDataStream stream(&header, QIODevice::WriteOnly);
        stream.setVersion(QDataStream::Qt_6_0);
        stream << quint8(0) << qint32(4) << qint32(2) << qint32(0) << QList<QByteArray>()
               << APixels;
        char length[8];
        // The length covers the header plus AAnnounced bytes, so sending fewer or more bytes than
        // announced gives the cut-short and the too-long cases.
        qToBigEndian(quint64(header.size() + AAnnounced), length);
        return QByteArray(length, 8) + header + QByteArray(ASent, 'p');
    };
    struct TCase {
        const char* Name;
        QByteArray Output;
        bool Image;
    };
    const TCase cases[] = {
        {"whole", result(24, 24, 24), true},
        {"cut short", result(24, 24, 15), false},
        {"longer than announced", result(24, 24, 30), false},
        {"pixels that are not the picture's", result(30, 30, 30), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString output = dir.File(QStringLiteral("result.bin"));
        WriteBytes(output, c.Output);
        const QString helper = dir.File(QStringLiteral("helper.sh"));
        // The helper only prints the prepared file, and DecodeImageIsolated takes that output as
        // the child's result.
        WriteBytes(helper, "#!/bin/sh\nexec cat '" + QFile::encodeName(output) + "'\n");
        QFile::setPermissions(helper, QFile::ReadOwner | QFile::ExeOwner);
        TBandRecorder bands;
        try {
            DecodeImageIsolated(dng, bands, {}, {}, helper);
            EXPECT_TRUE(c.Image);
            // On success exactly the 24 prepared bytes arrive as rows.
            EXPECT_EQ(bands.Pixels, QByteArray(24, 'p'));
        } catch (const EError& error) {
            EXPECT_FALSE(c.Image);
            // Every refused result gives the same message with exit code 0, because the helper
            // itself ends normally.
            EXPECT_EQ(error.Message(),
                      QStringLiteral("\"%1\": the decoder ended without a result (exit code 0)")
                          .arg(dng));
        }
    }
}

// A catalog holding the looping file between two good DNGs: the conversion reports the file
// with the reason, stops its decoder and converts the others.
TEST(ImageCodecs, TheConversionGoesOnAfterARawThatMakesTheDecoderLoop) {
    // Skipped when the installed LibRaw no longer loops on the file.
    if (!LibRawLoopsOnIt())
        GTEST_SKIP() << "LibRaw " << LibRaw::version()
                     << " does not loop on the one file known to make LibRaw loop";
    const TWatchdog watchdog("the conversion of a file that makes LibRaw loop", 120);
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled while it loops" : "stopped at its limit");
        const TTempDir dir;
        const QString photos = CatalogOfThreeDngs(dir);
        WritePhaseOneLoop(photos + QStringLiteral("IMG_2.dng"));
        TRecordingSink sink;
        TConverterThread job(sink);
        SetUpConversion(job, dir);
        // The default limit when cancelled: only the cancel can end the decode in time.
        if (!cancel)
            job.SetDecodeLimit(TDecodeLimit{2, 0});
        // Cancels as soon as the status shows IMG_2.dng loading, while its decoder loops.
        sink.OnStatus = [&job, cancel](const QString& AStatus) {
            if (cancel && AStatus == QStringLiteral("Loading \"IMG_2.dng\" ..."))
                job.Cancel();
        };
        job.start();
        ASSERT_TRUE(job.wait(QDeadlineTimer(120000)));

        const QString bad = photos + QStringLiteral("IMG_2.dng");
        const QString line =
            cancel
                ? QStringLiteral("\"%1\": cancelled while it was decoded; nothing written").arg(bad)
                : QStringLiteral("Load Error: \"%1\": the decoder took longer than 2 s (the "
                                 "limit for a file of 64 bytes) and was stopped")
                      .arg(bad);
        EXPECT_TRUE(sink.Log().contains(line)) << sink.Log().join(u'\n').toStdString();
        EXPECT_TRUE(QFile::exists(photos + QStringLiteral("IMG_1.jpg")));
        // IMG_3 is converted only without a cancel, because the cancel ends the job at IMG_2.
        EXPECT_EQ(QFile::exists(photos + QStringLiteral("IMG_3.jpg")), !cancel);
        EXPECT_FALSE(QFile::exists(photos + QStringLiteral("IMG_2.jpg")));
        EXPECT_EQ(job.SuccessCount(), cancel ? 1 : 2);
        // A cancelled file counts neither as a success nor as an error.
        EXPECT_EQ(job.ErrorCount(), cancel ? 0 : 1);
        EXPECT_EQ(job.Totals().Cancelled, cancel);
    }
}

// ---- JPEG encoding

TDecodedImage SmallPhoto() {
    // The folder is removed on return; the decoded image is already in memory.
    const TTempDir dir;
    const QString path = dir.File(QStringLiteral("p.tif"));
    WriteRgbTiff(path, {{320, 240, 8, {}, 6}});
    return LoadImage(path);
}

TEST(ImageCodecs, QualityMapsToTheEncoderQuality) {
    const TDecodedImage image = SmallPhoto();
    struct TCase {
        double Quality;
        int Expected; // libjpeg quality
    };
    // Taken together, the cases show that 0 and negative values give the default 75, values above
    // 1 give 100, the smallest positive value still gives 1, and fractions round to the nearest
    // hundredth (0.856 gives 86).
    const TCase cases[] = {{0.9, 90},  {0.0, 75},  {-1.0, 75}, {0.5, 50},
                           {1.0, 100}, {3.0, 100}, {0.004, 1}, {0.856, 86}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Quality);
        const TJpegFacts jpeg = ReadJpeg(EncodeJpeg(image, c.Quality));
        EXPECT_EQ(jpeg.Width, 320);
        EXPECT_EQ(jpeg.Height, 240);
        // The quality is not stored in the file, so it is recognised by the first luminance
        // quantiser it produces.
        EXPECT_EQ(jpeg.FirstQuantValue, ExpectedFirstQuant(c.Expected));
        EXPECT_TRUE(jpeg.Icc.isEmpty());
    }
}

TEST(ImageCodecs, EncodedPixelsMatchTheImage) {
    const TDecodedImage image = SmallPhoto();
    const TJpegFacts jpeg = ReadJpeg(EncodeJpeg(image, 1.0));
    ASSERT_EQ(jpeg.Pixels.size(), image.Pixels.size());
    double error = 0;
    for (qsizetype i = 0; i < image.Pixels.size(); ++i)
        error += std::abs(int(uchar(jpeg.Pixels[i])) - int(uchar(image.Pixels[i])));
    // At quality 1.0 the mean absolute difference per byte must stay below 3.
    EXPECT_LT(error / double(image.Pixels.size()), 3.0);
}

// Bands of any height give the bytes of the whole picture's encoding; rows that do not make
// up the picture are refused.
TEST(ImageCodecs, TheEncoderTakesThePictureInBands) {
    TDecodedImage image = SmallPhoto();
    image.ColorContexts = {MakeIccProfile("Bands")};
    const QByteArray whole = EncodeJpeg(image, 0.9);
    const qsizetype stride = qsizetype(image.Width) * 3;
    // 240 rows do not divide by 7, 16 or 100, so the last band is shorter; with 100 rows the bands
    // are 100, 100 and 40.
    for (const int bandRows : {1, 7, 16, 100, image.Height}) {
        SCOPED_TRACE(bandRows);
        TJpegEncoder encoder(0.9);
        encoder.Start(image);
        for (qsizetype at = 0; at < image.Pixels.size(); at += bandRows * stride)
            encoder.Rows(image.Pixels.constData() + at,
                         std::min(bandRows * stride, image.Pixels.size() - at));
        // The bands must give exactly the bytes of the one-call encoding, profile included.
        EXPECT_TRUE(encoder.Finish() == whole);
    }
    struct TCase {
        const char* Name;
        qsizetype Bytes; // handed in one band before Finish
    };
    // One band of a row and 5 bytes, one of a row beyond the picture, and one a row short that
    // only Finish can detect.
    const TCase cases[] = {{"a part of a row", stride + 5},
                           {"a row too many", image.Pixels.size() + stride},
                           {"rows missing", image.Pixels.size() - stride}};
    // One extra zero row, so the row-too-many case reads memory that exists.
    const QByteArray more = image.Pixels + QByteArray(stride, '\0');
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TJpegEncoder encoder(0.9);
        encoder.Start(image);
        EXPECT_THROW(
            {
                encoder.Rows(more.constData(), c.Bytes);
                encoder.Finish();
            },
            EInvalidGraphic);
    }
}

TEST(ImageCodecs, ProfilesTravelIntoTheJpeg) {
    TDecodedImage image = SmallPhoto();
    const QByteArray small = MakeIccProfile("Small");
    // Larger than one JPEG marker holds: written in several.
    const QByteArray large = MakeIccProfile("Large", 200000);
    struct TCase {
        const char* Name;
        QList<QByteArray> Profiles;
        QByteArray Expected;
    };
    const TCase cases[] = {{"none", {}, {}},
                           {"one", {small}, small},
                           {"large", {large}, large},
                           {"two: the first", {small, large}, small}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        image.ColorContexts = c.Profiles;
        EXPECT_EQ(ReadJpeg(EncodeJpeg(image, 0.8)).Icc, c.Expected);
    }
}

TEST(ImageCodecs, EncoderRefusesWhatAJpegCannotHold) {
    const TDecodedImage photo = SmallPhoto();
    TDecodedImage shortPixels = photo;
    // One byte short of the pixels the size needs.
    shortPixels.Pixels.chop(1);
    TDecodedImage noWidth = photo;
    noWidth.Width = 0;
    TDecodedImage hugeProfile = photo;
    // More than the 255 markers a JPEG can number.
    hugeProfile.ColorContexts = {MakeIccProfile("Huge", 255 * 65519 + 1)};
    for (const TDecodedImage& image : {shortPixels, noWidth, hugeProfile})
        EXPECT_THROW(EncodeJpeg(image, 0.9), EInvalidGraphic);
}

// ---- the formats offered

TEST(ImageCodecs, SupportedFormatsFollowTheTableOrder) {
    const struct {
        QString Extensions;
        QString Expected;
    } cases[] = {
        {QStringLiteral(".bmp,.NEF,.tiff,.cr2"), QStringLiteral("TIF,TIFF,CR2,NEF")},
        {QStringLiteral(".jpg,.png"), QString()},
        {QString(), QString()},
        {QStringLiteral(".x3f,.Dng,.tif"), QStringLiteral("TIF,DNG,X3F")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SupportedFormats(c.Extensions), c.Expected) << c.Extensions.toStdString();
}

TEST(ImageCodecs, DecoderExtensionsCoverTheFormatsWeDecode) {
    // Every extension must start with a dot and be in lower case.
    const QStringList extensions = DecoderExtensions().split(QLatin1Char(','));
    for (const QString& extension : extensions) {
        EXPECT_TRUE(extension.startsWith(QLatin1Char('.'))) << extension.toStdString();
        EXPECT_EQ(extension, extension.toLower());
    }
    for (const char* needed : {".tif", ".tiff", ".dng", ".crw", ".cr2", ".nef", ".arw", ".raf"})
        EXPECT_TRUE(extensions.contains(QLatin1String(needed))) << needed;
    const QStringList formats = SupportedFormats(DecoderExtensions()).split(QLatin1Char(','));
    // The table starts with TIF, TIFF and 3FR.
    EXPECT_EQ(formats.mid(0, 3), (QStringList{"TIF", "TIFF", "3FR"}));
    EXPECT_TRUE(formats.contains(QStringLiteral("CRW")));
    EXPECT_TRUE(formats.contains(QStringLiteral("DNG")));
}

} // namespace
