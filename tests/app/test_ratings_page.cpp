/*
 * Drives the main window's ratings-to-sidecar page with real mouse clicks on a folder that holds
 * one raw-like file carrying a rating packet. It then checks the name of the sidecar the job
 * wrote, and that the full-name choice is still set after the window is closed and a new one
 * opened. Each test starts from an emptied settings store. Each window turns any message box into
 * a test failure.
 */
#include "app/F_Main.h"

#include "app/F_ToolPages.h"
#include "app/U_Settings.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/RawLikeFiles.h"
#include "fixtures/TempDir.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

class RatingsPage : public testing::Test {
protected:
    // Emptied before each test, so the first window reads the defaults, such as the unchecked
    // full-name box.
    void SetUp() override {
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Morvane"),
                  QStringLiteral("Vantrel"))
            .clear();
    }

    std::unique_ptr<TfrmMain> OpenWindow() const {
        auto window = std::make_unique<TfrmMain>();
        // Any message box becomes a test failure carrying the box's text.
        window->SetMessageBoxHandler([](QMessageBox::Icon, const QString&, const QString& AText) {
            ADD_FAILURE() << "message box: " << AText.toStdString();
        });
        // The tool folder is a temporary folder that the test never fills.
        window->SetExifToolFolder(NoExifTool.Path());
        window->show();
        // Selecting this item in the side list opens the window on the ratings page, whose widgets
        // the test then clicks.
        window->AdvVerticalPolyList1->setCurrentItem(window->itRatingsToSidecar);
        return window;
    }

    // Pumps events until Working() turns false and returns false if that takes more than 60
    // seconds; the 2 ms sleep between passes keeps the loop from spinning.
    static bool WaitForIdle(const TfrmMain& AWindow) {
        const QDeadlineTimer deadline(60000);
        while (AWindow.Working()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(2);
        }
        return true;
    }

    TTempDir Dir;
    TTempDir NoExifTool;
};

} // namespace

// The choice is clicked as a user clicks it; the job writes darktable's names and the choice
// is there again after a restart.
TEST_F(RatingsPage, FullSidecarNamesAreAClickAwayAndStayChosen) {
    WriteBytes(Dir.File(QStringLiteral("IMG_0001.CR2")),
               MakeTiffLike(InXpacket(RatingPacket(4)), 8192, 3000, true));
    {
        const auto window = OpenWindow();
        TRatingsPage& page = *window->tsRatingsToSidecar;
        EXPECT_FALSE(page.ckFullSidecarNames->isChecked()) << "IMG_0001.xmp by default";
        page.cbRatingsFolder->SetText(Dir.Path());
        // Clicks a point just inside the box near its bottom-left corner, as a user's click would
        // land, rather than toggling the box in code.
        QTest::mouseClick(page.ckFullSidecarNames, Qt::LeftButton, Qt::NoModifier,
                          page.ckFullSidecarNames->rect().bottomLeft() + QPoint(6, -6));
        ASSERT_TRUE(page.ckFullSidecarNames->isChecked());
        QTest::mouseClick(page.StartButton(), Qt::LeftButton);
        ASSERT_TRUE(WaitForIdle(*window));
        EXPECT_EQ(QDir(Dir.Path()).entryList({QStringLiteral("*.xmp")}, QDir::Files),
                  QStringList({QStringLiteral("IMG_0001.CR2.xmp")}));
        window->close();
    }
    // Read straight from the store after the first window has closed and before a second one
    // opens.
    EXPECT_TRUE(LoadSettings().FullSidecarNames);
    const auto again = OpenWindow();
    EXPECT_TRUE(again->tsRatingsToSidecar->ckFullSidecarNames->isChecked());
}
