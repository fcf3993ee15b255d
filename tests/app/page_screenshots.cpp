// vantrel-screenshots OUTDIR [FONT-POINT-SIZE]: runs each tool page of the window on generated
// data, as a user would, and saves a picture of each page after its job (and of the About page) as
// PNG files. Run it under a real display (xvfb-run) to look at the window; the README's picture
// comes from it.

#include "app/F_Main.h"
#include "app/F_ToolPages.h"
#include "app/U_CheckListEdit.h"
#include "fixtures/CatalogBuilder.h"
#include "fixtures/DngBuilder.h"
#include "fixtures/SampleCatalog.h"
#include "fixtures/TempDir.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QThread>

#include <cstdio>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// Runs the event loop for the whole time, whatever happens, so that queued repaints, layouts and
// the job's last reports reach the window before a picture is taken. The short sleep keeps the
// loop from spinning.
void Settle(int AMilliseconds) {
    const QDeadlineTimer deadline(AMilliseconds);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

// Selects the page and starts its job with the page's own button, as a click would. It then
// handles events until the window stops working or five minutes pass, and returns true only when
// the job ended in time.
bool RunPage(TfrmMain& AWindow, QListWidgetItem* AItem, TToolPage& APage) {
    AWindow.AdvVerticalPolyList1->setCurrentItem(AItem);
    APage.StartButton()->click();
    const QDeadlineTimer deadline(300000);
    while (AWindow.Working() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    // The 300 ms settle lets the final log lines and the idle state show in the picture.
    Settle(300);
    return !AWindow.Working();
}

void Save(TfrmMain& AWindow, const QString& AFolder, const char* AName) {
    const QString path = AFolder + u'/' + QLatin1String(AName);
    // grab() paints the window into a pixmap, so the picture is taken under an offscreen platform
    // too.
    AWindow.grab().save(path);
    std::printf("%s\n", path.toUtf8().constData());
}

// A catalog of two generated DNGs (unrated and three stars) and a JPEG.
QString MakeConvertCatalog(const QString& AFolder) {
    QDir().mkpath(AFolder);
    const QString catalog = AFolder + QStringLiteral("/Convert.lrcat");
    TCatalogBuilder builder(catalog);
    const int folder = builder.AddFolder(builder.AddRootFolder(AFolder + u'/'), QString());
    // Ratings 0 and 3 are the ones the Convert page picks, so both DNGs and the JPEG match.
    const struct {
        const char* Name;
        const char* Extension;
        double Rating;
    } files[] = {{"DSC_0001", "DNG", 0}, {"DSC_0002", "DNG", 3}, {"DSC_0003", "JPG", 0}};
    unsigned seed = 1;
    for (const auto& file : files) {
        const QString path =
            AFolder + u'/' + QLatin1String(file.Name) + u'.' + QLatin1String(file.Extension);
        if (QLatin1String(file.Extension) == QLatin1String("DNG")) {
            TDngOptions options;
            options.Width = 900;
            options.Height = 600;
            // A seed per DNG, 1 and 2, so their pixels differ.
            options.Seed = seed++;
            WriteDng(path, options);
        } else
            QFile(path).open(QIODevice::WriteOnly);
        builder.AddImage(
            builder.AddFile(folder, QLatin1String(file.Name), QLatin1String(file.Extension)),
            file.Rating, QStringLiteral("AB"));
    }
    builder.Close();
    return catalog;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The count includes the program's name: an output folder, optionally followed by a point
    // size. A wrong count exits with 2, and a job that did not end in time exits with 1.
    if (app.arguments().size() != 2 && app.arguments().size() != 3) {
        std::fputs("Usage: vantrel-screenshots OUTDIR [FONT-POINT-SIZE]\n", stderr);
        return 2;
    }
    if (app.arguments().size() == 3) { // the desktop's font at another size
        QFont font = QApplication::font();
        font.setPointSize(app.arguments()[2].toInt());
        QApplication::setFont(font);
    }
    const QString out = QDir(app.arguments()[1]).absolutePath();
    QDir().mkpath(out);
    // Settings live in the temporary folder, so the run neither reads nor changes a user's stored
    // choices.
    const TTempDir work;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, work.File("settings"));

    TfrmMain window;
    // A path in the work folder that this program never fills.
    window.SetExifToolFolder(work.File(QStringLiteral("no-exiftool")));
    // Boxes go to stderr instead of being shown, so an unattended run never waits on a dialog.
    window.SetMessageBoxHandler([](QMessageBox::Icon, const QString&, const QString& AText) {
        std::fprintf(stderr, "message: %s\n", AText.toUtf8().constData());
    });
    window.show();
    Settle(500);

    TExtractPreviewsPage& previews = *window.tsExtractPreviews;
    previews.cbCatalogExtractPreviews->SetText(
        MakeSampleCatalog(work.File(QStringLiteral("sample"))));
    previews.cbExtractDestination->SetText(work.File(QStringLiteral("rescued/%catalog%")));
    bool ok = RunPage(window, window.itExtractPreviews, previews);
    Save(window, out, "extract-previews.png");

    TRatingsPage& ratings = *window.tsRatingsToSidecar;
    const QString images = work.File(QStringLiteral("images"));
    QDir().mkpath(images);
    // Both sample folders are copied into one image folder, which the ratings page then reads.
    for (const QString& folder : {QStringLiteral("decodable"), QStringLiteral("metadata-only")}) {
        const QDir samples(QStringLiteral(VANTREL_SAMPLES_DIR "/raw/") + folder);
        for (const QString& name : samples.entryList(QDir::Files))
            QFile::copy(samples.filePath(name), images + u'/' + name);
    }
    ratings.cbRatingsFolder->SetText(images);
    // RunPage comes before && ok, so each page runs even after an earlier one failed.
    ok = RunPage(window, window.itRatingsToSidecar, ratings) && ok;
    Save(window, out, "ratings-to-sidecar.png");

    TConvertPage& convert = *window.tsConvertToJpeg;
    convert.cbCatalogConvert->SetText(MakeConvertCatalog(work.File(QStringLiteral("convert"))));
    convert.cleRatings->SetText(QStringLiteral("0,3"));
    convert.cbOriginals->setCurrentIndex(2); // keep
    ok = RunPage(window, window.itConvertRawToJpg, convert) && ok;
    Save(window, out, "convert-raw-to-jpg.png");

    window.AdvVerticalPolyList1->setCurrentItem(window.itAbout);
    Settle(300);
    Save(window, out, "about.png");
    window.AdvVerticalPolyList1->setCurrentItem(window.itExtractPreviews);
    Settle(300);
    return ok ? 0 : 1;
}
