#pragma once

#include <QByteArray>

namespace vantrel {

// EXIF tags of the first IFD that carry an image's ratings, each a SHORT with count 1.
enum EExifRatingTag : quint16 {
    etRating = 0x4746,        // the XMP rating
    etRatingPercent = 0x4749, // the Microsoft Photo rating
};

enum class EExifRatingUpdate {
    euNone,         // not asked for
    euFailed,       // unexpected EXIF header, a rating tag of another type, or no place
    euTagsWritten,  // the rating tags of the EXIF segment now hold the ratings
    euNoRatingTags, // the EXIF segment has no rating tags; it is left unchanged
    euSegmentAdded, // there was no EXIF segment; one holding the rating tags was inserted
};

// Writes the two ratings into the JPEG held in AJpeg: into the rating tags of its EXIF
// segment (tags are never added to an existing segment), or, when it has no EXIF segment,
// as a new one behind the first APP0 segment or else in front of the first quantisation
// table. Bytes written before a failure stay in AJpeg (the caller does not save it then).
// Throws EError when the EXIF segment runs past the end of the data.
EExifRatingUpdate UpdateExifRatings(QByteArray& AJpeg, int AXmpRating, int AMsPhotoRating);

// The 4,206-byte payload of a new EXIF segment: the two rating tags in the first IFD, an
// EXIF IFD, and a padding block in each IFD so that later editors can grow them in place.
QByteArray ExifRatingSegment(int AXmpRating, int AMsPhotoRating);

} // namespace vantrel
