#include "Platform/Calendar.h"

#include <unicode/basictz.h>
#include <unicode/gregocal.h>
#include <unicode/tztrans.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

namespace ledra {

namespace {

std::string utf8(const icu::UnicodeString& text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

UDate toUDate(TimePoint time) {
    return static_cast<UDate>(std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

TimePoint fromUDate(UDate milliseconds) {
    using Duration = TimePoint::duration;
    constexpr double ticksPerMillisecond = double(Duration::period::den) / Duration::period::num / 1000.0;
    // Stay clear of the clock's limits (about +-292 years around 1970 for nanoseconds).
    constexpr double limit = 9.0e18 / ticksPerMillisecond;
    double whole = std::floor(milliseconds);
    if (!(whole > -limit && whole < limit)) {
        throw CalendarError("date outside the representable range");
    }
    return TimePoint(std::chrono::duration_cast<Duration>(std::chrono::milliseconds(static_cast<int64_t>(whole))));
}

void check(UErrorCode status, const char* operation) {
    if (U_FAILURE(status)) {
        throw CalendarError(std::string("calendar ") + operation + " failed: " + u_errorName(status));
    }
}

// The zone's total UTC offset between 1900 and 2100 as a table of its changes, so
// that looking one up is a binary search instead of ICU's field arithmetic. Built
// once, at the first use, and shared by the copies of a Calendar.
class OffsetTable {
public:
    static constexpr int64_t from = -2'208'988'800'000; // 1900-01-01T00:00:00Z
    static constexpr int64_t until = 4'102'444'800'000; // 2100-01-01T00:00:00Z

    // The offset at `when` in milliseconds, or nullopt outside the table.
    std::optional<int32_t> offset(int64_t when, const icu::Calendar& calendar) const {
        std::call_once(built_, [&] { build(calendar); });
        if (when < from || when >= until || starts_.empty()) return std::nullopt;
        auto next = std::upper_bound(starts_.begin(), starts_.end(), when);
        return offsets_[static_cast<std::size_t>(next - starts_.begin()) - 1];
    }

private:
    void build(const icu::Calendar& calendar) const {
        const auto* zone = dynamic_cast<const icu::BasicTimeZone*>(&calendar.getTimeZone());
        if (!zone) return;
        UErrorCode status = U_ZERO_ERROR;
        auto total = [&](UDate at) {
            int32_t raw = 0;
            int32_t dst = 0;
            zone->getOffset(at, false, raw, dst, status);
            return raw + dst;
        };
        std::vector<int64_t> starts{from};
        std::vector<int32_t> offsets{total(static_cast<UDate>(from))};
        icu::TimeZoneTransition transition;
        UDate at = static_cast<UDate>(from);
        while (zone->getNextTransition(at, false, transition) && transition.getTime() < static_cast<UDate>(until)) {
            at = transition.getTime();
            int32_t offset = total(at);
            if (offset != offsets.back()) {
                starts.push_back(static_cast<int64_t>(at));
                offsets.push_back(offset);
            }
        }
        if (U_FAILURE(status)) return; // ICU answers every lookup then
        starts_ = std::move(starts);
        offsets_ = std::move(offsets);
    }

    mutable std::once_flag built_;
    mutable std::vector<int64_t> starts_;
    mutable std::vector<int32_t> offsets_;
};

} // namespace

// The ICU calendar is never handed out. Each operation works on a copy of the
// prototype of its own (ICU calendars are not thread-safe): a copy an operation
// finished with waits in `idle` for the next one, since every operation sets the
// time or clears the fields before it reads, so a used copy is as good as a new one.
struct Calendar::Impl {
    std::string timeZoneId;
    std::unique_ptr<icu::Calendar> prototype;
    mutable std::mutex mutex;
    mutable std::vector<std::unique_ptr<icu::Calendar>> idle;
    std::shared_ptr<const OffsetTable> offsets = std::make_shared<const OffsetTable>();

    static constexpr std::size_t maxIdle = 8;

    // A copy lent to one operation; returned on success, dropped after a failure.
    class Lease {
    public:
        Lease(const Impl& owner, std::unique_ptr<icu::Calendar> calendar)
            : owner_(owner), calendar_(std::move(calendar)), exceptions_(std::uncaught_exceptions()) {}
        ~Lease() {
            if (std::uncaught_exceptions() != exceptions_) return;
            std::lock_guard lock(owner_.mutex);
            if (owner_.idle.size() < maxIdle) owner_.idle.push_back(std::move(calendar_));
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        icu::Calendar* operator->() const { return calendar_.get(); }
        icu::Calendar* get() const { return calendar_.get(); }

    private:
        const Impl& owner_;
        std::unique_ptr<icu::Calendar> calendar_;
        int exceptions_;
    };

    std::unique_ptr<icu::Calendar> copy() const {
        std::unique_ptr<icu::Calendar> result(prototype->clone());
        if (!result) {
            throw CalendarError("calendar copy failed: out of memory");
        }
        return result;
    }

    Lease working() const {
        std::lock_guard lock(mutex);
        if (!idle.empty()) {
            std::unique_ptr<icu::Calendar> reused = std::move(idle.back());
            idle.pop_back();
            return Lease(*this, std::move(reused));
        }
        return Lease(*this, copy());
    }

    std::unique_ptr<Impl> clone() const {
        auto result = std::make_unique<Impl>();
        result->timeZoneId = timeZoneId;
        result->offsets = offsets;
        std::lock_guard lock(mutex);
        result->prototype = copy();
        return result;
    }
};

Calendar Calendar::berlin() { return Calendar("Europe/Berlin"); }

Calendar Calendar::current() {
    // detectHostTimeZone reads TZ and /etc/localtime without touching ICU's default zone.
    std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
    std::string id = "UTC";
    if (host && *host != icu::TimeZone::getUnknown()) {
        icu::UnicodeString hostId;
        host->getID(hostId);
        id = utf8(hostId);
    }
    try {
        return Calendar(id);
    } catch (const CalendarError&) {
        return Calendar("UTC");
    }
}

Calendar::Calendar(std::string timeZoneId) : impl_(std::make_unique<Impl>()) {
    auto zone = std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneId)));
    if (!zone || *zone == icu::TimeZone::getUnknown()) {
        throw CalendarError("unknown time zone \"" + timeZoneId + "\"");
    }
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(zone.release(), icu::Locale::getRoot(), status);
    check(status, "creation");
    calendar->setLenient(true);
    // A wall-clock time that happens twice means its first occurrence; one that is
    // skipped by a DST change is read with the offset before the change.
    calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
    calendar->setFirstDayOfWeek(UCAL_MONDAY);
    calendar->setMinimalDaysInFirstWeek(4);
    impl_->timeZoneId = std::move(timeZoneId);
    impl_->prototype = std::move(calendar);
}

Calendar::~Calendar() = default;

Calendar::Calendar(const Calendar& other) : impl_(other.impl_->clone()) {}

Calendar& Calendar::operator=(const Calendar& other) {
    if (this != &other) {
        impl_ = other.impl_->clone();
    }
    return *this;
}

Calendar::Calendar(Calendar&&) noexcept = default;
Calendar& Calendar::operator=(Calendar&&) noexcept = default;

namespace {

// After the Julian-to-Gregorian switch of 1582 (with a margin of more than a day
// for any zone offset) ICU's fields are the proleptic Gregorian date of the local
// time, which plain arithmetic gives without ICU's field machinery.
constexpr int64_t gregorianOnlyFromMilliseconds = -12'219'292'800'000 + 7 * 86'400'000;

// The civil date of a day count since 1970-01-01 (Gregorian, any sign).
void civilFromDays(int64_t days, DateComponents& out) {
    days += 719'468;
    const int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
    const int64_t dayOfEra = days - era * 146'097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1'460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153; // March is 0
    out.day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    out.month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    out.year = static_cast<int>(yearOfEra + era * 400 + (out.month <= 2 ? 1 : 0));
}

} // namespace

DateComponents Calendar::components(TimePoint time) const {
    auto calendar = impl_->working();
    UErrorCode status = U_ZERO_ERROR;
    const UDate when = toUDate(time);
    DateComponents result;
    if (when >= static_cast<UDate>(gregorianOnlyFromMilliseconds)) {
        std::optional<int32_t> offset = impl_->offsets->offset(static_cast<int64_t>(when), *calendar.get());
        if (!offset) {
            int32_t rawOffset = 0;
            int32_t dstOffset = 0;
            calendar->getTimeZone().getOffset(when, false, rawOffset, dstOffset, status);
            check(status, "zone offset lookup");
            offset = rawOffset + dstOffset;
        }
        constexpr int64_t millisecondsPerDay = 86'400'000;
        const int64_t local = static_cast<int64_t>(when) + *offset;
        int64_t days = local / millisecondsPerDay;
        int64_t ofDay = local % millisecondsPerDay;
        if (ofDay < 0) {
            ofDay += millisecondsPerDay;
            --days;
        }
        civilFromDays(days, result);
        result.hour = static_cast<int>(ofDay / 3'600'000);
        result.minute = static_cast<int>(ofDay / 60'000 % 60);
        result.second = static_cast<int>(ofDay / 1'000 % 60);
        result.millisecond = static_cast<int>(ofDay % 1'000);
        return result;
    }
    calendar->setTime(when, status);
    result.year = calendar->get(UCAL_EXTENDED_YEAR, status);
    result.month = calendar->get(UCAL_MONTH, status) + 1;
    result.day = calendar->get(UCAL_DATE, status);
    result.hour = calendar->get(UCAL_HOUR_OF_DAY, status);
    result.minute = calendar->get(UCAL_MINUTE, status);
    result.second = calendar->get(UCAL_SECOND, status);
    result.millisecond = calendar->get(UCAL_MILLISECOND, status);
    check(status, "field lookup");
    return result;
}

TimePoint Calendar::date(int year, int month, int day, int hour, int minute, int second) const {
    auto calendar = impl_->working();
    calendar->clear();
    calendar->set(UCAL_EXTENDED_YEAR, year);
    calendar->set(UCAL_MONTH, month - 1);
    calendar->set(UCAL_DATE, day);
    calendar->set(UCAL_HOUR_OF_DAY, hour);
    calendar->set(UCAL_MINUTE, minute);
    calendar->set(UCAL_SECOND, second);
    UErrorCode status = U_ZERO_ERROR;
    UDate result = calendar->getTime(status);
    check(status, "date computation");
    return fromUDate(result);
}

TimePoint Calendar::startOfDay(TimePoint time) const {
    auto parts = components(time);
    return date(parts.year, parts.month, parts.day);
}

TimePoint Calendar::addingDays(int days, TimePoint time) const {
    auto calendar = impl_->working();
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(toUDate(time), status);
    calendar->add(UCAL_DATE, days, status);
    UDate result = calendar->getTime(status);
    check(status, "day arithmetic");
    // Keep the sub-millisecond part of the input.
    auto subMillisecond = time - std::chrono::floor<std::chrono::milliseconds>(time);
    return fromUDate(result) + subMillisecond;
}

std::string Calendar::dayKey(TimePoint time) const {
    auto parts = components(time);
    if (parts.year >= 0 && parts.year <= 9999) {
        std::string key = "0000-00-00";
        key[0] = static_cast<char>('0' + parts.year / 1000);
        key[1] = static_cast<char>('0' + parts.year / 100 % 10);
        key[2] = static_cast<char>('0' + parts.year / 10 % 10);
        key[3] = static_cast<char>('0' + parts.year % 10);
        key[5] = static_cast<char>('0' + parts.month / 10);
        key[6] = static_cast<char>('0' + parts.month % 10);
        key[8] = static_cast<char>('0' + parts.day / 10);
        key[9] = static_cast<char>('0' + parts.day % 10);
        return key;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", parts.year, parts.month, parts.day);
    return buffer;
}

const std::string& Calendar::timeZoneId() const { return impl_->timeZoneId; }

} // namespace ledra
