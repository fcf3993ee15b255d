#include "cli/U_CsvReport.h"

#include "tools/U_Errors.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>

namespace vantrel {

QString CsvField(const QString& AText) {
    if (!AText.contains(u',') && !AText.contains(u'"') && !AText.contains(u'\n') &&
        !AText.contains(u'\r'))
        return AText;
    QString quoted = AText;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

TCsvReport::TCsvReport(const QString& AFile, const QString& ADoneText)
    : FFile(AFile), FDoneText(ADoneText) {
    FStream = std::fopen(QFile::encodeName(AFile).constData(), "wb");
    if (FStream == nullptr)
        throw EError(QStringLiteral("Cannot create the report \"%1\": %2")
                         .arg(AFile, QString::fromLocal8Bit(std::strerror(errno))));
    WriteRow({QStringLiteral("outcome"), QStringLiteral("source"), QStringLiteral("written"),
              QStringLiteral("reason")});
}

TCsvReport::~TCsvReport() {
    if (FStream != nullptr)
        std::fclose(FStream);
}

void TCsvReport::Add(const TItemOutcome& AItem) {
    QString outcome;
    switch (AItem.Outcome) {
    case EItemOutcome::ioDone:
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
