#pragma once

#include "tools/U_Errors.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace vantrel {

// A file that no decoder accepts or cannot decode in full, or an image the encoder refuses.
class EInvalidGraphic : public EError {
public:
    using EError::EError;
};

// The container a decoder reported for a file.
enum class TWICImageFormat { wifOther, wifJpeg, wifTiff };

// The first frame of an image file, fully decoded to 8-bit RGB, with the colour profiles
// (ICC) the file embeds.
struct TDecodedImage {
    int Width = 0;
    int Height = 0;
    QByteArray Pixels; // Width * Height * 3 bytes, rows top to bottom, R G B
    TWICImageFormat ImageFormat = TWICImageFormat::wifOther;
    QList<QByteArray> ColorContexts; // ICC profiles, in file order
};

// Decodes the first frame of AFileName, with the file's orientation applied to the pixels:
// camera RAW (a DNG included, whatever its name) through LibRaw with the camera's white
// balance into sRGB, 8 bits; other TIFFs through libtiff (ImageFormat wifTiff, their ICC
// profile as the colour context). Camera RAW reports wifOther: its container is the camera's
// format, not an image TIFF. Throws EInvalidGraphic "Invalid image" for bytes no decoder
// accepts or cannot fully decode (a cut-off file included), or EError with the file-open
// error naming the file ("Cannot open file "<name>". <reason>"; only a regular file is
// opened, anything else is "... is not a regular file (a named pipe)" without blocking), or
// EFileChanged for a TIFF that another program changed while it was read. Safe to call from
// several threads at once.
TDecodedImage LoadImage(const QString& AFileName);

// Where a decode hands its picture: first the image without its pixels (Pixels empty), then
// the pixels in bands of whole rows, top to bottom, Width * 3 bytes a row.
class IImageReceiver {
public:
    virtual ~IImageReceiver() = default;
    virtual void Start(const TDecodedImage& AImage) = 0;
    virtual void Rows(const char* AData, qsizetype ASize) = 0;
};

// Takes the bands into one picture.
class TImageCollector : public IImageReceiver {
public:
    void Start(const TDecodedImage& AImage) override;
    void Rows(const char* AData, qsizetype ASize) override;

    TDecodedImage Image;
};

// LoadImage with the pixels handed to AReceiver as they are made: a camera RAW's 8-bit
// picture is never held whole beside the decoder's own working picture. Throws as LoadImage
// does, always before Start; afterwards only what AReceiver throws.
void DecodeImage(const QString& AFileName, IImageReceiver& AReceiver);

// Encodes AImage as a baseline JPEG with its colour profiles. AQuality from 0 to 1; 0 or less
// leaves the encoder's default quality. Returns the JPEG's bytes. Throws EInvalidGraphic.
QByteArray EncodeJpeg(const TDecodedImage& AImage, double AQuality);

// EncodeJpeg for a picture handed in bands: the same bytes, without the picture ever held
// whole. Start throws EInvalidGraphic for a size or a profile the JPEG cannot take; Rows and
// Finish for the encoder's errors, for rows that are not whole, and for more or fewer rows
// than the picture has. After an error the encoder takes nothing more.
class TJpegEncoder : public IImageReceiver {
public:
    explicit TJpegEncoder(double AQuality);
    ~TJpegEncoder() override;
    TJpegEncoder(const TJpegEncoder&) = delete;
    TJpegEncoder& operator=(const TJpegEncoder&) = delete;

    void Start(const TDecodedImage& AImage) override;
    void Rows(const char* AData, qsizetype ASize) override;
    // The JPEG's bytes, once every row has come.
    QByteArray Finish();

private:
    [[noreturn]] void Fail(const char* AFormat);

    struct TState; // the compressor, in C memory
    std::unique_ptr<TState> FState;
    double FQuality;
    int FWidth = 0;
    int FHeight = 0;
    int FRowsDone = 0;
};

// The extensions, with their dots, that our decoders read, joined by "," (".tif,.tiff,.3fr,
// .ari,..."): TIFF, and the camera formats that the linked LibRaw decodes in full.
QString DecoderExtensions();

// The rows of the program's table of RAW and TIFF formats ("TIF", "TIFF", "3FR", ... "X3F")
// whose extension occurs in ADecoderExtensions as "." + extension (A-Z folded), in the table's
// order, then the other camera formats listed there ("CR3", "SRW", ...) in their order; joined
// by ",".
QString SupportedFormats(const QString& ADecoderExtensions);

} // namespace vantrel
