#pragma once

#include "catalog/U_SQLite.h"
#include "tools/U_DateTime.h"

#include <QHash>
#include <QMultiHash>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace vantrel {

class TLightroomCatalog;
class TLrFileCollection;

// One row of AgLibraryRootFolder.
class TLrRootFolderItem {
public:
    TLrRootFolderItem(int AId, QString AAbsolutePath, QString AName,
                      QString ARelativePathFromCatalog);
    int Id() const { return FId; }
    const QString& AbsolutePath() const { return FAbsolutePath; }
    const QString& Name() const { return FName; }
    const QString& RelativePathFromCatalog() const { return FRelativePathFromCatalog; }

private:
    int FId;
    QString FAbsolutePath;
    QString FName;
    QString FRelativePathFromCatalog;
};

// One row of AgLibraryFolder.
class TLrFolderItem {
public:
    TLrFolderItem(int AId, QString APathFromRoot, int ARootFolder);
    int Id() const { return FId; }
    const QString& PathFromRoot() const { return FPathFromRoot; }
    int RootFolder() const { return FRootFolder; }

private:
    int FId;
    QString FPathFromRoot;
    int FRootFolder;
};

// One row of AgLibraryFile with the values of its first Adobe_images row.
class TLrFileItem {
public:
    TLrFileItem(TLrFileCollection* ACollection, int AIdLocal, QString AIdGlobal, QString ABaseName,
                QString AExtension, QString AOriginalFilename, int AFolder);

    int IdLocal() const { return FIdLocal; }
    const QString& IdGlobal() const { return FIdGlobal; }
    const QString& BaseName() const { return FBaseName; }
    const QString& Extension() const { return FExtension; }
    int Folder() const { return FFolder; }
    const QString& OriginalFilename() const { return FOriginalFilename; }
    int ImagesId() const { return FImagesId; }
    int Rating() const { return FRating; }
    TDateTime CaptureTime() const { return FCaptureTime; }
    const QString& Orientation() const { return FOrientation; }
    TLrFileCollection* Collection() const { return FCollection; }

    // Path on disk: folder path + base name + "." + extension, native separators.
    // Empty for an item outside a collection.
    QString GetFullName() const;
    // The full name when it is an absolute path of this system; empty otherwise. A record whose
    // folder or root folder is missing (or whose root is another system's, such as C:/ here)
    // has a bare or relative full name, which would be read against the current folder: such a
    // record names no file that may be touched.
    QString PathOnDisk() const;

    // The edits below each run one statement on the catalog, with the values bound as
    // parameters; the item changes only once the statement succeeded, and a failure throws
    // the wrapper's ESQLiteException. An item without a catalog ignores them.

    // Renames the record to ABaseName.AExtension; an empty part keeps the current one.
    void Update(const QString& ABaseName, const QString& AExtension);
    // Changes the extension only (the base name column is not written).
    void SetExtension(const QString& AValue);
    // Writes the rating of the file's image rows; a value outside 0 to 5 does nothing.
    void SetRating(int AValue);

private:
    friend class TLrFileCollection;
    TLightroomCatalog* Catalog() const;
    void WriteName(const QString& ABaseName, const QString& AExtension, bool AWithBaseName);

    TLrFileCollection* FCollection;
    int FIdLocal;
    QString FIdGlobal;
    QString FBaseName;
    QString FExtension;
    QString FOriginalFilename;
    int FFolder;
    int FImagesId = 0;
    int FRating = 0;
    TDateTime FCaptureTime = 0;
    QString FOrientation;
};

// Ordered list of root folders; first loaded wins a look-up by id.
class TLrRootFolderCollection {
public:
    TLrRootFolderItem& Add(int AId, const QString& AAbsolutePath, const QString& AName,
                           const QString& ARelativePathFromCatalog);
    int Count() const { return static_cast<int>(FItems.size()); }
    const TLrRootFolderItem& Item(int AIndex) const { return *FItems.at(AIndex); }
    const TLrRootFolderItem* FindById(int AId) const;

private:
    std::vector<std::unique_ptr<TLrRootFolderItem>> FItems;
    QHash<int, int> FIndexById;
};

// Ordered list of folders; first loaded wins a look-up by id.
class TLrFolderCollection {
public:
    TLrFolderItem& Add(int AId, const QString& APathFromRoot, int ARootFolder);
    int Count() const { return static_cast<int>(FItems.size()); }
    const TLrFolderItem& Item(int AIndex) const { return *FItems.at(AIndex); }
    const TLrFolderItem* FindById(int AId) const;

private:
    std::vector<std::unique_ptr<TLrFolderItem>> FItems;
    QHash<int, int> FIndexById;
};

// The values of one Adobe_images row, as they are attached to a file item.
struct TLrImageValues {
    int ImagesId = 0;
    int Rating = 0;
    TDateTime CaptureTime = 0;
    QString Orientation;
    int MasterImage = 0;   // the master's Adobe_images id for a virtual copy, 0 for a master
    QString CopyName;      // a virtual copy's name as the user gave it; often empty
    QString DevelopDigest; // Adobe_imageDevelopSettings.digest; empty when the catalog has none

