#pragma once

#include <QHash>
#include <QString>

#include <vector>

namespace vantrel {

class TLightroomCatalog;
class TLrFileItem;
class TLrRootFolderItem;

// "Look for the roots stored under From in To": a catalog brought from another machine.
struct TRootMapping {
    QString From; // as Lightroom stores folders: forward slashes, ending in "/"
    QString To;   // a folder of this machine, ending in "/"
};

// Reads "OLD=NEW" (split at the first "="; backslashes of OLD read as "/"). Throws EError
// naming the text when it has no "=" or a side is empty.
TRootMapping ParseRootMapping(const QString& AText);

// Where a root folder was found on this machine.
enum class ERootPlace { rpAbsolutePath, rpMapped, rpRelativePath, rpNotFound };

struct TRootLocation {
    // The folder, ending in "/"; the stored absolutePath when it was not found elsewhere.
    QString Folder;
    ERootPlace Place = ERootPlace::rpNotFound;
};

// The folder a mapping gives a stored root path; empty when no mapping matches. The longest
// matching From wins; a match ends at a "/" of the root path, and letter case counts except
// for A-Z in a Windows root ("C:/", "//server/").
QString MappedRootFolder(const QString& AAbsolutePath, const std::vector<TRootMapping>& AMappings);

// Finds a root folder: where an explicit mapping says, else at its absolutePath, else at
// ACatalogFolder joined with its relativePathFromCatalog (Lightroom's own way to find the
// photos of a catalog that moved with them). Only an existing folder of this machine counts,
// so a stored "C:/..." is never read against the current folder.
TRootLocation LocateRootFolder(const QString& AAbsolutePath,
                               const QString& ARelativePathFromCatalog,
                               const QString& ACatalogFolder,
                               const std::vector<TRootMapping>& AMappings);

// Where the root folders of one catalog are on this machine, found once when it is made. The
// catalog's own paths stay as they are: they name the records (and are what updates match);
// only reading and writing files on the disk goes through here.
class TRootFolders {
public:
    TRootFolders(const TLightroomCatalog& ACatalog, const std::vector<TRootMapping>& AMappings);

    struct TRoot {
        const TLrRootFolderItem* Item;
        TRootLocation Location;
        int FileCount; // the catalog's file records in it
    };
    // Every root (the first of an id only), in catalog order.
    const std::vector<TRoot>& Roots() const { return FRoots; }

    // The root a file is in; nullptr when its folder or its root is missing from the catalog.
    const TRoot* RootOf(const TLrFileItem& AFile) const;
    // The file's path on this machine: its root's location, the folder's path from the root
    // and the name. Empty where TLrFileItem::PathOnDisk is empty (no absolute path); the
    // stored path where the root was not found.
    QString PathOnDisk(const TLrFileItem& AFile) const;

private:
    const TLightroomCatalog& FCatalog;
    std::vector<TRoot> FRoots;
    QHash<int, int> FIndexById;
};

} // namespace vantrel
