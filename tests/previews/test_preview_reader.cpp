/*
 * Checks how the largest JPEG is found in an .lrprev file and copied out. FindPattern lists each
 * non-overlapping place of the section signature, and LargestPreviewSection checks each section
 * header against the file and picks one. ExtractLargestPreview maps the file, copies the chosen
 * data, and reports a fall back to a smaller whole level as a warning. Later tests cover failing
 * input: unmappable or non-regular files, files cut short, and files changed after they were
 * opened, seen through the opened-for-reading hook. The last runs the whole extraction job and
 * checks that one unreadable preview doesn't stop it.
 */
#include "previews/U_PreviewReader.h"

#include "fixtures/CatalogBuilder.h"
#include "fixtures/JpegMaker.h"
#include "fixtures/NonRegularFiles.h"
#include "fixtures/PreviewCacheBuilder.h"
#include "fixtures/PreviewLevelFiles.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/RecordingSink.h"
#include "fixtures/TempDir.h"
#include "fixtures/Watchdog.h"
#include "previews/U_PreviewsExtractorThread.h"
#include "tools/U_FileMap.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// A section body of ASize copies of AFill, so a test can tell sections apart by one byte.
QByteArray Section(qsizetype ASize, char AFill) {
    return QByteArray(ASize, AFill);
}

} // namespace

TEST(FindPattern, FindsEveryOccurrenceWithoutOverlap) {
    // After a match the search resumes past it, so aaaaa gives 0 and 2, never 1 or 3.
    EXPECT_EQ(FindPattern("aaaaa", "aa"), TOffsetArray({0, 2}));
    EXPECT_EQ(FindPattern("xxab", "ab"), TOffsetArray({2})); // at the very end
    EXPECT_EQ(FindPattern("xxa", "ab"), TOffsetArray());     // does not fit before the end
    EXPECT_EQ(FindPattern("", "ab"), TOffsetArray());
    // Each section has a 32-byte header starting with the 12-byte signature. 32 plus 5 puts the
    // second signature at 37, and the empty body puts the third at 37 plus 32, which is 69.
    const QByteArray file = LrprevBytes({Section(5, 'a'), Section(0, 'b'), Section(7, 'c')});
    EXPECT_EQ(FindPattern(file, QByteArrayView(PreviewSectionSignature, 12)),
              TOffsetArray({0, 37, 69}));
}

// The search looks at sixteen places at a time: a match at every place of a block, across
// block edges, in the bytes after the last whole block, overlapping repeats and near misses
// (first and last bytes right) come out as a plain search finds them.
TEST(FindPattern, FindsWhatAPlainSearchFindsAtEveryPlace) {
    // A byte-by-byte reference search with the same no-overlap rule: a match skips its whole
    // length, any other place moves on one byte.
    const auto plain = [](QByteArrayView AData, QByteArrayView APattern) {
        TOffsetArray offsets;
        for (qsizetype at = 0; at + APattern.size() <= AData.size();) {
            const bool match = AData.sliced(at, APattern.size()) == APattern;
            if (match)
                offsets.push_back(at);
            at += match ? APattern.size() : 1;
        }
        return offsets;
    };
    const QByteArray signature(PreviewSectionSignature, 12);
    // Changes a middle byte, so the first and last bytes still agree with the signature.
    const QByteArray nearMiss = QByteArray(signature).replace(6, 1, "X");
    const struct {
        QByteArray Pattern;
        QByteArray Piece; // put at every place of the data
    } cases[] = {
        {signature, signature}, {signature, nearMiss}, {signature, signature + signature},
        {"aa", "aaa"},          {"aba", "ababa"},      {"ab", "ab"},
    };
    // Seventy places cover every position across more than four 16-byte blocks, and tails of 0, 1,
    // 5 and 40 bytes vary how many bytes follow the piece.
    for (const auto& c : cases)
        for (qsizetype place = 0; place < 70; ++place)
            for (const qsizetype tail : {0, 1, 5, 40}) {
                QByteArray data(place + c.Piece.size() + tail, 'q');
                data.replace(place, c.Piece.size(), c.Piece);
                EXPECT_EQ(FindPattern(data, c.Pattern), plain(data, c.Pattern))
                    << c.Piece.toStdString() << " at " << place << ", " << tail << " after";
            }

    // Random bytes with signatures here and there, some back to back.
    QByteArray data(200 * 1000, Qt::Uninitialized);
    // A fixed seed makes the pseudo-random bytes the same on every run; each byte is the top byte
    // of one step of a linear congruential generator.
    quint32 state = 1;
    for (char& byte : data) {
        state = state * 1664525u + 1013904223u;
        byte = char(state >> 24);
    }
    // Signatures go in at irregular gaps of 997 to 1085 bytes, with about every third one doubled
    // to lie back to back. The doubled one replaces only twelve bytes, so the data grows.
    for (qsizetype at = 3; at + 24 <= data.size(); at += 997 + at % 89)
        data.replace(at, 12, at % 3 == 0 ? signature + signature : signature);
    EXPECT_EQ(FindPattern(data, signature), plain(data, signature));
    // More than 200 matches shows the planted signatures were found, which equality with the plain
    // search alone would not prove.
    EXPECT_GT(FindPattern(data, signature).size(), 200u);
}

