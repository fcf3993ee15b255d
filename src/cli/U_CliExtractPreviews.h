#pragma once

#include <QStringList>

namespace vantrel {

// vantrel-cli extract-previews CATALOG DESTINATION [--no-metadata] [--no-batch]
//                              [--exiftool-dir DIR]
// AArguments: the program name followed by the command's own arguments.
int RunExtractPreviews(const QStringList& AArguments);

} // namespace vantrel
