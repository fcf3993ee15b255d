#pragma once

#include "catalog/U_RootFolders.h"
#include "convert/U_DecodeProcess.h"
#include "jobs/U_Job.h"

#include <QString>

#include <memory>
#include <vector>

namespace vantrel {

class TExifCopy;
class TLightroomCatalog;
class TLrFileItem;

// What becomes of a converted original; the numbers are the window's item indexes and the
// stored setting.
enum class EOriginalAction { orRecycleBin = 0, orDelete = 1, orKeep = 2 };

// Convert RAW to JPEG: for every RAW (and optionally TIFF) file of a catalog whose rating is
// chosen, writes a JPEG beside it, copies the EXIF, points the catalog's record at the JPEG
// (backing the catalog up once before its first change) and recycles, deletes or keeps the
// original. A user's file is never replaced, and any failure leaves the original in place.
class TConverterThread : public TJob {
public:
    explicit TConverterThread(IJobSink& ASink);
    ~TConverterThread() override;

    void SetCatalogFile(const QString& AValue) { FCatalogFile = AValue; }
    // JPEG quality from 1 to 100.
    void SetQuality(int AValue) { FQuality = AValue; }
    void SetCopyEXIF(bool AValue) { FCopyEXIF = AValue; }
    void SetIncludeTiff(bool AValue) { FIncludeTiff = AValue; }
    void SetBackupCatalog(bool AValue) { FBackupCatalog = AValue; }
    void SetOriginalAction(EOriginalAction AValue) { FOriginalAction = AValue; }
    // The ratings to convert as "0,3,4" (0: unrated).
    void SetRatings(const QString& AValue) { FRatings = AValue; }
    // The extensions our decoders read (".3fr,.arw,..."), and the format names they cover
    // ("TIF,TIFF,3FR,..."); by default DecoderExtensions() and SupportedFormats() of them.
    void SetWicExtensions(const QString& AValue) { FWicExtensions = AValue; }
    void SetSupportedFormats(const QString& AValue) { FSupportedFormats = AValue; }
    // The folder in which the exiftool program is looked for; by default the program's own.
    void SetExifToolFolder(const QString& AValue) { FExifToolFolder = AValue; }
    // How long one file's decode may take before it is stopped as a load error.
    void SetDecodeLimit(const TDecodeLimit& AValue) { FDecodeLimit = AValue; }
    // How many files are decoded and encoded at once: the one the run is at and those after
    // it, while everything that writes stays in catalog order, one file at a time. 0: one a
    // core, at most two, so that a run needs at most twice the memory of a single file.
    void SetWorkerCount(int AValue) { FWorkerCount = AValue; }
    // Where moved root folders are looked for first (vantrel-cli convert --map-root).
    void SetRootMappings(const std::vector<TRootMapping>& AValue) { FRootMappings = AValue; }
    // What the log adds after a root found nowhere, %1 the root as stored; by default the
    // command line that maps it.
    void SetMissingRootHint(const QString& AValue) { FMissingRootHint = AValue; }

    const QString& CatalogFile() const { return FCatalogFile; }
    int Quality() const { return FQuality; }
    bool CopyEXIF() const { return FCopyEXIF; }
    bool IncludeTiff() const { return FIncludeTiff; }
    bool BackupCatalog() const { return FBackupCatalog; }
    EOriginalAction OriginalAction() const { return FOriginalAction; }
    const QString& Ratings() const { return FRatings; }
    const QString& WicExtensions() const { return FWicExtensions; }
    const QString& SupportedFormats() const { return FSupportedFormats; }
    int WorkerCount() const { return FWorkerCount; }

    // Bytes of all files examined, before the run and after it.
    qint64 SizeBefore() const { return FSizeBefore; }
    qint64 SizeAfter() const { return FSizeAfter; }

    TJobTotals Totals() const override;

protected:
    void Execute() override;

private:
    struct TRun;
    struct TFile;
    struct TDecoded;
    class TDecodeAhead;

    void HandleFile(TRun& ARun, int AIndex);
    QString SkipReason(const TLrFileItem& AFile, const QString& AName) const;
    void ReportRoots(const TRun& ARun);
    void SkipFile(const QString& AMessage, qint64 ASize);
    bool ConvertFile(TRun& ARun, TFile& AFile);
    void RemoveLeftovers(TRun& ARun, const QString& AFolder);
    bool ToDecode(const TRun& ARun, const TFile& AFile) const;
    bool Load(TRun& ARun, TFile& AFile, TDecoded& ADecoded, TExifCopy& AExif);
    bool ChooseTarget(const TRun& ARun, TFile& AFile);
    bool Save(TFile& AFile, TDecoded ADecoded);
    bool CopyExif(TRun& ARun, const TFile& AFile, const TExifCopy& AExif);
    bool RunExifTool(TRun& ARun, const TFile& AFile);
    bool SyncJpeg(const TFile& AFile);
    bool Backup(TRun& ARun);
    bool UpdateCatalog(TRun& ARun, TFile& AFile);
    bool UpdateOtherRecords(const TFile& AFile);
    bool DisposeOriginal(const TFile& AFile);

    QString FCatalogFile;
    int FQuality = 90;
    bool FCopyEXIF = true;
    bool FIncludeTiff = true;
    bool FBackupCatalog = true;
    EOriginalAction FOriginalAction = EOriginalAction::orRecycleBin;
    QString FRatings = QStringLiteral("0");
    QString FWicExtensions;
    QString FSupportedFormats;
    QString FExifToolFolder;
    TDecodeLimit FDecodeLimit;
    int FWorkerCount = 0;
    std::vector<TRootMapping> FRootMappings;
    QString FMissingRootHint;
    qint64 FSizeBefore = 0;
    qint64 FSizeAfter = 0;
};

} // namespace vantrel
