#include "convert/U_ImageCodecs.h"

#include "convert/U_RawFormats.h"
#include "convert/U_RawInput.h"
#include "convert/U_RawPixelSteps.h"
#include "tools/U_ReadFile.h"
#include "tools/U_Text.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <jpeglib.h>
// jpeglib.h first: jerror.h needs its types.
#include <jerror.h>
#include <libraw/libraw.h>
#include <tiffio.h>

namespace vantrel {

namespace {

const QString KInvalidImage = QStringLiteral("Invalid image");

// The largest image we decode: each side within what a JPEG can hold, and a pixel count
// whose buffers (LibRaw keeps 8 bytes a pixel while it develops) stay well inside memory.
constexpr qint64 KMaxSide = JPEG_MAX_DIMENSION;
constexpr qint64 KMaxPixels = qint64(1) << 28;

// A file larger than this is not an image we can hold in memory with its decoded pixels.
constexpr qint64 KMaxFileSize = qint64(4) << 30;

[[noreturn]] void FailInvalid() {
    throw EInvalidGraphic(KInvalidImage);
}

void CheckImageSize(qint64 AWidth, qint64 AHeight) {
    if (AWidth <= 0 || AHeight <= 0 || AWidth > KMaxSide || AHeight > KMaxSide ||
        AWidth * AHeight > KMaxPixels)
        FailInvalid();
}

// Only a regular file is opened: a named pipe or a device in a photo's place never hangs the
// conversion.
TReadFile OpenForReading(const QString& AFileName) {
    try {
        return TReadFile(AFileName);
    } catch (const EOpenError& e) {
        throw EError(QStringLiteral("Cannot open file \"%1\". %2").arg(AFileName, e.Reason()));
    }
}

// A TIFF is decoded from memory: the whole file, read in one go.
QByteArray ReadTiffFile(const TReadFile& AFile) {
    if (AFile.Size() > KMaxFileSize)
        FailInvalid();
    QByteArray bytes;
    AFile.ReadAll(bytes);
    return bytes;
}

// ---- which decoder

bool HasRawExtension(const QString& AFileName) {
    return IsRawExtension(QFileInfo(AFileName).suffix());
}

bool IsTiffContainer(const QByteArray& ABytes) {
    return ABytes.startsWith(QByteArrayLiteral("II*\0")) ||
           ABytes.startsWith(QByteArrayLiteral("MM\0*")) ||
           ABytes.startsWith(QByteArrayLiteral("II+\0")) || // BigTIFF
           ABytes.startsWith(QByteArrayLiteral("MM\0+"));
}

// ---- TIFF through libtiff, reading from the bytes in memory

struct TTiffSource {
    const QByteArray* Bytes;
    toff_t Position;
};

tmsize_t TiffRead(thandle_t AHandle, void* ABuffer, tmsize_t ASize) {
    auto* source = static_cast<TTiffSource*>(AHandle);
    const auto size = toff_t(source->Bytes->size());
    if (ASize <= 0 || source->Position >= size)
        return 0;
    const auto count = std::min<toff_t>(toff_t(ASize), size - source->Position);
    std::memcpy(ABuffer, source->Bytes->constData() + source->Position, count);
    source->Position += count;
    return tmsize_t(count);
}

tmsize_t TiffWrite(thandle_t, void*, tmsize_t) {
    return 0;
}

toff_t TiffSeek(thandle_t AHandle, toff_t AOffset, int AWhence) {
    auto* source = static_cast<TTiffSource*>(AHandle);
    const auto size = toff_t(source->Bytes->size());
    const toff_t base = AWhence == SEEK_CUR ? source->Position : AWhence == SEEK_END ? size : 0;
    source->Position = base + AOffset;
    return source->Position;
}

int TiffClose(thandle_t) {
    return 0;
}

toff_t TiffSize(thandle_t AHandle) {
    return toff_t(static_cast<TTiffSource*>(AHandle)->Bytes->size());
}

int TiffMap(thandle_t AHandle, void** ABase, toff_t* ASize) {
    const auto* source = static_cast<TTiffSource*>(AHandle);
    *ABase = const_cast<char*>(source->Bytes->constData());
    *ASize = toff_t(source->Bytes->size());
    return 1;
}

void TiffUnmap(thandle_t, void*, toff_t) {
}

// libtiff's messages would go to stderr; the caller reports "Invalid image" instead.
int TiffQuiet(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct TCloseTiff {
    void operator()(TIFF* ATiff) const { TIFFClose(ATiff); }
};
struct TFreeTiffOptions {
    void operator()(TIFFOpenOptions* AOptions) const { TIFFOpenOptionsFree(AOptions); }
};
using TTiffPtr = std::unique_ptr<TIFF, TCloseTiff>;

// Opens the first frame of a TIFF held in ASource; null when libtiff refuses the header.
TTiffPtr OpenTiff(TTiffSource& ASource) {
    const std::unique_ptr<TIFFOpenOptions, TFreeTiffOptions> options(TIFFOpenOptionsAlloc());
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), TiffQuiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), TiffQuiet, nullptr);
    return TTiffPtr(TIFFClientOpenExt("image", "r", &ASource, TiffRead, TiffWrite, TiffSeek,
                                      TiffClose, TiffSize, TiffMap, TiffUnmap, options.get()));
}

