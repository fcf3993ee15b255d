/*
 * Implements the extract-previews command by parsing its two positional arguments and output
 * options, then checking that the catalog can be read and that the destination is usable, then
 * configuring a TPreviewsExtractorThread and running it in the console. The checks run before the
 * sink and report are created, so a failed start creates no report file. The destination is
 * checked as typed, and only afterwards is %catalog% expanded and the path made absolute for the
 * job.
 */
#include "cli/U_CliExtractPreviews.h"

#include "cli/U_CliCommand.h"
#include "cli/U_ConsoleJob.h"
#include "cli/U_ConsoleSink.h"
#include "jobs/U_StartChecks.h"
#include "previews/U_PreviewsExtractorThread.h"

#include <QCommandLineParser>

#include <cstdio>

namespace vantrel {

namespace {

const QString Command = QStringLiteral("extract-previews");

} // namespace

int RunExtractPreviews(const QStringList& AArguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Copies the JPEG preview Lightroom cached for every image of a catalog "
                       "into DESTINATION, named after the image, with its metadata."));
    parser.addPositionalArgument(QStringLiteral("CATALOG"), QStringLiteral("The .lrcat file."));
    parser.addPositionalArgument(
        QStringLiteral("DESTINATION"),
        QStringLiteral("Folder for the JPEGs; %catalog% stands for the catalog's name."));
    const QCommandLineOption noMetadata(QStringLiteral("no-metadata"),
                                        QStringLiteral("Write the JPEGs without metadata."));
    const QCommandLineOption noBatch(
        QStringLiteral("no-batch"),
        QStringLiteral("Run ExifTool once per image instead of once at the end."));
    const QCommandLineOption keepFolders(
        QStringLiteral("keep-folders"),
        QStringLiteral("Rebuild the catalog's folders in DESTINATION (<root folder>/<path>/) "
                       "instead of writing every JPEG into DESTINATION itself."));
    const QCommandLineOption exifToolDir = ExifToolDirOption();
    parser.addOptions({noMetadata, noBatch, keepFolders, exifToolDir});
    const TJobOutputOptions output = AddJobOutputOptions(parser);
    if (const auto status = ParseCommand(parser, AArguments, Command, 2,
                                         QStringLiteral("Expected CATALOG and DESTINATION.")))
        return *status;
    const QStringList positional = parser.positionalArguments();

    const QString catalog = AbsolutePath(positional[0]);
    // Only read access is required here, and no lock-file rule is passed to the check.
    if (const QString problem = CheckCatalog(catalog, ECatalogAccess::caRead); !problem.isEmpty())
        return FailStart(problem);
    // Checks the raw text with %catalog% still in it; expansion happens only when the job is
    // configured.
    if (const QString problem = CheckDestination(positional[1]); !problem.isEmpty())
        return FailStart(problem);

    TConsoleSink sink(stdout, stderr);
    if (const auto status =
            StartJobOutput(parser, output, sink, Command, QStringLiteral("extracted")))
        return *status;
    // The lock-file warning is logged before the job starts, so it comes first in the output.
    if (const QString warning = LockFileWarning(catalog); !warning.isEmpty())
        sink.AddLog(warning, false);
    TPreviewsExtractorThread job(sink);
    job.SetCatalogFile(catalog);
    // %catalog% is expanded first and the result is then made absolute, so a relative DESTINATION
    // ends up under the current folder.
    job.SetDestinationPath(AbsolutePath(ExpandDestination(positional[1], catalog)));
    job.SetExtractMetadata(!parser.isSet(noMetadata));
    // By default ExifTool runs once at the end for all images; --no-batch runs it once per image.
    job.SetExifToolBatchMode(!parser.isSet(noBatch));
    // By default every JPEG goes straight into the destination; --keep-folders rebuilds the
    // catalog's folder tree instead.
    job.SetKeepFolders(parser.isSet(keepFolders));
    if (parser.isSet(exifToolDir))
        job.SetExifToolFolder(AbsolutePath(parser.value(exifToolDir)));
    // The job's outcome becomes the command's exit status.
    return RunJobInConsole(job, sink);
}

} // namespace vantrel
