/*
 * Reads a Lightroom catalog, an SQLite database, into memory: root folders, folders and files,
 * plus per-image values from Adobe_images and, where they exist, develop digests, IPTC text,
 * keyword paths and GPS positions. The constructor checks the file, opens the database and loads
 * roots, folders, then image values, then files, because each file copies its image values out of
 * the catalog as it is added. A file's full name is joined from its root's absolute path, its
 * folder's path from that root, and base name plus extension. File items write renames, extensions
 * and ratings back through the catalog's ExecSQL. After a name changes they tell their collection,
 * which keeps a case-folded name index that is built on the first lookup.
 */
#include "catalog/U_LightroomCatalog.h"

#include "tools/U_Text.h"

#include <QDir>
#include <QTimeZone>

#include <QSet>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace vantrel {

namespace {

// The %1 is filled with the catalog path the constructor was given.
const char* const FileNotFoundText = "File not found \"%1\"";

// These three queries read whole tables; the loaders then find each column by name, so the column
// order of the table does not matter.
const QString RootFoldersQuery = QStringLiteral("SELECT * FROM AgLibraryRootFolder WHERE 1");
const QString FoldersQuery = QStringLiteral("SELECT * FROM AgLibraryFolder WHERE 1");
const QString FilesQuery = QStringLiteral("SELECT * FROM AgLibraryFile WHERE 1");
// One pass over all image rows; a query per file would scan the whole table per file when
// rootFile has no index. The columns after these are read where the table has them.
const QString ImagesColumns =
    QStringLiteral("id_local, rating, orientation, captureTime, rootFile");
// An image may have several rows here; LoadDevelopDigests keeps the first non-empty digest of
// each.
const QString DevelopDigestsQuery =
    QStringLiteral("SELECT image, digest FROM Adobe_imageDevelopSettings");

// WriteName binds the parameters in this order. For base "IMG_1" and extension "CR2" they are
// "CR2", "IMG_1.CR2", "img_1.cr2", "cr2" and the file id.
const QString ExtensionStatement = QStringLiteral(
    "UPDATE AgLibraryFile SET extension = ?1, idx_filename = ?2, lc_idx_filename = ?3, "
    "lc_idx_filenameExtension = ?4 WHERE id_local = ?5");
// This is the same as ExtensionStatement, with the base name as ?5 and the id moved to ?6.
// WriteName therefore appends the base name before the id only when it uses this statement.
const QString RenameStatement = QStringLiteral(
    "UPDATE AgLibraryFile SET extension = ?1, idx_filename = ?2, lc_idx_filename = ?3, "
    "lc_idx_filenameExtension = ?4, baseName = ?5 WHERE id_local = ?6");
// This matches on rootFile, the file's id_local, so every Adobe_images row of the file gets the
// same rating, masters and virtual copies alike.
const QString RatingStatement =
    QStringLiteral("UPDATE Adobe_images SET rating = ?1 WHERE rootFile = ?2");

// The names of a table's columns, A-Z folded; empty when there is no such table.
QSet<QString> ColumnsOf(const TSQLiteDatabase& ADatabase, const QString& ATable) {
    QSet<QString> columns;
    const TSQLiteTable info =
        ADatabase.GetTable(QStringLiteral("SELECT name FROM pragma_table_info(?1)"), {ATable});
    for (int row = 0; row < info.RowCount(); ++row)
        columns.insert(LowerAscii(info.FieldAsString(row, 0)));
    return columns;
}

// A number column as a double; none for NULL or text that is no number.
std::optional<double> NumberOf(const TSQLiteTable& ATable, int ARow, int AColumn) {
    if (ATable.FieldIsNull(ARow, AColumn))
        return std::nullopt;
    bool ok = false;
    const double value = ATable.FieldAsString(ARow, AColumn).toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// Follows links. Not QFileInfo: it takes a name that starts with ':' for a Qt resource.
bool ExistsOnDisk(const QString& APath) {
    // This uses the error_code overload, so a path that cannot be examined reads as absent instead
    // of throwing.
    std::error_code error;
    return !APath.isEmpty() &&
           std::filesystem::exists(std::filesystem::path(APath.toStdU16String()), error);
}

// Rating is read as text, then as a decimal integer: REAL 3.0 reads "3", 2.5 reads 0.
int RatingOf(const QString& AText) {
    bool ok = false;
    // Empty text and any text that toInt rejects both count as rating 0.
    const int rating = AText.toInt(&ok, 10);
    return ok ? rating : 0;
}

// ---- capture time reading

bool IsAsciiDigit(const QString& AText, qsizetype APos) {
    // The bounds test comes first, so a position at or past the end reads as no digit instead of
    // indexing out of range.
    return APos < AText.size() && AText[APos] >= u'0' && AText[APos] <= u'9';
}

// Reads 1 to AMaxDigits decimal digits at APos; -1 when there is none.
int ReadNumber(const QString& AText, qsizetype& APos, int AMaxDigits) {
    // The loop stops after AMaxDigits digits. Reading "20231" with a limit of 4 gives 2023 and
    // leaves APos on the "1".
    int value = 0;
    int digits = 0;
    for (; digits < AMaxDigits && IsAsciiDigit(AText, APos); ++digits, ++APos)
        value = value * 10 + (AText[APos].unicode() - u'0');
    // The -1 keeps "no digits" apart from a real value of 0.
    return digits > 0 ? value : -1;
}

// This consumes one expected character; on a mismatch APos stays where it was.
bool Skip(const QString& AText, qsizetype& APos, char16_t AChar) {
    if (APos < AText.size() && AText[APos] == AChar) {
        ++APos;
        return true;
    }
    return false;
}

// "yyyy-M-d"; an invalid QDate when the text does not start with one.
QDate ReadDate(const QString& AText, qsizetype& APos) {
    const qsizetype start = APos;
    const int year = ReadNumber(AText, APos, 4);
    // The year must be exactly four digits: "202-01-01" moves APos by only 3 and fails.
    if (APos - start != 4 || !Skip(AText, APos, u'-'))
        return {};
    const int month = ReadNumber(AText, APos, 2);
    if (month < 0 || !Skip(AText, APos, u'-'))
        return {};
    const int day = ReadNumber(AText, APos, 2);
    // A third day digit makes the date invalid. Month and day may each have one or two digits, so
    // "2023-1-5" passes.
    if (day < 0 || IsAsciiDigit(AText, APos))
        return {};
    // QDate itself refuses out-of-range fields, so "2023-02-30" yields an invalid date.
    return QDate(year, month, day);
}

// Fraction digits after the seconds as milliseconds: ".42" is 420 ms, ".4567" 456 ms.
int ReadMilliseconds(const QString& AText, qsizetype& APos) {
    // A dot with no digit after it is consumed and gives 0 ms; the caller then finds no digit at
    // APos and goes on.
    if (!Skip(AText, APos, u'.') || !IsAsciiDigit(AText, APos))
        return 0;
    int msecs = 0;
    // The scale runs 100, 10, 1, 0, 0, and so on, so digits past the third are consumed but add
    // nothing. For ".4567" the sum is 400 + 50 + 6 + 0.
    for (int scale = 100; IsAsciiDigit(AText, APos); ++APos, scale /= 10)
        msecs += (AText[APos].unicode() - u'0') * scale;
    return msecs;
}

// "h[:m[:s[.fff]]]"; an invalid QTime when there is no hour or a field is out of range.
// Whatever follows the time (a zone) is ignored.
QTime ReadTime(const QString& AText, qsizetype& APos) {
    // An hour alone, such as "14", is a valid time with zero minutes and seconds. "14:" fails,
    // because the minute after the colon reads -1.
    const int hour = ReadNumber(AText, APos, 2);
    int minute = 0;
    int second = 0;
    int msecs = 0;
    if (hour >= 0 && Skip(AText, APos, u':')) {
        minute = ReadNumber(AText, APos, 2);
        if (minute >= 0 && Skip(AText, APos, u':')) {
            second = ReadNumber(AText, APos, 2);
            msecs = ReadMilliseconds(AText, APos);
        }
    }
    // A digit left over after a field's maximum length makes the time invalid: "123:00" reads hour
    // 12 and then stops on "3". QTime refuses values such as hour 25.
    if (hour < 0 || minute < 0 || second < 0 || IsAsciiDigit(AText, APos))
        return {};
    return QTime(hour, minute, second, msecs);
}

} // namespace

// Returns 0 whenever the date or the time cannot be read. For "2021-07-04T09:15:30.25+02:00" it
// gives 2021-07-04 09:15:30.250, and the "+02:00" is dropped.
TDateTime ParseCaptureTime(const QString& AText) {
    const QString text = AText.trimmed();
    qsizetype pos = 0;
    const QDate date = ReadDate(text, pos);
    if (!date.isValid())
        return 0;
    // Text that holds only a date gives midnight.
    QTime time(0, 0);
    if (pos < text.size()) {
        // This skips any run of non-digits. "2023-05-01x" therefore skips the "x", finds no hour
        // at the end and returns 0.
        while (pos < text.size() && !IsAsciiDigit(text, pos)) // a blank or the letter T
            ++pos;
        time = ReadTime(text, pos);
        if (!time.isValid())
            return 0;
    }
    // UTC so that a time in a daylight-saving gap of this machine is kept as written.
    return DateTimeFromQt(QDateTime(date, time, QTimeZone::utc()));
}

// ---- items

TLrRootFolderItem::TLrRootFolderItem(int AId, QString AAbsolutePath, QString AName,
                                     QString ARelativePathFromCatalog)
    : FId(AId), FAbsolutePath(std::move(AAbsolutePath)), FName(std::move(AName)),
      FRelativePathFromCatalog(std::move(ARelativePathFromCatalog)) {
}

TLrFolderItem::TLrFolderItem(int AId, QString APathFromRoot, int ARootFolder)
    : FId(AId), FPathFromRoot(std::move(APathFromRoot)), FRootFolder(ARootFolder) {
}

// ACollection is the collection that owns this item through a unique_ptr; the item only points
// back to it.
TLrFileItem::TLrFileItem(TLrFileCollection* ACollection, int AIdLocal, QString AIdGlobal,
                         QString ABaseName, QString AExtension, QString AOriginalFilename,
                         int AFolder)
    : FCollection(ACollection), FIdLocal(AIdLocal), FIdGlobal(std::move(AIdGlobal)),
      FBaseName(std::move(ABaseName)), FExtension(std::move(AExtension)),
      FOriginalFilename(std::move(AOriginalFilename)), FFolder(AFolder) {
}

// The parts are joined by plain concatenation, with no separator between folder and base name.
// Without a collection the result is empty; with an unknown folder it is just "base.ext".
QString TLrFileItem::GetFullName() const {
    if (!FCollection)
        return {};
    const TLightroomCatalog* catalog = FCollection->Catalog();
    const QString folder = catalog ? catalog->GetFolder(FFolder) : QString();
    return QDir::toNativeSeparators(folder + FBaseName + u'.' + FExtension);
}

// A name built without a known folder or root is not absolute, so this returns empty for it.
QString TLrFileItem::PathOnDisk() const {
    const QString fullName = GetFullName();
    return std::filesystem::path(fullName.toStdU16String()).is_absolute() ? fullName : QString();
}

TLightroomCatalog* TLrFileItem::Catalog() const {
    return FCollection ? FCollection->Catalog() : nullptr;
}

// Empty arguments keep the current part, and the base name column is always written.
void TLrFileItem::Update(const QString& ABaseName, const QString& AExtension) {
    WriteName(ABaseName.isEmpty() ? FBaseName : ABaseName,
              AExtension.isEmpty() ? FExtension : AExtension, true);
}

// Only the extension columns change; baseName in the catalog is left as it is.
void TLrFileItem::SetExtension(const QString& AValue) {
    WriteName(FBaseName, AValue, false);
}

void TLrFileItem::SetRating(int AValue) {
    TLightroomCatalog* catalog = Catalog();
    // Values outside 0..5 are ignored without a message.
    if (!catalog || AValue < 0 || AValue > 5)
        return;
    // The database is written before the cached value changes, so if ExecSQL throws, FRating keeps
    // its old value.
    catalog->ExecSQL(RatingStatement, {qint64(AValue), qint64(FIdLocal)});
    FRating = AValue;
}

void TLrFileItem::WriteName(const QString& ABaseName, const QString& AExtension,
                            bool AWithBaseName) {
    TLightroomCatalog* catalog = Catalog();
    // Without a catalog, nothing changes, neither in the database nor in memory.
    if (!catalog)
        return;
    const QString fileName = ABaseName + u'.' + AExtension;
    QList<TSQLValue> values = {AExtension, fileName, LowerAscii(fileName), LowerAscii(AExtension)};
    if (AWithBaseName)
        values << ABaseName;
    values << qint64(FIdLocal);
    // The write comes first, so a throwing statement leaves the item's name and the name index
    // untouched.
    catalog->ExecSQL(AWithBaseName ? RenameStatement : ExtensionStatement, values);

    // The old full name must be taken before the fields change, because NameChanged uses it to
    // find the index entry. FCollection is non-null here, since Catalog() returned a catalog only
    // through it.
    const QString oldFullName = GetFullName();
    FBaseName = ABaseName;
    FExtension = AExtension;
    FCollection->NameChanged(*this, oldFullName);
}

// ---- collections

TLrRootFolderItem& TLrRootFolderCollection::Add(int AId, const QString& AAbsolutePath,
                                                const QString& AName,
                                                const QString& ARelativePathFromCatalog) {
    FItems.push_back(
        std::make_unique<TLrRootFolderItem>(AId, AAbsolutePath, AName, ARelativePathFromCatalog));
    // A duplicate id still adds an item, but the index keeps the first position, so FindById
    // returns the first item loaded with that id.
    if (!FIndexById.contains(AId))
        FIndexById.insert(AId, Count() - 1);
    return *FItems.back();
}

const TLrRootFolderItem* TLrRootFolderCollection::FindById(int AId) const {
    const auto found = FIndexById.constFind(AId);
    // An unknown id gives nullptr.
    return found == FIndexById.cend() ? nullptr : FItems[size_t(found.value())].get();
}

TLrFolderItem& TLrFolderCollection::Add(int AId, const QString& APathFromRoot, int ARootFolder) {
    FItems.push_back(std::make_unique<TLrFolderItem>(AId, APathFromRoot, ARootFolder));
    if (!FIndexById.contains(AId))
        FIndexById.insert(AId, Count() - 1);
    return *FItems.back();
}

const TLrFolderItem* TLrFolderCollection::FindById(int AId) const {
    const auto found = FIndexById.constFind(AId);
    return found == FIndexById.cend() ? nullptr : FItems[size_t(found.value())].get();
}

// ACatalog may be null; files added then keep default image values.
TLrFileCollection::TLrFileCollection(TLightroomCatalog* ACatalog) : FCatalog(ACatalog) {
}

TLrFileItem& TLrFileCollection::Add(int AIdLocal, const QString& AIdGlobal,
                                    const QString& ABaseName, const QString& AExtension,
                                    const QString& AOrgFilename, int AFolder) {
    FItems.push_back(std::make_unique<TLrFileItem>(this, AIdLocal, AIdGlobal, ABaseName, AExtension,
                                                   AOrgFilename, AFolder));
    TLrFileItem& item = *FItems.back();
    if (FCatalog) {
        const TLrImageValues values = FCatalog->ImageValuesOf(AIdLocal);
        item.FImagesId = values.ImagesId;
        item.FRating = values.Rating;
        item.FCaptureTime = values.CaptureTime;
        item.FOrientation = values.Orientation;
    }
    // Before the first lookup there is no index to update; BuildIndex reads every current name
    // later.
    if (FIndexBuilt)
        IndexName(Count() - 1);
    return item;
}

void TLrFileCollection::IndexName(int AIndex) const {
    // The index is a multi-hash, so files whose names fold to the same key all stay in it.
    FIndexByName.insert(LowerAscii(FItems[size_t(AIndex)]->GetFullName()), AIndex);
}

// Lookups are const yet fill the index, which happens once on first use; after that, Add and
// NameChanged keep it current.
void TLrFileCollection::BuildIndex() const {
    if (FIndexBuilt)
        return;
    FIndexByName.clear();
    FIndexByName.reserve(Count());
    for (int i = 0; i < Count(); ++i)
        IndexName(i);
    FIndexBuilt = true;
}

TLrFileItem* TLrFileCollection::FindFile(const QString& AFilename) const {
    BuildIndex();
    // The first loaded of equal names wins.
    int first = -1;
    // The hash gives equal keys in no promised order, so the smallest index, the first loaded, is
    // picked explicitly. Folding covers only A-Z, so names that differ in other letters' case do
    // not match.
    const auto [begin, end] = FIndexByName.equal_range(LowerAscii(AFilename));
    for (auto it = begin; it != end; ++it)
        if (first < 0 || it.value() < first)
            first = it.value();
    return first < 0 ? nullptr : FItems[size_t(first)].get();
}

std::vector<TLrFileItem*> TLrFileCollection::FilesNamedExactly(const QString& AFilename) const {
    BuildIndex();
    // The folded index holds every exact match among its candidates.
    std::vector<int> indexes;
    const auto [begin, end] = FIndexByName.equal_range(LowerAscii(AFilename));
    // The comparison is exact and case-sensitive against GetFullName, which uses native
    // separators, so AFilename must use them as well.
    for (auto it = begin; it != end; ++it)
        if (FItems[size_t(it.value())]->GetFullName() == AFilename)
            indexes.push_back(it.value());
    // Sorting returns the matches in load order.
    std::sort(indexes.begin(), indexes.end());
    std::vector<TLrFileItem*> items;
    for (const int index : indexes)
        items.push_back(FItems[size_t(index)].get());
    return items;
}

void TLrFileCollection::NameChanged(const TLrFileItem& AItem, const QString& AOldFullName) {
    if (!FIndexBuilt)
        return;
    // Only the pair of this item and its old key is removed, and then it is indexed under its new
    // name; other files with the same folded name keep their entries.
    const QString oldKey = LowerAscii(AOldFullName);
    const auto [begin, end] = FIndexByName.equal_range(oldKey);
    for (auto it = begin; it != end; ++it) {
        const int index = it.value();
        if (FItems[size_t(index)].get() == &AItem) {
            FIndexByName.remove(oldKey, index);
            IndexName(index);
            return;
        }
    }
}

// ---- catalog

TLightroomCatalog::TLightroomCatalog(const QString& ACatalogFile, EOpenMode AMode)
    : FCatalogFile(ACatalogFile), FRootFolders(std::make_unique<TLrRootFolderCollection>()),
      FFolders(std::make_unique<TLrFolderCollection>()),
      FFiles(std::make_unique<TLrFileCollection>(this)) {
    // This check runs before the database is opened, so a missing catalog is reported with
    // FileNotFoundText.
    if (!ExistsOnDisk(ACatalogFile))
        throw EError(QString::fromLatin1(FileNotFoundText).arg(ACatalogFile));
    FDatabase = std::make_unique<TSQLiteDatabase>(ACatalogFile, AMode);
    // LoadCatalog catches its own failures, so construction succeeds with whatever was read, and
    // FLoadError holds the reason.
    LoadCatalog();
}

// Members go in reverse order: files, folders, root folders, then the connection.
TLightroomCatalog::~TLightroomCatalog() = default;

QString TLightroomCatalog::GetRootFolder(int AId) const {
    const TLrRootFolderItem* root = FRootFolders->FindById(AId);
    // An unknown root id gives empty.
    return root ? QDir::toNativeSeparators(root->AbsolutePath()) : QString();
}

QString TLightroomCatalog::GetFolder(int AId) const {
    const TLrFolderItem* folder = FFolders->FindById(AId);
    if (!folder)
        return {};
    // An unknown folder gives empty; a folder with an unknown root gives just its path from the
    // root.
    return QDir::toNativeSeparators(GetRootFolder(folder->RootFolder()) + folder->PathFromRoot());
}

TLrImageValues TLightroomCatalog::ImageValuesOf(int AIdLocal) const {
    // An image id with no row gives default-constructed values.
    return FImageValues.value(AIdLocal);
}

std::vector<TLrImageValues> TLightroomCatalog::ImagesOf(int AIdLocal) const {
    // Returns all rows of the file, with the master first as LoadImageRows orders them; an unknown
    // id gives an empty list.
    return FImages.value(AIdLocal);
}

void TLightroomCatalog::ExecSQL(const QString& ASQL, const QList<TSQLValue>& ABinds) {
    FDatabase->ExecSQL(ASQL, ABinds);
}

// The first failure ends the load; what was read stays and the reason is kept.
void TLightroomCatalog::LoadCatalog() {
    // The order matters: image values must be loaded before the files, because FFiles->Add copies
    // them out of FImageValues.
    try {
        const TSQLiteTable roots = FDatabase->GetTable(RootFoldersQuery);
        for (int row = 0; row < roots.RowCount(); ++row)
            FRootFolders->Add(int(roots.FieldAsInteger(row, QStringLiteral("id_local"))),
                              roots.FieldAsString(row, QStringLiteral("absolutePath")),
                              roots.FieldAsString(row, QStringLiteral("name")),
                              roots.FieldAsString(row, QStringLiteral("relativePathFromCatalog")));

        const TSQLiteTable folders = FDatabase->GetTable(FoldersQuery);
        for (int row = 0; row < folders.RowCount(); ++row)
            FFolders->Add(int(folders.FieldAsInteger(row, QStringLiteral("id_local"))),
                          folders.FieldAsString(row, QStringLiteral("pathFromRoot")),
                          int(folders.FieldAsInteger(row, QStringLiteral("rootFolder"))));

        LoadImageValues();
        const TSQLiteTable files = FDatabase->GetTable(FilesQuery);
        if (files.RowCount() == 0)
            return;
        // The column positions are looked up once, outside the row loop.
        const int idLocal = files.FieldIndex(QStringLiteral("id_local"));
        const int idGlobal = files.FieldIndex(QStringLiteral("id_global"));
        const int baseName = files.FieldIndex(QStringLiteral("baseName"));
        const int extension = files.FieldIndex(QStringLiteral("extension"));
        const int originalFilename = files.FieldIndex(QStringLiteral("originalFilename"));
        const int folder = files.FieldIndex(QStringLiteral("folder"));
        for (int row = 0; row < files.RowCount(); ++row)
            FFiles->Add(int(files.FieldAsInteger(row, idLocal)), files.FieldAsString(row, idGlobal),
                        files.FieldAsString(row, baseName), files.FieldAsString(row, extension),
                        files.FieldAsString(row, originalFilename),
                        int(files.FieldAsInteger(row, folder)));
    } catch (const std::exception& e) {
        // Roots, folders and files added before the failure stay in their collections.
        FLoadError = ErrorMessage(e);
    }
}

// Optional data: any failure leaves every file with zero image values.
void TLightroomCatalog::LoadImageValues() {
    // LoadImageRows may have filled part of both maps before throwing; the catch clears them, so
    // no file gets partial values.
    try {
        // A catalog without the columns of virtual copies, labels or picks still gives its
        // images.
        const QSet<QString> columns = ColumnsOf(*FDatabase, QStringLiteral("Adobe_images"));
        // ColumnsOf folds names, so they are compared in lower case. Virtual copies are read only
        // when both columns exist.
        const bool withCopies = columns.contains(QStringLiteral("masterimage")) &&
                                columns.contains(QStringLiteral("copyname"));
        QString query = ImagesColumns;
        if (withCopies)
            query += QStringLiteral(", masterImage, copyName");
        // Each optional column is tested in folded form but added to the query as written. A full
        // query reads "id_local, rating, orientation, captureTime, rootFile, masterImage,
        // copyName, colorLabels, pick".
        for (const QString& column : {QStringLiteral("colorLabels"), QStringLiteral("pick")})
            if (columns.contains(LowerAscii(column)))
                query += QStringLiteral(", ") + column;
        const TSQLiteTable images =
            FDatabase->GetTable(QStringLiteral("SELECT %1 FROM Adobe_images").arg(query));
        LoadImageRows(images, withCopies);
    } catch (const std::exception&) {
        FImageValues.clear();
        FImages.clear();
    }
}

// What the catalog's other tables hold of each image, by image id. Each table is read once;
// one that is missing or cannot be read leaves its values unknown.
struct TLightroomCatalog::TImageWork {
    // The Has flags tell ApplyTo whether an image with no entry has empty text or unknown text.
    // They are set only after a table has been read in full.
    bool HasCaption = false;
    bool HasCopyright = false;
    QHash<int, std::pair<QString, QString>> Iptc; // caption, copyright
    bool HasKeywords = false;
    QHash<int, QList<QStringList>> Keywords;
    QHash<int, std::pair<double, double>> Gps;

