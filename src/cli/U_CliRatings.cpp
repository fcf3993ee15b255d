/*
 * Runs two console commands. ratings-to-sidecar parses and checks its options, the folder and the
 * formats, then sets up a console sink and hands a configured TRatingsExtractorThread to
 * RunJobInConsole. set-rating checks a JPEG name, a star rating and a Microsoft Photo percent,
 * removes temporary files left beside the photo, writes both ratings into the file, then reads the
 * file back to confirm what it now holds. Bad arguments end through FailUsage or FailStart before
 * anything is written, and later failures end through Fail. A negative rating is moved behind "--"
 * so the parser takes it as a positional argument and not as an option.
 */
#include "cli/U_CliRatings.h"

#include "cli/U_CliCommand.h"
#include "cli/U_ConsoleJob.h"
#include "cli/U_ConsoleSink.h"
#include "jobs/U_StartChecks.h"
#include "ratings/U_RatingsExtractorThread.h"
#include "tools/U_Errors.h"
#include "tools/U_SafeFile.h"
#include "xmp/U_JpegSegments.h"
#include "xmp/U_XmpData.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace vantrel {

namespace {

// Each command name goes to ParseCommand and appears in FailUsage's pointer to the help, which
// prints "Try 'vantrel-cli NAME --help'".
const QString SidecarCommand = QStringLiteral("ratings-to-sidecar");
const QString SetRatingCommand = QStringLiteral("set-rating");

// Says which source formats the sidecar job scans. Every flag starts false, so a --formats value
// that names nothing leaves only the custom extensions.
struct TFormats {
    bool Raw = false;
    bool Jpeg = false;
    bool Tiff = false;
};

// "raw,jpeg,tiff" in any order and case; an empty text chooses none. Nothing for an
// unknown word.
std::optional<TFormats> ParseFormats(const QString& AText) {
    TFormats formats;
    // Empty parts are skipped, so "raw,,jpeg" and a trailing comma are accepted. Each word is
    // trimmed and lower-cased, so "RAW, Tiff" sets Raw and Tiff.
    for (const QString& word : AText.split(u',', Qt::SkipEmptyParts)) {
        const QString name = word.trimmed().toLower();
        // A single unknown word rejects the whole list, even when the other words are valid:
        // "raw,png" gives nullopt.
        if (name == u"raw")
            formats.Raw = true;
        else if (name == u"jpeg")
            formats.Jpeg = true;
        else if (name == u"tiff")
            formats.Tiff = true;
        else
            return std::nullopt;
    }
    return formats;
}

// A whole number from AMin to AMax.
std::optional<int> ParseNumber(const QString& AText, int AMin, int AMax) {
    bool ok = false;
    // toInt fails on text that is not an integer, such as "2.5" or "x". A number outside the range
    // is refused in the same way: "6" against -1..5 gives nullopt.
    const int value = AText.toInt(&ok);
    return ok && value >= AMin && value <= AMax ? std::optional<int>(value) : std::nullopt;
}

// The Microsoft Photo rating that goes with a number of stars: 0, 1, 25, 50, 75, 99; a
// reject (-1) has none.
int DefaultMsPhotoRating(int ARating) {
    // The stars index this table directly, so only -1 to 5 may come in. RunSetRating's range check
    // on RATING guarantees this. For example, 3 stars gives 50 and -1 gives -1.
    constexpr int Percent[] = {0, 1, 25, 50, 75, 99};
    return ARating < 0 ? -1 : Percent[ARating];
}

// A reject is written "-1", which the parser would take for an option: negative numbers
// that are no option's value go behind "--", where only positional arguments stand.
QStringList WithNegativeNumbersPositional(const QStringList& AArguments,
                                          const QString& AValueOption) {
    // Matches only an argument that is entirely a negative integer, such as "-1". Options such as
    // "-h" or "--ms-rating" do not match.
    const QRegularExpression negative(QStringLiteral("^-\\d+$"));
    QStringList arguments;
    QStringList numbers;
    for (qsizetype i = 0; i < AArguments.size(); ++i) {
        // A negative number directly after AValueOption is that option's value, so it stays in
        // place. Index 0 is the program name and is never moved.
        const bool isValue = i > 0 && AArguments[i - 1] == AValueOption;
        if (i > 0 && !isValue && negative.match(AArguments[i]).hasMatch())
            numbers << AArguments[i];
        else
            arguments << AArguments[i];
    }
    // Trace: ["prog","a.jpg","-1","--ms-rating","-1"] gives arguments
    // ["prog","a.jpg","--ms-rating","-1"] and numbers ["-1"], so the result is [..., "--", "-1"].
    // The moved numbers always go at the end, and "--" is added only when none is present.
    if (!numbers.isEmpty() && !arguments.contains(QStringLiteral("--")))
        arguments << QStringLiteral("--");
    return arguments + numbers;
}

// Prints "Error: TEXT" on stderr and returns ecFailed. It is used for failures after the arguments
// were accepted, whereas usage errors return ecUsage.
int Fail(const QString& AText) {
    std::fprintf(stderr, "Error: %s\n", AText.toUtf8().constData());
    return ecFailed;
}

// Turns the EXIF outcome into the text of the report line. With --no-exif the outcome is ignored,
// and any other value of EExifRatingUpdate reads "not written".
QString ExifReport(bool AUpdateExif, EExifRatingUpdate AUpdate) {
    if (!AUpdateExif)
        return QStringLiteral("not written (--no-exif)");
    switch (AUpdate) {
    case EExifRatingUpdate::euTagsWritten:
        return QStringLiteral("updated");
    case EExifRatingUpdate::euSegmentAdded:
        return QStringLiteral("written into a new EXIF segment");
    case EExifRatingUpdate::euNoRatingTags:
        return QStringLiteral("not present in the EXIF segment, which was left unchanged");
    default:
        return QStringLiteral("not written");
    }
}

// Whether the JPEG has an XMP segment, readable or not.
bool HasXmpSegment(const QString& AFile) {
    // Reads the whole file and looks for an APP1 segment with the XMP id. A file that cannot be
    // opened counts as having none.
    QFile file(AFile);
    return file.open(QIODevice::ReadOnly) &&
           FindJpegSegment(file.readAll(), jmApp1, XmpSegmentId).has_value();
}

// Loads the existing packet, puts both ratings into it and writes it back with UpdateRatings. It
// then loads the packet from the JPEG again, prints what was found unless AQuiet is set, and
// compares that with the request. Returns ecSuccess, or ecFailed through Fail.
int WriteRating(const QString& AFile, int ARating, int AMsRating, bool AUpdateExif, bool AQuiet) {
    TXmpData xmp(false);
    // A packet that cannot be read is not replaced by one that holds only the rating.
    if (!xmp.LoadXmpForFile(AFile) && HasXmpSegment(AFile))
        return Fail(
            QStringLiteral("The XMP packet of \"%1\" cannot be read; nothing written.").arg(AFile));
    xmp.SetExternal(false); // a packet loaded from the sidecar still goes into the JPEG
    xmp.SetUpdateExifRating(AUpdateExif);
    xmp.SetXmpRating(ARating);
    xmp.SetMSPhotoRating(AMsRating);
    // On failure the error names the file as unchanged, with TXmpData's LastError as the reason.
    if (!xmp.UpdateRatings(AFile, true))
        return Fail(QStringLiteral("%1 (\"%2\" is unchanged)").arg(xmp.LastError(), AFile));
    // What the file holds now, not what was asked for.
    TXmpData written(false);
    written.LoadXmpFromJpgFile(AFile);
    // A negative Microsoft Photo rating read back is replaced by NoMsPhotoRating. This puts it in
    // the same form as the request, which the check below raises to at least NoMsPhotoRating.
    const int msRating = written.MSPhotoRating() < 0 ? NoMsPhotoRating : written.MSPhotoRating();
    // The values are printed before the check, so a mismatch shows what the file actually holds.
    if (!AQuiet)
        std::printf("File: %s\nXMP rating: %d\nMicrosoft Photo rating: %d\nEXIF rating tags: %s\n",
                    AFile.toUtf8().constData(), written.XmpRating(), msRating,
                    ExifReport(AUpdateExif, xmp.LastExifUpdate()).toUtf8().constData());
    // Both the XMP rating and the Microsoft Photo rating must match the request. A file that was
    // written but reads back differently still fails.
    if (written.XmpRating() != ARating || msRating != std::max(AMsRating, NoMsPhotoRating))
        return Fail(QStringLiteral("\"%1\" does not hold the rating that was written.").arg(AFile));
    return ecSuccess;
}

// Temporary files that a killed run left beside the photo (beside the file a link names).
void RemoveLeftoversBeside(const QString& AFile, bool AQuiet) {
    // canonicalFilePath resolves links and is empty when the file does not exist. In that case
    // nothing is removed and writing goes ahead to report its own error.
    const QString real = QFileInfo(AFile).canonicalFilePath();
    if (real.isEmpty())
        return;
    // RemoveStaleTempFiles returns the names it removed. With --quiet they are removed without a
    // line.
    for (const QString& name : RemoveStaleTempFiles(QFileInfo(real).absolutePath()))
        if (!AQuiet)
            std::printf("Removed leftover temporary file \"%s\"\n", name.toUtf8().constData());
}

} // namespace

