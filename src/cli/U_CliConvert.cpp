// under construction: convert
#include "cli/U_CliConvert.h"
#include "cli/U_ConsoleJob.h"

namespace vantrel {
int RunConvert(const QStringList&) { return FailUsage(QStringLiteral("convert"), QStringLiteral("Not available yet.")); }
} // namespace vantrel
