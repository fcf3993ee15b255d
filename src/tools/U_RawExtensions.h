#pragma once

#include <QLatin1StringView>

#include <array>

namespace vantrel {

// The camera RAW file extensions the ratings job accepts, lower case with their dot.
inline constexpr std::array<QLatin1StringView, 25> RawExtensions{
    QLatin1StringView(".dng"), QLatin1StringView(".cr2"), QLatin1StringView(".cr3"),
    QLatin1StringView(".crw"), QLatin1StringView(".erf"), QLatin1StringView(".raf"),
    QLatin1StringView(".3pr"), QLatin1StringView(".fff"), QLatin1StringView(".dcr"),
    QLatin1StringView(".kdc"), QLatin1StringView(".raw"), QLatin1StringView(".rwl"),
    QLatin1StringView(".mef"), QLatin1StringView(".mrw"), QLatin1StringView(".nef"),
    QLatin1StringView(".nrw"), QLatin1StringView(".orf"), QLatin1StringView(".rw2"),
    QLatin1StringView(".pef"), QLatin1StringView(".x3f"), QLatin1StringView(".srw"),
    QLatin1StringView(".cs1"), QLatin1StringView(".arw"), QLatin1StringView(".sr2"),
    QLatin1StringView(".srf")};

} // namespace vantrel
