// The compressed XMP column of a catalog: a 4-byte big-endian length and a zlib stream. What
// comes out is never more than the stated length (nor than a packet can be), whatever the stream
// inflates to.

#include "FuzzCheck.h"

#include "previews/U_PreviewMetadata.h"

#include <QtEndian>

using namespace vantrel;
using namespace vantrel::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    const QByteArray packet = ReadCompressedXmp(Bytes(AData, ASize));
    if (packet.isEmpty())
        return 0;
    Check(ASize >= 4, "a packet needs the length in front of the stream");
    // A stated length of 0 says nothing; the ceiling alone holds then.
    const quint32 stated = qFromBigEndian<quint32>(AData);
    Check(stated == 0 || quint64(packet.size()) <= stated,
          "no more than the stated length comes out");
    Check(packet.size() <= 16 * 1024 * 1024, "no more than a packet can be comes out");
    return 0;
}
