// Writes the seed corpora of the fuzz targets (tests/fuzz/corpus/<target>/) from the fixture
// builders, the small real samples and the inputs fuzzing found before:
//   vantrel-fuzz-seeds CORPUS_DIR SAMPLES_DIR FINDINGS_DIR
// The corpora are kept in the tree; run this again after a change of the fixtures.

#include "fixtures/DngBuilder.h"
#include "fixtures/JpegMaker.h"
#include "fixtures/PreviewCacheBuilder.h"
#include "fixtures/PreviewLevelFiles.h"
#include "fixtures/RawLikeFiles.h"

#include "xmp/U_JpegSegments.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

QString GCorpus;

void Put(const char* ATarget, const QString& AName, const QByteArray& ABytes) {
    const QString folder = GCorpus + u'/' + QLatin1String(ATarget);
    QDir().mkpath(folder);
    QFile file(folder + u'/' + AName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(ABytes) != ABytes.size())
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
}

QByteArray Read(const QString& APath) {
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(APath));
        return {};
    }
    return file.readAll();
}

void Copy(const char* ATarget, const QString& APath) {
    const QByteArray bytes = Read(APath);
    if (!bytes.isEmpty())
        Put(ATarget, QFileInfo(APath).fileName(), bytes);
}

QByteArray MsPhotoPacket() {
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
           "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
           "xmlns:MicrosoftPhoto=\"http://ns.microsoft.com/photo/1.0/\"><xmp:Rating>4</xmp:Rating>"
           "<MicrosoftPhoto:Rating>75</MicrosoftPhoto:Rating></rdf:Description></rdf:RDF>"
           "</x:xmpmeta>";
}

