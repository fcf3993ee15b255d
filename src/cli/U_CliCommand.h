#pragma once

#include <QCommandLineOption>
#include <QString>
#include <QStringList>

#include <optional>

class QCommandLineParser;

namespace vantrel {

// A path as the user typed it, made absolute against the current folder (empty stays empty).
QString AbsolutePath(const QString& APath);

// The --exiftool-dir option of every job command.
QCommandLineOption ExifToolDirOption();

// Parses a command's arguments (the program name first). Prints the help for --help, or the
// error for bad arguments or a count of positional arguments other than APositionalCount
// (AExpected names them: "Expected CATALOG."), and then returns the exit status to end with;
// returns nothing when the command can go on with the parser's values.
std::optional<int> ParseCommand(QCommandLineParser& AParser, const QStringList& AArguments,
                                const QString& ACommand, qsizetype APositionalCount,
                                const QString& AExpected);

} // namespace vantrel