// Two sections tie at 40000 bytes, and the earlier one, filled with b, wins. Its data starts past
// three headers and two bodies: 32+200+32+10000+32 = 10296.
TEST(LargestPreviewSection, PicksTheEarliestOfTheLargestThatFit) {
    const QByteArray file = LrprevBytes(
        {Section(200, 'h'), Section(10000, 'a'), Section(40000, 'b'), Section(40000, 'c')});
    const auto best =
        LargestPreviewSection(file, FindPattern(file, QByteArrayView(PreviewSectionSignature, 12)));
    ASSERT_TRUE(best);
    EXPECT_EQ(best->DataLength, 40000);
    EXPECT_EQ(file.at(best->DataOffset), 'b');
    EXPECT_EQ(best->DataOffset, 32 + 200 + 32 + 10000 + 32);
}

TEST(LargestPreviewSection, PassesOverSectionsThatCannotBeRight) {
    // A length claiming more than the whole file, a length field cut by the end of the file,
    // and a header whose fixed bytes differ.
    QByteArray file = LrprevBytes({Section(100, 'a')});
    // A header whose length claims 1 GiB, far more than the file holds.
    file += LrprevSectionHeader(1u << 30) + Section(50, 'z');
    QByteArray otherHeader = LrprevSectionHeader(5000);
    // Changing this byte breaks the signature itself, so this section is not found at all, which
    // the count of three confirms.
    otherHeader[5] = 0x28;
    file += otherHeader + Section(5000, 'q');
    // A signature with only two bytes after it, so its length field is cut by the end of the file.
    file += QByteArray(PreviewSectionSignature, 12) + QByteArray(2, '\0');
    const TOffsetArray signatures = FindPattern(file, QByteArrayView(PreviewSectionSignature, 12));
    EXPECT_EQ(signatures.size(), 3u);
    const auto best = LargestPreviewSection(file, signatures);
    ASSERT_TRUE(best);
    // The only section that passes every check is the first one, of 100 bytes.
    EXPECT_EQ(best->DataLength, 100);

    // With only empty sections there is nothing to pick, so there is no result.
    const QByteArray empty = LrprevBytes({QByteArray(), QByteArray()});
    EXPECT_FALSE(LargestPreviewSection(
        empty, FindPattern(empty, QByteArrayView(PreviewSectionSignature, 12))));
}

// Writes each test's preview into a fresh temporary folder and extracts it to IMG_0001.jpg beside
// it, so counting the folder's files shows whether anything else was left.
class ExtractLargestPreviewFile : public testing::Test {
protected:
    QString Write(const QByteArray& ABytes) {
        const QString path = Dir.File(QStringLiteral("preview.lrprev"));
        WriteBytes(path, ABytes);
        return path;
    }
    TTempDir Dir;
    QString Dest = Dir.File(QStringLiteral("IMG_0001.jpg"));
};

