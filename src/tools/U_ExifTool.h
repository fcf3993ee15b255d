#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QTemporaryDir;

namespace vantrel {

// What one run of an outside command captured.
struct TCommandResult {
    bool Started = false; // the child could be started (its exit code plays no part)
    bool Stopped = false; // it was ended by a signal (terminated, or Ctrl+C), not by itself
    QStringList Output;   // lines written to standard output
    QStringList Errors;   // lines written to standard error
};

// Runs ACommand (program first, then its arguments, each passed as it is: no shell, no
// quoting) as a child process in AWorkDir (empty: the caller's current folder), drains its
// standard output and error at the same time and waits until it has ended.
// A bare program name without a separator is looked for in AProgramDir first, then on PATH.
// Only one run may be in progress at a time in a process.
TCommandResult RunCommand(const QStringList& ACommand, const QString& AWorkDir,
                          const QString& AProgramDir);

// Whether a child started by RunCommand is running now (safe from any thread).
bool ExifToolRunning();
// Asks a running child to end (SIGTERM); false when none runs. Safe from any thread, but
// not from inside a signal handler (it takes a lock): a Ctrl+C handler calls it from a thread.
bool TerminateExifTool();

// The program file ExifTool is run as: AFolder/exiftool.
QString ExifToolPath(const QString& AFolder);
// Whether AFolder holds an exiftool program file.
bool ExifToolPresent(const QString& AFolder);

// The text of captured lines as the jobs log them: each line followed by a line break.
QString JoinLines(const QStringList& ALines);
// The same with trailing white space removed.
QString JoinLinesTrimmed(const QStringList& ALines);

// Whether ExifTool's error output tells of an error: a line that names an error and is no
// warning (its warnings may speak of errors: "Warning: [Minor] ... Ignore minor errors").
bool ExifToolReportedError(const QStringList& AErrors);

// How many of AFiles files a writing run did not update: all of them when it could not start
// or was stopped, otherwise what its summary tells ("N files weren't updated due to errors",
// or the files it names neither "updated" nor "unchanged").
int ExifToolFilesNotWritten(const TCommandResult& AResult, int AFiles);

// APath made absolute, so that ExifTool can never take it for an option ("-out/x.jpg").
QString ExifToolFileArgument(const QString& APath);

// Whether ExifTool reads codes such as %d, %f or %e in AText where it expands them (the
// -TagsFromFile source). It has no escape for a literal '%': "%%d" still gives the folder.
bool HasExifToolFormatCode(const QString& AText);

// A source file for an option in which ExifTool expands format codes (-TagsFromFile): its
// absolute path when that holds no code, otherwise a link to it, under a name without any,
// in a private temporary folder that lives as long as this object. Throws EError.
class TExifToolSourceFile {
public:
    explicit TExifToolSourceFile(const QString& APath);
    ~TExifToolSourceFile();
    TExifToolSourceFile(const TExifToolSourceFile&) = delete;
    TExifToolSourceFile& operator=(const TExifToolSourceFile&) = delete;

    const QString& Argument() const { return FArgument; }

private:
    std::unique_ptr<QTemporaryDir> FLinkFolder;
    QString FArgument;
};

// Splits captured bytes into lines: a byte-order mark selects UTF-8 or UTF-16, otherwise
// UTF-8; lines end at CR LF, CR or LF; a final line break adds no empty line.
QStringList DecodeLines(const QByteArray& ABytes);

} // namespace vantrel
