#include "app/U_Pictures.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

using namespace vantrel;

// At the screens' device pixel ratio: 100 x 100 pixels for a 50 x 50 picture at 2x.
TEST(Pictures, DrawnForTheDevicePixelRatio) {
    const qreal ratio = qApp->devicePixelRatio();
    const struct {
        const char* Name;
        QPixmap Picture;
        int Size;
    } cases[] = {
        {"Extract Previews", ExtractPreviewsPicture(), 50},
        {"Ratings to Sidecar", RatingsToSidecarPicture(), 50},
        {"Convert RAW to JPG", ConvertRawToJpgPicture(), 50},
        {"About", AboutPicture(), 50},
        {"program", ProgramPicture(), 96},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.Picture.devicePixelRatio(), ratio) << c.Name;
        EXPECT_EQ(c.Picture.size(), QSize(c.Size, c.Size) * ratio) << c.Name;
        EXPECT_EQ(c.Picture.deviceIndependentSize(), QSizeF(c.Size, c.Size)) << c.Name;
    }
}

// The same on a screen scaled twice, in a run of this program of its own (the scale is read
// when the application starts).
TEST(Pictures, SharpOnAScreenScaledTwice) {
    if (qEnvironmentVariable("QT_SCALE_FACTOR") == QStringLiteral("2"))
        GTEST_SKIP() << "this is the run at scale 2 itself";
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=Pictures.DrawnForTheDevicePixelRatio")});
    ASSERT_TRUE(run.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(run.readAll());
    EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}