// A DNG is a TIFF container whose first frame holds camera data (or a preview): LibRaw's.
bool IsDng(TIFF* ATiff) {
    void* version = nullptr;
    return TIFFGetField(ATiff, TIFFTAG_DNGVERSION, &version) != 0;
}

// The TIFF's ICC profile when it describes RGB: the pixels handed on are always RGB, and a
// grey or CMYK profile would misdescribe them in the JPEG.
QList<QByteArray> TiffColorContexts(TIFF* ATiff) {
    uint32_t size = 0;
    void* data = nullptr;
    if (!TIFFGetField(ATiff, TIFFTAG_ICCPROFILE, &size, &data) || !data)
        return {};
    const QByteArray profile(static_cast<const char*>(data), qsizetype(size));
    const bool rgb = profile.size() >= 128 && profile.mid(16, 4) == QByteArrayLiteral("RGB ");
    return rgb ? QList<QByteArray>{profile} : QList<QByteArray>{};
}

struct TEndRgbaImage {
    void operator()(TIFFRGBAImage* AImage) const { TIFFRGBAImageEnd(AImage); }
};

// The pixels of the first frame as 8-bit RGB in the order they are stored, whatever the
// file's samples (8 or 16 bits, grey, palette, RGB, CMYK, YCbCr).
QByteArray ReadStoredRgb(TIFF* ATiff, uint32_t AWidth, uint32_t AHeight) {
    TIFFRGBAImage reader{};
    char reason[1024];
    if (!TIFFRGBAImageOK(ATiff, reason) || !TIFFRGBAImageBegin(&reader, ATiff, 1, reason))
        FailInvalid();
    const std::unique_ptr<TIFFRGBAImage, TEndRgbaImage> end(&reader);
    // libtiff turns only mirrored orientations: all eight are applied afterwards.
    reader.orientation = ORIENTATION_TOPLEFT;
    reader.req_orientation = ORIENTATION_TOPLEFT;

    // libtiff fills 4 bytes a pixel; the RGB result is packed into the same buffer.
    const qsizetype pixels = qsizetype(AWidth) * AHeight;
    QByteArray buffer(pixels * 4, Qt::Uninitialized);
    auto* raster = reinterpret_cast<uint32_t*>(buffer.data());
    if (!TIFFRGBAImageGet(&reader, raster, AWidth, AHeight))
        FailInvalid();
    auto* rgb = reinterpret_cast<unsigned char*>(buffer.data());
    for (qsizetype i = 0; i < pixels; ++i) {
        const uint32_t pixel = raster[i];
        rgb[i * 3] = static_cast<unsigned char>(TIFFGetR(pixel));
        rgb[i * 3 + 1] = static_cast<unsigned char>(TIFFGetG(pixel));
        rgb[i * 3 + 2] = static_cast<unsigned char>(TIFFGetB(pixel));
    }
    buffer.truncate(pixels * 3);
    buffer.squeeze();
    return buffer;
}

// The stored pixel that shows at (AX, AY) of a picture stored as AWidth x AHeight with the
// TIFF/EXIF orientation AOrientation.
std::pair<int, int> StoredPosition(int AOrientation, int AWidth, int AHeight, int AX, int AY) {
    switch (AOrientation) {
    case 2:
        return {AWidth - 1 - AX, AY};
    case 3:
        return {AWidth - 1 - AX, AHeight - 1 - AY};
    case 4:
        return {AX, AHeight - 1 - AY};
    case 5:
        return {AY, AX};
    case 6:
        return {AY, AHeight - 1 - AX};
    case 7:
        return {AWidth - 1 - AY, AHeight - 1 - AX};
    case 8:
        return {AWidth - 1 - AY, AX};
    default:
        return {AX, AY};
    }
}

// Turns AImage as its orientation (1 to 8) says, so that its top row comes first: the JPEG
// made from it carries no orientation.
void ApplyOrientation(TDecodedImage& AImage, int AOrientation) {
    if (AOrientation < 2 || AOrientation > 8)
        return;
    const int width = AOrientation >= 5 ? AImage.Height : AImage.Width;
    const int height = AOrientation >= 5 ? AImage.Width : AImage.Height;
    QByteArray turned(AImage.Pixels.size(), Qt::Uninitialized);
    const auto* from = AImage.Pixels.constData();
    char* to = turned.data();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto [sx, sy] = StoredPosition(AOrientation, AImage.Width, AImage.Height, x, y);
            std::memcpy(to + (qsizetype(y) * width + x) * 3,
                        from + (qsizetype(sy) * AImage.Width + sx) * 3, 3);
        }
    AImage.Width = width;
    AImage.Height = height;
    AImage.Pixels = std::move(turned);
}

