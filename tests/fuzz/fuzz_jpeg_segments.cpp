// The segment list of a JPEG and the segments written into a preview: the ICC profile of an
// Adobe RGB preview and the extension segments of a packet too large for one segment, and the
// split of such a packet. The first byte picks the part. Every insertion that reports success
// leaves the scan data as they were; one that fails leaves the bytes as they were. A split
// packet's main part fits, names the MD5 of the extended part, and both parts parse.

#include "FuzzCheck.h"

#include "xmp/U_ExtendedXmp.h"
#include "xmp/U_JpegSegments.h"
#include "xmp/U_XmpTree.h"

#include <QCryptographicHash>

using namespace vantrel;
using namespace vantrel::fuzz;

namespace {

QByteArray ScanOf(const QByteArray& AJpeg) {
    const auto segments = ListJpegSegments(AJpeg);
    Check(segments.has_value(), "a JPEG that was written to can still be walked");
    return AJpeg.sliced(segments->last().Segment.MarkerOffset());
}

void WalkAndInsert(const QByteArray& AJpeg) {
    const auto segments = ListJpegSegments(AJpeg);
    if (segments) {
        qint64 previous = 0;
        for (const TJpegMarkedSegment& s : *segments) {
            Check(s.Segment.MarkerOffset() >= previous + 2 && s.Segment.End() <= AJpeg.size(),
                  "segments follow each other inside the data");
            Check(quint8(AJpeg[s.Segment.MarkerOffset()]) == 0xFF &&
                      quint8(AJpeg[s.Segment.MarkerOffset() + 1]) == s.Marker,
                  "a segment starts with its marker");
            previous = s.Segment.End() - 2;
        }
        Check(!segments->isEmpty() && segments->last().Marker == jmSos,
              "the list ends with the start of scan");
    }

    QByteArray icc = AJpeg;
    const bool hadProfile = HasIccProfile(AJpeg);
    if (InsertIccProfile(icc, "profile")) {
        Check(segments && !hadProfile, "a profile goes only into a walkable JPEG without one");
        Check(HasIccProfile(icc), "the profile is found again");
        Check(icc.size() == AJpeg.size() + 4 + 14 + 7, "one segment is added");
        Check(ScanOf(icc) == ScanOf(AJpeg), "the scan data stay as they were");
    } else {
        Check(icc == AJpeg, "a refused profile changes nothing");
    }

    QByteArray extended = AJpeg;
    if (InsertExtendedXmp(extended, QByteArray(32, 'A'), "<x:xmpmeta/>")) {
        Check(ScanOf(extended) == ScanOf(AJpeg), "the scan data stay as they were");
        Check(GetJpgXmpPacket(extended) == GetJpgXmpPacket(AJpeg), "the main packet stays");
    } else {
        Check(extended == AJpeg, "a refused extension changes nothing");
    }
}

void Split(const QByteArray& APacket, qint64 AMaxMain) {
    const auto split = SplitXmpPacket(APacket, AMaxMain);
    if (!split)
        return;
    Check(split->Main.size() <= AMaxMain, "the main packet fits");
    pugi::xml_document document;
    Check(xmptree::Parse(document, split->Main), "the main packet parses");
    if (split->Extended.isEmpty())
        return;
    Check(split->Guid ==
              QCryptographicHash::hash(split->Extended, QCryptographicHash::Md5).toHex().toUpper(),
          "the GUID is the MD5 of the extended part");
    Check(split->Main.contains(split->Guid), "the main packet names the extended part");
    Check(xmptree::Parse(document, split->Extended), "the extended part parses");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    const QByteArrayView input = Bytes(AData, ASize);
    if (input.isEmpty())
        return 0;
    const quint8 pick = quint8(input[0]);
    const QByteArray rest = input.sliced(1).toByteArray();
    if (pick % 2 == 0)
        WalkAndInsert(rest);
    else
        Split(rest, 200 + qint64(pick) * 16); // small limits, so that small inputs split
    return 0;
}
