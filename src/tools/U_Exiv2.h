#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>

namespace Exiv2 {
class Image;
}

namespace vantrel {

// Sets Exiv2 up once for the process: its XMP toolkit made safe for threads, its warnings
// kept off stderr, CR3 and other ISO media files readable.
void InitExiv2();

// Exiv2's image over the bytes AData (not copied: they must outlive it); Exiv2's errors pass
// through as std::exception. The one place that knows how each Exiv2 version takes a buffer.
std::unique_ptr<Exiv2::Image> OpenExiv2Image(QByteArrayView AData);

// "Exiv2 0.27.6": the Exiv2 this program runs with.
QString Exiv2Version();

// Opens the JPEG AJpegFile in memory, lets AEdit change its metadata, writes them, and only
// then replaces the file with the complete new bytes, so a failure never leaves a
// half-written JPEG. Any error becomes EError with AFailure ("Cannot write ... \"%1\": %2")
// filled with the file and the reason. AFinish, when given, changes the bytes Exiv2 wrote
// before they replace the file (for segments Exiv2 does not write); it throws to refuse them.
void EditJpegMetadata(const QString& AJpegFile, const std::function<void(Exiv2::Image&)>& AEdit,
                      const QString& AFailure,
                      const std::function<void(QByteArray&)>& AFinish = {});

// The same on JPEG bytes in memory, for a file that is written only once they are final:
// returns the new bytes. AJpegFile only names the file in the error.
QByteArray EditJpegMetadataBytes(QByteArrayView AJpeg, const QString& AJpegFile,
                                 const std::function<void(Exiv2::Image&)>& AEdit,
                                 const QString& AFailure,
                                 const std::function<void(QByteArray&)>& AFinish = {});

} // namespace vantrel
