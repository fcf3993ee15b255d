// Extract Previews in the window against the same job in the console.
//
// Generates catalogs of 4,000 and 16,000 images (or the counts given as arguments), each
// image with a small preview, then runs the same extraction (metadata on, no ExifTool) with
// vantrel-cli (its output to a file) and in the window on the offscreen platform, from the
// click on Extract to the window being idle again, three times each in turns. Prints the
// best times and their ratio (target: the window within 1.3x of the console). Needs
// vantrel-cli beside it.

#include "BenchTiming.h"
#include "app/F_Main.h"
#include "app/F_ToolPages.h"
#include "app/ManyPreviews.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextBlock>

#include <algorithm>
#include <cstdio>

using namespace vantrel;
using namespace vantrel::bench;

namespace {

double Console(const QString& ACatalog, const QString& ADestination, const QString& ANoExifTool,
               const QString& AOutput) {
    QProcess cli;
    cli.setStandardOutputFile(AOutput);
    cli.setStandardErrorFile(AOutput + QStringLiteral(".err"));
    return Seconds([&] {
        cli.start(QCoreApplication::applicationDirPath() + QStringLiteral("/vantrel-cli"),
                  {QStringLiteral("extract-previews"), QStringLiteral("--exiftool-dir"),
                   ANoExifTool, ACatalog, ADestination});
        if (!cli.waitForFinished(-1) || cli.exitCode() != 0)
            std::fprintf(stderr, "vantrel-cli failed (exit %d); see %s\n", cli.exitCode(),
                         AOutput.toUtf8().constData());
    });
}

double Window(const QString& ACatalog, const QString& ADestination, const QString& ANoExifTool) {
    TfrmMain window;
    window.SetMessageBoxHandler([](QMessageBox::Icon, const QString&, const QString& AText) {
        std::fprintf(stderr, "message box: %s\n", AText.toUtf8().constData());
    });
    window.SetExifToolFolder(ANoExifTool);
    window.show();
    TExtractPreviewsPage& page = *window.tsExtractPreviews;
    page.cbCatalogExtractPreviews->SetText(ACatalog);
    page.cbExtractDestination->SetText(ADestination);
    page.ckExtractMetadata->setChecked(true);
    QCoreApplication::processEvents();
    const double seconds = Seconds([&] {
        page.StartButton()->click();
        while (window.Working())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    });
    const qsizetype lines = page.Log()->document()->blockCount();
    std::printf(
        "  window log: %lld lines, last: %s\n", static_cast<long long>(lines),
        page.Log()->document()->findBlockByNumber(int(lines) - 3).text().toUtf8().constData());
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QList<int> counts;
    for (int i = 1; i < argc; ++i)
        counts << std::max(1, std::atoi(argv[i]));
    if (counts.isEmpty())
        counts = {4000, 16000};
    const QTemporaryDir work(QDir::tempPath() + QStringLiteral("/vantrel-bench-XXXXXX"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       work.path() + QStringLiteral("/settings"));
    const QString noExifTool = work.path() + QStringLiteral("/no-exiftool");
    QDir().mkpath(noExifTool);

    std::printf("%8s %12s %12s %8s\n", "images", "console (s)", "window (s)", "ratio");
    for (const int count : counts) {
        const QString folder = work.path() + QStringLiteral("/%1").arg(count);
        std::printf("Generating %d images ...\n", count);
        std::fflush(stdout);
        const QString catalog = fixtures::MakeManyPreviewsCatalog(folder, count);
        // The best of three runs of each, taken in turns, each into an empty folder: the
        // machine's other work weighs on single runs.
        double console = 1e300;
        double window = 1e300;
        for (int run = 0; run < 3; ++run) {
            const QString to = folder + QStringLiteral("/run%1").arg(run);
            console = std::min(console, Console(catalog, to + QStringLiteral("-console"),
                                                noExifTool, to + QStringLiteral("-console.log")));
            window = std::min(window, Window(catalog, to + QStringLiteral("-window"), noExifTool));
        }
        std::printf("%8d %12.2f %12.2f %8.2f  (target: window within 1.3x)\n", count, console,
                    window, window / console);
        std::fflush(stdout);
        QDir(folder).removeRecursively();
    }
    return 0;
}
