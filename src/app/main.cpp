// Vantrel: the window.

#include "app/F_Main.h"
#include "tools/Various_utils.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(vantrel::ApplicationTitle());
    QApplication::setApplicationDisplayName(vantrel::ApplicationTitle());
    QApplication::setApplicationVersion(vantrel::GetFileVersionString());
    // Wayland matches the window to its installed desktop entry by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.vantrel.Vantrel"));
    vantrel::TfrmMain window;
    window.show();
    return app.exec();
}
