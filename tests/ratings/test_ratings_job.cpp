/*
 * Drives the ratings job end to end over temporary folders and checks its log lines, counters,
 * progress and the sidecars it leaves. The fixture builds a fresh TRatingsExtractorThread for each
 * run on the current TRecordingSink. It uses an empty ExifTool folder unless a test links the real
 * tool. NewSink must drop the job before the sink it refers to. Tests cover rating-only and
 * full-packet modes, which files are taken and in what order, existing and concurrently written
 * sidecars, write and mapping failures, cancelling, real camera samples, the ExifTool pass and
 * full sidecar names.
 */
#include "ratings/U_RatingsExtractorThread.h"

#include "fixtures/ExifToolFolders.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/RawLikeFiles.h"
#include "fixtures/RecordingSink.h"
#include "fixtures/TempDir.h"
#include "jobs/U_JobSummary.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <functional>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

const QString RawSamples = QStringLiteral(VANTREL_SAMPLES_DIR "/raw");

// A sidecar with CRLF line ends and tab indents. Rating mode must write exactly this, with %1
// replaced by the rating.
const QByteArray SevenLines =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\r\n"
    "\t<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "\r\n"
    "\t\t<rdf:Description rdf:about=\"\" "
    "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\r\n"
    "\t\t\t<xmp:Rating>%1</xmp:Rating>\r\n"
    "\t\t</rdf:Description>\r\n"
    "\t</rdf:RDF>\r\n"
    "</x:xmpmeta>\r\n";

QByteArray RatingSidecar(int ARating) {
    // The template is copied first, because replace works in place.
    return QByteArray(SevenLines).replace("%1", QByteArray::number(ARating));
}

// A CR2-like file whose packet, wrapped as a camera writes it, holds ARating.
QByteArray RawWithRating(std::optional<int> ARating) {
    // nullopt gives a packet without a rating, logged as [-2]. A rating of -1 is logged as [-1].
    // The job skips both.
    return MakeTiffLike(InXpacket(RatingPacket(ARating)), 8192, 3000, true);
}

// The bytes from "<x:xmpmeta" to "</x:xmpmeta>" of a file, found without the scanner.
QByteArray PacketOf(const QString& AFile) {
    const QByteArray bytes = ReadBytes(AFile);
    const qsizetype start = bytes.indexOf("<x:xmpmeta");
    // 12 is the length of the closing tag, so the slice ends just past it. Meant for files known
    // to hold one packet.
    return bytes.mid(start, bytes.indexOf("</x:xmpmeta>") + 12 - start);
}

