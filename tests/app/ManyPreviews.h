#pragma once

#include "fixtures/CatalogBuilder.h"
#include "fixtures/JpegMaker.h"
#include "fixtures/PreviewCacheBuilder.h"

#include <QDir>
#include <QString>

namespace vantrel::fixtures {

// A catalog "<AFolder>/Many.lrcat" of ACount images, each with a small preview of its own
// (distinct bytes, a few KB), for runs long enough to be cancelled or timed.
inline QString MakeManyPreviewsCatalog(const QString& AFolder, int ACount) {
    QDir().mkpath(AFolder);
    const QString path = AFolder + QStringLiteral("/Many.lrcat");
    TCatalogBuilder catalog(path);
    TPreviewCacheBuilder cache(path);
    catalog.Begin();
    const int folder = catalog.AddFolder(catalog.AddRootFolder(QStringLiteral("/photos/")), {});
    const QByteArray header = MakeFiller(200, 1);
    const QByteArray small = MakeJpeg(64, 48, 80, 2);
    const QByteArray large = MakeJpeg(320, 240, 85, 3);
    for (int i = 0; i < ACount; ++i) {
        const int file =
            catalog.AddFile(folder, QStringLiteral("IMG_%1").arg(i, 5, 10, QLatin1Char('0')),
                            QStringLiteral("CR2"));
        catalog.AddImage(file, 3.0, QStringLiteral("AB"), QStringLiteral("2024-08-21T15:28:08"));
        QByteArray unique = large;
        unique.replace(large.size() - 10, 8, QByteArray::number(i).rightJustified(8, '0'));
        cache.AddPreview(catalog.IdGlobalOf(file), {header, small, unique});
    }
    catalog.Commit();
    catalog.Close();
    return path;
}

} // namespace vantrel::fixtures
