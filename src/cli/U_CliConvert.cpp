/*
 * Implements the convert command by parsing and validating its options, then checking that the
 * catalog can be written and that a rating is chosen, then configuring a TConverterThread and
 * running it in the console. The order is fixed: option syntax errors fail as usage errors,
 * catalog and rating problems fail as start errors, and the report file is created last. So a bad
 * value is reported before anything is created. Each failure returns an exit status at once; only
 * when all steps pass does the job run, and its result becomes the exit status.
 */
#include "cli/U_CliConvert.h"

#include "catalog/U_RootFolders.h"
#include "cli/U_CliCommand.h"
#include "cli/U_ConsoleJob.h"
#include "cli/U_ConsoleSink.h"
#include "convert/U_ConverterThread.h"
#include "convert/U_ImageCodecs.h"
#include "jobs/U_StartChecks.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <cstdio>
#include <optional>

namespace vantrel {

namespace {

// Names the command in usage errors, in the help's usage line and in the output setup.
const QString Command = QStringLiteral("convert");

std::optional<int> QualityOf(const QString& AText) {
    bool ok = false;
    // Base 10 keeps "010" from being read as octal and "0x20" from being read as hex. For example,
    // "90" gives 90, while "0", "101" and "abc" give nothing.
    const int quality = AText.toInt(&ok, 10);
    return ok && quality >= 1 && quality <= 100 ? std::optional<int>(quality) : std::nullopt;
}

std::optional<EOriginalAction> OriginalActionOf(const QString& AText) {
    // Only these exact lowercase words match; "Recycle" or "DELETE" is rejected.
    if (AText == u"recycle")
        return EOriginalAction::orRecycleBin;
    if (AText == u"delete")
        return EOriginalAction::orDelete;
    if (AText == u"keep")
        return EOriginalAction::orKeep;
    return std::nullopt;
}

// As the window's check list writes them: digits 0 to 5 joined by ",". Blank is left to the
// start check, which names what is missing.
bool IsRatingList(const QString& AText) {
    // Compiled once; "0,3,4" matches, while "0, 3", "3," and "6" do not, and surrounding spaces
    // also fail because the match uses the untrimmed text.
    static const QRegularExpression list(QStringLiteral("^[0-5](,[0-5])*$"));
    return AText.trimmed().isEmpty() || list.match(AText).hasMatch();
}

} // namespace

int RunConvert(const QStringList& AArguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Converts every RAW (and TIFF) file of a catalog whose rating is chosen into a JPEG "
        "beside it, copies its EXIF, points the catalog's record at the JPEG (backing the "
        "catalog up once first) and recycles, deletes or keeps the original."));
    parser.addPositionalArgument(QStringLiteral("CATALOG"), QStringLiteral("The .lrcat file."));
    const QCommandLineOption quality(QStringLiteral("quality"),
                                     QStringLiteral("JPEG quality, 1 to 100 (default 90)."),
                                     QStringLiteral("N"), QStringLiteral("90"));
    const QCommandLineOption ratings(
        QStringLiteral("ratings"),
        QStringLiteral("The ratings to convert, 0 (none) to 5, joined by commas (default 0)."),
        QStringLiteral("LIST"), QStringLiteral("0"));
    const QCommandLineOption originals(
        QStringLiteral("originals"),
        QStringLiteral("What becomes of a converted original: recycle, delete or keep "
                       "(default recycle)."),
        QStringLiteral("ACTION"), QStringLiteral("recycle"));
    const QCommandLineOption noExif(QStringLiteral("no-exif"),
                                    QStringLiteral("Do not copy the EXIF into the JPEGs."));
    const QCommandLineOption noTiff(QStringLiteral("no-tiff"),
                                    QStringLiteral("Leave TIFF files alone."));
    const QCommandLineOption noBackup(QStringLiteral("no-backup"),
                                      QStringLiteral("Do not back the catalog up first."));
    const QCommandLineOption ignoreLockFile(
        QStringLiteral("ignore-lock-file"),
        QStringLiteral("Go on past Lightroom's lock file beside the catalog when Lightroom is not "
                       "running (a catalog copied while Lightroom had it open)."));
    const QCommandLineOption exifToolDir = ExifToolDirOption();
    const QCommandLineOption mapRoot(
        QStringLiteral("map-root"),
        QStringLiteral("Look for the catalog's root folders stored under OLD (as the catalog has "
                       "them, e.g. C:/Users/ana/Pictures) in the folder NEW of this machine; "
                       "repeatable."),
        QStringLiteral("OLD=NEW"));
    parser.addOptions({quality, ratings, originals, noExif, noTiff, noBackup, mapRoot,
                       ignoreLockFile, exifToolDir});
    // Added after the command's own options and before ParseCommand, so --quiet and --report are
    // recognised by the parse.
    const TJobOutputOptions output = AddJobOutputOptions(parser);
    if (const auto status =
            ParseCommand(parser, AArguments, Command, 1, QStringLiteral("Expected CATALOG.")))
        return *status;
    const QStringList positional = parser.positionalArguments();
    // The option defaults to "90", so an absent --quality passes this check.
    const std::optional<int> qualityValue = QualityOf(parser.value(quality));
    if (!qualityValue)
        return FailUsage(Command, QStringLiteral("--quality takes a whole number from 1 to 100, "
                                                 "not \"%1\".")
                                      .arg(parser.value(quality)));
    const std::optional<EOriginalAction> action = OriginalActionOf(parser.value(originals));
    if (!action)
        return FailUsage(Command, QStringLiteral("--originals takes recycle, delete or keep, "
                                                 "not \"%1\".")
                                      .arg(parser.value(originals)));
    if (!IsRatingList(parser.value(ratings)))
        return FailUsage(Command, QStringLiteral("--ratings takes digits from 0 to 5 joined by "
                                                 "commas, such as 0,3,4, not \"%1\".")
                                      .arg(parser.value(ratings)));
    // Each --map-root is parsed in the order given, and the first bad one ends the command. Only
    // NEW is made absolute; OLD stays as written because it names a folder as the catalog stores
    // it.
    std::vector<TRootMapping> mappings;
    for (const QString& text : parser.values(mapRoot)) {
        try {
            TRootMapping mapping = ParseRootMapping(text);
            mapping.To = AbsolutePath(mapping.To);
            mappings.push_back(std::move(mapping));
        } catch (const EError& e) {
            return FailUsage(Command, e.Message());
        }
    }

    const QString catalog = AbsolutePath(positional[0]);
    // Pairs the --ignore-lock-file flag with the text that tells the user how to get past the lock
    // file.
    const TLockFileRule lockFileRule{parser.isSet(ignoreLockFile),
                                     QStringLiteral("run again with --ignore-lock-file")};
    // Write access is required because the job changes the catalog's records and may back the
    // catalog up.
    if (const QString problem = CheckCatalog(catalog, ECatalogAccess::caWrite, lockFileRule);
        !problem.isEmpty())
        return FailStart(problem);
    if (const QString problem = CheckRatingsSelected(parser.value(ratings)); !problem.isEmpty())
        return FailStart(problem);

    // The sink and the report are created only after every check has passed, so a failed start
    // leaves no report file.
    TConsoleSink sink(stdout, stderr);
    if (const auto status =
            StartJobOutput(parser, output, sink, Command, QStringLiteral("converted")))
        return *status;
    // The lock-file warning is logged before the job starts, so it comes first in the output.
    if (const QString warning = LockFileWarning(catalog); !warning.isEmpty())
        sink.AddLog(warning, false);
    TConverterThread job(sink);
    job.SetCatalogFile(catalog);
    job.SetQuality(*qualityValue);
    // The rating list is passed on as the text the user typed, already checked by IsRatingList and
    // CheckRatingsSelected.
    job.SetRatings(parser.value(ratings));
    job.SetOriginalAction(*action);
    job.SetCopyEXIF(!parser.isSet(noExif));
    job.SetIncludeTiff(!parser.isSet(noTiff));
    job.SetBackupCatalog(!parser.isSet(noBackup));
    // The job is given the extensions the available decoders read and the formats derived from
    // that same list.
    job.SetWicExtensions(DecoderExtensions());
    job.SetSupportedFormats(SupportedFormats(DecoderExtensions()));
    job.SetRootMappings(mappings);
    // Without --exiftool-dir, the job keeps its own default ExifTool folder.
    if (parser.isSet(exifToolDir))
        job.SetExifToolFolder(AbsolutePath(parser.value(exifToolDir)));
    // The job's outcome becomes the command's exit status.
    return RunJobInConsole(job, sink);
}

} // namespace vantrel
