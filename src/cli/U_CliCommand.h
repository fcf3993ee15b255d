#pragma once

#include <QCommandLineOption>
#include <QString>
#include <QStringList>

#include <optional>

class QCommandLineParser;

namespace vantrel {

class TConsoleSink;

// A path as the user typed it, made absolute against the current folder (empty stays empty).
QString AbsolutePath(const QString& APath);

// The --exiftool-dir option of every job command.
QCommandLineOption ExifToolDirOption();

// --quiet, of every command.
QCommandLineOption QuietOption();

// The options of every job command for its output: --quiet and --report FILE.
struct TJobOutputOptions {
    QCommandLineOption Quiet = QuietOption();
    QCommandLineOption Report = QCommandLineOption(
        QStringLiteral("report"),
        QStringLiteral("Write a CSV file with one row per item: its outcome, its source, the file "
                       "written and the reason of a skip or failure."),
        QStringLiteral("FILE"));
};

// Adds the output options to a command's parser.
TJobOutputOptions AddJobOutputOptions(QCommandLineParser& AParser);
// Sets the console up as the output options ask: quiet, and the report created (ADoneText is
// the outcome of an item that went through). Returns the exit status when the report cannot
// be created; nothing when the job can start.
std::optional<int> StartJobOutput(const QCommandLineParser& AParser,
                                  const TJobOutputOptions& AOptions, TConsoleSink& ASink,
                                  const QString& ACommand, const QString& ADoneText);

// Parses a command's arguments (the program name first). Prints the help for --help, or the
// error for bad arguments or a count of positional arguments other than APositionalCount
// (AExpected names them: "Expected CATALOG."), and then returns the exit status to end with;
// returns nothing when the command can go on with the parser's values.
std::optional<int> ParseCommand(QCommandLineParser& AParser, const QStringList& AArguments,
                                const QString& ACommand, qsizetype APositionalCount,
                                const QString& AExpected);

} // namespace vantrel
