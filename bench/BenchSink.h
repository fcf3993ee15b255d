#pragma once

#include "jobs/U_Job.h"

namespace vantrel::bench {

// A sink that drops every report, so that the figures are the job's own.
class TNullSink : public IJobSink {
public:
    void AddLog(const QString&, bool) override {}
    void SetStatus(const QString&, bool, bool) override {}
    void SetProgressMax(int) override {}
    void ShowMessage(EMessageKind, const QString&, const QString&) override {}
};

} // namespace vantrel::bench
