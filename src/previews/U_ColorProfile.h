#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace vantrel {

// The text of the header section a preview cache file (.lrprev, .lrfprev) starts with: an
// "AgHg" section whose byte 6 is 0, ahead of the sections of the levels. Empty when the bytes
// start with no such section; at most 64 KB of it (real ones hold a few hundred bytes).
QByteArray PreviewHeaderText(QByteArrayView AFileStart);
// The same read from the start of a file. Throws EError when it cannot be read.
QByteArray ReadPreviewHeaderText(const QString& APreviewFile);

// The colour space Lightroom rendered a cached preview in, as its header section names it
// (Lua text: pyramid = { colorProfile = "AdobeRGB", ... }); empty when the text names none.
QString PreviewColorSpace(QByteArrayView AHeaderText);

// The ICC profile a JPEG in the colour space AName must carry so that viewers show its
// colours right: empty for sRGB (what a JPEG without a profile is taken to be), the profile's
// bytes for a space the program knows, nothing for a space it does not know.
std::optional<QByteArray> IccProfileOfColorSpace(const QString& AName);

// What a preview's colours need: the ICC profile to embed (empty when none is needed or the
// header names no colour space), or the name of a colour space that has no profile here.
struct TPreviewColor {
    QByteArray Profile;
    QString UnknownSpace;
};

// The same for the preview whose header section lies in AHeaderFile (its .lrprev or .lrfprev;
// empty: it has none). A file that cannot be read gives nothing: the copy of the preview
// itself reports that.
TPreviewColor PreviewColorOf(const QString& AHeaderFile);

// An RGB profile with the primaries, white point and tone curve of Adobe RGB (1998), made
// with Little CMS. The same bytes on every call.
QByteArray AdobeRgbProfile();

} // namespace vantrel