// The first frame as 8-bit RGB, top row first, turned as the file's orientation says.
TDecodedImage DecodeTiff(TIFF* ATiff) {
    uint32_t width = 0;
    uint32_t height = 0;
    TIFFGetField(ATiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(ATiff, TIFFTAG_IMAGELENGTH, &height);
    CheckImageSize(width, height);
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(ATiff, TIFFTAG_ORIENTATION, &orientation);

    TDecodedImage image;
    image.Width = int(width);
    image.Height = int(height);
    image.Pixels = ReadStoredRgb(ATiff, width, height);
    image.ImageFormat = TWICImageFormat::wifTiff;
    image.ColorContexts = TiffColorContexts(ATiff);
    ApplyOrientation(image, orientation);
    return image;
}

// ---- camera RAW through LibRaw

// Bit readers may ask for a few bytes more at the end of a complete file; a cut-off file
// asks for a block or a byte for every code it still expects.
constexpr qint64 KReadAheadSlack = 1024;

// What a photographer expects of a straight conversion: the camera's white balance, sRGB,
// 8 bits, the picture turned as the camera recorded it. Demosaicing: PPG, parallel on all
// cores, at full resolution.
void SetDevelopOptions(libraw_output_params_t& AParams) {
    AParams.use_camera_wb = 1;
    AParams.output_color = 1; // sRGB
    AParams.output_bps = 8;
    AParams.user_flip = -1; // the file's orientation
    AParams.half_size = 0;
    AParams.user_qual = 2; // PPG
}

void CheckRaw(int AResult) {
    if (AResult != LIBRAW_SUCCESS)
        FailInvalid();
}

// Lossy JPEG data (lossy DNG, Kodak's JPEG) may spend less than a bit on a pixel.
bool IsLossyDecoder(LibRaw& ARaw) {
    libraw_decoder_info_t info{};
    if (ARaw.get_decoder_info(&info) != LIBRAW_SUCCESS || !info.decoder_name)
        return false;
    const QLatin1String name(info.decoder_name);
    return name.contains(QLatin1String("lossy")) ||
           (name.contains(QLatin1String("jpeg")) && !name.contains(QLatin1String("lossless")));
}

// Rejects sizes no real file has and raw data that cannot fit into the file: every
// lossless camera format spends at least one bit on each pixel.
void CheckClaimedSize(LibRaw& ARaw, qint64 AFileSize) {
    const auto& sizes = ARaw.imgdata.sizes;
    CheckImageSize(sizes.width, sizes.height);
    CheckImageSize(sizes.raw_width, sizes.raw_height);
    const qint64 dataOffset = ARaw.get_internal_data_pointer()->unpacker_data.data_offset;
    if (dataOffset < 0 || dataOffset >= AFileSize)
        FailInvalid();
    const qint64 rawPixels = qint64(sizes.raw_width) * sizes.raw_height;
    if (!IsLossyDecoder(ARaw) && (AFileSize - dataOffset) * 8 < rawPixels)
        FailInvalid();
}

void CheckUnpackedInFull(LibRaw& ARaw, const TRawInput& AInput) {
    if (ARaw.error_count() > 0 || AInput.BytesWantedAtEnd() > KReadAheadSlack)
        FailInvalid();
}

// LibRaw with its per-pixel steps spread over all cores (LibRaw 0.20 runs most of them on one):
// the white balance scaling, PPG demosaicing, the conversion to sRGB and the copy out through
// the gamma curve. Each gives exactly the values of LibRaw's own loop, pixel for pixel.
class TRawDeveloper : public LibRaw {
public:
    TRawDeveloper() {
        callbacks.pre_subtractblack_cb = &TRawDeveloper::DropRawData;
        callbacks.interpolate_bayer_cb = &TRawDeveloper::InterpolateBayer;
    }

    // Hands the developed picture to AReceiver as 8-bit RGB, turned as the file says (what
    // copy_mem_image gives for RGB, and for a monochrome camera its grey spread to R = G = B),
    // in bands of rows as they are made. A picture of a single colour is refused first.
    void HandOver(IImageReceiver& AReceiver);

protected:
    void scale_colors_loop(float AScale[4]) override;
    void convert_to_rgb_loop(float AOutCam[3][4]) override;

private:
    static void DropRawData(void* ARaw);
    static void InterpolateBayer(void* ARaw);
    bool ScaleCanWait() const;
    void ScaleNow(int AFrame = 0);
    bool ConversionFollows() const;
    void InterpolatePlainBayer(const TRowsDone& ARowsDone = {}, const TRowPrepare& APrepare = {});
    void ConvertToRgb(float AOutCam[3][4], TRawHistogram* ACounts);
    void SetOutputCurve();

    bool PpgWaiting = false;                 // demosaicing left for the conversion to do on its way
    std::optional<TBayerScale> ScaleWaiting; // white balance left for demosaicing
};

// How far from its edges LibRaw's demosaicing of the border reads the picture.
constexpr int KBorderRead = 4;

// The camera's data once LibRaw has copied it into its working picture: no later step reads
// it, and a conversion's peak memory is the working picture alone.
void TRawDeveloper::DropRawData(void* ARaw) {
    auto& self = static_cast<TRawDeveloper&>(*static_cast<LibRaw*>(ARaw));
    auto& data = self.imgdata.rawdata;
    if (!self.imgdata.image || !data.raw_alloc)
        return;
    self.free(data.raw_alloc);
    data.raw_alloc = nullptr;
    data.raw_image = nullptr;
    data.color4_image = nullptr;
    data.color3_image = nullptr;
    data.float_image = nullptr;
    data.float3_image = nullptr;
    data.float4_image = nullptr;
}

// LibRaw's choice of demosaicing for a Bayer picture at our quality (PPG, VNG for four
// colours), with PPG in one sweep where the pattern is a plain Bayer one. When the conversion
// to RGB comes next with nothing in between, that sweep waits for it and converts each row
// as soon as it is made; white balance left for it is done on the picture's frame, which the
// border's demosaicing reads now, and on the other rows as the sweep comes to them.
void TRawDeveloper::InterpolateBayer(void* ARaw) {
    auto& self = static_cast<TRawDeveloper&>(*static_cast<LibRaw*>(ARaw));
    const auto& sizes = self.imgdata.sizes;
    const unsigned filters = self.imgdata.idata.filters;
    const bool plain = self.imgdata.idata.colors <= 3 && IsPlainBayer(filters) &&
                       sizes.iwidth == sizes.width && sizes.iheight == sizes.height;
    const bool sweep = plain && self.ConversionFollows();
    self.ScaleNow(sweep ? KBorderRead : 0);
    if (self.imgdata.idata.colors > 3) {
        self.vng_interpolate();
    } else if (plain) {
        self.border_interpolate(3);
        if (sweep)
            self.PpgWaiting = true;
        else
            self.InterpolatePlainBayer();
    } else {
        self.ppg_interpolate();
    }
}

// Whether white balance can wait for the sweep: a plain Bayer picture that LibRaw takes
// straight from white balance through the move of its second green to demosaicing and on to
// the conversion, none of them shrinking it or reading its values on the way.
bool TRawDeveloper::ScaleCanWait() const {
    const auto& params = imgdata.params;
    const auto& sizes = imgdata.sizes;
    return imgdata.idata.filters > 1000 && TBayerScale::Fits(imgdata.idata.filters) &&
           !params.four_color_rgb && !params.half_size &&
           !libraw_internal_data.internal_output_params.shrink && sizes.iwidth == sizes.width &&
           sizes.iheight == sizes.height && params.aber[0] == 1 && params.aber[2] == 1 &&
           params.exp_correc <= 0 && params.fbdd_noiserd <= 0 && !params.no_interpolation &&
           !callbacks.pre_preinterpolate_cb && !callbacks.pre_interpolate_cb && ConversionFollows();
}

// White balance left waiting, done now: on the whole picture, or with AFrame on the rows and
// columns that many pixels from its edges only (the rest then waits for the sweep).
void TRawDeveloper::ScaleNow(int AFrame) {
    if (!ScaleWaiting)
        return;
    const int width = imgdata.sizes.width;
    const int height = imgdata.sizes.height;
    auto* image = reinterpret_cast<TRawPixel*>(imgdata.image);
    const TBayerScale& scale = *ScaleWaiting;
    ParallelParts(height, [&](qint64 AFirst, qint64 ALast, int) {
        for (auto row = int(AFirst); row < int(ALast); ++row) {
            if (AFrame == 0 || row < AFrame || row >= height - AFrame) {
                scale.ScaleRow(image, width, row, 0, width);
                continue;
            }
            const int left = std::min(AFrame, width);
            const int right = std::max(left, width - AFrame);
            scale.ScaleRow(image, width, row, 0, left);
            scale.ScaleRow(image, width, row, right, width);
        }
    });
    if (AFrame == 0)
        ScaleWaiting.reset();
}

// Whether LibRaw goes from demosaicing straight to the conversion to RGB: no green mixing,
// median filter, highlight blending or rebuilding, Fuji rotation or camera profile between.
bool TRawDeveloper::ConversionFollows() const {
    const auto& params = imgdata.params;
    const auto& output = libraw_internal_data.internal_output_params;
    return imgdata.idata.colors == 3 && !output.mix_green && params.med_passes <= 0 &&
           params.highlight < 2 && !output.fuji_width && !params.camera_profile &&
           !callbacks.post_interpolate_cb && !callbacks.pre_converttorgb_cb;
}

void TRawDeveloper::InterpolatePlainBayer(const TRowsDone& ARowsDone, const TRowPrepare& APrepare) {
    const auto& sizes = imgdata.sizes;
    InterpolatePpg(reinterpret_cast<TRawPixel*>(imgdata.image), sizes.width, sizes.height,
                   imgdata.idata.filters, ARowsDone, APrepare);
}

void TRawDeveloper::scale_colors_loop(float AScale[4]) {
    const unsigned width = imgdata.sizes.iwidth;
    const unsigned* black = imgdata.color.cblack;
    auto* image = reinterpret_cast<TRawPixel*>(imgdata.image);
    const qint64 count = qint64(imgdata.sizes.iheight) * width;
    const bool pattern = black[4] && black[5];
    if (!pattern && ScaleCanWait()) {
        ScaleWaiting.emplace(black, AScale, imgdata.idata.filters);
        return;
    }
    if (!pattern) {
        ParallelParts(count, [&](qint64 AFirst, qint64 ALast, int) {
            ScalePixels(image + AFirst, ALast - AFirst, black, AScale);
        });
        return;
    }
    // A black level that repeats in a pattern: each pixel's own on top of its colour's.
    ParallelParts(count, [&](qint64 AFirst, qint64 ALast, int) {
        for (qint64 i = AFirst; i < ALast; ++i) {
            const qint64 row = i / width;
            const qint64 column = i % width;
            const unsigned own = black[6 + row % black[4] * black[5] + column % black[5]];
            const unsigned levels[4] = {black[0] + own, black[1] + own, black[2] + own,
                                        black[3] + own};
            ScalePixels(image + i, 1, levels, AScale);
        }
    });
}

static_assert(KRawHistogramLevels == LIBRAW_HISTOGRAM_SIZE);

void TRawDeveloper::convert_to_rgb_loop(float AOutCam[3][4]) {
    const int parts = WorkerCount();
    const auto counts = std::make_unique<TRawHistogram[]>(size_t(parts));
    ConvertToRgb(AOutCam, counts.get());
    auto* histogram = libraw_internal_data.output_data.histogram;
    for (int c = 0; c < 4; ++c)
        for (int level = 0; level < KRawHistogramLevels; ++level) {
            int sum = 0;
            for (int part = 0; part < parts; ++part)
                sum += counts[size_t(part)].Count(c, level);
            histogram[c][level] = sum;
        }
}

// The conversion of each pixel, counted in ACounts[part] for each part of the work.
void TRawDeveloper::ConvertToRgb(float AOutCam[3][4], TRawHistogram* ACounts) {
    const int colors = imgdata.idata.colors;
    const bool rawColor = libraw_internal_data.internal_output_params.raw_color;
    auto* image = reinterpret_cast<TRawPixel*>(imgdata.image);
    const bool convert = !rawColor && (colors == 3 || colors == 4);
    if (!PpgWaiting)
        ScaleNow();
    if (std::exchange(PpgWaiting, false)) {
        // The rows inside the frame get their white balance as the sweep comes to them.
        const int width = imgdata.sizes.width;
        const int height = imgdata.sizes.height;
        const auto scale = [&](int ARow) {
            if (ScaleWaiting && ARow >= KBorderRead && ARow < height - KBorderRead)
                ScaleWaiting->ScaleRow(image, width, ARow, KBorderRead, width - KBorderRead);
        };
        const auto done = [&](qint64 AFirst, qint64 ACount, int APart) {
            if (convert)
                ConvertPixels(image + AFirst, ACount, AOutCam, colors, ACounts[APart]);
        };
        InterpolatePlainBayer(done, scale);
        ScaleWaiting.reset();
        if (convert)
            return;
    }
    ParallelParts(qint64(imgdata.sizes.height) * imgdata.sizes.width,
                  [&](qint64 AFirst, qint64 ALast, int APart) {
                      TRawHistogram& mine = ACounts[APart];
                      if (convert) {
                          ConvertPixels(image + AFirst, ALast - AFirst, AOutCam, colors, mine);
                          return;
                      }
                      if (!rawColor)
                          return; // LibRaw leaves other layouts as they are, uncounted
                      for (qint64 i = AFirst; i < ALast; ++i)
                          for (int c = 0; c < colors; ++c)
                              ++mine.Copies[0][c][image[i][c] >> 3];
                  });
}

// The gamma curve with the white point that copy_mem_image picks from the histogram (the
// brightest level that more than the auto-brightness share of pixels reach).
void TRawDeveloper::SetOutputCurve() {
    const auto* histogram = libraw_internal_data.output_data.histogram;
    if (!histogram)
        return;
    const auto& params = imgdata.params;
    int white = 0x2000;
    int share = imgdata.sizes.width * imgdata.sizes.height * params.auto_bright_thr;
    if (libraw_internal_data.internal_output_params.fuji_width)
        share /= 2;
    if (!((params.highlight & ~2) || params.no_auto_bright)) {
        white = 0;
        for (int c = 0; c < imgdata.idata.colors; ++c) {
            int level = 0x2000;
            for (int total = 0; --level > 32;)
                if ((total += histogram[c][level]) > share)
                    break;
            white = std::max(white, level);
        }
    }
    gamma_curve(params.gamm[0], params.gamm[1], 2, (white << 3) / params.bright);
}

// The bytes a band of output rows takes at most: small beside the developed picture.
constexpr qsizetype KBandBytes = qsizetype(1) << 20;

void TRawDeveloper::HandOver(IImageReceiver& AReceiver) {
    const int colors = imgdata.idata.colors;
    if (imgdata.params.output_bps != 8 || (colors != 3 && colors != 1) || PpgWaiting ||
        ScaleWaiting)
        FailInvalid();
    const bool turned = imgdata.sizes.flip & 4;
    const int width = turned ? imgdata.sizes.height : imgdata.sizes.width;
    const int height = turned ? imgdata.sizes.width : imgdata.sizes.height;
    CheckImageSize(width, height);
    SetOutputCurve();
    // Where each output row starts in the developed picture and how it runs through it:
    // flip_index maps over the developed size, which it reads from iheight and iwidth.
    auto& sizes = imgdata.sizes;
    const libraw_image_sizes_t kept = sizes;
    sizes.iheight = sizes.height;
    sizes.iwidth = sizes.width;
    const int first = flip_index(0, 0);
    const int columnStep = flip_index(0, 1) - first;
    const int rowStep = flip_index(1, 0) - first;
    sizes = kept;

    // The curve's 8-bit output for each developed value, and where each output colour is read.
    std::vector<unsigned char> level(0x10000);
    for (size_t value = 0; value < level.size(); ++value)
        level[value] = static_cast<unsigned char>(imgdata.color.curve[value] >> 8);
    const int channels[3] = {0, colors == 1 ? 0 : 1, colors == 1 ? 0 : 2};
    const ushort(*developed)[4] = imgdata.image;
    const auto pixel = [&](qint64 AFrom, int AColor) {
        return level[developed[AFrom][channels[AColor]]];
    };
    // A picture of a single colour from a camera is a file whose data was missing. A real
    // picture differs within its first pixels, so this costs nothing there.
    const auto uniform = [&] {
        const unsigned char corner[3] = {pixel(first, 0), pixel(first, 1), pixel(first, 2)};
        for (int row = 0; row < height; ++row) {
            qint64 from = first + qint64(row) * rowStep;
            for (int column = 0; column < width; ++column, from += columnStep)
                for (int c = 0; c < 3; ++c)
                    if (pixel(from, c) != corner[c])
                        return false;
        }
        return true;
    };
    if (uniform())
        FailInvalid();

    TDecodedImage image;
    image.Width = width;
    image.Height = height;
    image.ImageFormat = TWICImageFormat::wifOther;
    AReceiver.Start(image);
    const qsizetype stride = qsizetype(width) * 3;
    const int bandRows = int(std::clamp<qsizetype>(KBandBytes / stride, 1, height));
    QByteArray band(bandRows * stride, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(band.data());
    for (int top = 0; top < height; top += bandRows) {
        const int rows = std::min(bandRows, height - top);
        ParallelParts(rows, [&](qint64 AFirst, qint64 ALast, int) {
            for (auto row = int(AFirst); row < int(ALast); ++row) {
                unsigned char* to = out + row * stride;
                qint64 from = first + qint64(top + row) * rowStep;
                for (int column = 0; column < width; ++column, from += columnStep, to += 3) {
                    const ushort* values = developed[from];
                    to[0] = level[values[channels[0]]];
                    to[1] = level[values[channels[1]]];
                    to[2] = level[values[channels[2]]];
                }
            }
        });
        AReceiver.Rows(band.constData(), rows * stride);
    }
}

void DecodeCameraRaw(TReadFile AFile, IImageReceiver& AReceiver) {
    const QString fileName = AFile.FileName();
    TRawInput input(std::move(AFile));
    const auto raw = std::make_unique<TRawDeveloper>();
    raw->set_dataerror_handler(nullptr, nullptr); // counted by LibRaw, reported by us
#if !LIBRAW_COMPILE_CHECK_VERSION_NOTLESS(0, 21)  // 0.21 reports memory errors by exceptions
    raw->set_memerror_handler(nullptr, nullptr);
#endif
    SetDevelopOptions(raw->imgdata.params);
    CheckRaw(raw->open_datastream(&input));
    CheckCameraKnown(*raw, fileName);
    CheckClaimedSize(*raw, input.size());
    CheckRaw(raw->unpack());
    CheckUnpackedInFull(*raw, input);
    CheckRaw(raw->dcraw_process());
    raw->HandOver(AReceiver);
}

// A TIFF's picture whole; a camera RAW's is handed to ARawReceiver in bands (then nothing).
std::optional<TDecodedImage> Decode(const QString& AFileName, IImageReceiver& ARawReceiver) {
    TReadFile file = OpenForReading(AFileName);
    char magic[4] = {};
    const qint64 magicSize = file.ReadAt(0, magic, sizeof magic);
    if (!HasRawExtension(AFileName) && IsTiffContainer(QByteArray(magic, qsizetype(magicSize)))) {
        const QByteArray bytes = ReadTiffFile(file);
        TTiffSource source{&bytes, 0};
        const TTiffPtr tiff = OpenTiff(source);
        if (!tiff)
            FailInvalid();
        if (!IsDng(tiff.get()))
            return DecodeTiff(tiff.get());
    }
    DecodeCameraRaw(std::move(file), ARawReceiver);
    return std::nullopt;
}

// ---- JPEG through libjpeg-turbo

// A growing output buffer in plain C memory (realloc), so that nothing in the compressor
// needs a destructor.
struct TJpegOutput {
    jpeg_destination_mgr Manager; // first member: libjpeg sees only this part
    unsigned char* Data;
    size_t Capacity;
    size_t Size;
};

void JpegOutputStart(j_compress_ptr) {
}

boolean JpegOutputGrow(j_compress_ptr AInfo) {
    auto* output = reinterpret_cast<TJpegOutput*>(AInfo->dest);
    const size_t used = output->Capacity;
    const size_t capacity = used * 2;
    auto* grown = static_cast<unsigned char*>(std::realloc(output->Data, capacity));
    if (!grown)
        ERREXIT1(AInfo, JERR_OUT_OF_MEMORY, 10);
    output->Data = grown;
    output->Capacity = capacity;
    output->Manager.next_output_byte = grown + used;
    output->Manager.free_in_buffer = capacity - used;
    return TRUE;
}

void JpegOutputEnd(j_compress_ptr AInfo) {
    auto* output = reinterpret_cast<TJpegOutput*>(AInfo->dest);
    output->Size = output->Capacity - output->Manager.free_in_buffer;
}

struct TJpegFailure {
    jpeg_error_mgr Manager; // first member: libjpeg sees only this part
    std::jmp_buf Jump;
};

[[noreturn]] void JpegFail(j_common_ptr AInfo) {
    std::longjmp(reinterpret_cast<TJpegFailure*>(AInfo->err)->Jump, 1);
}

void JpegQuiet(j_common_ptr) {
}

// A compression under way, in plain C memory: libjpeg reports errors by longjmp, so no object
// with a destructor may live in the functions below, and each step sets its own jump.
struct TJpegState {
    jpeg_compress_struct Info;
    TJpegFailure Failure;
    TJpegOutput Output;
    bool Created;
    char Message[JMSG_LENGTH_MAX];
};

void JpegMessage(TJpegState& AState) {
    (*AState.Failure.Manager.format_message)(reinterpret_cast<j_common_ptr>(&AState.Info),
                                             AState.Message);
}

enum class TJpegStep { jsCompress, jsProfile };

// Sets up the compressor for a picture of AWidth x AHeight RGB pixels and writes the file's
// head with AProfile (null: none). On a libjpeg error returns false with its text in
// AState.Message and the failing step in AStep.
bool JpegBegin(TJpegState& AState, int AWidth, int AHeight, int AQuality,
               const unsigned char* AProfile, unsigned AProfileSize, TJpegStep& AStep) {
    jpeg_compress_struct& info = AState.Info;
    info.err = jpeg_std_error(&AState.Failure.Manager);
    AState.Failure.Manager.error_exit = JpegFail;
    AState.Failure.Manager.output_message = JpegQuiet;
    AStep = TJpegStep::jsCompress;
    if (setjmp(AState.Failure.Jump)) {
        JpegMessage(AState);
        return false;
    }
    jpeg_create_compress(&info);
    AState.Created = true;
    TJpegOutput& output = AState.Output;
    info.dest = &output.Manager;
    output.Manager.init_destination = JpegOutputStart;
    output.Manager.empty_output_buffer = JpegOutputGrow;
    output.Manager.term_destination = JpegOutputEnd;
    output.Manager.next_output_byte = output.Data;
    output.Manager.free_in_buffer = output.Capacity;

    info.image_width = JDIMENSION(AWidth);
    info.image_height = JDIMENSION(AHeight);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    if (AQuality > 0)
        jpeg_set_quality(&info, AQuality, TRUE);
    jpeg_start_compress(&info, TRUE);
    if (AProfile) {
        AStep = TJpegStep::jsProfile;
        jpeg_write_icc_profile(&info, AProfile, AProfileSize);
        AStep = TJpegStep::jsCompress;
    }
    return true;
}

// Compresses ACount rows of AStride bytes from ARows.
bool JpegWriteRows(TJpegState& AState, const unsigned char* ARows, JDIMENSION ACount,
                   size_t AStride) {
    if (setjmp(AState.Failure.Jump)) {
        JpegMessage(AState);
        return false;
    }
    JSAMPROW rows[16];
    for (JDIMENSION done = 0; done < ACount;) {
        const JDIMENSION count = std::min<JDIMENSION>(16, ACount - done);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = const_cast<JSAMPROW>(ARows + (done + i) * AStride);
        done += jpeg_write_scanlines(&AState.Info, rows, count);
    }
    return true;
}

bool JpegEnd(TJpegState& AState) {
    if (setjmp(AState.Failure.Jump)) {
        JpegMessage(AState);
        return false;
    }
    jpeg_finish_compress(&AState.Info);
    return true;
}

// AQuality from 0 to 1 as libjpeg's 1 to 100; 0 for the encoder's default.
int JpegQuality(double AQuality) {
    if (!(AQuality > 0))
        return 0;
    return std::clamp(int(std::lround(AQuality * 100)), 1, 100);
}

// A JPEG numbers the markers of a profile in one byte: at most 255 of 65519 bytes each.
constexpr qsizetype KMaxJpegProfile = qsizetype(255) * 65519;

} // namespace

void TImageCollector::Start(const TDecodedImage& AImage) {
    Image = AImage;
    Image.Pixels.reserve(qsizetype(AImage.Width) * AImage.Height * 3);
}

void TImageCollector::Rows(const char* AData, qsizetype ASize) {
    Image.Pixels.append(AData, ASize);
}

TDecodedImage LoadImage(const QString& AFileName) {
    TImageCollector collector;
    if (std::optional<TDecodedImage> whole = Decode(AFileName, collector))
        return std::move(*whole);
    return std::move(collector.Image);
}

void DecodeImage(const QString& AFileName, IImageReceiver& AReceiver) {
    std::optional<TDecodedImage> whole = Decode(AFileName, AReceiver);
    if (!whole)
        return;
    const QByteArray pixels = std::exchange(whole->Pixels, {});
    AReceiver.Start(*whole);
    AReceiver.Rows(pixels.constData(), pixels.size());
}

struct TJpegEncoder::TState {
    TState() : C{} {}
    ~TState() {
        if (C.Created)
            jpeg_destroy_compress(&C.Info);
        std::free(C.Output.Data);
    }
    TState(const TState&) = delete;
    TState& operator=(const TState&) = delete;

    TJpegState C;
};

TJpegEncoder::TJpegEncoder(double AQuality) : FQuality(AQuality) {
}

TJpegEncoder::~TJpegEncoder() = default;

void TJpegEncoder::Start(const TDecodedImage& AImage) {
    CheckImageSize(AImage.Width, AImage.Height);
    // Several profiles cannot be told apart in a JPEG: the first (the frame's own) is written.
    const QByteArray profile = AImage.ColorContexts.value(0);
    if (profile.size() > KMaxJpegProfile)
        throw EInvalidGraphic(
            QStringLiteral("SetColorContexts failed: a colour profile of %1 bytes does not fit "
                           "into a JPEG")
                .arg(profile.size()));
    FState = std::make_unique<TState>();
    FWidth = AImage.Width;
    FHeight = AImage.Height;
    FRowsDone = 0;
    // Room for a typical photo at high quality; it grows when needed.
    TJpegOutput& output = FState->C.Output;
    output.Capacity = size_t(FWidth) * size_t(FHeight) * 3 / 4 + size_t(profile.size()) + 65536;
    output.Data = static_cast<unsigned char*>(std::malloc(output.Capacity));
    if (!output.Data)
        throw std::bad_alloc();
    TJpegStep step = TJpegStep::jsCompress;
    const auto* data = reinterpret_cast<const unsigned char*>(profile.constData());
    if (!JpegBegin(FState->C, FWidth, FHeight, JpegQuality(FQuality),
                   profile.isEmpty() ? nullptr : data, unsigned(profile.size()), step))
        Fail(step == TJpegStep::jsProfile ? "SetColorContexts failed: %1"
                                          : "JPEG encoding failed: %1");
}

void TJpegEncoder::Rows(const char* AData, qsizetype ASize) {
    const qsizetype stride = qsizetype(FWidth) * 3;
    if (!FState || ASize % stride != 0 || ASize / stride > FHeight - FRowsDone)
        FailInvalid();
    const auto count = int(ASize / stride);
    if (!JpegWriteRows(FState->C, reinterpret_cast<const unsigned char*>(AData), JDIMENSION(count),
                       size_t(stride)))
        Fail("JPEG encoding failed: %1");
    FRowsDone += count;
}

QByteArray TJpegEncoder::Finish() {
    if (!FState || FRowsDone != FHeight)
        FailInvalid();
    if (!JpegEnd(FState->C))
        Fail("JPEG encoding failed: %1");
    const TJpegOutput& output = FState->C.Output;
    QByteArray jpeg(reinterpret_cast<const char*>(output.Data), qsizetype(output.Size));
    FState.reset();
    return jpeg;
}

// After a libjpeg error the compressor is of no further use.
void TJpegEncoder::Fail(const char* AFormat) {
    const QString message = QLatin1String(FState->C.Message);
    FState.reset();
    throw EInvalidGraphic(QLatin1String(AFormat).arg(message));
}

QByteArray EncodeJpeg(const TDecodedImage& AImage, double AQuality) {
    CheckImageSize(AImage.Width, AImage.Height);
    if (AImage.Pixels.size() != qsizetype(AImage.Width) * AImage.Height * 3)
        FailInvalid();
    TJpegEncoder encoder(AQuality);
    encoder.Start(AImage);
    encoder.Rows(AImage.Pixels.constData(), AImage.Pixels.size());
    return encoder.Finish();
}

QString DecoderExtensions() {
    QStringList extensions{QStringLiteral(".tif"), QStringLiteral(".tiff")};
    for (const QString& extension : DecodableRawExtensions(LinkedLibRaw()))
        extensions << QLatin1Char('.') + extension;
    return extensions.join(QLatin1Char(','));
}

QString SupportedFormats(const QString& ADecoderExtensions) {
    static const char* const KFormats[] = {"TIF", "TIFF", "3FR", "ARW", "CR2", "CRW", "DCR",
                                           "DNG", "KDC",  "MEF", "MRW", "NEF", "NRW", "ORF",
                                           "PEF", "RAF",  "RAW", "RW2", "SR2", "SRF", "X3F"};
    QStringList formats;
    for (const char* format : KFormats)
        if (ContainsTextAscii(ADecoderExtensions, QLatin1Char('.') + QLatin1String(format)))
            formats << QLatin1String(format);
    // Then every other camera format that the decoders read (CR3, SRW, ...), in their order.
    for (const QString& extension : ADecoderExtensions.split(QLatin1Char(','))) {
        const QString format = extension.trimmed().mid(1).toUpper();
        if (extension.trimmed().startsWith(QLatin1Char('.')) && IsRawExtension(format) &&
            !formats.contains(format))
            formats << format;
    }
    return formats.join(QLatin1Char(','));
}

} // namespace vantrel
