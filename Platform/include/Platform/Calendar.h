#pragma once

#include "Platform/Time.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace ledra {

struct DateComponents {
    int year = 0;
    int month = 0; // 1...12
    int day = 0;   // 1...31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;

    bool operator==(const DateComponents&) const = default;
};

class CalendarError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The Gregorian calendar in one named time zone (ICU). A Calendar is an immutable
// value: every operation works on its own copy of the underlying ICU calendar, so
// one Calendar may be used from several threads at once.
class Calendar {
public:
    // "Europe/Berlin".
    static Calendar berlin();
    // The user's zone as the system reports it (TZ, else /etc/localtime); never
    // changes ICU's process-wide default zone.
    static Calendar current();

    // Throws CalendarError for a zone id ICU does not know.
    explicit Calendar(std::string timeZoneId);
    ~Calendar();
    Calendar(const Calendar&);
    Calendar& operator=(const Calendar&);
    Calendar(Calendar&&) noexcept;
    Calendar& operator=(Calendar&&) noexcept;

    DateComponents components(TimePoint time) const;
    // The point in time of this local date and time. Fields out of range roll over
    // (month 13 is January of the next year). A local time that does not exist
    // (spring-forward gap) is read with the offset before the change (02:30 -> 03:30 CEST);
    // one that happens twice means its first occurrence. CalendarError if the result
    // lies outside what a TimePoint can hold (roughly 1678...2261).
    TimePoint date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) const;
    // Local midnight (or the first instant of the day if midnight does not exist).
    TimePoint startOfDay(TimePoint time) const;
    // Adds calendar days keeping the local wall-clock time (DST-aware); CalendarError
    // when the result is out of range.
    TimePoint addingDays(int days, TimePoint time) const;
    // "yyyy-MM-dd" of the local date in this zone.
    std::string dayKey(TimePoint time) const;
    const std::string& timeZoneId() const;

    bool operator==(const Calendar& other) const { return timeZoneId() == other.timeZoneId(); }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace ledra