    // The user's own work as the catalog holds it. None where the catalog lacks the table or
    // column (or the image its row): such a value is not known, which is not the same as empty.
    std::optional<QString> ColorLabel; // Adobe_images.colorLabels ("Red"); empty: no label
    std::optional<int> Pick;           // Adobe_images.pick: 1 picked, -1 rejected, 0 neither
    std::optional<QString> Caption;    // AgLibraryIPTC.caption
    std::optional<QString> Copyright;  // AgLibraryIPTC.copyright
    // Each keyword of the image as its path from the top of the keyword tree ("Places",
    // "France", "Paris"); empty: no keywords.
    std::optional<QList<QStringList>> Keywords;
    std::optional<double> GpsLatitude;  // degrees, north positive (AgHarvestedExifMetadata)
    std::optional<double> GpsLongitude; // degrees, east positive

    bool IsVirtualCopy() const { return MasterImage != 0; }
};

// Ordered list of file records bound to their catalog.
class TLrFileCollection {
public:
    explicit TLrFileCollection(TLightroomCatalog* ACatalog);
    // Appends an item and gives it the image values its catalog holds for it.
    TLrFileItem& Add(int AIdLocal, const QString& AIdGlobal, const QString& ABaseName,
                     const QString& AExtension, const QString& AOrgFilename, int AFolder);
    int Count() const { return static_cast<int>(FItems.size()); }
    TLrFileItem& Item(int AIndex) const { return *FItems.at(AIndex); }
    TLightroomCatalog* Catalog() const { return FCatalog; }

    // The first item (in load order) whose full name equals AFilename, the letters A-Z
    // folded; nullptr when there is none. Answers through an index of the full names.
    TLrFileItem* FindFile(const QString& AFilename) const;
    // Every item whose full name is exactly AFilename (letter case counts: names that differ in
    // it are two files where names are case-sensitive), in load order.
    std::vector<TLrFileItem*> FilesNamedExactly(const QString& AFilename) const;
    // Moves one item in the index after its full name changed from AOldFullName.
    void NameChanged(const TLrFileItem& AItem, const QString& AOldFullName);

private:
    void BuildIndex() const;
    void IndexName(int AIndex) const;

    TLightroomCatalog* FCatalog;
    std::vector<std::unique_ptr<TLrFileItem>> FItems;
    // Folded full name -> the indexes of the items of that name; the lowest answers.
    mutable QMultiHash<QString, int> FIndexByName;
    mutable bool FIndexBuilt = false;
};

// A Lightroom catalog, read completely into memory when it is created.
class TLightroomCatalog {
public:
    // Throws EError "File not found \"<path>\"" when the file is missing, or the
    // ESQLiteException of the connection when SQLite cannot open it. A load that stops
    // half way keeps what was read; LoadCompleted and LoadError tell.
    explicit TLightroomCatalog(const QString& ACatalogFile,
                               EOpenMode AMode = EOpenMode::omReadWrite);
    ~TLightroomCatalog();
    TLightroomCatalog(const TLightroomCatalog&) = delete;
    TLightroomCatalog& operator=(const TLightroomCatalog&) = delete;

    const QString& CatalogFile() const { return FCatalogFile; }
    TLrFileCollection& Files() const { return *FFiles; }
    const TLrRootFolderCollection& RootFolders() const { return *FRootFolders; }
    const TLrFolderCollection& Folders() const { return *FFolders; }
    TSQLiteDatabase& Database() const { return *FDatabase; }
    bool LoadCompleted() const { return FLoadError.isEmpty(); }
    const QString& LoadError() const { return FLoadError; }

    // Absolute path of a root folder, empty when there is none.
    QString GetRootFolder(int AId) const;
    // Root folder path followed by the folder's path from root, empty when there is none.
    QString GetFolder(int AId) const;

    // Image values of the file record AIdLocal (zeros when it has no image row): those of its
    // master image, or of its first image row when none is a master.
    TLrImageValues ImageValuesOf(int AIdLocal) const;
    // Every image of the file record AIdLocal: the one ImageValuesOf gives first, then its
    // virtual copies in catalog order. Empty when it has no image row.
    std::vector<TLrImageValues> ImagesOf(int AIdLocal) const;
    // Whether the develop digests could be read: only then can a preview be told apart from
    // the previews of the file's other images.
    bool HasDevelopDigests() const { return FHasDevelopDigests; }

    // Runs one statement that returns no rows, its values bound to ?1, ?2 ...; throws the
    // wrapper's ESQLiteException ("Error executing SQL ..." with SQLite's code and message).
    void ExecSQL(const QString& ASQL, const QList<TSQLValue>& ABinds = {});

private:
    void LoadCatalog();
    void LoadImageValues();
    void LoadImageRows(const TSQLiteTable& AImages, bool AWithCopies);
    QHash<int, QString> LoadDevelopDigests();
    struct TImageWork;
    TImageWork LoadImageWork();

    QString FCatalogFile;
    std::unique_ptr<TSQLiteDatabase> FDatabase;
    std::unique_ptr<TLrRootFolderCollection> FRootFolders;
    std::unique_ptr<TLrFolderCollection> FFolders;
    std::unique_ptr<TLrFileCollection> FFiles;
    QHash<int, TLrImageValues> FImageValues;         // by rootFile: its master, else its first row
    QHash<int, std::vector<TLrImageValues>> FImages; // by rootFile: as ImagesOf gives them
    bool FHasDevelopDigests = false;
    QString FLoadError;
};

// Reads Adobe_images.captureTime ("2019-05-12T14:23:45", "2019-05-12 14:23", "2019-05-12",
// with or without fractional seconds and zone); 0 when it cannot be read.
TDateTime ParseCaptureTime(const QString& AText);

} // namespace vantrel