TEST_F(ExtractLargestPreviewFile, CopiesExactlyTheSectionData) {
    QByteArray largest = MakeFiller(40000, 7);
    const QString preview = Write(LrprevBytes({Section(300, 'h'), largest, Section(9000, 'm')}));
    // The 40000-byte body is the largest, and only it is copied, byte for byte.
    ASSERT_TRUE(ExtractLargestPreview(preview, Dest));
    EXPECT_EQ(ReadBytes(Dest), largest);
    EXPECT_EQ(QDir(Dir.Path()).entryList(QDir::Files | QDir::Hidden).size(), 2)
        << "no temporary file stays behind";
}

TEST_F(ExtractLargestPreviewFile, FileWithoutSectionsGivesFalseAndNoFile) {
    QByteArray bytes = LrprevBytes({Section(100, 'a')});
    bytes[5] = 0x10; // header length other than 32: no signature
    // Finding no section gives false instead of an error, and no destination file is made.
    EXPECT_FALSE(ExtractLargestPreview(Write(bytes), Dest));
    EXPECT_FALSE(QFile::exists(Dest));
}

TEST_F(ExtractLargestPreviewFile, MappingFailuresNameTheStepAndTheFile) {
    // An empty file fails when the mapping is created, and the message names that step and the
    // path. A missing file also fails with an EMappingError.
    const QString empty = Write(QByteArray());
    try {
        ExtractLargestPreview(empty, Dest);
        FAIL() << "an empty file cannot be mapped";
    } catch (const EMappingError& e) {
        EXPECT_TRUE(e.Message().startsWith(
            QStringLiteral("Failed to create file mapping object: \"") + empty));
    }
    EXPECT_THROW(ExtractLargestPreview(Dir.File(QStringLiteral("missing.lrprev")), Dest),
                 EMappingError);
    EXPECT_FALSE(QFile::exists(Dest));
}

TEST_F(ExtractLargestPreviewFile, CutOffDataFailsWithoutTouchingTheDestination) {
    QByteArray bytes = LrprevBytes({Section(100, 'a'), Section(5000, 'b')});
    bytes.chop(50); // the largest section still fits the file size but runs past its end
    const QString preview = Write(bytes);
    // Data running past the end is an error, not a shorter copy.
    EXPECT_THROW(ExtractLargestPreview(preview, Dest), EError);
    EXPECT_FALSE(QFile::exists(Dest));

    const QString onlyEmpty = Write(LrprevBytes({QByteArray()}));
    // A file whose only section is empty also throws, and no destination is left.
    EXPECT_THROW(ExtractLargestPreview(onlyEmpty, Dest), EError);
    EXPECT_FALSE(QFile::exists(Dest));
}

