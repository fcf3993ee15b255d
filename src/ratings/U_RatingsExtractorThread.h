#pragma once

#include "jobs/U_Job.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>

namespace vantrel {

// How a sidecar is named: IMG_0001.xmp (Lightroom, Capture One) or IMG_0001.CR2.xmp
// (darktable, digiKam).
enum class ESidecarName { snBase, snFull };

// The sidecar of AImageFile as AName names it.
QString SidecarFileNameFor(const QString& AImageFile, ESidecarName AName);

// Ratings to Sidecar: writes beside each image of one folder an XMP sidecar (the image's
// name with ".xmp", or with its extension kept) holding the rating of the packet embedded in the
// image, or the whole packet; an image that already has a sidecar is left alone. With ExifTool
// asked for and present, the whole folder is handed to ExifTool in one run instead.
class TRatingsExtractorThread : public TJob {
public:
    explicit TRatingsExtractorThread(IJobSink& ASink);

    void SetImagePath(const QString& AValue) { FImagePath = AValue; }
    void SetShouldUseExifTool(bool AValue) { FShouldUseExifTool = AValue; }
    // Extensions as the user typed them (".png, .heic"), accepted besides the chosen formats.
    void SetCustomExtensions(const QString& AValue) { FCustomExtensions = AValue; }
    void SetExtractFullXMP(bool AValue) { FExtractFullXMP = AValue; }
    void SetSrcRaw(bool AValue) { FSrcRaw = AValue; }
    void SetSrcJpeg(bool AValue) { FSrcJpeg = AValue; }
    void SetSrcTiff(bool AValue) { FSrcTiff = AValue; }
    void SetSidecarName(ESidecarName AValue) { FSidecarName = AValue; }
    // The folder in which the exiftool program is looked for; by default the program's own.
    void SetExifToolFolder(const QString& AValue) { FExifToolFolder = AValue; }

    const QString& ImagePath() const { return FImagePath; }
    bool ShouldUseExifTool() const { return FShouldUseExifTool; }
    const QString& CustomExtensions() const { return FCustomExtensions; }
    bool ExtractFullXMP() const { return FExtractFullXMP; }
    ESidecarName SidecarName() const { return FSidecarName; }
    // The accepted extensions of the last run, comma-separated.
    const QString& SrcExtensions() const { return FSrcExtensions; }

    TJobTotals Totals() const override;

protected:
    void Execute() override;

private:
    QString BuildExtensions();
    QStringList ListFiles() const;
    void RunExifToolPass(const QString& AExifToolFolder);
    void RunNativePass(const QStringList& AFiles);
    bool ProcessFile(const QString& AFile, QByteArray& ABuffer);
    void WriteFullSidecar(const QByteArray& APacket, const QString& ASidecar);
    void WriteRatingSidecar(const QByteArray& APacket, const QString& ASidecar);
    void SkipFile(const QString& AText);
    void SkipExistingSidecar(const QString& AName);
    void ListExistingFiles();

    QString FImagePath;
    QString FCustomExtensions;
    QString FExifToolFolder;
    QString FSrcExtensions;
    bool FShouldUseExifTool = false;
    bool FExtractFullXMP = false;
    bool FSrcRaw = true;
    bool FSrcJpeg = false;
    bool FSrcTiff = false;
    bool FUsedExifTool = false;
    ESidecarName FSidecarName = ESidecarName::snBase;
    std::atomic<int> FDirChange{0};
    // The folder's file names with A-Z folded, each to its name as it is, and every sidecar
    // written since: one listing answers whether a sidecar exists in any letter case.
    QHash<QString, QString> FExistingFiles;
};

} // namespace vantrel
