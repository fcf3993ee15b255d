#pragma once

#include "jobs/U_Job.h"

#include <QString>

#include <cstdio>

namespace vantrel {

// A CSV file (RFC 4180, UTF-8, a header row) with one row per counted item of a job:
// outcome, source, written, reason. Each row reaches the file as it is added, so a run that
// is stopped or killed leaves the rows of the items it finished.
class TCsvReport {
public:
    // Creates (or empties) AFile; throws EError naming it when that fails. ADoneText is the
    // outcome word of an item that went through ("extracted", "converted", "written").
    TCsvReport(const QString& AFile, const QString& ADoneText);
    ~TCsvReport();
    TCsvReport(const TCsvReport&) = delete;
    TCsvReport& operator=(const TCsvReport&) = delete;

    void Add(const TItemOutcome& AItem);
    const QString& File() const { return FFile; }
    // Whether a row could not be written whole.
    bool Failed() const { return FFailed; }

private:
    void WriteRow(const QStringList& AFields);

    QString FFile;
    QString FDoneText;
    std::FILE* FStream = nullptr;
    bool FFailed = false;
};

// A field as RFC 4180 writes it: in double quotes, with inner ones doubled, when it holds a
// comma, a double quote or a line break.
QString CsvField(const QString& AText);

} // namespace vantrel