// A file cut off inside its largest section still gives its largest whole JPEG section,
// never the header text, with a warning that names the file and the level taken.
TEST_F(ExtractLargestPreviewFile, ACutOffFileGivesItsLargestWholeJpegWithAWarning) {
    const QByteArray small = MakeLevelJpeg(48, 32, 1);
    const QByteArray medium = MakeLevelJpeg(96, 64, 2);
    // Three levels in rising size. The header text is padded past the medium JPEG, so a choice by
    // size alone would take the text.
    const QByteArray large = MakeLevelJpeg(400, 300, 3);
    // Text larger than every whole level, smaller than the cut one.
    const QByteArray header = "pyramid = { colorProfile = \"sRGB\", levels = { } }" +
                              QByteArray(medium.size() + 1000, ' ');
    ASSERT_GT(large.size(), header.size() + 4000);
    // The data is cut in the largest body, in the largest level's header, after a larger damaged
    // section placed before the medium level, or with only the smallest level left whole. Each
    // falls back to the largest whole JPEG and names its size in the warning.
    const struct {
        const char* Name;
        QByteArray Bytes;
        QByteArray Expected;
        QString Level;
    } cases[] = {
        {"cut in the largest", LrprevBytes({header, small, medium, large}).chopped(500), medium,
         "96 x 64"},
        {"cut in its header",
         LrprevBytes({header, small, medium}) + LrprevSectionHeader(quint64(large.size())) +
             large.left(100),
         medium, "96 x 64"},
        {"a larger damaged section before",
         LrprevBytes({header, small, large.left(4000), medium}) +
             LrprevSectionHeader(quint64(large.size())) + large.left(200),
         medium, "96 x 64"},
        {"only the smallest whole", LrprevBytes({small, large}).chopped(1), small, "48 x 32"},
    };
    // Dest is removed first, so each case's result comes from this extraction alone.
    for (const auto& c : cases) {
        QFile::remove(Dest);
        const QString preview = Write(c.Bytes);
        const TPreviewCopy copy = ExtractLargestPreview(preview, Dest);
        EXPECT_TRUE(copy.Written) << c.Name;
        EXPECT_EQ(ReadBytes(Dest), c.Expected) << c.Name;
        EXPECT_EQ(copy.Warning, QStringLiteral("Warning: Preview \"%1\" is cut off; a smaller "
                                               "level (%2) was taken")
                                    .arg(preview, c.Level))
            << c.Name;
    }
    // Nothing whole but the header's text, the cut level announcing more than the whole
    // file: the cut-off error, and no text written as a JPEG.
    QFile::remove(Dest);
    const QString textOnly = Write(LrprevBytes({header, large}).chopped(large.size() / 2));
    EXPECT_THROW(ExtractLargestPreview(textOnly, Dest), EError);
    EXPECT_FALSE(QFile::exists(Dest));
    // A whole file: the largest section, as ever, without a warning.
    QFile::remove(Dest);
    const TPreviewCopy whole = ExtractLargestPreview(Write(LrprevBytes({small, large})), Dest);
    EXPECT_EQ(ReadBytes(Dest), large);
    EXPECT_EQ(whole.Warning, QString());
}

TEST_F(ExtractLargestPreviewFile, ANameThatIsNoRegularFileIsRefusedWithoutBlocking) {
    // Guards against a read that blocks, as opening a named pipe can. Kinds that can't be made
    // here are reported and skipped.
    const TWatchdog watchdog("the preview reader on names that are not regular files");
    for (const auto& c : NonRegularFileCases) {
        const TTempDir dir;
        const QString name = dir.File("odd.lrprev");
        if (!MakeNonRegularFile(c.Kind, name)) {
            std::printf("not tested: cannot make a %s here\n", c.Name);
            continue;
        }
        // Each kind is refused at the open with a message that names the path and says it is not a
        // regular file, and nothing is written.
        try {
            ExtractLargestPreview(name, Dest);
            ADD_FAILURE() << "no error for a " << c.Name;
        } catch (const EMappingError& e) {
            EXPECT_TRUE(e.Message().startsWith(
                QStringLiteral("Failed to open file for mapping: \"%1\": Not a regular file (")
                    .arg(name)))
                << e.Message().toStdString();
        }
        EXPECT_FALSE(QFile::exists(Dest));
    }
}

// Another program changes the preview file right after it was opened: no JPEG is written,
// least of all one of mixed old and new bytes.
TEST_F(ExtractLargestPreviewFile, AFileChangedWhileItIsReadGivesNoJpeg) {
    // A 400000-byte section, so both the cut at 200000 bytes and the rewrite at 100000 bytes fall
    // inside it.
    const QByteArray largest = MakeFiller(400000, 3);
    const QByteArray bytes = LrprevBytes({Section(300, 'h'), largest});
    const struct {
        const char* Name;
        std::function<void(const QString&)> Change;
    } cases[] = {
        {"cut short",
         [](const QString& A) {
             ::truncate(QFile::encodeName(A).constData(), 200000);
         }},
        {"rewritten in place",
         [](const QString& A) {
             QFile file(A);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             file.seek(100000);
             file.write(QByteArray(1000, 'n'));
         }},
    };
    for (const auto& c : cases) {
        const QString preview = Write(bytes);
        // A timestamp of its own, whatever the clock's step.
        const timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(preview).constData(), times, 0), 0);
        // The hook runs once the reader has opened the file, so the change lands between the open
        // and the copy.
        SetOpenedForReadingHook([&](const QString& AOpened) {
            if (AOpened == preview)
                c.Change(preview);
        });
        try {
            ExtractLargestPreview(preview, Dest);
            ADD_FAILURE() << "no error for a file " << c.Name;
        } catch (const EFileChanged& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("\"%1\" changed while it was read").arg(preview));
        }
        // Cleared so that the next case and later tests read without the change.
        SetOpenedForReadingHook({});
        // Only the preview remains, with no JPEG and no temporary file.
        EXPECT_EQ(QDir(Dir.Path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList({"preview.lrprev"}))
            << c.Name;
    }
}

