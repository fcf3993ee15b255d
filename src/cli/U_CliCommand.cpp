/*
 * Shared helpers for the command-line commands: absolute paths, the common options, argument
 * parsing with --help, and console output setup. A command adds its own options, calls
 * AddJobOutputOptions before ParseCommand so --quiet and --report are known to the parse, then
 * calls StartJobOutput once its sink exists. A helper that can end the command returns an exit
 * status; an empty result means go on.
 */
#include "cli/U_CliCommand.h"

#include "cli/U_ConsoleJob.h"
#include "cli/U_ConsoleSink.h"
#include "tools/U_Errors.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include <cstdio>

namespace vantrel {

QString AbsolutePath(const QString& APath) {
    // Relative paths resolve against the process's current folder at the moment of the call.
    return APath.isEmpty() ? APath : QFileInfo(APath).absoluteFilePath();
}

QCommandLineOption ExifToolDirOption() {
    return QCommandLineOption(
        QStringLiteral("exiftool-dir"),
        QStringLiteral("Folder in which exiftool is looked for (default: the program's)."),
        QStringLiteral("DIR"));
}

QCommandLineOption QuietOption() {
    return QCommandLineOption(QStringLiteral("quiet"),
                              QStringLiteral("Write only errors and the summary."));
}

TJobOutputOptions AddJobOutputOptions(QCommandLineParser& AParser) {
    TJobOutputOptions options;
    AParser.addOptions({options.Quiet, options.Report});
    return options;
}

std::optional<int> StartJobOutput(const QCommandLineParser& AParser,
                                  const TJobOutputOptions& AOptions, TConsoleSink& ASink,
                                  const QString& ACommand, const QString& ADoneText) {
    // Quiet is applied first, so it holds whether or not a report is asked for.
    ASink.SetQuiet(AParser.isSet(AOptions.Quiet));
    if (!AParser.isSet(AOptions.Report))
        return std::nullopt;
    const QString file = AbsolutePath(AParser.value(AOptions.Report));
    try {
        // A report file that cannot be created ends the command as a usage error before any item
        // runs.
        ASink.SetReport(std::make_unique<TCsvReport>(file, ADoneText));
    } catch (const EError& e) {
        return FailUsage(ACommand, e.Message());
    }
    return std::nullopt;
}

std::optional<int> ParseCommand(QCommandLineParser& AParser, const QStringList& AArguments,
                                const QString& ACommand, qsizetype APositionalCount,
                                const QString& AExpected) {
    // Added here so every command gets --help without declaring it.
    const QCommandLineOption help = AParser.addHelpOption();
    if (!AParser.parse(AArguments))
        return FailUsage(ACommand, AParser.errorText());
    if (AParser.isSet(help)) {
        // Qt names the program as it was started; the usage line names the command too.
        QString text = AParser.helpText();
        // If the help text does not start with this exact prefix, because Qt named the program
        // differently, it is printed unchanged.
        const QString program = QStringLiteral("Usage: ") + AArguments.value(0);
        if (text.startsWith(program))
            text.replace(0, program.size(), QStringLiteral("Usage: vantrel-cli ") + ACommand);
        std::fputs(text.toUtf8().constData(), stdout);
        return ecSuccess;
    }
    // Both too many and too few positional arguments fail with AExpected as the message.
    if (AParser.positionalArguments().size() != APositionalCount)
        return FailUsage(ACommand, AExpected);
    return std::nullopt;
}

} // namespace vantrel
