// The JPEG segment walk and the rating update that set-rating makes: the segment search and
// the packet reader on the raw bytes, then both ratings written into a copy of the file. A
// write that reports success leaves a JPEG whose packet is well-formed XML and reads back
// with the ratings; one that fails leaves the file as it was.

#include "FuzzCheck.h"

#include "xmp/U_JpegRating.h"
#include "xmp/U_JpegSegments.h"
#include "xmp/U_XmpData.h"
#include "xmp/U_XmpTree.h"

#include "tools/U_Errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace vantrel;
using namespace vantrel::fuzz;

namespace {

QByteArray ReadBack(const QString& APath) {
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly))
        Fail("the JPEG can be read back");
    return file.readAll();
}

void WalkSegments(QByteArrayView AJpeg) {
    for (const quint8 marker : {jmApp0, jmApp1, jmDqt}) {
        for (const QByteArrayView signature : {QByteArrayView(), XmpSegmentId, ExifSegmentId}) {
            const std::optional<TJpegSegment> segment = FindJpegSegment(AJpeg, marker, signature);
            if (!segment)
                continue;
            Check(segment->MarkerOffset() >= 2 && segment->Length >= 2,
                  "a segment starts behind the SOI and counts its length field");
            Check(quint8(AJpeg[segment->MarkerOffset()]) == 0xFF &&
                      quint8(AJpeg[segment->MarkerOffset() + 1]) == marker,
                  "a segment starts with its marker");
            if (segment->End() <= AJpeg.size())
                Check(AJpeg.sliced(segment->Offset + 2, segment->Length - 2).startsWith(signature),
                      "a segment's payload starts with the signature looked for");
        }
    }
    try {
        (void)GetJpgXmpPacket(AJpeg);
    } catch (const EError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    static QTemporaryDir folder(QDir(QStringLiteral("/dev/shm")).exists()
                                    ? QStringLiteral("/dev/shm/vantrel-fuzz-XXXXXX")
                                    : QDir::tempPath() + QStringLiteral("/vantrel-fuzz-XXXXXX"));
    const QByteArrayView input = Bytes(AData, ASize);
    WalkSegments(input);

    const QString path = folder.filePath(QStringLiteral("photo.jpg"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(input.data(), input.size()) != input.size())
            Fail("the JPEG can be written for the run");
    }
    // What set-rating does: the JPEG's own packet (or none), both ratings, the update.
    TXmpData model(false);
    // The ratings as set-rating writes them, picked by the input's last byte: a reject or
    // 0 to 5 stars with the Microsoft Photo percentage of each.
    static constexpr int KMsPhotoRatings[] = {0, 0, 1, 25, 50, 75, 99};
    const int pick = input.isEmpty() ? 6 : quint8(input.back()) % 7;
    const int xmpRating = pick - 1;
    const int msPhotoRating = KMsPhotoRatings[pick];
    bool written = false;
    try {
        model.LoadXmpFromJpgStream(input);
        model.SetXmpRating(xmpRating);
        model.SetMSPhotoRating(msPhotoRating);
        written = model.UpdateRatings(path, true);
    } catch (const EError&) {
        written = false;
    }
    const QByteArray after = ReadBack(path);
    if (!written) {
        Check(after == input, "a failed update leaves the file unchanged");
        return 0;
    }
    WalkSegments(after);
    const QByteArray packet = GetJpgXmpPacket(after);
    if (!packet.isEmpty()) {
        const std::string problem = xmptree::XmlProblem(packet);
        if (!problem.empty()) {
            std::fprintf(stderr, "%s\n", problem.c_str());
            Fail("a written packet is well-formed XML");
        }
    }
    TXmpData again(false);
    Check(again.LoadXmpFromJpgStream(after), "the written packet is found and parses");
    Check(again.XmpRating() == xmpRating, "the XMP rating reads back as written");
    Check(again.MSPhotoRating() == msPhotoRating, "the Microsoft Photo rating reads back");
    return 0;
}
