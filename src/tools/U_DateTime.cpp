/*
 * Converts between QDateTime and TDateTime, whose whole part counts days from 30 December 1899 and
 * whose fraction is the time of day; 0 stands for an invalid or absent value.
 */
#include "U_DateTime.h"

#include <cmath>

namespace vantrel {

namespace {

const QDate Epoch(1899, 12, 30);
constexpr double MSecsPerDay = 86400000.0;

} // namespace

TDateTime DateTimeFromQt(const QDateTime& AValue) {
    if (!AValue.isValid())
        return 0;
    const double days = Epoch.daysTo(AValue.date());
    return days + AValue.time().msecsSinceStartOfDay() / MSecsPerDay;
}

QDateTime QtFromDateTime(TDateTime AValue) {
    // Exact midnight of 30 December 1899 also encodes as 0, so it reads back as none.
    if (AValue == 0)
        return {};
    // For example, 1.5 gives days 1 and msecs 43200000, which is 31 December 1899 at 12:00.
    auto days = static_cast<qint64>(std::floor(AValue));
    auto msecs = std::llround((AValue - std::floor(AValue)) * MSecsPerDay);
    if (msecs >= static_cast<long long>(MSecsPerDay)) { // rounding reached the next midnight
        ++days;
        msecs = 0;
    }
    return QDateTime(Epoch.addDays(days), QTime::fromMSecsSinceStartOfDay(int(msecs)));
}

TDateTime NowDateTime() {
    return DateTimeFromQt(QDateTime::currentDateTime());
}

TDateTime EncodeDateTime(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond,
                         int AMsec) {
    return DateTimeFromQt(
        QDateTime(QDate(AYear, AMonth, ADay), QTime(AHour, AMinute, ASecond, AMsec)));
}

} // namespace vantrel