    void LoadIptc(const TSQLiteDatabase& ADatabase);
    void LoadKeywords(const TSQLiteDatabase& ADatabase);
    void LoadGps(const TSQLiteDatabase& ADatabase);
    void ApplyTo(TLrImageValues& AValues) const;
};

void TLightroomCatalog::TImageWork::LoadIptc(const TSQLiteDatabase& ADatabase) {
    try {
        const QSet<QString> columns = ColumnsOf(ADatabase, QStringLiteral("AgLibraryIPTC"));
        const bool caption = columns.contains(QStringLiteral("caption"));
        const bool copyright = columns.contains(QStringLiteral("copyright"));
        if (!columns.contains(QStringLiteral("image")) || (!caption && !copyright))
            return;
        const TSQLiteTable table = ADatabase.GetTable(
            QStringLiteral("SELECT image, %1, %2 FROM AgLibraryIPTC")
                .arg(caption ? QStringLiteral("caption") : QStringLiteral("NULL"),
                     copyright ? QStringLiteral("copyright") : QStringLiteral("NULL")));
        Iptc.reserve(table.RowCount());
        for (int row = 0; row < table.RowCount(); ++row) {
            const int image = int(table.FieldAsInteger(row, 0));
            // When an image has several rows, its first one wins.
            if (!Iptc.contains(image))
                Iptc.insert(image, {table.FieldAsString(row, 1), table.FieldAsString(row, 2)});
        }
        HasCaption = caption;
        HasCopyright = copyright;
    } catch (const std::exception&) {
        // A failure part-way drops everything read, so no image gets IPTC values from a half-read
        // table.
        Iptc.clear();
        HasCaption = HasCopyright = false;
    }
}

void TLightroomCatalog::TImageWork::LoadKeywords(const TSQLiteDatabase& ADatabase) {
    try {
        const TSQLiteTable keywords = ADatabase.GetTable(
            QStringLiteral("SELECT id_local, name, parent FROM AgLibraryKeyword"));
        const TSQLiteTable tags =
            ADatabase.GetTable(QStringLiteral("SELECT image, tag FROM AgLibraryKeywordImage"));
        QHash<int, std::pair<QString, int>> tree; // id -> name, parent
        tree.reserve(keywords.RowCount());
        for (int row = 0; row < keywords.RowCount(); ++row)
            tree.insert(int(keywords.FieldAsInteger(row, 0)),
                        {keywords.FieldAsString(row, 1), int(keywords.FieldAsInteger(row, 2))});
        // The tree's root is a row without a name: it is no part of any path. A parent chain
        // that comes back to itself ends where it does.
        QHash<int, QStringList> paths;
        // Paths are cached per keyword id. With rows 1:("",0), 2:("Places",1) and 3:("Paris",2),
        // tag 3 gives ["Places","Paris"]: row 1 adds nothing, and the walk stops at 0 because 0 is
        // no row.
        const auto pathOf = [&](int AKeyword) {
            if (const auto found = paths.constFind(AKeyword); found != paths.cend())
                return found.value();
            QStringList path;
            QSet<int> seen;
            // The seen set stops the walk at the first repeated id, so a cyclic parent chain
            // cannot loop forever.
            for (int id = AKeyword; tree.contains(id) && !seen.contains(id);
                 id = tree.value(id).second) {
                seen.insert(id);
                if (!tree.value(id).first.isEmpty())
                    path.prepend(tree.value(id).first);
            }
            paths.insert(AKeyword, path);
            return path;
        };
        for (int row = 0; row < tags.RowCount(); ++row) {
            const QStringList path = pathOf(int(tags.FieldAsInteger(row, 1)));
            // The operator creates an empty list for an image whose tags give no path. Once
            // HasKeywords is set, that image has keywords known to be none.
            QList<QStringList>& own = Keywords[int(tags.FieldAsInteger(row, 0))];
            // A path an image already has is not added again, even when several tag rows lead to
            // it.
            if (!path.isEmpty() && !own.contains(path))
                own << path;
        }
        HasKeywords = true;
    } catch (const std::exception&) {
        Keywords.clear();
        HasKeywords = false;
    }
}

void TLightroomCatalog::TImageWork::LoadGps(const TSQLiteDatabase& ADatabase) {
    try {
        const TSQLiteTable table = ADatabase.GetTable(
            QStringLiteral("SELECT image, gpsLatitude, gpsLongitude FROM AgHarvestedExifMetadata"));
        for (int row = 0; row < table.RowCount(); ++row) {
            const auto latitude = NumberOf(table, row, 1);
            const auto longitude = NumberOf(table, row, 2);
            // A row missing either coordinate, or with one out of range, is skipped. A later valid
            // row for the same image replaces an earlier one.
            if (latitude && longitude && std::abs(*latitude) <= 90 && std::abs(*longitude) <= 180)
                Gps.insert(int(table.FieldAsInteger(row, 0)), {*latitude, *longitude});
        }
    } catch (const std::exception&) {
        Gps.clear();
    }
}

void TLightroomCatalog::TImageWork::ApplyTo(TLrImageValues& AValues) const {
    // IPTC text is set only when the image has a row and the column was read; otherwise AValues
    // keeps its own.
    if (const auto iptc = Iptc.constFind(AValues.ImagesId); iptc != Iptc.cend()) {
        if (HasCaption)
            AValues.Caption = iptc->first;
        if (HasCopyright)
            AValues.Copyright = iptc->second;
    }
    // When keywords were read, an image with none gets an empty list, which replaces what AValues
    // held.
    if (HasKeywords)
        AValues.Keywords = Keywords.value(AValues.ImagesId);
    if (const auto gps = Gps.constFind(AValues.ImagesId); gps != Gps.cend()) {
        AValues.GpsLatitude = gps->first;
        AValues.GpsLongitude = gps->second;
    }
}

TLightroomCatalog::TImageWork TLightroomCatalog::LoadImageWork() {
    TImageWork work;
    // Each loader catches its own failure, so a missing table leaves only its own values unknown.
    work.LoadIptc(*FDatabase);
    work.LoadKeywords(*FDatabase);
    work.LoadGps(*FDatabase);
    return work;
}

void TLightroomCatalog::LoadImageRows(const TSQLiteTable& AImages, bool AWithCopies) {
    // Digests and the other tables are read even when Adobe_images has no rows, so
    // FHasDevelopDigests is still set.
    const QHash<int, QString> digests = LoadDevelopDigests();
    const TImageWork work = LoadImageWork();
    if (AImages.RowCount() == 0)
        return;
    const int idLocal = AImages.FieldIndex(QStringLiteral("id_local"));
    const int rating = AImages.FieldIndex(QStringLiteral("rating"));
    const int orientation = AImages.FieldIndex(QStringLiteral("orientation"));
    const int captureTime = AImages.FieldIndex(QStringLiteral("captureTime"));
    const int rootFile = AImages.FieldIndex(QStringLiteral("rootFile"));
    // These are -1 when the copy columns were not selected and are read only when AWithCopies is
    // set.
    const int masterImage = AWithCopies ? AImages.FieldIndex(QStringLiteral("masterImage")) : -1;
    const int copyName = AWithCopies ? AImages.FieldIndex(QStringLiteral("copyName")) : -1;
    const QStringList& columns = AImages.Columns();
    // They are -1 when LoadImageValues did not select these columns; the values then stay at their
    // defaults.
    const int colorLabels = columns.indexOf(QStringLiteral("colorLabels"));
    const int pick = columns.indexOf(QStringLiteral("pick"));
    FImages.reserve(AImages.RowCount());
    for (int row = 0; row < AImages.RowCount(); ++row) {
        TLrImageValues values;
        values.ImagesId = int(AImages.FieldAsInteger(row, idLocal));
        values.Rating = RatingOf(AImages.FieldAsString(row, rating));
        values.CaptureTime = ParseCaptureTime(AImages.FieldAsString(row, captureTime));
        values.Orientation = AImages.FieldAsString(row, orientation);
        if (AWithCopies) {
            values.MasterImage = int(AImages.FieldAsInteger(row, masterImage));
            values.CopyName = AImages.FieldAsString(row, copyName);
        }
        values.DevelopDigest = digests.value(values.ImagesId);
        if (colorLabels >= 0)
            values.ColorLabel = AImages.FieldAsString(row, colorLabels);
        if (pick >= 0) {
            const double value = AImages.FieldAsString(row, pick).toDouble();
            values.Pick = value > 0.5 ? 1 : value < -0.5 ? -1 : 0;
        }
        work.ApplyTo(values);
        // Rows are grouped by rootFile, the file's id_local; the operator creates the list on the
        // first row of a file.
        std::vector<TLrImageValues>& images = FImages[int(AImages.FieldAsInteger(row, rootFile))];
        // The first master goes first, whatever the order of the rows.
        if (!values.IsVirtualCopy() && !images.empty() && images.front().IsVirtualCopy())
            images.insert(images.begin(), std::move(values));
        else
            images.push_back(std::move(values));
    }
    FImageValues.reserve(FImages.size());
    // Each file's own values are the front row: its master when it has one, otherwise the first
    // copy read.
    for (auto it = FImages.cbegin(); it != FImages.cend(); ++it)
        FImageValues.insert(it.key(), it.value().front());
}

// Image id -> its develop digest; empty when the catalog has no such table or column.
QHash<int, QString> TLightroomCatalog::LoadDevelopDigests() {
    QHash<int, QString> digests;
    // The flag is reset first, so it ends true only when the table could be read.
    FHasDevelopDigests = false;
    try {
        const TSQLiteTable settings = FDatabase->GetTable(DevelopDigestsQuery);
        // This is true as soon as the table is read, even when it has no rows.
        FHasDevelopDigests = true;
        if (settings.RowCount() == 0)
            return digests;
        const int image = settings.FieldIndex(QStringLiteral("image"));
        const int digest = settings.FieldIndex(QStringLiteral("digest"));
        digests.reserve(settings.RowCount());
        for (int row = 0; row < settings.RowCount(); ++row) {
            const int id = int(settings.FieldAsInteger(row, image));
            const QString text = settings.FieldAsString(row, digest);
            // Empty digests are skipped, so an image's first non-empty digest wins over later
            // rows.
            if (!text.isEmpty() && !digests.contains(id))
                digests.insert(id, text);
        }
    } catch (const std::exception&) {
        // A failure part-way drops all digests read so far and reports the table as absent.
        FHasDevelopDigests = false;
        digests.clear();
    }
    return digests;
}

} // namespace vantrel
