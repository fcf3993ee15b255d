#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

class LibRaw;

namespace vantrel {

// What a LibRaw build can decode: its version (LIBRAW_MAKE_VERSION), its build options
// (LibRaw::capabilities()) and the makers its camera table names (A-Z folded).
struct TLibRawAbilities {
    int Version = 0;
    unsigned Capabilities = 0;
    QSet<QString> Makers;
};

// The abilities of the LibRaw this program links, asked of LibRaw itself.
TLibRawAbilities LinkedLibRaw();

// "LibRaw 0.20.2-Release": the LibRaw this program runs with, whose camera table decides
// which bodies convert.
QString LibRawVersion();

// True when ASuffix (without its dot, any case) names a camera RAW format, whether or not
// LibRaw decodes it here: such a file goes to LibRaw, never to the TIFF decoder, since several
// of these formats are TIFF containers whose first frame is only a small preview.
bool IsRawExtension(const QString& ASuffix);

// The RAW extensions (lower case, without dots) that a LibRaw with AAbilities decodes in full:
// a format is in when the camera table names a maker whose cameras write it, and the version
// or build option the format needs is there (CR3 from 0.20 on, GPR only with the GPR SDK, X3F
// only with the X3F tools).
QStringList DecodableRawExtensions(const TLibRawAbilities& AAbilities);

// A file whose body LibRaw has no colour data for (a camera newer than its table) would be
// developed in the sensor's own colours: it is refused with EInvalidGraphic naming AFileName
// and the camera. A DNG carries its own colour data; a monochrome body needs none. Call after
// LibRaw opened the file.
void CheckCameraKnown(LibRaw& ARaw, const QString& AFileName);

} // namespace vantrel
