// vantrel-cli: the jobs of the Vantrel window, run from a console for scripting.

#include "catalog/U_SQLite.h"
#include "cli/U_CliConvert.h"
#include "cli/U_CliExtractPreviews.h"
#include "cli/U_CliRatings.h"
#include "cli/U_ConsoleJob.h"
#include "convert/U_RawFormats.h"
#include "tools/U_Exiv2.h"
#include "tools/Various_utils.h"

#include <QCoreApplication>

#include <cstdio>

using namespace vantrel;

namespace {

const char* const Usage =
    "Usage: vantrel-cli COMMAND [OPTIONS] ...\n"
    "\n"
    "Commands:\n"
    "  extract-previews CATALOG DESTINATION   Rescue the JPEG previews of a Lightroom catalog\n"
    "  ratings-to-sidecar FOLDER              Write .xmp sidecars with the images' ratings\n"
    "  set-rating FILE RATING                 Write a rating into a JPEG\n"
    "  convert CATALOG                        Convert a catalog's RAW files to JPEG\n"
    "\n"
    "Options:\n"
    "  -h, --help      Show this help; COMMAND --help shows a command's options.\n"
    "  -v, --version   Show the version and those of LibRaw, Exiv2, Qt and SQLite.\n";

} // namespace

int main(int argc, char* argv[]) {
    const QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantrel-cli"));
    QCoreApplication::setApplicationVersion(GetFileVersionString());
    // Fixed while the program file is surely in place; the decoder is found beside it.
    (void)ProgramFolder();

    QStringList arguments = QCoreApplication::arguments();
    const QString command = arguments.value(1);
    if (command == u"--help" || command == u"-h") {
        std::fputs(Usage, stdout);
        return ecSuccess;
    }
    if (command == u"--version" || command == u"-v") {
        std::printf("vantrel-cli %s\n", GetFileVersionString().toUtf8().constData());
        // What a run can read depends on these, LibRaw's cameras above all.
        for (const QString& library :
             {LibRawVersion(), Exiv2Version(),
              QStringLiteral("Qt ") + QString::fromLatin1(qVersion()), SQLiteVersion()})
            std::printf("%s\n", library.toUtf8().constData());
        return ecSuccess;
    }
    if (command.isEmpty()) {
        std::fputs(Usage, stderr);
        return ecUsage;
    }
    arguments.removeAt(1); // the command's parser sees the program name, then its arguments
    if (command == u"extract-previews")
        return RunExtractPreviews(arguments);
    if (command == u"ratings-to-sidecar")
        return RunRatingsToSidecar(arguments);
    if (command == u"set-rating")
        return RunSetRating(arguments);
    if (command == u"convert")
        return RunConvert(arguments);
    std::fprintf(stderr, "Error: Unknown command \"%s\".\n\n%s", command.toUtf8().constData(),
                 Usage);
    return ecUsage;
}
