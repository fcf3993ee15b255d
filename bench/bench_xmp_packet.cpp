// Parsing an XMP packet that holds N "<?xpacket ...?>" instructions, for N and 4N: the time
// must grow about fourfold (linear), not sixteenfold. Three paths run the same parse: a packet
// handed over by the scanner (TXmpData::LoadFromStream), a sidecar file (LoadXmpFile), and
// Ratings to Sidecar on one RAW-named file that holds the packet (the whole job).
// Exits 1 when a path grows by more than eightfold, so that a quadratic parse shows.
//
// bench_xmp_packet [--count 100000] [--runs 3] [--dir /tmp]

#include "BenchSink.h"
#include "BenchTiming.h"
#include "ratings/U_RatingsExtractorThread.h"
#include "xmp/U_XmpData.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>

using namespace vantrel;
using namespace vantrel::bench;

namespace {

struct TOptions {
    int Count = 100000;
    int Runs = 3;
    QString Dir = QStringLiteral("/tmp");
};

TOptions ParseOptions(const QStringList& AArguments) {
    TOptions options;
    for (qsizetype i = 1; i + 1 < AArguments.size(); i += 2) {
        const QString& name = AArguments[i];
        const QString& value = AArguments[i + 1];
        if (name == u"--count")
            options.Count = std::max(1, value.toInt());
        else if (name == u"--runs")
            options.Runs = std::max(1, value.toInt());
        else if (name == u"--dir")
            options.Dir = value;
        else
            throw std::runtime_error("unknown option " + name.toStdString());
    }
    if (AArguments.size() % 2 == 0)
        throw std::runtime_error("an option without its value");
    return options;
}

// The packet: the rating behind ACount empty xpacket instructions.
QByteArray CrowdedPacket(int ACount) {
    QByteArray packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">";
    packet.reserve(packet.size() + 11 * qsizetype(ACount) + 300);
    for (int i = 0; i < ACount; ++i)
        packet += "<?xpacket?>";
    return packet + "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                    "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                    "xmp:Rating=\"3\"/></rdf:RDF></x:xmpmeta>";
}

void Write(const QString& APath, const QByteArray& ABytes) {
    QFile file(APath);
    if (!file.open(QIODevice::WriteOnly) || file.write(ABytes) != ABytes.size())
        throw std::runtime_error("cannot write " + APath.toStdString());
}

void Expect(bool ACondition, const char* AWhat) {
    if (!ACondition)
        throw std::runtime_error(AWhat);
}

// Seconds of each path for a packet of ACount instructions.
struct TFigures {
    double Stream;
    double Sidecar;
    double Job;
};

TFigures Measure(const TOptions& AOptions, int ACount, const QString& AWork) {
    const QByteArray packet = CrowdedPacket(ACount);
    const QString sidecar = AWork + QStringLiteral("/sidecar.xmp");
    Write(sidecar, packet);
    const QString folder = AWork + QStringLiteral("/raw");
    QDir().mkpath(folder);
    // As the fuzzer wrote it: a TIFF header, zeros, then the packet.
    Write(folder + QStringLiteral("/IMG_0001.CR2"),
          QByteArray("II*\0", 4) + QByteArray(60, '\0') + packet);

    TFigures figures{};
    figures.Stream = BestOf(AOptions.Runs, [&] {
        TXmpData xmp(true);
        Expect(xmp.LoadFromStream(packet) && xmp.XmpRating() == 3, "the packet did not parse");
    });
    figures.Sidecar = BestOf(AOptions.Runs, [&] {
        TXmpData xmp(true);
        Expect(xmp.LoadXmpFile(sidecar) && xmp.XmpRating() == 3, "the sidecar did not parse");
    });
    figures.Job = BestOf(AOptions.Runs, [&] {
        QFile::remove(folder + QStringLiteral("/IMG_0001.xmp"));
        bench::TNullSink sink;
        TRatingsExtractorThread job(sink);
        job.SetImagePath(folder);
        job.SetSrcRaw(true);
        job.SetExifToolFolder(QStringLiteral("/nonexistent"));
        job.start();
        job.wait();
        Expect(job.SuccessCount() == 1, "the job wrote no sidecar");
    });
    return figures;
}

} // namespace

int main(int argc, char* argv[]) {
    const QCoreApplication app(argc, argv);
    try {
        const TOptions options = ParseOptions(QCoreApplication::arguments());
        QTemporaryDir work(options.Dir + QStringLiteral("/vantrel-bench-xmp-XXXXXX"));
        if (!work.isValid())
            throw std::runtime_error("cannot create a folder in " + options.Dir.toStdString());
        const TFigures small = Measure(options, options.Count, work.path());
        const TFigures large = Measure(options, 4 * options.Count, work.path());
        const struct {
            const char* Name;
            double Small;
            double Large;
        } rows[] = {{"packet from a scan", small.Stream, large.Stream},
                    {"sidecar file", small.Sidecar, large.Sidecar},
                    {"Ratings to Sidecar, one RAW", small.Job, large.Job}};
        std::printf("%-30s %12s %12s %8s\n", "path", "N", "4N", "4N / N");
        std::printf("%-30s %12d %12d\n", "instructions", options.Count, 4 * options.Count);
        bool linear = true;
        for (const auto& row : rows) {
            const double growth = row.Large / std::max(row.Small, 1e-6);
            std::printf("%-30s %10.3f s %10.3f s %8.1f\n", row.Name, row.Small, row.Large, growth);
            linear = linear && growth <= 8.0;
        }
        std::printf(linear ? "linear: every path grows at most eightfold\n"
                           : "NOT LINEAR: a path grows more than eightfold\n");
        return linear ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_xmp_packet: %s\n", e.what());
        return 1;
    }
}
