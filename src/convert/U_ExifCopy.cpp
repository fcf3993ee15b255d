#include "convert/U_ExifCopy.h"

#include "tools/U_Errors.h"
#include "tools/U_Exiv2.h"
#include "tools/U_ReadFile.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <mutex>

namespace vantrel {

namespace {

// An APP1 segment holds at most 65,533 bytes after its length field: "Exif\0\0" and the TIFF
// structure, or the 29-byte XMP namespace and the packet.
constexpr size_t MaxExifBytes = 65533 - 6;
constexpr size_t MaxXmpBytes = 65533 - 29;

// Main-image tags that describe the source's own pixels, storage, colour data or embedded
// blocks (the DNG tags from 0xc612 on included): wrong, or useless, in a JPEG.
struct TTagRange {
    uint16_t First;
    uint16_t Last;
};
constexpr TTagRange SourceImageTags[] = {
    {0x00fe, 0x0103}, {0x0106, 0x010a}, {0x0111, 0x0112}, {0x0115, 0x0119}, {0x011c, 0x011c},
    {0x0122, 0x0125}, {0x013d, 0x013d}, {0x0140, 0x0140}, {0x0142, 0x0145}, {0x014a, 0x014a},
    {0x0152, 0x0156}, {0x0200, 0x0214}, {0x02bc, 0x02bc}, {0x828d, 0x828e}, {0x8649, 0x8649},
    {0x8773, 0x8773}, {0x935c, 0x935c}, {0xc612, 0xffff}};

// Exiv2 needs its XMP toolkit set up before it is used from a thread, and prints warnings
// to stderr unless told otherwise; CR3 files need its BMFF reader switched on.
bool DescribesSourceImage(uint16_t ATag) {
    return std::any_of(std::begin(SourceImageTags), std::end(SourceImageTags),
                       [ATag](const TTagRange& R) { return ATag >= R.First && ATag <= R.Last; });
}

bool IsMakerNote(const Exiv2::Exifdatum& ADatum) {
    const std::string group = ADatum.groupName();
    return group == "MakerNote" || Exiv2::ExifTags::isMakerGroup(group) ||
           ADatum.key() == "Exif.Photo.MakerNote";
}

// Keeps the main image's descriptive tags, the Exif, GPS and interoperability IFDs and the
// maker note; drops the thumbnail, sub-images and the source's image structure.
bool SuitsAJpeg(const Exiv2::Exifdatum& ADatum) {
    const std::string group = ADatum.groupName();
    if (group == "Image")
        return !DescribesSourceImage(ADatum.tag());
    return group == "Photo" || group == "GPSInfo" || group == "Iop" || IsMakerNote(ADatum);
}

template <typename TData, typename TPredicate> void EraseIf(TData& AData, TPredicate APredicate) {
    for (auto it = AData.begin(); it != AData.end();)
        it = APredicate(*it) ? AData.erase(it) : std::next(it);
}

// A copy: Exiv2 0.28's encoder may change the data it encodes.
size_t EncodedSize(Exiv2::ExifData AExif) {
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, AExif);
    return blob.size();
}

// The maker note goes first when the EXIF is too large, then the largest tags one by one.
void FitIntoApp1(Exiv2::ExifData& AExif) {
    if (EncodedSize(AExif) <= MaxExifBytes)
        return;
    EraseIf(AExif, IsMakerNote);
    while (!AExif.empty() && EncodedSize(AExif) > MaxExifBytes)
        AExif.erase(std::max_element(AExif.begin(), AExif.end(),
                                     [](const Exiv2::Exifdatum& A, const Exiv2::Exifdatum& B) {
                                         return A.size() < B.size();
                                     }));
}

// The property AKey with all its array items and fields.
void EraseXmpProperty(Exiv2::XmpData& AXmp, const std::string& AKey) {
    EraseIf(AXmp, [&AKey](const Exiv2::Xmpdatum& ADatum) {
        const std::string key = ADatum.key();
        return key.compare(0, AKey.size(), AKey) == 0 &&
               (key.size() == AKey.size() || key[AKey.size()] == '[' || key[AKey.size()] == '/');
    });
}

// The packet to write, empty when there is none or it would not fit into its segment.
std::string XmpPacketFor(Exiv2::XmpData AXmp, TWICImageFormat AFormat) {
    EraseXmpProperty(AXmp, "Xmp.tiff.Orientation");
    if (AFormat == TWICImageFormat::wifTiff)
        EraseXmpProperty(AXmp, "Xmp.crs.PaintBasedCorrections");
    std::string packet;
    if (AXmp.empty() ||
        Exiv2::XmpParser::encode(packet, AXmp, Exiv2::XmpParser::useCompactFormat) != 0)
        return {};
    return packet.size() <= MaxXmpBytes ? packet : std::string();
}

QString ExivMessage(const std::exception& AError) {
    return QString::fromLocal8Bit(AError.what());
}

} // namespace

struct TExifCopy::TImpl {
    Exiv2::ExifData Exif;
    std::string XmpPacket;
};

TExifCopy::TExifCopy() : FImpl(std::make_unique<TImpl>()) {
}

TExifCopy::~TExifCopy() = default;

bool TExifCopy::LoadFromGraphic(const QString& AFileName, TWICImageFormat AFormat) {
    InitExiv2();
    try {
        // Read from memory: only a regular file is opened, and a file cut short meanwhile is
        // an error, never a fault in a mapping of it.
        const QByteArray bytes = ReadWholeFile(AFileName);
        const auto image = OpenExiv2Image(bytes);
        image->readMetadata();
        FImpl->Exif = image->exifData();
        EraseIf(FImpl->Exif, [](const Exiv2::Exifdatum& ADatum) { return !SuitsAJpeg(ADatum); });
        FitIntoApp1(FImpl->Exif);
        FImpl->XmpPacket =
            FImpl->Exif.empty() ? std::string() : XmpPacketFor(image->xmpData(), AFormat);
    } catch (const std::exception& e) {
        *FImpl = {};
        throw EError(
            QStringLiteral("Cannot read the EXIF of \"%1\": %2").arg(AFileName, ExivMessage(e)));
    }
    return Found();
}

bool TExifCopy::Found() const {
    return !FImpl->Exif.empty();
}

void TExifCopy::SaveToGraphic(const QString& AJpegFile) const {
    EditJpegMetadata(
        AJpegFile,
        [this](Exiv2::Image& AImage) {
            AImage.setExifData(FImpl->Exif);
            if (!FImpl->XmpPacket.empty()) {
                AImage.setXmpPacket(FImpl->XmpPacket);
                AImage.writeXmpFromPacket(true);
            }
        },
        QStringLiteral("Cannot write the EXIF into \"%1\": %2"));
}

} // namespace vantrel
