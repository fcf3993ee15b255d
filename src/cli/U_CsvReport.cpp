/*
 * Writes a job's CSV report. The constructor refuses to replace a non-empty file that does not
 * begin with the header row, then creates the file and writes the header. Add turns an item's
 * outcome into a word, and WriteRow quotes the fields and flushes each row at once. Write and
 * flush errors do not throw: they set FFailed, which RunJobInConsole checks after the job.
 */
#include "cli/U_CsvReport.h"

#include "tools/U_Errors.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>

namespace vantrel {

namespace {

// The header is also the sign that an existing file is an earlier report and may be replaced.
constexpr QByteArrayView HeaderRow = "outcome,source,written,reason\r\n";

} // namespace

QString CsvField(const QString& AText) {
    if (!AText.contains(u',') && !AText.contains(u'"') && !AText.contains(u'\n') &&
        !AText.contains(u'\r'))
        return AText;
    QString quoted = AText;
    // For example, a"b,c becomes "a""b,c".
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

TCsvReport::TCsvReport(const QString& AFile, const QString& ADoneText)
    : FFile(AFile), FDoneText(ADoneText) {
    // A report of an earlier run is replaced; any other file (a mistyped photo's name) is not.
    if (QFile existing(AFile); existing.exists() && existing.size() > 0) {
        // An empty existing file is overwritten without this check.
        if (!existing.open(QIODevice::ReadOnly) ||
            !existing.read(HeaderRow.size()).startsWith(HeaderRow))
            throw EError(QStringLiteral("Cannot create the report \"%1\": the file exists and "
                                        "is no report; it is left as it is")
                             .arg(AFile));
    }
    FStream = std::fopen(QFile::encodeName(AFile).constData(), "wb");
    if (FStream == nullptr)
        throw EError(QStringLiteral("Cannot create the report \"%1\": %2")
                         .arg(AFile, QString::fromLocal8Bit(std::strerror(errno))));
    std::fwrite(HeaderRow.data(), 1, size_t(HeaderRow.size()), FStream);
    // A header that cannot be flushed marks the report as failed but does not stop the run.
    if (std::fflush(FStream) != 0)
        FFailed = true;
}

TCsvReport::~TCsvReport() {
    if (FStream != nullptr)
        std::fclose(FStream);
}

void TCsvReport::Add(const TItemOutcome& AItem) {
    QString outcome;
    switch (AItem.Outcome) {
    case EItemOutcome::ioDone:
        // An item that went through uses the caller's word, such as "written".
        outcome = FDoneText;
        break;
    case EItemOutcome::ioSkipped:
        outcome = QStringLiteral("skipped");
        break;
    case EItemOutcome::ioFailed:
        outcome = QStringLiteral("failed");
        break;
    }
    WriteRow({outcome, AItem.Source, AItem.Written, AItem.Reason});
}

// A row goes out whole and at once: a killed run leaves no half row behind a flushed one.
void TCsvReport::WriteRow(const QStringList& AFields) {
    QStringList fields;
    for (const QString& field : AFields)
        fields << CsvField(field);
    const QByteArray row = (fields.join(u',') + QStringLiteral("\r\n")).toUtf8();
    if (std::fwrite(row.constData(), 1, size_t(row.size()), FStream) != size_t(row.size()) ||
        std::fflush(FStream) != 0)
        FFailed = true;
}

} // namespace vantrel
