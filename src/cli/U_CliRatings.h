#pragma once

#include <QStringList>

namespace vantrel {

// vantrel-cli ratings-to-sidecar FOLDER [--formats raw,jpeg,tiff] [--custom EXTS]
//                                [--full-xmp] [--exiftool] [--exiftool-dir DIR]
int RunRatingsToSidecar(const QStringList& AArguments);

// vantrel-cli set-rating FILE RATING [--ms-rating PERCENT] [--no-exif]
int RunSetRating(const QStringList& AArguments);

} // namespace vantrel
