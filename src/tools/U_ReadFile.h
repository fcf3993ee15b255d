#pragma once

#include "tools/U_Errors.h"

#include <QByteArray>
#include <QString>

#include <functional>

#include <sys/stat.h>

namespace vantrel {

// A user's file that could not be opened for reading. The message names the file: "Cannot
// open "<file>": <reason>", or ""<file>" is not a regular file".
class EOpenError : public EError {
public:
    EOpenError(const QString& AFileName, const QString& AReason, bool ANotRegular);
    // The system's text, or "Not a regular file (a named pipe)" and the like.
    const QString& Reason() const { return FReason; }
    bool NotRegular() const { return FNotRegular; }

private:
    QString FReason;
    bool FNotRegular;
};

// A file that another program shrank, grew or rewrote while it was read: what was read is not
// one state of the file. The message names the file.
class EFileChanged : public EError {
public:
    explicit EFileChanged(const QString& AFileName);
};

// A regular file of a user's, open for reading. Only regular files are opened (a symlink is
// followed): a named pipe, socket or device is refused without blocking, so a name that is
// not a file can never hang a job. Reads throw EError "Cannot read ..." naming the file.
class TReadFile {
public:
    // Throws EOpenError.
    explicit TReadFile(const QString& AFileName);
    ~TReadFile();
    TReadFile(TReadFile&& AOther) noexcept;
    TReadFile& operator=(TReadFile&&) = delete;
    TReadFile(const TReadFile&) = delete;
    TReadFile& operator=(const TReadFile&) = delete;

    const QString& FileName() const { return FFileName; }
    int Handle() const { return FFd; }
    // The size when the file was opened.
    qint64 Size() const { return FInfo.st_size; }

    // Reads up to ASize bytes from AOffset on; fewer only at the end of the file.
    qint64 ReadAt(qint64 AOffset, char* ABuffer, qint64 ASize) const;
    // The whole file into ABuffer (whose memory is reused), checked with CheckUnchanged.
    void ReadAll(QByteArray& ABuffer) const;
    // Throws EFileChanged when the file's size, modification or status-change time is not
    // what it was when it was opened.
    void CheckUnchanged() const;
    // Gives up the descriptor to a new owner, who closes it.
    int Release();

private:
    QString FFileName;
    int FFd = -1;
    struct stat FInfo {};
};

// The whole content of a regular file, checked as in TReadFile::ReadAll.
QByteArray ReadWholeFile(const QString& AFileName);

// Tests only: called with the file's name each time a file has been opened for reading, so
// that a test can change the file at that very moment. Empty to switch it off.
void SetOpenedForReadingHook(std::function<void(const QString&)> AHook);

} // namespace vantrel
