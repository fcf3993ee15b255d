#pragma once

#include "previews/U_PreviewMetadata.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace vantrel {

class TSQLiteDatabase;

// What Extract Previews reads of the preview cache's database, the catalog's XMP and the
// helper database. Each table is read once a run and kept by key: a search per image would
// read the whole table for every image where it has no index.

// ImageCacheEntry: the digests of a uuid, in row order. A table that cannot be read gives
// none.
class TPreviewDigests {
public:
    explicit TPreviewDigests(const TSQLiteDatabase& APreviews);
    QStringList Of(const QString& AUuid) const { return FDigests.value(AUuid); }

private:
    QHash<QString, QStringList> FDigests;
};

// Adobe_AdditionalMetadata: which row holds an image's XMP; the packet itself is read when it
// is needed, by its row id, so that a large catalog's packets are never all in memory.
class TCatalogXmp {
public:
    explicit TCatalogXmp(const TSQLiteDatabase& ACatalog);
    // What ReadCatalogXmp gives for the image.
    QByteArray Of(int AImagesId) const;

private:
    const TSQLiteDatabase& FCatalog;
    QHash<qint64, std::optional<qint64>> FRows; // image -> its only row; none: no packet
};

// AgImagesMetadata: the row of a display name, found the same way.
class THelperExifRows {
public:
    explicit THelperExifRows(const TSQLiteDatabase& AHelper);
    // What ReadHelperExif gives for the name; raises what reading the table raised.
    std::optional<THelperExif> Of(const QString& ADisplayName) const;

private:
    const TSQLiteDatabase& FHelper;
    QHash<QString, std::optional<qint64>> FRows; // name -> its only row; none: several
    QString FError;                              // why the table could not be read
};

} // namespace vantrel
