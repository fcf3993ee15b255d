#pragma once

#include <QString>

namespace vantrel {

// "500 bytes", "1.50 KB", "1023 KB", "4.66 GB": a value from 1000 up to just under 1024 of a
// unit stays a whole number of that unit. The decimal separator is the locale's.
QString FormatByteSize(int ADecimals, qint64 ABytes);

// Size in bytes; 0 for a file that is missing or cannot be read.
qint64 FileSizeOf(const QString& APath);

// The program's version as the build gave it, e.g. "0.1.0".
QString GetFileVersionString();

// The caption of the program's own message boxes.
QString ApplicationTitle();

// The folder of the running executable.
QString ProgramFolder();

} // namespace vantrel