QString ExifToolRating(const QString& AFile) {
    QProcess process;
    // -s3 prints the bare value, so the result is "3" rather than a labelled line.
    process.start(QStringLiteral("/usr/bin/exiftool"),
                  {QStringLiteral("-s3"), QStringLiteral("-XMP-xmp:Rating"), AFile});
    EXPECT_TRUE(process.waitForFinished(60000));
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

class RatingsJob : public testing::Test {
protected:
    using TSetup = std::function<void(TRatingsExtractorThread&)>;

    // Runs the job on the image folder, RAW only and rating-only unless ASetup says other.
    TRatingsExtractorThread& Run(const TSetup& ASetup = {}) {
        // Job is replaced but Sink is kept, so runs that must not see earlier lines call NewSink
        // first.
        Job = std::make_unique<TRatingsExtractorThread>(*Sink);
        Job->SetImagePath(Dir.Path());
        // An empty folder, so no ExifTool is found unless ASetup points elsewhere.
        Job->SetExifToolFolder(NoExifTool.Path());
        if (ASetup)
            ASetup(*Job);
        Job->start();
        EXPECT_TRUE(Job->wait(QDeadlineTimer(120000)));
        return *Job;
    }

    // An empty image folder and a fresh record for the next run.
    void NewSidecarDir() {
        NewSink();
        // Hidden files are removed too, so leftover temporary files do not carry over.
        for (const QString& name : QDir(Dir.Path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(Dir.File(name));
    }

    // A fresh record for the next run.
    void NewSink() {
        // The job refers to the sink, so it is released first.
        Job.reset();
        Sink = std::make_unique<TRecordingSink>();
    }

    void Image(const QString& AName, const QByteArray& ABytes) const {
        WriteBytes(Dir.File(AName), ABytes);
    }

    // The job's log without its four opening lines.
    QStringList Items() const { return Sink->Log().mid(4); }

    QStringList Opening(const QString& AFormats, bool AFull = false) const {
        return {"Folder: " + Dir.Path(), "Formats: " + AFormats,
                QStringLiteral("Extract full XMP: ") + (AFull ? "True" : "False"),
                "Enumerating files ..."};
    }

    // Only the first line SummaryLines gives is compared.
    QStringList Summary() const { return SummaryLines(Job->Totals(), 1.0, 1.0).mid(0, 1); }

    // Links the installed ExifTool into a folder of its own, for the tests that need the real
    // tool.
    QString ExifToolFolder() const { return LinkRealExifTool(ExifToolDir.Path()); }

    TTempDir Dir;
    TTempDir NoExifTool;
    TTempDir ExifToolDir;
    // Made at construction, so the first Run needs no NewSink.
    std::unique_ptr<TRecordingSink> Sink = std::make_unique<TRecordingSink>();
    std::unique_ptr<TRatingsExtractorThread> Job;
};

} // namespace

TEST_F(RatingsJob, WritesRatingSidecarsAndSkipsWhatHasNone) {
    Image("IMG_1.CR2", RawWithRating(3));
    Image("IMG_2.CR2", RawWithRating(std::nullopt));
    Image("IMG_3.CR2", RawWithRating(5));
    Image("IMG_3.xmp", "mine");
    Image("IMG_4.NEF", MakeTiffLike("no packet", 4096));
    Image("IMG_5.ORF", RawWithRating(-1));
    const auto& job = Run();

    // IMG_3 is passed over before extraction because its sidecar exists, so it has no extraction
    // line. IMG_4 has no packet, so it gets no bracketed rating.
    EXPECT_EQ(Sink->Log(),
              Opening("RAW") +
                  QStringList({"Extracting rating for \"IMG_1.CR2\" ... [3]",
                               "Extracting rating for \"IMG_2.CR2\" ... [-2]",
                               "  no rating found, skipped",
                               "Sidecar \"IMG_3.xmp\" already exists, skipped",
                               "Extracting rating for \"IMG_4.NEF\" ...", "  no XMP found, skipped",
                               "Extracting rating for \"IMG_5.ORF\" ... [-1]",
                               "  no rating found, skipped"}));
    EXPECT_EQ(ReadBytes(Dir.File("IMG_1.xmp")), RatingSidecar(3));
    EXPECT_EQ(ReadBytes(Dir.File("IMG_3.xmp")), "mine");
    EXPECT_EQ(QDir(Dir.Path()).entryList({"*.xmp"}, QDir::Files | QDir::Hidden, QDir::Name),
              QStringList({"IMG_1.xmp", "IMG_3.xmp"}));
    // Five images; the .xmp file is not counted.
    EXPECT_EQ(Sink->ProgressMax(), 5);
    EXPECT_EQ(job.Position(), 5); // the files passed over early do not move it
    EXPECT_EQ(job.SuccessCount(), 1);
    // IMG_2, IMG_3, IMG_4 and IMG_5 are skips; none is an error.
    EXPECT_EQ(job.SkipCount(), 4);
    EXPECT_EQ(job.ErrorCount(), 0);
    EXPECT_EQ(Summary(), QStringList({"1 sidecar files created, 4 skipped"}));
}

TEST_F(RatingsJob, TheFirstImageOfANameGetsTheSidecar) {
    Image("IMG_5.JPG", MakeJpegWithSegments({{0xE1, XmpSegmentPayload(RatingPacket(4))}}));
    Image("IMG_5.CR2", RawWithRating(2));
    // CR2 sorts before JPG, so IMG_5.CR2 writes IMG_5.xmp and the JPEG then finds that name taken.
    const auto& job = Run([](auto& AJob) { AJob.SetSrcJpeg(true); });
    EXPECT_EQ(Items(), QStringList({"Extracting rating for \"IMG_5.CR2\" ... [2]",
                                    "Sidecar \"IMG_5.xmp\" already exists, skipped"}));
    EXPECT_EQ(Sink->Log()[1], "Formats: RAW, JPEG");
    EXPECT_EQ(ReadBytes(Dir.File("IMG_5.xmp")), RatingSidecar(2));
    // Only the extracted file moves the position; the skipped JPEG does not.
    EXPECT_EQ(job.Position(), 1);
}

TEST_F(RatingsJob, ASidecarInAnyLetterCaseCounts) {
    Image("IMG_5.CR2", RawWithRating(4));
    // An upper-case .XMP blocks the lower-case sidecar name.
    Image("IMG_5.XMP", "mine");
    Image("IMG_6.NEF", RawWithRating(2));
    // NEF and ORF share a base name; NEF sorts first and takes the sidecar.
    Image("IMG_6.ORF", RawWithRating(3));
    const auto& job = Run();
    EXPECT_EQ(Items(), QStringList({"Sidecar \"IMG_5.XMP\" already exists, skipped",
                                    "Extracting rating for \"IMG_6.NEF\" ... [2]",
                                    "Sidecar \"IMG_6.xmp\" already exists, skipped"}));
    EXPECT_EQ(ReadBytes(Dir.File("IMG_5.XMP")), "mine");
    EXPECT_EQ(QDir(Dir.Path()).entryList({"*.xmp"}, QDir::Files, QDir::Name),
              QStringList({"IMG_5.XMP", "IMG_6.xmp"}));
    EXPECT_EQ(job.SuccessCount(), 1);
    EXPECT_EQ(job.SkipCount(), 2);
}

// Another program (Lightroom, darktable) writes the sidecar while the job reads the image.
TEST_F(RatingsJob, ASidecarThatAppearsMeanwhileIsNeverReplaced) {
    for (const bool full : {false, true}) {
        NewSidecarDir();
        Image("IMG_1.CR2", RawWithRating(3));
        // The sidecar appears as soon as extraction is announced, so the job can only notice it
        // after the image was read.
        Sink->OnStatus = [this](const QString& AText) {
            if (AText.startsWith("Extracting rating for"))
                WriteBytes(Dir.File("IMG_1.xmp"), "written meanwhile");
        };
        const auto& job =
            Run([full](TRatingsExtractorThread& AJob) { AJob.SetExtractFullXMP(full); });
        EXPECT_EQ(ReadBytes(Dir.File("IMG_1.xmp")), "written meanwhile") << full;
        EXPECT_EQ(Items(), QStringList({"Extracting rating for \"IMG_1.CR2\" ... [3]",
                                        "Sidecar \"IMG_1.xmp\" already exists, skipped"}))
            << full;
        EXPECT_EQ(job.SkipCount(), 1);
        EXPECT_EQ(job.ErrorCount(), 0);
        // No temporary file is left behind in either mode.
        EXPECT_EQ(QDir(Dir.Path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList({"IMG_1.CR2", "IMG_1.xmp"}));
    }
}

TEST_F(RatingsJob, LeftoverTemporaryFilesOfAKilledRunAreRemoved) {
    Image("IMG_1.CR2", RawWithRating(3));
    Image(".vantrel-00112233aabbccdd.tmp", "half a sidecar");
    Image(".vantrel-notes.tmp", "the user's");
    // Both files are made old, so only the name decides: the 16-hex-digit form is removed, the
    // other is kept.
    MakeOld(Dir.File(".vantrel-00112233aabbccdd.tmp"));
    MakeOld(Dir.File(".vantrel-notes.tmp"));
    const auto& job = Run();
    EXPECT_EQ(Items(),
              QStringList({"Removed leftover temporary file \".vantrel-00112233aabbccdd.tmp\"",
                           "Extracting rating for \"IMG_1.CR2\" ... [3]"}));
    EXPECT_EQ(QDir(Dir.Path()).entryList(QDir::Files | QDir::Hidden),
              QStringList({".vantrel-notes.tmp", "IMG_1.CR2", "IMG_1.xmp"}));
    EXPECT_EQ(job.SuccessCount(), 1);
}

TEST_F(RatingsJob, ChoosesFilesByTheirExtensionInNameOrder) {
    for (const char* name : {"b.nef", "C.NEF", "a.CR2", "x", "x.cr", "z.txt", ".hidden.cr2",
                             "t.tif", "p.png", "h.HEIC", "j.jpeg"})
        Image(name, RawWithRating(1));
    // A folder named like a RAW file is neither taken nor entered.
    QDir().mkdir(Dir.File("sub.cr2"));
    WriteBytes(Dir.File("sub.cr2/inner.cr2"), RawWithRating(1));

    // "C.NEF" before "a.CR2" shows order by character code, capitals first. Custom extensions
    // match in any letter case (h.HEIC) and add to the chosen groups. The Formats line names only
    // the groups.
    const struct {
        bool Raw, Jpeg, Tiff;
        QString Custom;
        QString Formats;
        QStringList Files;
    } cases[] = {
        {true, false, false, {}, "RAW", {"C.NEF", "a.CR2", "b.nef", "x.cr"}},
        {false, true, true, {}, "JPEG, TIFF", {"j.jpeg", "t.tif"}},
        {false, false, false, ".png, .heic", "", {"h.HEIC", "p.png"}},
        {true, false, false, ".txt", "RAW", {"C.NEF", "a.CR2", "b.nef", "x.cr", "z.txt"}},
    };
    for (const auto& c : cases) {
        // Sidecars of the previous case are removed, else every file would be skipped.
        for (const QString& xmp : QDir(Dir.Path()).entryList({"*.xmp"}, QDir::Files))
            QFile::remove(Dir.File(xmp));
        NewSink();
        const auto& job = Run([&](auto& AJob) {
            AJob.SetSrcRaw(c.Raw);
            AJob.SetSrcJpeg(c.Jpeg);
            AJob.SetSrcTiff(c.Tiff);
            AJob.SetCustomExtensions(c.Custom);
        });
        QStringList expected;
        for (const QString& file : c.Files)
            expected << "Extracting rating for \"" + file + "\" ... [1]";
        EXPECT_EQ(Sink->Log()[1], "Formats: " + c.Formats);
        EXPECT_EQ(Items(), expected) << c.Formats.toStdString();
        EXPECT_EQ(Sink->ProgressMax(), c.Files.size());
        EXPECT_EQ(job.SuccessCount(), c.Files.size());
    }
    // Subfolders and hidden files are never processed.
    EXPECT_FALSE(QFile::exists(Dir.File("sub.cr2/inner.xmp")));
    EXPECT_FALSE(QFile::exists(Dir.File(".hidden.xmp")));
}

TEST_F(RatingsJob, AnEmptyFolderSaysSo) {
    const auto& job = Run();
    EXPECT_EQ(Sink->Log(), Opening("RAW") + QStringList{"No matching files found"});
    EXPECT_EQ(Sink->ProgressMax(), 0);
    EXPECT_EQ(Summary(), QStringList({"0 sidecar files created"}));
    // An empty folder is not a failure.
    EXPECT_FALSE(job.Failed());
}

TEST_F(RatingsJob, FullPacketModeCopiesThePacketsBytes) {
    // The escaped ampersand shows the bytes are copied, not re-serialised.
    const QByteArray rated = RatingPacket(3, true, "   <xmp:Label>A &amp; B</xmp:Label>\n");
    Image("IMG_1.CR2", MakeTiffLike(InXpacket(rated), 8192, 2000));
    Image("IMG_2.DNG", MakeTiffLike(InXpacket(RatingPacket(std::nullopt)), 8192));
    const QByteArray broken = "<x:xmpmeta><rdf:RDF></x:xmpmeta>";
    Image("IMG_3.ORF", MakeTiffLike(broken, 8192));
    const auto& job = Run([](auto& AJob) { AJob.SetExtractFullXMP(true); });

    EXPECT_EQ(Sink->Log(),
              Opening("RAW", true) + QStringList({"Extracting rating for \"IMG_1.CR2\" ... [3]",
                                                  "Extracting rating for \"IMG_2.DNG\" ... [-2]",
                                                  "Extracting rating for \"IMG_3.ORF\" ..."}));
    EXPECT_EQ(ReadBytes(Dir.File("IMG_1.xmp")), rated);
    EXPECT_EQ(ReadBytes(Dir.File("IMG_2.xmp")), RatingPacket(std::nullopt));
    EXPECT_EQ(ReadBytes(Dir.File("IMG_3.xmp")), broken); // written as it is
    // Full mode counts each copied packet as a success, whatever its rating or whether it parses.
    EXPECT_EQ(job.SuccessCount(), 3);
    EXPECT_EQ(job.Position(), 3);
}

TEST_F(RatingsJob, APacketTheModelCannotParseIsNeitherCountedNorLogged) {
    Image("IMG_1.CR2", MakeTiffLike("<x:xmpmeta><rdf:RDF></x:xmpmeta>", 8192));
    const auto& job = Run();
    EXPECT_EQ(Items(), QStringList({"Extracting rating for \"IMG_1.CR2\" ..."}));
    // In rating mode an unparsable packet ends the file's turn with no count, yet it moves the
    // position.
    EXPECT_EQ(job.SuccessCount() + job.SkipCount() + job.ErrorCount(), 0);
    EXPECT_EQ(job.Position(), 1);
    EXPECT_FALSE(QFile::exists(Dir.File("IMG_1.xmp")));
}

TEST_F(RatingsJob, SidecarsThatCannotBeWrittenAreErrorsAndTheJobGoesOn) {
    Image("IMG_1.CR2", RawWithRating(3));
    QDir().mkdir(Dir.File("IMG_1.xmp")); // a folder where the sidecar would go
    Image("IMG_2.CR2", RawWithRating(4));
    // Both modes fail the same way, since the folder in the way is not taken as an existing
    // sidecar.
    for (const bool full : {false, true}) {
        NewSink();
        QFile::remove(Dir.File("IMG_2.xmp"));
        const auto& job = Run([full](auto& AJob) { AJob.SetExtractFullXMP(full); });
        const QStringList items = Items();
        ASSERT_EQ(items.size(), 3) << full;
        // items[0] is IMG_1's extraction line.
        EXPECT_TRUE(items[1].startsWith("Error saving XMP: Cannot write \"" +
                                        Dir.File("IMG_1.xmp") + "\": "))
            << items[1].toStdString();
        EXPECT_EQ(items[2], "Extracting rating for \"IMG_2.CR2\" ... [4]");
        EXPECT_EQ(job.ErrorCount(), 1);
        EXPECT_EQ(job.SuccessCount(), 1);
        // One error marks the whole job failed, even though IMG_2 succeeded.
        EXPECT_TRUE(job.Failed());
        EXPECT_TRUE(QFileInfo(Dir.File("IMG_1.xmp")).isDir());
    }
}

TEST_F(RatingsJob, ALockedFolderFailsEveryFile) {
    Image("IMG_1.CR2", RawWithRating(3));
    Image("IMG_2.CR2", RawWithRating(4));
    const TLockedFolder lock(Dir.Path());
    if (!lock.Locked())
        GTEST_SKIP() << "this file system cannot lock a folder";
    const auto& job = Run();
    EXPECT_EQ(job.ErrorCount(), 2);
    EXPECT_EQ(Summary(), QStringList({"0 sidecar files created, 2 failed"}));
    EXPECT_TRUE(Items()[1].startsWith("Error saving XMP: ")) << Items()[1].toStdString();
    // Only the two images remain: no sidecar and no temporary file.
    EXPECT_EQ(QDir(Dir.Path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(RatingsJob, AFileThatCannotBeMappedIsReportedAndCountedAsFailed) {
    Image("IMG_0.CR2", QByteArray());
    Image("IMG_1.CR2", RawWithRating(2));
    const auto& job = Run();
    const QString error =
        "Failed to create file mapping object: \"" + Dir.File("IMG_0.CR2") + "\": File is empty";
    EXPECT_EQ(Items(), QStringList({"Extracting rating for \"IMG_0.CR2\" ...", error,
                                    "Extracting rating for \"IMG_1.CR2\" ... [2]"}));
    // Besides the log line, the mapping error is sent once as a message of kind mkError captioned
    // "Error".
    const auto messages = Sink->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Kind, EMessageKind::mkError);
    EXPECT_EQ(messages[0].Caption, "Error");
    EXPECT_EQ(messages[0].Text, error);
    EXPECT_EQ(job.ErrorCount(), 1);
    EXPECT_EQ(job.SkipCount(), 0);
    EXPECT_EQ(job.SuccessCount(), 1);
}

TEST_F(RatingsJob, CancelStopsOnceTheCurrentPacketIsRead) {
    for (const char* name : {"IMG_1.CR2", "IMG_2.CR2", "IMG_3.CR2"})
        Image(name, RawWithRating(2));
    // Cancel comes while IMG_2's turn is announced. Its packet is still read, but no sidecar
    // follows and IMG_3 is never reached.
    Sink->OnStatus = [this](const QString& AStatus) {
        if (AStatus.contains("IMG_2"))
            Job->Cancel();
    };
    const auto& job = Run();
    EXPECT_EQ(Items(), QStringList({"Extracting rating for \"IMG_1.CR2\" ... [2]",
                                    "Extracting rating for \"IMG_2.CR2\" ..."}));
    EXPECT_TRUE(QFile::exists(Dir.File("IMG_1.xmp")));
    EXPECT_FALSE(QFile::exists(Dir.File("IMG_2.xmp")));
    EXPECT_EQ(job.Position(), 1);
    EXPECT_EQ(SummaryLines(job.Totals(), 1.0, 1.0), QStringList({"Cancelled"}));
}

TEST_F(RatingsJob, RealCameraFiles) {
    // Both sample subfolders are flattened into the image folder.
    for (const char* sub : {"decodable", "metadata-only"})
        for (const QString& name : QDir(RawSamples + "/" + sub).entryList(QDir::Files))
            CopyFile(RawSamples + "/" + sub + "/" + name, Dir.File(name));

    const auto& job = Run();
    const QStringList items = Items();
    const auto lineOf = [&](const QString& AFile) {
        return items.filter("\"" + AFile + "\"").value(0);
    };
    // The camera's own xmp:Rating 0 is a rating; the CRW shares the CR3's sidecar name.
    EXPECT_EQ(lineOf("exiftool_CanonRaw.cr3"),
              "Extracting rating for \"exiftool_CanonRaw.cr3\" ... [0]");
    EXPECT_EQ(lineOf("exiv2_Canon-R6-pruned.CR3"),
              "Extracting rating for \"exiv2_Canon-R6-pruned.CR3\" ... [0]");
    EXPECT_EQ(lineOf("exiftool_CanonRaw.xmp"),
              "Sidecar \"exiftool_CanonRaw.xmp\" already exists, skipped");
    EXPECT_EQ(lineOf("exiftool_DNG.dng"), "Extracting rating for \"exiftool_DNG.dng\" ... [-2]");
    EXPECT_EQ(lineOf("nikon_d500_linearraw_600x400.dng"),
              "Extracting rating for \"nikon_d500_linearraw_600x400.dng\" ... [-2]");
    EXPECT_EQ(ReadBytes(Dir.File("exiftool_CanonRaw.xmp")), RatingSidecar(0));
    EXPECT_EQ(ReadBytes(Dir.File("exiv2_Canon-R6-pruned.xmp")), RatingSidecar(0));
    EXPECT_EQ(job.SuccessCount(), 2);
    EXPECT_EQ(Sink->ProgressMax(), 13); // the JPEG, TIFF and IIQ samples are no RAW of the list

    // The whole packets, the CRW's too once the CR3 is out of its way.
    for (const QString& xmp : QDir(Dir.Path()).entryList({"*.xmp"}, QDir::Files))
        QFile::remove(Dir.File(xmp));
    QFile::remove(Dir.File("exiftool_CanonRaw.cr3"));
    NewSink();
    const auto& full = Run([](auto& AJob) { AJob.SetExtractFullXMP(true); });
    // Four samples hold a packet. In full mode each counts, including the DNGs that have no
    // rating.
    EXPECT_EQ(full.SuccessCount(), 4);
    for (const QString raw : {"exiftool_CanonRaw.crw", "exiftool_DNG.dng",
                              "exiv2_Canon-R6-pruned.CR3", "nikon_d500_linearraw_600x400.dng"}) {
        const QString sidecar = Dir.File(QFileInfo(raw).completeBaseName() + ".xmp");
        // PacketOf finds the bytes without the scanner, so the sidecar must be the exact slice
        // from tag to tag.
        EXPECT_EQ(ReadBytes(sidecar), PacketOf(Dir.File(raw))) << raw.toStdString();
        EXPECT_TRUE(ReadBytes(sidecar).startsWith("<x:xmpmeta"));
        EXPECT_TRUE(ReadBytes(sidecar).endsWith("</x:xmpmeta>"));
    }
}

TEST_F(RatingsJob, ExifToolPassHandsTheFolderToExifTool) {
    Image("IMG_1.dng", MakeTiffLike(InXpacket(RatingPacket(3)), 8192));
    Image("IMG_2.dng", MakeTiffLike(InXpacket(RatingPacket(5, true)), 8192));
    Image("IMG_3.dng", MakeTiffLike(InXpacket(RatingPacket(std::nullopt)), 8192));
    const QString folder = ExifToolFolder();
    const auto& job = Run([&](auto& AJob) {
        AJob.SetShouldUseExifTool(true);
        AJob.SetExifToolFolder(folder);
    });

    const QStringList log = Sink->Log();
    ASSERT_GE(log.size(), 9);
    // In this pass the log opens with the ExifTool line, then the usual opening lines, then
    // ExifTool's own report.
    EXPECT_EQ(log.mid(0, 6), QStringList{"Using ExifTool"} + Opening("RAW") +
                                 QStringList{"Extracting sidecars ..."});
    EXPECT_EQ(log[6], "  Errors:");
    // ExifTool writes no sidecar for IMG_3, whose packet has no rating, and reports that on an
    // error line.
    EXPECT_TRUE(log[7].contains("Nothing to write - " + Dir.File("IMG_3.xmp")))
        << log[7].toStdString();
    EXPECT_TRUE(log[8].contains("2 image files created")) << log[8].toStdString();
    EXPECT_EQ(ExifToolRating(Dir.File("IMG_1.xmp")), "3");
    EXPECT_EQ(ExifToolRating(Dir.File("IMG_2.xmp")), "5");
    EXPECT_FALSE(QFile::exists(Dir.File("IMG_3.xmp")));
    EXPECT_EQ(Sink->ProgressMax(), 3);
    EXPECT_EQ(job.Position(), 2); // one file-name change for each sidecar made
    // Successes are not counted in this pass; only ExifTool's report says what was made.
    EXPECT_EQ(job.SuccessCount(), 0);
    EXPECT_FALSE(job.Failed());
    // The window writes no counts line after an ExifTool run.
    EXPECT_EQ(SummaryLines(job.Totals(), 1.0, 1.0).mid(0, 1).value(0).left(11), "Finished in");
}

TEST_F(RatingsJob, WithoutExifToolTheNativePassRunsAndIsCounted) {
    Image("IMG_1.CR2", RawWithRating(1));
    const auto& job = Run([](auto& AJob) { AJob.SetShouldUseExifTool(true); });
    // With no exiftool in the folder the job falls back to its own pass, so the log starts with
    // the folder line, not "Using ExifTool".
    EXPECT_EQ(Sink->Log()[0], "Folder: " + Dir.Path());
    EXPECT_EQ(job.SuccessCount(), 1);
    EXPECT_EQ(Summary(), QStringList({"1 sidecar files created"}));
}

TEST_F(RatingsJob, AnExifToolThatCannotStartIsAFailure) {
    const QString script = ExifToolDir.File("exiftool");
    // An executable script whose interpreter is missing makes ExifTool fail to start.
    WriteBytes(script, "#!/no/such/interpreter\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Image("IMG_1.CR2", RawWithRating(1));
    const auto& job = Run([&](auto& AJob) {
        AJob.SetShouldUseExifTool(true);
        AJob.SetExifToolFolder(ExifToolDir.Path());
    });
    EXPECT_EQ(Sink->Log().last(), "  EXIF Error: running ExifTool failed");
    EXPECT_TRUE(job.Failed());
    EXPECT_EQ(job.SuccessCount(), 0);
}

// darktable and digiKam read IMG_0001.CR2.xmp: the whole file name, its letter case kept.
TEST_F(RatingsJob, FullSidecarNamesKeepTheWholeFileName) {
    Image("IMG_0001.CR2", RawWithRating(3));
    Image("trip.day1.NEF", RawWithRating(4));
    Image("IMG_0002.JPG", MakeJpegWithSegments({{0xE1, XmpSegmentPayload(RatingPacket(2))}}));
    Image("IMG_0003.CR2", RawWithRating(5));
    // A base-name sidecar does not block a full-name one.
    Image("IMG_0003.xmp", "the base name's sidecar, no matter here");
    Image("IMG_0004.ORF", RawWithRating(1));
    // A full-name sidecar blocks in any letter case, even the case of the image's own name.
    Image("img_0004.orf.XMP", "mine");
    const auto& job = Run([](auto& AJob) {
        AJob.SetSrcJpeg(true);
        AJob.SetSidecarName(ESidecarName::snFull);
    });
    EXPECT_EQ(QDir(Dir.Path()).entryList({"*.xmp"}, QDir::Files | QDir::Hidden, QDir::Name),
              QStringList({"IMG_0001.CR2.xmp", "IMG_0002.JPG.xmp", "IMG_0003.CR2.xmp",
                           "IMG_0003.xmp", "img_0004.orf.XMP", "trip.day1.NEF.xmp"}));
    EXPECT_EQ(ReadBytes(Dir.File("IMG_0001.CR2.xmp")), RatingSidecar(3));
    EXPECT_EQ(ReadBytes(Dir.File("trip.day1.NEF.xmp")), RatingSidecar(4));
    EXPECT_EQ(ReadBytes(Dir.File("IMG_0002.JPG.xmp")), RatingSidecar(2));
    EXPECT_EQ(ReadBytes(Dir.File("IMG_0003.CR2.xmp")), RatingSidecar(5));
    EXPECT_EQ(ReadBytes(Dir.File("img_0004.orf.XMP")), "mine");
    EXPECT_TRUE(Items().contains("Sidecar \"img_0004.orf.XMP\" already exists, skipped"));
    EXPECT_EQ(job.SuccessCount(), 4);
    EXPECT_EQ(job.SkipCount(), 1);
    EXPECT_EQ(ExifToolRating(Dir.File("trip.day1.NEF.xmp")), "4");
    // snBase drops only the last extension; snFull appends .xmp to the whole name.
    EXPECT_EQ(SidecarFileNameFor("/a/trip.day1.NEF", ESidecarName::snBase), "/a/trip.day1.xmp");
    EXPECT_EQ(SidecarFileNameFor("/a/trip.day1.NEF", ESidecarName::snFull), "/a/trip.day1.NEF.xmp");
}

TEST_F(RatingsJob, TheExifToolPassWritesFullSidecarNamesToo) {
    Image("IMG_1.dng", MakeTiffLike(InXpacket(RatingPacket(3)), 8192));
    Image("two.dots.DNG", MakeTiffLike(InXpacket(RatingPacket(5, true)), 8192));
    const QString folder = ExifToolFolder();
    // The same setup for both runs: the real ExifTool and full sidecar names.
    const auto setup = [&](auto& AJob) {
        AJob.SetShouldUseExifTool(true);
        AJob.SetExifToolFolder(folder);
        AJob.SetSidecarName(ESidecarName::snFull);
    };
    // On failure the log is printed, to show ExifTool's report.
    EXPECT_FALSE(Run(setup).Failed()) << Sink->Log().join(u'\n').toStdString();
    const QStringList expected = {"IMG_1.dng.xmp", "two.dots.DNG.xmp"};
    EXPECT_EQ(QDir(Dir.Path()).entryList({"*.xmp"}, QDir::Files | QDir::Hidden, QDir::Name),
              expected);
    EXPECT_EQ(ExifToolRating(Dir.File("IMG_1.dng.xmp")), "3");
    EXPECT_EQ(ExifToolRating(Dir.File("two.dots.DNG.xmp")), "5");

    // A second run takes the sidecars for no images of their own.
    NewSink();
    Run(setup);
    EXPECT_EQ(QDir(Dir.Path()).entryList({"*.xmp.xmp"}, QDir::Files | QDir::Hidden), QStringList());
}
