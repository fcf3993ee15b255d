/*
 * Wraps Exiv2 so that image metadata can be edited in memory, after a one-time library setup.
 * EditJpegMetadata reads the whole file and hands its bytes to EditJpegMetadataBytes. That
 * function opens them as an Exiv2 image, lets AEdit change its metadata and has Exiv2 rewrite the
 * image. It then copies the result out and lets AFinish adjust it, and the caller writes the
 * returned bytes back in place of the file. Any failure leaves as an EError built from the
 * caller's message.
 */
#include "tools/U_Exiv2.h"

#include "tools/U_Errors.h"
#include "tools/U_SafeFile.h"

#include <QFile>

#include <exiv2/exiv2.hpp>

#include <mutex>

namespace vantrel {

namespace {

// Exiv2 0.28 sizes its buffers in size_t and reads a DataBuf through size() and c_data();
// 0.27 took long and left DataBuf's members open.
#if EXIV2_TEST_VERSION(0, 28, 0)
using TExiv2Size = size_t;
QByteArray BytesOf(const Exiv2::DataBuf& ABuffer) {
    return QByteArray(reinterpret_cast<const char*>(ABuffer.c_data()), qsizetype(ABuffer.size()));
}
#else
using TExiv2Size = long;
QByteArray BytesOf(const Exiv2::DataBuf& ABuffer) {
    return QByteArray(reinterpret_cast<const char*>(ABuffer.pData_), qsizetype(ABuffer.size_));
}
#endif

} // namespace

std::unique_ptr<Exiv2::Image> OpenExiv2Image(QByteArrayView AData) {
    return Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(AData.data()),
                                     TExiv2Size(AData.size()));
}

QString Exiv2Version() {
    return QStringLiteral("Exiv2 ") + QString::fromStdString(Exiv2::versionString());
}

void InitExiv2() {
    static std::once_flag once;
    // call_once runs this setup once per process, even when several threads reach InitExiv2 at the
    // same time.
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
#if !EXIV2_TEST_VERSION(0, 28, 0) // 0.28 reads them whenever it was built to
        Exiv2::enableBMFF(true);
#endif
    });
}

void EditJpegMetadata(const QString& AJpegFile, const std::function<void(Exiv2::Image&)>& AEdit,
                      const QString& AFailure, const std::function<void(QByteArray&)>& AFinish) {
    QFile file(AJpegFile);
    if (!file.open(QIODevice::ReadOnly))
        throw EError(QStringLiteral("Cannot read \"%1\": %2").arg(AJpegFile, file.errorString()));
    // The whole file is read into memory first, and the write gets only the finished new bytes.
    const QByteArray original = file.readAll();
    WriteFileAtomically(AJpegFile,
                        EditJpegMetadataBytes(original, AJpegFile, AEdit, AFailure, AFinish));
}

QByteArray EditJpegMetadataBytes(QByteArrayView AJpeg, const QString& AJpegFile,
                                 const std::function<void(Exiv2::Image&)>& AEdit,
                                 const QString& AFailure,
                                 const std::function<void(QByteArray&)>& AFinish) {
    InitExiv2();
    try {
        const auto image = OpenExiv2Image(AJpeg);
        image->readMetadata();
        AEdit(*image);
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        // After writeMetadata, the image's io holds the rewritten file, so reading io.size() bytes
        // from offset 0 copies all of it.
        io.seek(0, Exiv2::BasicIo::beg);
        QByteArray updated = BytesOf(io.read(TExiv2Size(io.size())));
        // An empty AFinish is skipped, and the bytes are returned as Exiv2 wrote them.
        if (AFinish)
            AFinish(updated);
        return updated;
    } catch (const std::exception& e) {
        // AFailure takes %1 as the file name and %2 as the exception text. An EError thrown from
        // AEdit or AFinish is wrapped the same way.
        throw EError(AFailure.arg(AJpegFile, QString::fromLocal8Bit(e.what())));
    }
}

} // namespace vantrel
