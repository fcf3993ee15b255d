#pragma once

#include <QStringList>

namespace vantrel {

// vantrel-cli convert CATALOG [--quality N] [--ratings LIST] [--originals recycle|delete|keep]
//                     [--no-exif] [--no-tiff] [--no-backup] [--map-root OLD=NEW]...
//                     [--ignore-lock-file] [--exiftool-dir DIR]
int RunConvert(const QStringList& AArguments);

} // namespace vantrel
