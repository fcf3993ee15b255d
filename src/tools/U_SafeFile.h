#pragma once

#include "tools/U_ReadFile.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace vantrel {

// Writes AData as the whole content of AFileName without ever leaving a half-written file
// under that name: the bytes go to a temporary file in the same folder, which replaces the
// target by a rename only once it is complete. A replaced file keeps its permissions.
// ASyncToDisk also flushes the bytes to the disk before the rename (for files that replace a
// user's original). Throws EError naming the file and the reason.
void WriteFileAtomically(const QString& AFileName, QByteArrayView AData, bool ASyncToDisk = false);

// Writes AData as the new content of the user's existing file AFileName and keeps which file
// it is: a symlink is followed (and stays a link), mode, owner, group and hard links stay. A
// file the user could not write in place is refused. At every moment either the old or the
// complete new content is under the name, or, while a file is rewritten in place, a complete
// copy ".vantrel-<hex>.copy" beside it (named in the error when a write in place broke off).
// Throws EError naming the file and the reason.
void ReplaceFileContents(const QString& AFileName, QByteArrayView AData);

// The same for a file that must not be there yet: one that is there, or appears meanwhile,
// is never replaced (EError "... File exists").
void WriteNewFileAtomically(const QString& AFileName, QByteArrayView AData,
                            bool ASyncToDisk = false);

// WriteNewFileAtomically for AHead followed by ALength bytes of ASource from AOffset on, which
// the kernel copies without passing them through this process where the file systems allow.
// Throws EFileChanged, leaving nothing, when ASource changed since it was opened.
void CopyNewFileAtomically(const QString& AFileName, QByteArrayView AHead, const TReadFile& ASource,
                           qint64 AOffset, qint64 ALength);

// Renames AFrom to ATo on the same file system, never over an existing file, even one that
// appears meanwhile. Throws EError naming both files and the reason.
void RenameNoReplace(const QString& AFrom, const QString& ATo);

// Takes the exclusive lock that every temporary file of this program holds on itself while
// it lives (see RemoveStaleTempFiles), on AFd, just created exclusively as APath. False when a
// cleaner took the brand-new file first (it is or will be gone): make another one.
bool LockOwnTempFile(int AFd, const QString& APath);

// Removes this program's own temporaries that a killed run left in AFolder (names it makes,
// that no running writer holds, not written in the last seconds); returns the names removed.
QStringList RemoveStaleTempFiles(const QString& AFolder);

// A name of one file without any folder part: not empty, not "." or "..", no separator, no
// control character (U+0000 to U+001F, U+007F).
bool IsPlainFileName(const QString& AName);

} // namespace vantrel
