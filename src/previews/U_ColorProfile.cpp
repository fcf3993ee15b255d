/*
 * Works out which ICC profile a JPEG taken from a Lightroom preview cache needs. The header text
 * is read from the start of a cache file and its colorProfile entry is found with a regular
 * expression. The named space then maps to no profile (sRGB), to the Adobe RGB profile built here
 * with Little CMS, or to an unknown name that the caller reports.
 */
#include "previews/U_ColorProfile.h"

#include "previews/U_PreviewReader.h"
#include "tools/U_Errors.h"
#include "tools/U_ReadFile.h"

#include <QRegularExpression>
#include <QtEndian>

#include <lcms2.h>

#include <algorithm>
#include <memory>

namespace vantrel {

namespace {

constexpr qint64 MaxHeaderText = 64 << 10;

// Where an ICC header keeps its creation date and time (six 16-bit numbers).
constexpr qsizetype IccDateOffset = 24;
constexpr qsizetype IccDateSize = 12;

// These deleters release the Little CMS handles below on every throw as well as on return.
struct TProfileCloser {
    void operator()(void* AProfile) const { cmsCloseProfile(AProfile); }
};
struct TCurveFreer {
    void operator()(cmsToneCurve* ACurve) const { cmsFreeToneCurve(ACurve); }
};
struct TMluFreer {
    void operator()(cmsMLU* AMlu) const { cmsMLUfree(AMlu); }
};

void SetText(cmsHPROFILE AProfile, cmsTagSignature ATag, const char* AText) {
    const std::unique_ptr<cmsMLU, TMluFreer> text(cmsMLUalloc(nullptr, 1));
    if (!text || !cmsMLUsetASCII(text.get(), "en", "US", AText) ||
        !cmsWriteTag(AProfile, ATag, text.get()))
        throw EError(QStringLiteral("Cannot make the Adobe RGB colour profile"));
}

QByteArray MakeAdobeRgbProfile() {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0}; // D65
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    // 2 51/256, exactly what a version 2 gamma curve stores.
    const std::unique_ptr<cmsToneCurve, TCurveFreer> gamma(cmsBuildGamma(nullptr, 563.0 / 256.0));
    if (!gamma)
        throw EError(QStringLiteral("Cannot make the Adobe RGB colour profile"));
    cmsToneCurve* curves[3] = {gamma.get(), gamma.get(), gamma.get()};
    const std::unique_ptr<void, TProfileCloser> profile(
        cmsCreateRGBProfile(&white, &primaries, curves));
    if (!profile)
        throw EError(QStringLiteral("Cannot make the Adobe RGB colour profile"));
    // Version 2 profiles are read by every viewer, old ones included.
    cmsSetProfileVersion(profile.get(), 2.1);
    SetText(profile.get(), cmsSigProfileDescriptionTag, "Adobe RGB (1998) compatible");
    SetText(profile.get(), cmsSigCopyrightTag, "No copyright, use freely");
    // A save with a null buffer only reports the size needed; the second call fills a buffer of
    // that size. The size check makes sure the date field lies inside the bytes overwritten below.
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile.get(), nullptr, &size) || size <= IccDateOffset + IccDateSize)
        throw EError(QStringLiteral("Cannot make the Adobe RGB colour profile"));
    QByteArray bytes(qsizetype(size), '\0');
    if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size))
        throw EError(QStringLiteral("Cannot make the Adobe RGB colour profile"));
    // A fixed date instead of the time of the run, so that a rerun writes the same bytes
    // (a version 2 profile has no checksum over its header).
    static const unsigned char date[IccDateSize] = {0x07, 0xEA, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    bytes.replace(IccDateOffset, IccDateSize,
                  QByteArray(reinterpret_cast<const char*>(date), IccDateSize));
    return bytes;
}

} // namespace

// Example: a declared length of 300 with only 200 bytes after the header gives those 200. The 64
// KiB cap bounds the copy whatever length a damaged file declares.
QByteArray PreviewHeaderText(QByteArrayView AFileStart) {
    // The signature of a level's section with byte 6, the section kind, set to 0.
    QByteArray signature(PreviewSectionSignature, sizeof PreviewSectionSignature);
    signature[6] = 0;
    if (AFileStart.size() < PreviewSectionHeaderSize || !AFileStart.startsWith(signature))
        return {};
    const qint64 length = qFromBigEndian<quint32>(AFileStart.data() + signature.size());
    const qint64 present = AFileStart.size() - PreviewSectionHeaderSize;
    return AFileStart.sliced(PreviewSectionHeaderSize, std::min({length, present, MaxHeaderText}))
        .toByteArray();
}

QByteArray ReadPreviewHeaderText(const QString& APreviewFile) {
    const TReadFile file(APreviewFile);
    QByteArray start(PreviewSectionHeaderSize + MaxHeaderText, '\0');
    // Near the end of a short file the read can return fewer bytes than asked; truncating keeps
    // the zero padding out of the text.
    start.truncate(file.ReadAt(0, start.data(), start.size()));
    return PreviewHeaderText(start);
}

QString PreviewColorSpace(QByteArrayView AHeaderText) {
    // The key must not follow a letter, digit or underscore, so "mycolorProfile" is ignored. The
    // quoted value holds no quote or line break and at most 200 characters. Example: colorProfile
    // = "AdobeRGB" gives "AdobeRGB".
    static const QRegularExpression entry(
        QStringLiteral("(?:^|[^A-Za-z0-9_])colorProfile\\s*=\\s*\"([^\"\\r\\n]{0,200})\""));
    const auto match = entry.match(QString::fromUtf8(AHeaderText));
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

std::optional<QByteArray> IccProfileOfColorSpace(const QString& AName) {
    // An engaged empty array means the space is known and needs no profile, which is not the same
    // as nullopt for an unknown space.
    if (AName.compare(QStringLiteral("sRGB"), Qt::CaseInsensitive) == 0)
        return QByteArray();
    if (AName.compare(QStringLiteral("AdobeRGB"), Qt::CaseInsensitive) == 0)
        return AdobeRgbProfile();
    return std::nullopt;
}

TPreviewColor PreviewColorOf(const QString& AHeaderFile) {
    if (AHeaderFile.isEmpty())
        return {};
    QString space;
    try {
        space = PreviewColorSpace(ReadPreviewHeaderText(AHeaderFile));
    } catch (const std::exception&) {
        return {};
    }
    if (space.isEmpty())
        return {};
    if (auto profile = IccProfileOfColorSpace(space))
        return {*profile, {}};
    return {{}, space};
}

QByteArray AdobeRgbProfile() {
    // The profile is built on the first call only. If building throws, the static stays unset and
    // the next call tries again.
    static const QByteArray profile = MakeAdobeRgbProfile();
    return profile;
}

} // namespace vantrel
