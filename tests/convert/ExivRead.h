#pragma once

#include "tools/U_Exiv2.h"

#include <QString>

#include <exiv2/exiv2.hpp>

#include <memory>
#include <string>

namespace vantrel::fixtures {

// The metadata Exiv2 reads from a file, for checks.
class TExivRead {
public:
    explicit TExivRead(const QString& APath) {
        InitExiv2();
        FImage = Exiv2::ImageFactory::open(APath.toStdString());
        FImage->readMetadata();
    }
    // The value's text; empty when the file has no such tag.
    std::string Exif(const char* AKey) const {
        const auto& exif = FImage->exifData();
        const auto it = exif.findKey(Exiv2::ExifKey(AKey));
        return it == exif.end() ? std::string() : it->toString();
    }
    std::string Xmp(const char* AKey) const {
        const auto& xmp = FImage->xmpData();
        const auto it = xmp.findKey(Exiv2::XmpKey(AKey));
        return it == xmp.end() ? std::string() : it->toString();
    }
    // Whether any EXIF tag belongs to the group ("Thumbnail", "SubImage1") or has the key.
    bool HasExif(const std::string& AGroupOrKey) const {
        for (const auto& datum : FImage->exifData())
            if (datum.groupName() == AGroupOrKey || datum.key() == AGroupOrKey)
                return true;
        return false;
    }
    bool HasXmpKeyStarting(const std::string& APrefix) const {
        for (const auto& datum : FImage->xmpData())
            if (datum.key().compare(0, APrefix.size(), APrefix) == 0)
                return true;
        return false;
    }
    Exiv2::Image& Image() const { return *FImage; }

private:
    std::unique_ptr<Exiv2::Image> FImage;
};

} // namespace vantrel::fixtures
