// under construction: ratings-to-sidecar and set-rating
#include "cli/U_CliRatings.h"
#include "cli/U_ConsoleJob.h"

namespace vantrel {
int RunRatingsToSidecar(const QStringList&) { return FailUsage(QStringLiteral("ratings-to-sidecar"), QStringLiteral("Not available yet.")); }
int RunSetRating(const QStringList&) { return FailUsage(QStringLiteral("set-rating"), QStringLiteral("Not available yet.")); }
} // namespace vantrel
