/*
 * Ties RAW file extensions to what the linked LibRaw can decode. A fixed table pairs each
 * extension with the makers whose cameras write it and any version or build option the format
 * needs. LinkedLibRaw reads LibRaw's version, capabilities and camera table, and
 * DecodableRawExtensions keeps the rows that pass both tests. IsRawExtension looks at the table
 * alone, so a format this build cannot decode still counts as RAW. CheckCameraKnown runs on a file
 * LibRaw has already opened.
 */
#include "convert/U_RawFormats.h"

#include "convert/U_ImageCodecs.h"
#include "tools/U_Text.h"

#include <algorithm>
#include <iterator>

#include <libraw/libraw.h>

namespace vantrel {

namespace {

// What LibRaw needs beyond knowing the maker to decode a format in full.
enum class TNeeds { nNothing, nCr3Decoder, nGprSdk, nX3fTools };

// One row of KRawFormats: a lower-case extension without its dot, the makers, and what LibRaw
// needs besides the maker.
struct TRawFormat {
    const char* Extension;
    const char* Makers; // as LibRaw's camera table names them, "|"-separated; null: any
    TNeeds Needs;
};

// Which makers' cameras write each RAW format. LibRaw tells what it decodes by its camera
// table, not by file names: this joins the two.
const TRawFormat KRawFormats[] = {
    {"3fr", "Hasselblad", TNeeds::nNothing},
    {"ari", "ARRI", TNeeds::nNothing},
    {"arw", "Sony", TNeeds::nNothing},
    {"bay", "Casio", TNeeds::nNothing},
    {"cap", "PhaseOne", TNeeds::nNothing},
    {"cr2", "Canon", TNeeds::nNothing},
    {"cr3", "Canon", TNeeds::nCr3Decoder},
    {"crw", "Canon", TNeeds::nNothing},
    {"dcr", "Kodak", TNeeds::nNothing},
    {"dcs", "Kodak", TNeeds::nNothing},
    {"dng", nullptr, TNeeds::nNothing},
    {"erf", "Epson", TNeeds::nNothing},
    {"fff", "Hasselblad|Imacon", TNeeds::nNothing},
    {"gpr", "GoPro", TNeeds::nGprSdk},
    {"iiq", "PhaseOne", TNeeds::nNothing},
    {"k25", "Kodak", TNeeds::nNothing},
    {"kdc", "Kodak", TNeeds::nNothing},
    {"mdc", "Minolta", TNeeds::nNothing},
    {"mef", "Mamiya", TNeeds::nNothing},
    {"mos", "Leaf", TNeeds::nNothing},
    {"mrw", "Minolta|Konica", TNeeds::nNothing},
    {"nef", "Nikon", TNeeds::nNothing},
    {"nrw", "Nikon", TNeeds::nNothing},
    {"orf", "Olympus", TNeeds::nNothing},
    {"pef", "Pentax", TNeeds::nNothing},
    {"ptx", "Pentax", TNeeds::nNothing},
    {"pxn", "Logitech", TNeeds::nNothing},
    {"qtk", "Apple", TNeeds::nNothing},
    {"raf", "FujiFilm", TNeeds::nNothing},
    {"raw", "Panasonic|Leica|Contax", TNeeds::nNothing},
    {"rw2", "Panasonic", TNeeds::nNothing},
    {"rwl", "Leica", TNeeds::nNothing},
    {"sr2", "Sony", TNeeds::nNothing},
    {"srf", "Sony", TNeeds::nNothing},
    {"srw", "Samsung", TNeeds::nNothing},
    {"x3f", "Sigma", TNeeds::nX3fTools},
};

// True unless ANeeds names something this build lacks; nNothing falls through to true. A LibRaw
// older than 0.20 drops cr3, and one without LIBRAW_CAPS_GPRSDK drops gpr.
bool HasWhatItNeeds(TNeeds ANeeds, const TLibRawAbilities& AAbilities) {
    switch (ANeeds) {
    case TNeeds::nCr3Decoder: // Canon's CR3 decoder came with 0.20
        return AAbilities.Version >= LIBRAW_MAKE_VERSION(0, 20, 0);
    case TNeeds::nGprSdk:
        return (AAbilities.Capabilities & LIBRAW_CAPS_GPRSDK) != 0;
    case TNeeds::nX3fTools:
        return (AAbilities.Capabilities & LIBRAW_CAPS_X3FTOOLS) != 0;
    case TNeeds::nNothing:
        break;
    }
    return true;
}

// A null list matches any build, which keeps dng in whatever the camera table holds.
// "Hasselblad|Imacon" gives two names, folded by LowerAscii as the set was, and one hit is enough.
bool NamesAMaker(const char* AMakers, const TLibRawAbilities& AAbilities) {
    if (!AMakers)
        return true;
    const QStringList makers = QString::fromLatin1(AMakers).split(u'|');
    return std::any_of(makers.begin(), makers.end(), [&](const QString& AMaker) {
        return AAbilities.Makers.contains(LowerAscii(AMaker));
    });
}

} // namespace

// The camera list ends with a null entry, and a null list leaves Makers empty. Only the first word
// of each entry is kept, so "Maker Model" adds "maker", and repeats collapse in the set.
TLibRawAbilities LinkedLibRaw() {
    TLibRawAbilities abilities;
    abilities.Version = LibRaw::versionNumber();
    abilities.Capabilities = LibRaw::capabilities();
    // Each entry is "Maker Model ...".
    for (const char* const* camera = LibRaw::cameraList(); camera && *camera; ++camera)
        abilities.Makers.insert(LowerAscii(QString::fromLatin1(*camera).section(u' ', 0, 0)));
    return abilities;
}

QString LibRawVersion() {
    return QStringLiteral("LibRaw ") + QString::fromLatin1(LibRaw::version());
}

bool IsRawExtension(const QString& ASuffix) {
    return std::any_of(std::begin(KRawFormats), std::end(KRawFormats), [&](const TRawFormat& A) {
        return SameTextAscii(ASuffix, QLatin1String(A.Extension));
    });
}

// Keeps the table's order; a row goes in only when both its need and its maker test pass.
QStringList DecodableRawExtensions(const TLibRawAbilities& AAbilities) {
    QStringList extensions;
    for (const TRawFormat& format : KRawFormats)
        if (HasWhatItNeeds(format.Needs, AAbilities) && NamesAMaker(format.Makers, AAbilities))
            extensions << QLatin1String(format.Extension);
    return extensions;
}

// Returns quietly for a DNG (nonzero dng_version), a body with fewer than two colours, or a clear
// raw_color flag, so only a colour body whose output would stay in raw colours reaches the throw.
void CheckCameraKnown(LibRaw& ARaw, const QString& AFileName) {
    const libraw_iparams_t& camera = ARaw.imgdata.idata;
    if (camera.dng_version != 0 || camera.colors < 2 ||
        !ARaw.get_internal_data_pointer()->internal_output_params.raw_color)
        return;
    throw EInvalidGraphic(
        QStringLiteral("Invalid image: \"%1\" comes from a camera (%2 %3) that LibRaw %4 has no "
                       "colour data for; it is not converted")
            .arg(AFileName, QString::fromLatin1(camera.make), QString::fromLatin1(camera.model),
                 QString::fromLatin1(LibRaw::version())));
}

} // namespace vantrel
