/*
 * Loads lookup tables from Lightroom SQLite databases once, at construction, and answers per-image
 * queries from them: preview digests by uuid, XMP packets by image id and camera fields by file
 * name. The XMP and camera lookups keep only row ids and fetch the value by rowid when asked. A
 * key that matches more than one row gives nothing instead of an arbitrary row.
 */
#include "previews/U_PreviewLookups.h"

#include "catalog/U_SQLite.h"

namespace vantrel {

namespace {

const QByteArray XmpStart = QByteArrayLiteral("<x:xmpmeta");

} // namespace

TPreviewDigests::TPreviewDigests(const TSQLiteDatabase& APreviews) {
    try {
        // Only text equals the uuid a search binds; a plain scan gives the rows in the order a
        // search by uuid gives them.
        const TSQLiteTable table =
            APreviews.GetTable(QStringLiteral("SELECT uuid, digest FROM ImageCacheEntry "
                                              "WHERE typeof(uuid) = 'text'"));
        const int uuid = table.FieldIndex(QStringLiteral("uuid"));
        const int digest = table.FieldIndex(QStringLiteral("digest"));
        FDigests.reserve(table.RowCount());
        for (int row = 0; row < table.RowCount(); ++row)
            FDigests[table.FieldAsString(row, uuid)] << table.FieldAsString(row, digest);
    } catch (const std::exception&) {
        FDigests.clear(); // a missing digest is reported by the caller as an invalid one
    }
}

TCatalogXmp::TCatalogXmp(const TSQLiteDatabase& ACatalog) : FCatalog(ACatalog) {
    try {
        const TSQLiteTable table = ACatalog.GetTable(
            QStringLiteral("SELECT rowid AS row, image, metadataVersion FROM "
                           "Adobe_AdditionalMetadata WHERE typeof(image) = 'integer'"));
        const int row = table.FieldIndex(QStringLiteral("row"));
        const int image = table.FieldIndex(QStringLiteral("image"));
        const int version = table.FieldIndex(QStringLiteral("metadataVersion"));
        FRows.reserve(table.RowCount());
        for (int i = 0; i < table.RowCount(); ++i) {
            const qint64 id = table.FieldAsInteger(i, image);
            // Exactly one row of version 4 holds an image's packet.
            const bool own = !FRows.contains(id) && table.FieldAsString(i, version) == u"4";
            FRows.insert(id, own ? std::optional(table.FieldAsInteger(i, row)) : std::nullopt);
        }
    } catch (const std::exception&) {
        FRows.clear(); // the XMP is optional: an unreadable one is no XMP
    }
}

QByteArray TCatalogXmp::Of(int AImagesId) const {
    // An unknown id also gives nullopt and so reads as no XMP.
    const std::optional<qint64> row = FRows.value(AImagesId);
    if (!row)
        return {};
    try {
        const TSQLiteTable table = FCatalog.GetTable(
            QStringLiteral("SELECT xmp FROM Adobe_AdditionalMetadata WHERE rowid = ?1"), {*row});
        if (table.RowCount() != 1)
            return {};
        const QByteArray xmp = table.FieldAsBlob(0, 0);
        // Text as it is, anything else as the compressed form.
        if (xmp.size() > XmpStart.size() && !xmp.startsWith(XmpStart))
            return ReadCompressedXmp(xmp);
        return xmp;
    } catch (const std::exception&) {
        return {};
    }
}

THelperExifRows::THelperExifRows(const TSQLiteDatabase& AHelper) : FHelper(AHelper) {
    try {
        const TSQLiteTable table = AHelper.GetTable(
            QStringLiteral("SELECT rowid AS row, com_adobe_filename FROM AgImagesMetadata "
                           "WHERE typeof(com_adobe_filename) = 'text'"));
        FRows.reserve(table.RowCount());
        for (int i = 0; i < table.RowCount(); ++i) {
            const QString name = table.FieldAsString(i, 1);
            // A file name met a second time is stored as nullopt, so a name shared by several rows
            // gives no EXIF.
            FRows.insert(name, FRows.contains(name) ? std::nullopt
                                                    : std::optional(table.FieldAsInteger(i, 0)));
        }
    } catch (const std::exception& e) {
        // The error is kept rather than thrown, so construction always succeeds and every later Of
        // reports it.
        FError = ErrorMessage(e);
    }
}

std::optional<THelperExif> THelperExifRows::Of(const QString& ADisplayName) const {
    if (!FError.isEmpty())
        throw ESQLiteException(FError);
    const std::optional<qint64> row = FRows.value(ADisplayName);
    if (!row)
        return std::nullopt;
    const TSQLiteTable table = FHelper.GetTable(
        QStringLiteral("SELECT com_adobe_make, com_adobe_model, com_adobe_serialNumber, "
                       "com_adobe_lens, com_adobe_software, com_adobe_artist, "
                       "com_adobe_exposureTime, com_adobe_FNumber, com_adobe_focalLength, "
                       "com_adobe_ISOSpeedRating FROM AgImagesMetadata WHERE rowid = ?1"),
        {*row});
    // A row gone since construction also gives nothing.
    if (table.RowCount() != 1)
        return std::nullopt;
    const auto field = [&](int AColumn) {
        return table.FieldAsString(0, AColumn);
    };
    // The fields follow the column order of the query above.
    return THelperExif{field(0), field(1), field(2), field(3), field(4),
                       field(5), field(6), field(7), field(8), field(9)};
}

} // namespace vantrel
