#pragma once

#include <QString>

#include <ctime>

namespace vantrel {

// The times of a file that Linux lets a program set: last access and last modification, to
// the nanosecond. A file's creation (birth) time can be read there but never set, so carrying
// a "creation time" from one file to another carries these two instead, as `cp -p` does.
struct TFileTimes {
    bool Valid = false; // false: the times could not be read
    timespec Access{};
    timespec Modification{};
};

// The times of AFileName (links followed); not Valid when the file cannot be examined.
TFileTimes ReadFileCreationTime(const QString& AFileName);

// Gives AFileName the times ATimes (links followed). Nothing happens for times that are not
// Valid; false when the file system refused them.
bool WriteFileCreationTime(const QString& AFileName, const TFileTimes& ATimes);

} // namespace vantrel
