/*
 * Finds where a catalog's root folders are on this machine and builds file paths from what it
 * finds. ParseRootMapping turns each OLD=NEW text into a mapping. LocateRootFolder tries, in this
 * order, a mapping, the stored absolute path, and the path relative to the catalog file's folder,
 * and it accepts only a folder that exists here. TRootFolders runs that search once per root id
 * when it is built and counts the file records under each root. After that, RootOf and PathOnDisk
 * answer from the kept results, through a catalog reference that must outlive the object.
 */
#include "catalog/U_RootFolders.h"

#include "catalog/U_LightroomCatalog.h"
#include "tools/U_Errors.h"
#include "tools/U_Text.h"

#include <QDir>
#include <QFileInfo>

#include <filesystem>

namespace vantrel {

namespace {

// Adds "/" only when it is missing, so "/a" and "/a/" both give "/a/", and an empty text gives
// "/".
QString WithSlash(const QString& AFolder) {
    return AFolder.endsWith(u'/') ? AFolder : AFolder + u'/';
}

// A drive letter or a network share: another system's path, whose letters A-Z Windows folds.
bool IsWindowsRoot(const QString& APath) {
    // A drive needs at least three characters, so "C:/" counts but "C:" and "C:x" do not; only
    // ASCII letters are taken as drive letters.
    const bool drive =
        APath.size() >= 3 && APath[1] == u':' && APath[2] == u'/' &&
        ((APath[0] >= u'A' && APath[0] <= u'Z') || (APath[0] >= u'a' && APath[0] <= u'z'));
    return drive || APath.startsWith(QStringLiteral("//"));
}

// An existing folder given by an absolute path of this system (links followed).
bool IsFolderHere(const QString& APath) {
    // QDir takes "//server/..." for absolute here, so IsWindowsRoot is what turns it away.
    if (APath.isEmpty() || !QDir::isAbsolutePath(APath) || IsWindowsRoot(APath))
        return false;
    // The error_code overload gives false for a missing or unreadable path instead of throwing.
    std::error_code error;
    return std::filesystem::is_directory(std::filesystem::path(APath.toStdU16String()), error);
}

QString CleanFolder(const QString& APath) {
    // cleanPath drops "." and ".." parts, doubled slashes and the final "/", which WithSlash puts
    // back: "/a/b/../c" gives "/a/c/".
    return WithSlash(QDir::cleanPath(APath));
}

} // namespace

TRootMapping ParseRootMapping(const QString& AText) {
    // The text is split at the first "=", so "a=b=c" maps "a" to "b=c".
    const qsizetype equals = AText.indexOf(u'=');
    const QString from = equals < 0 ? QString() : AText.left(equals);
    const QString to = equals < 0 ? QString() : AText.mid(equals + 1);
    if (from.isEmpty() || to.isEmpty())
        throw EError(QStringLiteral("--map-root takes OLD=NEW, the folder as the catalog has it "
                                    "and the folder where it is now, not \"%1\".")
                         .arg(AText));
    QString stored = from;
    // Only OLD gets its backslashes turned into "/", so it can be compared with the stored paths;
    // NEW is kept as typed.
    stored.replace(u'\\', u'/');
    return {WithSlash(stored), WithSlash(to)};
}

QString MappedRootFolder(const QString& AAbsolutePath, const std::vector<TRootMapping>& AMappings) {
    // The final "/" makes every match end at a folder boundary: From "/Photos/" does not match
    // "/Photos2/".
    const QString root = WithSlash(AAbsolutePath);
    const Qt::CaseSensitivity caseRule =
        IsWindowsRoot(root) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const TRootMapping* best = nullptr;
    for (const TRootMapping& mapping : AMappings) {
        // Qt folds more than A-Z without case; the ASCII fold is what the stored names need.
        const QString head = root.left(mapping.From.size());
        const bool matches = head.size() == mapping.From.size() &&
                             (caseRule == Qt::CaseSensitive ? head == mapping.From
                                                            : SameTextAscii(head, mapping.From));
        // The strict ">" means that, of two equally long From values, the one listed first is
        // kept.
        if (matches && (!best || mapping.From.size() > best->From.size()))
            best = &mapping;
    }
    // Example: root "C:/Photos/2019/", From "C:/Photos/" and To "/mnt/p/" give "/mnt/p/2019/";
    // cleanPath folds away the doubled "/".
    return best ? CleanFolder(best->To + u'/' + root.mid(best->From.size())) : QString();
}

TRootLocation LocateRootFolder(const QString& AAbsolutePath,
                               const QString& ARelativePathFromCatalog,
                               const QString& ACatalogFolder,
                               const std::vector<TRootMapping>& AMappings) {
    // When no mapping matches, the result is empty and fails IsFolderHere, so the search goes on.
    if (const QString mapped = MappedRootFolder(AAbsolutePath, AMappings); IsFolderHere(mapped))
        return {mapped, ERootPlace::rpMapped};
    // The stored path is joined to the folders' paths as it is, so a root stored without its
    // final "/" counts as here when the folder that holds it is.
    if (IsFolderHere(AAbsolutePath.left(AAbsolutePath.lastIndexOf(u'/') + 1)))
        return {AAbsolutePath, ERootPlace::rpAbsolutePath};
    // Relative only: a stored absolute path here would be a second absolutePath.
    const QString relative = ARelativePathFromCatalog;
    // The catalog folder must be absolute as well, so that the joined folder is a path of this
    // system.
    if (!relative.isEmpty() && !QDir::isAbsolutePath(relative) && !IsWindowsRoot(relative) &&
        QDir::isAbsolutePath(ACatalogFolder)) {
        const QString folder = CleanFolder(ACatalogFolder + u'/' + relative);
        if (IsFolderHere(folder))
            return {folder, ERootPlace::rpRelativePath};
    }
    // The stored path is kept, so PathOnDisk falls back to the record's own path.
    return {AAbsolutePath, ERootPlace::rpNotFound};
}

TRootFolders::TRootFolders(const TLightroomCatalog& ACatalog,
                           const std::vector<TRootMapping>& AMappings)
    : FCatalog(ACatalog) {
    const QString catalogFolder = QFileInfo(ACatalog.CatalogFile()).absolutePath();
    const TLrRootFolderCollection& roots = ACatalog.RootFolders();
    for (int i = 0; i < roots.Count(); ++i) {
        const TLrRootFolderItem& root = roots.Item(i);
        // FindById gives the first item of an id, so the ids in FRoots stay unique.
        if (roots.FindById(root.Id()) != &root) // a later row of the same id is never used
            continue;
        // The index is taken before push_back, so it equals the new entry's position.
        FIndexById.insert(root.Id(), int(FRoots.size()));
        FRoots.push_back({&root,
                          LocateRootFolder(root.AbsolutePath(), root.RelativePathFromCatalog(),
                                           catalogFolder, AMappings),
                          0});
    }
    const TLrFileCollection& files = ACatalog.Files();
    for (int i = 0; i < files.Count(); ++i)
        if (const TRoot* root = RootOf(files.Item(i)))
            ++FRoots[size_t(root - FRoots.data())].FileCount;
}

const TRootFolders::TRoot* TRootFolders::RootOf(const TLrFileItem& AFile) const {
    const TLrFolderItem* folder = FCatalog.Folders().FindById(AFile.Folder());
    if (!folder)
        return nullptr;
    const auto found = FIndexById.constFind(folder->RootFolder());
    return found == FIndexById.cend() ? nullptr : &FRoots[size_t(found.value())];
}

QString TRootFolders::PathOnDisk(const TLrFileItem& AFile) const {
    const TRoot* root = RootOf(AFile);
    if (!root || root->Location.Place == ERootPlace::rpAbsolutePath ||
        root->Location.Place == ERootPlace::rpNotFound)
        return AFile.PathOnDisk();
    // RootOf succeeded, so this folder look-up cannot give nullptr.
    const TLrFolderItem* folder = FCatalog.Folders().FindById(AFile.Folder());
    return QDir::toNativeSeparators(root->Location.Folder + folder->PathFromRoot() +
                                    AFile.BaseName() + u'.' + AFile.Extension());
}

} // namespace vantrel
