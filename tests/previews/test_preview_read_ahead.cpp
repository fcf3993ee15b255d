// Reading the next preview in the background gives what reading it in place gives, and the
// bytes handed out stay as they were while the next file is read.

#include "previews/U_PreviewReadAhead.h"

#include "fixtures/JpegMaker.h"
#include "fixtures/PreviewCacheBuilder.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// An .lrprev with a header and one JPEG section made from ASeed.
TPreviewFiles PreviewFile(const TTempDir& ADir, const QString& AName, QByteArray ABytes) {
    const QString path = ADir.File(AName + QStringLiteral(".lrprev"));
    WriteBytes(path, ABytes);
    return {path, true, {}};
}

QByteArray Jpeg(int ASeed) {
    return MakeJpeg(64 + ASeed, 48, 85, ASeed);
}

TEST(PreviewReadAhead, GivesWhatAReadInPlaceGives) {
    const TTempDir dir;
    std::vector<TPreviewFiles> files;
    for (int i = 0; i < 4; ++i)
        files.push_back(
            PreviewFile(dir, QStringLiteral("p%1").arg(i), LrprevBytes({"header", Jpeg(i)})));
    TPreviewReadAhead reader;

    // Each taken while the next one is read into the other buffer.
    reader.Start(files[0]);
    TPreviewJpeg previous = reader.Take(files[0]);
    for (int i = 1; i < 4; ++i) {
        reader.Start(files[size_t(i)]);
        const TPreviewJpeg current = reader.Take(files[size_t(i)]);
        EXPECT_EQ(QByteArray(previous.Jpeg.constData(), previous.Jpeg.size()), Jpeg(i - 1));
        EXPECT_EQ(QByteArray(current.Jpeg.constData(), current.Jpeg.size()), Jpeg(i));
        previous = current;
    }
    // Taken without a read ahead, or another than the one read ahead (which is dropped).
    EXPECT_EQ(QByteArray(reader.Take(files[1]).Jpeg), Jpeg(1));
    reader.Start(files[2]);
    EXPECT_EQ(QByteArray(reader.Take(files[3]).Jpeg), Jpeg(3));
    reader.Start(files[0]);
    reader.Start(files[1]);
    EXPECT_EQ(QByteArray(reader.Take(files[1]).Jpeg), Jpeg(1));
}

TEST(PreviewReadAhead, AFailedReadThrowsWhatTheReadInPlaceThrows) {
    const TTempDir dir;
    const struct {
        const char* Name;
        QByteArray Bytes; // empty: no file
    } cases[] = {{"missing", {}}, {"empty", QByteArray("", 0)}, {"cut off", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TPreviewFiles files{dir.File(QLatin1String(c.Name) + QStringLiteral(".lrprev")), true, {}};
        if (QByteArray(c.Name) == "empty")
            WriteBytes(files.Lrprev, {});
        if (QByteArray(c.Name) == "cut off")
            WriteBytes(files.Lrprev, LrprevBytes({"header", Jpeg(1)}).chopped(40));
        QString expected;
        try {
            ReadPreview(files);
            ADD_FAILURE() << "read";
        } catch (const EError& e) {
            expected = e.Message();
        }
        TPreviewReadAhead reader;
        reader.Start(files);
        try {
            reader.Take(files);
            ADD_FAILURE() << "read ahead";
        } catch (const EError& e) {
            EXPECT_EQ(e.Message(), expected);
        }
    }
}

} // namespace
