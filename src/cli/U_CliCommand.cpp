#include "cli/U_CliCommand.h"

#include "cli/U_ConsoleJob.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include <cstdio>

namespace vantrel {

QString AbsolutePath(const QString& APath) {
    return APath.isEmpty() ? APath : QFileInfo(APath).absoluteFilePath();
}

QCommandLineOption ExifToolDirOption() {
    return QCommandLineOption(
        QStringLiteral("exiftool-dir"),
        QStringLiteral("Folder in which exiftool is looked for (default: the program's)."),
        QStringLiteral("DIR"));
}

std::optional<int> ParseCommand(QCommandLineParser& AParser, const QStringList& AArguments,
                                const QString& ACommand, qsizetype APositionalCount,
                                const QString& AExpected) {
    const QCommandLineOption help = AParser.addHelpOption();
    if (!AParser.parse(AArguments))
        return FailUsage(ACommand, AParser.errorText());
    if (AParser.isSet(help)) {
        // Qt names the program as it was started; the usage line names the command too.
        QString text = AParser.helpText();
        const QString program = QStringLiteral("Usage: ") + AArguments.value(0);
        if (text.startsWith(program))
            text.replace(0, program.size(), QStringLiteral("Usage: vantrel-cli ") + ACommand);
        std::fputs(text.toUtf8().constData(), stdout);
        return ecSuccess;
    }
    if (AParser.positionalArguments().size() != APositionalCount)
        return FailUsage(ACommand, AExpected);
    return std::nullopt;
}

} // namespace vantrel
