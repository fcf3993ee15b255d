#pragma once

#include "convert/U_ImageCodecs.h"

#include <QString>

#include <memory>

namespace vantrel {

// The metadata of a RAW or TIFF file that goes into the JPEG made from it, through Exiv2:
// its EXIF and its XMP, without what would be wrong or too large in a JPEG. The main image's
// orientation (which the decoder applied to the pixels) and its XMP copy are left out, and so
// are the thumbnail, sub-images and everything that describes the source's own pixel data;
// what remains is cut down to fit a JPEG's APP1 segments, so that writing never fails for size.
class TExifCopy {
public:
    TExifCopy();
    ~TExifCopy();
    TExifCopy(const TExifCopy&) = delete;
    TExifCopy& operator=(const TExifCopy&) = delete;

    // Reads AFileName's metadata; AFormat wifTiff also leaves out the XMP's paint-based
    // corrections, as for ExifTool. Returns whether the file holds EXIF to copy (Found).
    // Throws EError naming the file.
    bool LoadFromGraphic(const QString& AFileName, TWICImageFormat AFormat);
    bool Found() const;

    // Writes the metadata read into the JPEG file AJpegFile, in memory, and replaces the file
    // atomically. Throws EError naming the file.
    void SaveToGraphic(const QString& AJpegFile) const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace vantrel
