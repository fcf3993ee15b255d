/*
 * Reads and writes the window's options and its path histories through QSettings. Each public
 * function opens its own store with OpenStore and releases it on return, so no store outlives a
 * call. Reads go through the Read helpers, which return the caller's default whenever a value is
 * absent or of an unusable type. LoadSettings therefore starts from a default-built TSettings and
 * overrides it field by field. A history is kept as numbered keys inside a group named after it.
 * AddToHistory only changes the list in memory, and SaveHistory stores it.
 */
#include "app/U_Settings.h"

#include "tools/U_Text.h"

#include <QSettings>

#include <memory>

namespace vantrel {

namespace {

// Each call builds a fresh QSettings, which writes any pending changes when the unique_ptr
// destroys it at the end of the caller.
std::unique_ptr<QSettings> OpenStore() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("Morvane"), QStringLiteral("Vantrel"));
}

// An integer as stored: a number (registry DWORD) or, in a text store, its decimal digits.
bool ReadInteger(const QSettings& AStore, const QString& AName, int& AValue) {
    const QVariant value = AStore.value(AName);
    // A registry value comes back as a numeric type, while a text store returns every value as a
    // string, hence the second branch. Example: " 42 " trims to 42 and succeeds; "4x" fails and
    // AValue is left untouched.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        AValue = value.toInt();
        return true;
    case QMetaType::QString: {
        bool ok = false;
        const int number = value.toString().trimmed().toInt(&ok);
        if (ok)
            AValue = number;
        return ok;
    }
    // An absent key gives an invalid QVariant, so it lands here and reports failure, as does any
    // other type.
    default:
        return false;
    }
}

// The default is returned both when the key is missing and when its text is not a whole number.
int ReadInteger(const QSettings& AStore, const char* AName, int ADefault) {
    int value = ADefault;
    return ReadInteger(AStore, QLatin1String(AName), value) ? value : ADefault;
}

// Any non-zero integer reads as true, so a 2 set by hand counts as on; the text "true" fails toInt
// and falls back to the default.
bool ReadBool(const QSettings& AStore, const char* AName, bool ADefault) {
    int value = 0;
    return ReadInteger(AStore, QLatin1String(AName), value) ? value != 0 : ADefault;
}

QString ReadString(const QSettings& AStore, const QString& AName, const QString& ADefault) {
    const QVariant value = AStore.value(AName);
    // Only a string-typed value counts, so a number stored for a text option reads as the default.
    return value.typeId() == QMetaType::QString ? value.toString() : ADefault;
}

// Appending "/" turns the name into a QSettings group, so the entries become keys inside it, such
// as "CatalogHistory/2".
QString HistoryGroup(const QString& AName) {
    return AName + QStringLiteral("/");
}

} // namespace

TSettings LoadSettings() {
    const auto store = OpenStore();
    // A default-built TSettings supplies every fallback, so each default is written only once, in
    // the struct.
    const TSettings d;
    TSettings s;
    s.ExtractDestination =
        ReadString(*store, QStringLiteral("ExtractDestination"), d.ExtractDestination);
    s.ExtractMetadata = ReadBool(*store, "ExtractMetadata", d.ExtractMetadata);
    s.ExtractKeepFolders = ReadBool(*store, "ExtractKeepFolders", d.ExtractKeepFolders);
    s.ExifToolBatchMode = ReadBool(*store, "ExifToolBatchMode", d.ExifToolBatchMode);
    s.ExtractRaw = ReadBool(*store, "ExtractRaw", d.ExtractRaw);
    s.ExtractJpeg = ReadBool(*store, "ExtractJpeg", d.ExtractJpeg);
    s.ExtractTiff = ReadBool(*store, "ExtractTiff", d.ExtractTiff);
    s.ExtractCustom = ReadBool(*store, "ExtractCustom", d.ExtractCustom);
    s.ExtractCustomFormats =
        ReadString(*store, QStringLiteral("ExtractCustomFormats"), d.ExtractCustomFormats);
    s.ExtractFullXMP = ReadBool(*store, "ExtractFullXMP", d.ExtractFullXMP);
    s.FullSidecarNames = ReadBool(*store, "FullSidecarNames", d.FullSidecarNames);
    s.ExifToolForRatings = ReadBool(*store, "ExifToolForRatings", d.ExifToolForRatings);
    s.OriginalAction = ReadInteger(*store, "OriginalAction", d.OriginalAction);
    s.Ratings = ReadString(*store, QStringLiteral("Ratings"), d.Ratings);
    s.JpgQuality = ReadInteger(*store, "JpgQuality", d.JpgQuality);
    s.IncludeTIFF = ReadBool(*store, "IncludeTIFF", d.IncludeTIFF);
    s.CopyEXIF = ReadBool(*store, "CopyEXIF", d.CopyEXIF);
    s.BackupCatalog = ReadBool(*store, "BackupCatalog", d.BackupCatalog);
    s.RootMappings = ReadString(*store, QStringLiteral("RootMappings"), d.RootMappings);
    return s;
}

