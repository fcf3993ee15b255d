#pragma once

#include <QPixmap>

namespace vantrel {

// The pictures of the window, drawn by code at the screens' device pixel ratio: the four list
// items (50 x 50) and the program's picture on the About page (96 x 96).
QPixmap ExtractPreviewsPicture();
QPixmap RatingsToSidecarPicture();
QPixmap ConvertRawToJpgPicture();
QPixmap AboutPicture();
QPixmap ProgramPicture();

} // namespace vantrel
