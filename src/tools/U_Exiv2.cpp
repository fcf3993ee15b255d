#include "tools/U_Exiv2.h"

#include "tools/U_Errors.h"
#include "tools/U_SafeFile.h"

#include <QFile>

#include <exiv2/exiv2.hpp>

#include <mutex>

namespace vantrel {

void InitExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
        Exiv2::enableBMFF(true);
    });
}

void EditJpegMetadata(const QString& AJpegFile, const std::function<void(Exiv2::Image&)>& AEdit,
                      const QString& AFailure, const std::function<void(QByteArray&)>& AFinish) {
    QFile file(AJpegFile);
    if (!file.open(QIODevice::ReadOnly))
        throw EError(QStringLiteral("Cannot read \"%1\": %2").arg(AJpegFile, file.errorString()));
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
        const auto image = Exiv2::ImageFactory::open(
            reinterpret_cast<const Exiv2::byte*>(AJpeg.data()), long(AJpeg.size()));
        image->readMetadata();
        AEdit(*image);
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        io.seek(0, Exiv2::BasicIo::beg);
        const Exiv2::DataBuf bytes = io.read(long(io.size()));
        QByteArray updated(reinterpret_cast<const char*>(bytes.pData_), bytes.size_);
        if (AFinish)
            AFinish(updated);
        return updated;
    } catch (const std::exception& e) {
        throw EError(AFailure.arg(AJpegFile, QString::fromLocal8Bit(e.what())));
    }
}

} // namespace vantrel