void SaveSettings(const TSettings& ASettings) {
    const auto store = OpenStore();
    // Booleans are written as integers 1 or 0, so ReadBool reads them back through the integer
    // path.
    const auto flag = [](bool AValue) {
        return AValue ? 1 : 0;
    };
    // The two ExifTool options are left out of this list, so values set by hand in the store
    // survive a save.
    store->setValue(QStringLiteral("ExtractDestination"), ASettings.ExtractDestination);
    store->setValue(QStringLiteral("ExtractMetadata"), flag(ASettings.ExtractMetadata));
    store->setValue(QStringLiteral("ExtractKeepFolders"), flag(ASettings.ExtractKeepFolders));
    store->setValue(QStringLiteral("ExtractRaw"), flag(ASettings.ExtractRaw));
    store->setValue(QStringLiteral("ExtractJpeg"), flag(ASettings.ExtractJpeg));
    store->setValue(QStringLiteral("ExtractTiff"), flag(ASettings.ExtractTiff));
    store->setValue(QStringLiteral("ExtractCustom"), flag(ASettings.ExtractCustom));
    store->setValue(QStringLiteral("ExtractCustomFormats"), ASettings.ExtractCustomFormats);
    store->setValue(QStringLiteral("ExtractFullXMP"), flag(ASettings.ExtractFullXMP));
    store->setValue(QStringLiteral("FullSidecarNames"), flag(ASettings.FullSidecarNames));
    store->setValue(QStringLiteral("OriginalAction"), ASettings.OriginalAction);
    store->setValue(QStringLiteral("Ratings"), ASettings.Ratings);
    store->setValue(QStringLiteral("JpgQuality"), ASettings.JpgQuality);
    store->setValue(QStringLiteral("IncludeTIFF"), flag(ASettings.IncludeTIFF));
    store->setValue(QStringLiteral("CopyEXIF"), flag(ASettings.CopyEXIF));
    store->setValue(QStringLiteral("BackupCatalog"), flag(ASettings.BackupCatalog));
    store->setValue(QStringLiteral("RootMappings"), ASettings.RootMappings);
}

bool HistoryContains(const QStringList& AItems, const QString& AText) {
    for (const QString& item : AItems)
        if (SameTextAscii(item, AText))
            return true;
    return false;
}

QStringList LoadHistory(const QString& AName) {
    const auto store = OpenStore();
    QStringList items;
    // Missing, empty and non-string entries are skipped without leaving a gap, and a later
    // duplicate of an earlier entry is dropped, so the earlier slot wins. Example: the entries
    // "a", "", "A", "b" load as ["a", "b"].
    for (int i = 0; i < HistorySize; ++i) {
        const QString entry = ReadString(*store, HistoryGroup(AName) + QString::number(i), {});
        if (!entry.isEmpty() && !HistoryContains(items, entry))
            items << entry;
    }
    return items;
}

void SaveHistory(const QString& AName, const QStringList& AItems) {
    const auto store = OpenStore();
    // Only the first HistorySize items are written. Keys past a shorter list are neither written
    // nor removed, so their old values stay in the store.
    for (int i = 0; i < std::min<qsizetype>(AItems.size(), HistorySize); ++i)
        store->setValue(HistoryGroup(AName) + QString::number(i), AItems[i]);
}

// The list is taken by value and the changed copy is returned. Example: from ["a","b","c","d"],
// adding "e" gives ["e","a","b","c"], while adding "B" returns the list unchanged.
QStringList AddToHistory(QStringList AItems, const QString& AText) {
    if (!HistoryContains(AItems, AText))
        AItems.prepend(AText);
    // This also trims a list that came in longer than HistorySize, even when nothing was added.
    while (AItems.size() > HistorySize)
        AItems.removeLast();
    return AItems;
}

} // namespace vantrel