// Defines the options, parses them, and rejects a bad --formats or --sidecar-name as usage errors.
// It then checks the folder and the chosen formats as start failures. Only after all of these does
// it open the job output and run the job, so a rejected run starts nothing.
int RunRatingsToSidecar(const QStringList& AArguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes beside each image of FOLDER an .xmp sidecar with the rating of "
                       "the XMP packet embedded in the image (or the whole packet); images "
                       "that have a sidecar are left alone."));
    parser.addPositionalArgument(QStringLiteral("FOLDER"), QStringLiteral("The image folder."));
    const QCommandLineOption formats(
        QStringLiteral("formats"),
        QStringLiteral("Formats to take, comma-separated: raw, jpeg, tiff (default: raw; an "
                       "empty text takes only the custom extensions)."),
        QStringLiteral("LIST"), QStringLiteral("raw"));
    const QCommandLineOption custom(
        QStringLiteral("custom"),
        QStringLiteral("Further extensions, separated by commas, e.g. \".png, .heic\"."),
        QStringLiteral("EXTS"));
    const QCommandLineOption fullXmp(
        QStringLiteral("full-xmp"),
        QStringLiteral("Write the whole embedded packet instead of the rating alone."));
    const QCommandLineOption exifTool(
        QStringLiteral("exiftool"),
        QStringLiteral("Hand the folder to ExifTool when it is present."));
    const QCommandLineOption sidecarName(
        QStringLiteral("sidecar-name"),
        QStringLiteral("How sidecars are named: base (IMG_0001.xmp, as Lightroom and Capture "
                       "One name them) or full (IMG_0001.CR2.xmp, as darktable and digiKam "
                       "look for them); default base."),
        QStringLiteral("STYLE"), QStringLiteral("base"));
    const QCommandLineOption exifToolDir = ExifToolDirOption();
    parser.addOptions({formats, custom, fullXmp, sidecarName, exifTool, exifToolDir});
    // The output options are registered before parsing, and StartJobOutput later reads them from
    // the same parser.
    const TJobOutputOptions output = AddJobOutputOptions(parser);
    // A status from ParseCommand ends the command with it. One positional argument, FOLDER, is
    // expected.
    if (const auto status =
            ParseCommand(parser, AArguments, SidecarCommand, 1, QStringLiteral("Expected FOLDER.")))
        return *status;
    const QStringList positional = parser.positionalArguments();
    const auto chosen = ParseFormats(parser.value(formats));
    if (!chosen)
        return FailUsage(SidecarCommand,
                         QStringLiteral("Unknown format in \"%1\"; the formats are raw, jpeg "
                                        "and tiff.")
                             .arg(parser.value(formats)));
    const QString nameStyle = parser.value(sidecarName);
    // The style is compared as given, so "Full" is refused.
    if (nameStyle != u"base" && nameStyle != u"full")
        return FailUsage(
            SidecarCommand,
            QStringLiteral("--sidecar-name takes base or full, not \"%1\".").arg(nameStyle));

    const QString folder = AbsolutePath(positional[0]);
    if (const QString problem = CheckImageFolder(folder); !problem.isEmpty())
        return FailStart(problem);
    // The text is read even when --custom is absent. isSet tells an absent option from an empty
    // one, both for CheckSourceFormats and for the extensions given to the job.
    const QString customText = parser.value(custom);
    if (const QString problem = CheckSourceFormats(chosen->Raw, chosen->Jpeg, chosen->Tiff,
                                                   parser.isSet(custom), customText);
        !problem.isEmpty())
        return FailStart(problem);

    // The log goes to stdout, while messages and the progress bar go to stderr.
    TConsoleSink sink(stdout, stderr);
    // A status here ends the command before the job starts.
    if (const auto status =
            StartJobOutput(parser, output, sink, SidecarCommand, QStringLiteral("written")))
        return *status;
    TRatingsExtractorThread job(sink);
    job.SetImagePath(folder);
    job.SetSrcRaw(chosen->Raw);
    job.SetSrcJpeg(chosen->Jpeg);
    job.SetSrcTiff(chosen->Tiff);
    job.SetCustomExtensions(parser.isSet(custom) ? customText : QString());
    job.SetExtractFullXMP(parser.isSet(fullXmp));
    // Any style other than base and full was already refused, so every value but "full" means
    // base.
    job.SetSidecarName(nameStyle == u"full" ? ESidecarName::snFull : ESidecarName::snBase);
    job.SetShouldUseExifTool(parser.isSet(exifTool));
    // The ExifTool folder is set only when --exiftool-dir was given, made absolute like FOLDER.
    if (parser.isSet(exifToolDir))
        job.SetExifToolFolder(AbsolutePath(parser.value(exifToolDir)));
    // The exit code of the job run becomes the command's exit code.
    return RunJobInConsole(job, sink);
}