// The extraction job over three images whose second preview is cut short while it is read,
// or is a name that is not a regular file: the others are extracted, the job ends.
TEST(PreviewReaderInTheJob, TheJobGoesOnAfterAPreviewItCannotRead) {
    // Guards against a job that hangs on a pipe or a device.
    const TWatchdog watchdog("the extraction job over odd preview files");
    struct TCase {
        const char* Name;
        std::optional<ENonRegularFile> Kind; // none: cut short while it is read
    };
    const TCase cases[] = {{"cut short while read", std::nullopt},
                           {"named pipe", ENonRegularFile::nrFifo},
                           {"symlink to a named pipe", ENonRegularFile::nrLinkToFifo},
                           {"character device", ENonRegularFile::nrDevice}};
    for (const TCase& c : cases) {
        const TTempDir dir;
        const QString catalog = dir.File("Cat.lrcat");
        const QString dest = dir.File("out");
        TCatalogBuilder builder(catalog);
        TPreviewCacheBuilder cache(catalog);
        const int folder = builder.AddFolder(builder.AddRootFolder("/photos/"), {});
        QStringList previews;
        // Three raw files, each with a preview of a 300-byte header and a 300000-byte body whose
        // filler differs per file.
        for (const char* name : {"IMG_1", "IMG_2", "IMG_3"}) {
            const int file = builder.AddFile(folder, name, "CR2");
            builder.AddImage(file, 3.0, {}, "2019-05-12T14:23:45");
            previews << cache.AddPreview(builder.IdGlobalOf(file),
                                         {MakeFiller(300), MakeFiller(300000, unsigned(file))});
        }
        // The catalog is closed before the job opens it.
        builder.Close();
        const QString odd = previews[1];
        // For a non-regular kind, the second preview's path is replaced by that kind of file.
        // Otherwise the hook cuts the preview to 1000 bytes as it is opened.
        if (c.Kind) {
            QFile::remove(odd);
            if (!MakeNonRegularFile(*c.Kind, odd)) {
                std::printf("not tested: cannot make a %s here\n", c.Name);
                continue;
            }
        }
        SetOpenedForReadingHook([&](const QString& AOpened) {
            if (AOpened == odd)
                ::truncate(QFile::encodeName(odd).constData(), 1000);
        });
        TRecordingSink sink;
        TPreviewsExtractorThread job(sink);
        job.SetCatalogFile(catalog);
        job.SetDestinationPath(dest);
        // Metadata extraction is off and the ExifTool folder doesn't exist, so only the preview
        // copies are tested.
        job.SetExtractMetadata(false);
        job.SetExifToolFolder(dir.File("no-exiftool"));
        job.start();
        // Waits at most 60 seconds, so a job that never ends fails here instead of hanging the
        // run.
        ASSERT_TRUE(job.wait(QDeadlineTimer(60000))) << c.Name;
        SetOpenedForReadingHook({});

        // The first and third previews are extracted despite the second.
        EXPECT_EQ(QDir(dest).entryList(QDir::Files | QDir::Hidden),
                  QStringList({"IMG_1.jpg", "IMG_3.jpg"}))
            << c.Name;
        EXPECT_EQ(job.SuccessCount(), 2) << c.Name;
        // Exactly one log line names the unreadable preview. For the cut-short case it is the
        // changed-file message, counted as one error.
        const QStringList named = sink.Log().filter(odd);
        ASSERT_EQ(named.size(), 1) << c.Name << "\n" << sink.Log().join(u'\n').toStdString();
        if (!c.Kind) {
            EXPECT_EQ(named[0],
                      QStringLiteral("Extract Error: \"%1\" changed while it was read").arg(odd));
            EXPECT_EQ(job.ErrorCount(), 1);
        }
    }
}
