#pragma once

#include <QString>
#include <QStringList>

namespace vantrel {

// The window's stored options, with their first-start defaults.
struct TSettings {
    QString ExtractDestination;
    bool ExtractMetadata = true;
    bool ExtractKeepFolders = false;
    bool ExifToolBatchMode = true; // no control: set by hand in the settings only
    bool ExtractRaw = true;
    bool ExtractJpeg = false;
    bool ExtractTiff = false;
    bool ExtractCustom = false;
    QString ExtractCustomFormats;
    bool ExtractFullXMP = false;
    bool FullSidecarNames = false;   // Ratings to Sidecar writes IMG_0001.CR2.xmp
    bool ExifToolForRatings = false; // no control: set by hand in the settings only
    int OriginalAction = 0;
    QString Ratings = QStringLiteral("0");
    int JpgQuality = 90;
    bool IncludeTIFF = true;
    bool CopyEXIF = true;
    bool BackupCatalog = true;
    QString RootMappings; // Convert's moved root folders: one OLD=NEW a line
};

// Stored under the user's settings of "Morvane"/"Vantrel": the registry key
// Software\Morvane\Vantrel on Windows, ~/.config/Morvane/Vantrel.conf on Linux. Every call
// opens the store afresh. Booleans are stored as 0 or 1; a value of the wrong type reads as
// its default.
TSettings LoadSettings();
// Writes every option but the two ExifTool ones, which the program never writes.
void SaveSettings(const TSettings& ASettings);

// The history names.
inline constexpr const char* CatalogHistory = "CatalogHistory";
inline constexpr const char* DestinationHistory = "DestinationHistory";
inline constexpr const char* ImageFolderHistory = "ImageFolderHistory";
inline constexpr int HistorySize = 4;

// The entries "0" to "3" of a history: the non-empty ones, each once (A-Z folded), newest
// first.
QStringList LoadHistory(const QString& AName);
void SaveHistory(const QString& AName, const QStringList& AItems);
// A text not yet in the list (A-Z folded) goes first; one already there stays where it is;
// the list keeps at most four entries.
QStringList AddToHistory(QStringList AItems, const QString& AText);
// Whether the list holds the text, A-Z folded.
bool HistoryContains(const QStringList& AItems, const QString& AText);

} // namespace vantrel