// Checks RATING, the percent and the file name before touching the file. It then removes leftover
// temporary files and writes the rating, turning any exception into an error and ecFailed.
int RunSetRating(const QStringList& AArguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes a rating into a JPEG itself: into its XMP packet and its EXIF "
                       "rating tags. The photo is replaced only by a complete new file."));
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The .jpg file."));
    parser.addPositionalArgument(QStringLiteral("RATING"),
                                 QStringLiteral("Stars from 0 to 5, or -1 for a reject."));
    const QCommandLineOption msRating(
        QStringLiteral("ms-rating"),
        QStringLiteral("The Microsoft Photo rating from -1 (none) to 100 (default: 0, 1, 25, "
                       "50, 75, 99 for 0 to 5 stars, none for a reject)."),
        QStringLiteral("PERCENT"));
    const QCommandLineOption noExif(QStringLiteral("no-exif"),
                                    QStringLiteral("Leave the EXIF rating tags alone."));
    const QCommandLineOption quiet = QuietOption();
    parser.addOptions({msRating, noExif, quiet});
    // The arguments are rewritten first, so a reject "-1" reaches the parser as the second
    // positional argument.
    if (const auto status = ParseCommand(
            parser, WithNegativeNumbersPositional(AArguments, QStringLiteral("--ms-rating")),
            SetRatingCommand, 2, QStringLiteral("Expected FILE and RATING.")))
        return *status;
    const QStringList positional = parser.positionalArguments();
    // The range -1 to 5 is also what DefaultMsPhotoRating's table can index.
    const auto rating = ParseNumber(positional[1], -1, 5);
    if (!rating)
        return FailUsage(SetRatingCommand,
                         QStringLiteral("RATING must be a whole number from -1 to 5."));
    // An explicit --ms-rating is taken as given (-1 to 100). Otherwise the percent is derived from
    // the stars: 4 stars gives 75 and a reject gives -1.
    const auto msPercent = parser.isSet(msRating)
                               ? ParseNumber(parser.value(msRating), -1, 100)
                               : std::optional<int>(DefaultMsPhotoRating(*rating));
    if (!msPercent)
        return FailUsage(SetRatingCommand,
                         QStringLiteral("PERCENT must be a whole number from -1 to 100."));
    const QString file = AbsolutePath(positional[0]);
    // Only the name is checked here. A file that does not exist fails later, while writing.
    if (!IsJpegFileName(file))
        return FailUsage(SetRatingCommand,
                         QStringLiteral("\"%1\" is no JPEG file (.jpg or .jpeg).").arg(file));
    try {
        // Leftovers from a killed run are cleared before the new write, on the photo's real
        // folder.
        RemoveLeftoversBeside(file, parser.isSet(quiet));
        return WriteRating(file, *rating, *msPercent, !parser.isSet(noExif), parser.isSet(quiet));
    } catch (const std::exception& e) {
        return Fail(ErrorMessage(e));
    }
}

} // namespace vantrel
