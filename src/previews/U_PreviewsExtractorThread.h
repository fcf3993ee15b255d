#pragma once

#include "jobs/U_Job.h"
#include "previews/U_PreviewCache.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace vantrel {

class TLightroomCatalog;
class TLrFileItem;
class TSQLiteDatabase;
struct TJpegSplice;

// Extract Previews: copies, for every image of a catalog, the largest JPEG rendering that
// Lightroom cached into a destination folder, named after the image, optionally with the
// image's metadata. Never writes to the catalog or its caches.
class TPreviewsExtractorThread : public TJob {
public:
    explicit TPreviewsExtractorThread(IJobSink& ASink);
    ~TPreviewsExtractorThread() override;

    void SetCatalogFile(const QString& AValue) { FCatalogFile = AValue; }
    void SetDestinationPath(const QString& AValue) { FDestinationPath = AValue; }
    void SetExtractMetadata(bool AValue) { FExtractMetadata = AValue; }
    void SetExifToolBatchMode(bool AValue) { FExifToolBatchMode = AValue; }
    // Rebuilds the catalog's folder tree below the destination (<root folder name>/<path from
    // root>/) instead of writing every JPEG into the destination itself.
    void SetKeepFolders(bool AValue) { FKeepFolders = AValue; }
    // The folder in which the exiftool program is looked for; by default the program's own.
    void SetExifToolFolder(const QString& AValue) { FExifToolFolder = AValue; }

    const QString& CatalogFile() const { return FCatalogFile; }
    const QString& DestinationPath() const { return FDestinationPath; }
    bool ExtractMetadata() const { return FExtractMetadata; }
    bool ExifToolBatchMode() const { return FExifToolBatchMode; }
    bool KeepFolders() const { return FKeepFolders; }

    TJobTotals Totals() const override;

protected:
    void Execute() override;

private:
    struct TRun;
    struct TTarget;
    enum class EStepResult { srFinished, srPassedOver, srFailed };

    void ExecuteSteps(TRun& ARun);
    void OpenHelperDatabase(TRun& ARun, const QString& AFileName);
    void RemoveExifToolLeftovers(const QStringList& AJpegFiles);
    void PlanTargets(TRun& ARun) const;
    void ExtractImage(TRun& ARun, int AIndex);
    QString PreviewDigest(TRun& ARun, const TTarget& ATarget) const;
    // The preview of the target AIndex, read ahead or now; then the next one to be read is
    // started in the background.
    TPreviewJpeg TakePreview(TRun& ARun, int AIndex, const TPreviewFiles& AFiles);
    // The preview files of the target AIndex when it is to be read: not written before, with
    // its preview found.
    std::optional<TPreviewFiles> PreviewFilesToRead(TRun& ARun, int AIndex) const;
    // The image's metadata for AJpeg, the bytes still to be written as ADestFile: AOutput gets
    // the new bytes as a splice of AJpeg. A packet that ExifTool is to copy in once the file
    // is there goes to AExifToolXmp.
    EStepResult AddMetadata(TRun& ARun, const TTarget& ATarget, const QString& ADestFile,
                            const QByteArray& AJpeg, TJpegSplice& AOutput,
                            QByteArray& AExifToolXmp);
    EStepResult WriteExifToolXmp(TRun& ARun, const QByteArray& AXmp, const QString& ADestFile);
    EStepResult RunExifToolSingle(const TRun& ARun, const QString& ADestFile);
    void RunExifToolBatch(TRun& ARun);
    void CleanUp(const TRun& ARun);

    QString FCatalogFile;
    QString FDestinationPath;
    QString FExifToolFolder;
    bool FExtractMetadata = true;
    bool FExifToolBatchMode = true;
    bool FKeepFolders = false;
    std::atomic<int> FDirChange{0};
    int FMetadataMissing = 0; // images whose metadata ExifTool did not write
};

} // namespace vantrel
