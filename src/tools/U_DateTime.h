#pragma once

#include <QDateTime>

namespace vantrel {

// A date-time as Lightroom-era tools count it: days since 30 December 1899, the time of day
// as the fraction; 0 means none.
using TDateTime = double;

TDateTime DateTimeFromQt(const QDateTime& AValue);
// Local (naive) time; an invalid QDateTime for 0.
QDateTime QtFromDateTime(TDateTime AValue);
TDateTime NowDateTime();
TDateTime EncodeDateTime(int AYear, int AMonth, int ADay, int AHour = 0, int AMinute = 0,
                         int ASecond = 0, int AMsec = 0);

} // namespace vantrel