QByteArray FileBytes(const QString& APath) {
    return Read(APath);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR SAMPLES_DIR FINDINGS_DIR\n", argv[0]);
        return 2;
    }
    GCorpus = QString::fromLocal8Bit(argv[1]);
    const QString samples = QString::fromLocal8Bit(argv[2]);
    const QString findings = QString::fromLocal8Bit(argv[3]);
    const QString metadataOnly = samples + QStringLiteral("/raw/metadata-only/");
    QTemporaryDir scratch;

    // Preview files: one section, several, an empty one, one whose length runs past the end.
    const QByteArray jpeg = MakeJpeg(16, 16, 70, 1);
    Put("preview_reader", "one-section.lrprev", LrprevBytes({jpeg}));
    Put("preview_reader", "three-sections.lrprev",
        LrprevBytes({MakeFiller(40, 2), jpeg, MakeFiller(300, 3)}));
    Put("preview_reader", "empty-and-tie.lrprev",
        LrprevBytes({{}, MakeFiller(64, 4), MakeFiller(64, 5)}));
    Put("preview_reader", "cut-off.lrprev", LrprevBytes({jpeg}).left(200));
    Put("preview_reader", "cut-level.lrprev",
        LrprevBytes({"pyramid = {}", MakeLevelJpeg(16, 8, 5), MakeLevelJpeg(40, 24, 6)})
            .chopped(100));

    // Preview levels: JPEG streams of the forms levels take, cut ones, and .lrfprev sections.
    const QByteArray baseline = MakeLevelJpeg(24, 16, 1);
    const QByteArray progressive = MakeLevelJpeg(20, 12, 2, true);
    const QByteArray restarts = MakeLevelJpeg(16, 24, 3, false, 1);
    Put("preview_levels", "baseline_24", baseline);
    Put("preview_levels", "progressive_20", progressive);
    Put("preview_levels", "restarts_16", restarts);
    Put("preview_levels", "cut_24", baseline.chopped(7));
    Put("preview_levels", "trailing_24", baseline + QByteArray(16, '\0'));
    Put("preview_levels", "levels.lrfprev",
        LrprevBytes({"pyramid = { colorProfile = \"AdobeRGB\" }", restarts, progressive}));
    Put("preview_levels", "cut.lrfprev", LrprevBytes({baseline, progressive}).chopped(9));

    // Packets for the model: element and attribute ratings, both namespaces, the wrapper.
    Put("xmp_model", "element-rating.xmp", RatingPacket(3));
    Put("xmp_model", "attribute-rating.xmp", RatingPacket(5, true));
    Put("xmp_model", "no-rating.xmp", RatingPacket(std::nullopt));
    Put("xmp_model", "in-xpacket.xmp", InXpacket(RatingPacket(1)));
    Put("xmp_model", "ms-photo.xmp", MsPhotoPacket());
    // Many xpacket instructions inside the packet (their removal once took quadratic time).
    QByteArray instructions = RatingPacket(2);
    instructions.insert(instructions.indexOf("<rdf:RDF"), QByteArray("<?xpacket?>").repeated(200));
    Put("xmp_model", "many-xpackets.xmp", instructions);
    for (const char* name : {"ms-noslash-attr.jpg", "xmp-prefix-taken.jpg", "rdf-root.jpg"}) {
        const QByteArray packet = GetJpgXmpPacket(Read(findings + u'/' + QLatin1String(name)));
        if (!packet.isEmpty())
            Put("xmp_model", QString::fromLatin1(name).replace(".jpg", ".xmp"), packet);
    }

    // JPEGs: plain JFIF, with a packet, with EXIF rating tags, with both; the findings.
    Put("jpeg_rating", "jfif.jpg", MakeJpeg(8, 8, 60, 6));
    Put("jpeg_rating", "xmp.jpg",
        MakeJpegWithSegments({{jmApp1, XmpSegmentPayload(InXpacket(RatingPacket(2)))}}, true, 8,
                             8));
    Put("jpeg_rating", "exif.jpg",
        MakeJpegWithSegments(
            {{jmApp1, MakeExifPayload(false, {{0x4746, 3, 1, 4}, {0x4749, 3, 1, 75}})}}, false, 8,
            8));
    Put("jpeg_rating", "exif-be-and-xmp.jpg",
        MakeJpegWithSegments({{jmApp1, MakeExifPayload(true, {{0x4746, 3, 1, 1}})},
                              {jmApp1, XmpSegmentPayload(MsPhotoPacket())}},
                             true, 8, 8));
    for (const char* name : {"dup-xmlns-not-wellformed.bin", "ms-noslash-attr.jpg",
                             "xmp-prefix-taken.jpg", "rdf-root.jpg", "memcmp-null.jpg"})
        Copy("jpeg_rating", findings + u'/' + QLatin1String(name));

    // Segments written into previews (a first byte of 0: a JPEG to insert into; 1: a packet to
    // split into a main and an extended part).
    Put("jpeg_segments", "jfif.jpg", '\0' + MakeJpeg(8, 8, 60, 6));
    Put("jpeg_segments", "xmp-and-extension.jpg",
        '\0' + MakeJpegWithSegments(
                   {{jmApp1, XmpSegmentPayload(RatingPacket(2))},
                    {jmApp1, ExtendedXmpSegmentId.toByteArray() + QByteArray(32, 'A') +
                                 QByteArray::fromHex("0000000300000000") + "old"}},
                   true, 8, 8));
    Put("jpeg_segments", "icc.jpg",
        '\0' + MakeJpegWithSegments({{jmApp2, IccSegmentId.toByteArray() + "\x01\x01icc"}}, true, 8,
                                    8));
    QByteArray keywords;
    for (int i = 0; i < 40; ++i)
        keywords += "<rdf:li>keyword " + QByteArray::number(i) + "</rdf:li>";
    Put("jpeg_segments", "keywords.xmp",
        '\x01' +
            RatingPacket(3, true,
                         "<dc:subject xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><rdf:Bag>" +
                             keywords + "</rdf:Bag></dc:subject>"));
    Put("jpeg_segments", "ms-photo.xmp", '\x01' + MsPhotoPacket());

    // Files with an embedded packet: TIFF-like, CR3-like, two packets, the small real RAWs.
    Put("embedded_xmp", "tiff-like.nef", MakeTiffLike(InXpacket(RatingPacket(4)), 1024));
    Put("embedded_xmp", "cr2-like.cr2", MakeTiffLike(RatingPacket(2, true), 900, 400, true));
    Put("embedded_xmp", "cr3-like.cr3", MakeCr3Like(RatingPacket(1), 256));
    Put("embedded_xmp", "two-packets.dng", MakeTiffLike(RatingPacket(3) + RatingPacket(1), 1024));
    for (const char* name : {"exiftool_CanonRaw.cr2", "exiftool_Nikon.nef"})
        Copy("embedded_xmp", metadataOnly + QLatin1String(name));

    // Compressed XMP blobs: as Lightroom stores them (qCompress has the same layout), a
    // length of 0, a length too small.
    const QByteArray compressed = qCompress(RatingPacket(5));
    Put("compressed_xmp", "packet.bin", compressed);
    Put("compressed_xmp", "ms-photo.bin", qCompress(MsPhotoPacket(), 9));
    QByteArray noLength = compressed;
    noLength[0] = noLength[1] = noLength[2] = noLength[3] = 0;
    Put("compressed_xmp", "length-0.bin", noLength);
    QByteArray tooShort = compressed;
    tooShort[3] = 10;
    tooShort[2] = 0;
    Put("compressed_xmp", "length-too-small.bin", tooShort);
    // A small inflate bomb: 4 MiB of zeros that claim to be 100 bytes.
    QByteArray bomb = qCompress(QByteArray(4 << 20, '\0'), 9);
    bomb[0] = bomb[1] = bomb[2] = 0;
    bomb[3] = 100;
    Put("compressed_xmp", "bomb.bin", bomb);

    // Capture times in the forms the catalogs hold.
    const char* const times[] = {
        "2019-05-12T14:23:45",     "2019-05-12 14:23",          "2019-05-12",
        "2019-05-12T14:23:45.123", "2019-05-12T14:23:45+02:00", "2019-05-12T14:23:45.5Z"};
    int index = 0;
    for (const char* time : times)
        Put("capture_time", QStringLiteral("time-%1.txt").arg(++index), QByteArray(time));

    // Decoders: a small DNG and the small real RAWs for LibRaw; small TIFFs for libtiff.
    const QString dng = scratch.filePath(QStringLiteral("small.dng"));
    WriteDng(dng, {.Width = 32, .Height = 24, .Orientation = 6});
    Put("decode_libraw", "small.dng", FileBytes(dng));
    for (const char* name : {"exiftool_CanonRaw.cr2", "exiftool_CanonRaw.crw", "exiftool_Nikon.nef",
                             "exiftool_PhaseOne.iiq", "exiftool_Minolta.mrw", "exiftool_Sigma.x3f",
                             "exiftool_KyoceraRaw.raw"})
        Copy("decode_libraw", metadataOnly + QLatin1String(name));
    const QString rgb = scratch.filePath(QStringLiteral("rgb.tif"));
    WriteRgbTiff(rgb, {{.Width = 16, .Height = 12}});
    Put("decode_tiff", "rgb8.tif", FileBytes(rgb));
    const QString deep = scratch.filePath(QStringLiteral("deep.tif"));
    WriteRgbTiff(deep, {{.Width = 12,
                         .Height = 8,
                         .BitsPerSample = 16,
                         .IccProfile = MakeIccProfile("fuzz"),
                         .Orientation = 8},
                        {.Width = 4, .Height = 4}});
    Put("decode_tiff", "rgb16-icc-two-frames.tif", FileBytes(deep));
    Copy("decode_tiff", metadataOnly + QStringLiteral("exiftool_ExifTool.tif"));
    return 0;
}
