#pragma once

#include <QString>
#include <QStringList>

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

// Splits captured bytes into lines: a byte-order mark selects UTF-8 or UTF-16, otherwise
// UTF-8; lines end at CR LF, CR or LF; a final line break adds no empty line.
QStringList DecodeLines(const QByteArray& ABytes);

} // namespace vantrel
