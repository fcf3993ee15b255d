#pragma once

// The decoders take a path: each input is written to a file in a folder of the run (in
// memory where /dev/shm exists) and decoded from there.

#include "FuzzCheck.h"

#include "convert/U_ImageCodecs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace vantrel::fuzz {

inline int DecodeAs(const uint8_t* AData, size_t ASize, const QString& AFileName) {
    static QTemporaryDir folder(QDir(QStringLiteral("/dev/shm")).exists()
                                    ? QStringLiteral("/dev/shm/vantrel-fuzz-XXXXXX")
                                    : QDir::tempPath() + QStringLiteral("/vantrel-fuzz-XXXXXX"));
    const QString path = folder.filePath(AFileName);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(reinterpret_cast<const char*>(AData), qint64(ASize)) != qint64(ASize))
            Fail("the input can be written for the run");
    }
    try {
        const TDecodedImage image = LoadImage(path);
        Check(image.Width > 0 && image.Height > 0, "a decoded image has a size");
        Check(image.Pixels.size() == qsizetype(image.Width) * image.Height * 3,
              "a decoded image has three bytes a pixel");
    } catch (const EError&) {
        // Refused input: what most fuzz inputs are.
    }
    return 0;
}

} // namespace vantrel::fuzz
