#include "Platform/Calendar.h"
#include "Platform/Format.h"
#include "Platform/Text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <locale.h>
#include <sstream>
#include <unistd.h>

using namespace ledra;

namespace {

// Everything whose output must not depend on the process locale or the user's zone.
std::string localeSensitiveOutputs() {
    std::ostringstream out;
    out << formatCurrencyDE(-123456, "EUR") << "\n"
        << formatCurrencyDE(std::numeric_limits<int64_t>::min(), "EUR") << "\n"
        << formatDecimalDE(123450, 2) << "\n"
        << formatDateDE(*parseISO8601("2025-12-31T23:30:00Z"), Calendar::berlin()) << "\n"
        << zeroPadded(-42, 6) << "\n"
        << lowercasedRoot("I\xC4\xB0") << "\n"
        << compareNFC("\xC3\xA9", "f") << "\n";
    return out.str();
}

// When the test binary is started as a child with LEDRA_PLATFORM_FORMAT_CHILD set, it
// adopts the environment's locale, prints the outputs and exits before any test runs.
[[maybe_unused]] const bool childRun = [] {
    if (std::getenv("LEDRA_PLATFORM_FORMAT_CHILD") == nullptr) {
        return false;
    }
    // The first line tells the parent which locale the child really runs under,
    // and what the C library itself now writes as the decimal separator.
    const char* adopted = std::setlocale(LC_ALL, "");
    std::printf("locale=%s decimal=%s\n", adopted ? adopted : "(failed)", std::localeconv()->decimal_point);
    std::fputs(localeSensitiveOutputs().c_str(), stdout);
    std::printf("zone=%s\n", Calendar::current().timeZoneId().c_str());
    std::fflush(stdout);
    std::_Exit(0);
}();

struct ChildOutput {
    std::string localeLine; // "locale=... decimal=..."
    std::string outputs;    // everything after it
};

std::string runChildRaw(const std::string& environment) {
    char self[4096];
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        throw std::runtime_error("cannot find the test binary");
    }
    std::string command =
        "env " + environment + " LEDRA_PLATFORM_FORMAT_CHILD=1 '" + std::string(self, size_t(length)) + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        throw std::runtime_error("popen failed");
    }
    std::string output;
    char buffer[512];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, count);
    }
    int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << command;
    return output;
}

ChildOutput runChild(const std::string& environment) {
    std::string raw = runChildRaw(environment);
    auto newline = raw.find('\n');
    if (newline == std::string::npos) {
        return {raw, ""};
    }
    return {raw.substr(0, newline), raw.substr(newline + 1)};
}

// Whether the C library can load the named locale on this machine.
bool localeInstalled(const char* name) {
    locale_t handle = ::newlocale(LC_ALL_MASK, name, locale_t(0));
    if (handle == locale_t(0)) {
        return false;
    }
    ::freelocale(handle);
    return true;
}

} // namespace

TEST(GermanFormats, CurrencyIsExactForEveryAmount) {
    struct Case {
        int64_t cents;
        const char* code;
        const char* expected;
    };
    const Case cases[] = {
        {-123456, "EUR", "-1.234,56\u00A0€"},
        {0, "EUR", "0,00\u00A0€"},
        {5, "EUR", "0,05\u00A0€"},
        {-5, "EUR", "-0,05\u00A0€"},
        {100, "EUR", "1,00\u00A0€"},
        {99999999, "EUR", "999.999,99\u00A0€"},
        // Beyond double precision: every digit must survive.
        {std::numeric_limits<int64_t>::max(), "EUR", "92.233.720.368.547.758,07\u00A0€"},
        {std::numeric_limits<int64_t>::min(), "EUR", "-92.233.720.368.547.758,08\u00A0€"},
        {9007199254740993, "EUR", "90.071.992.547.409,93\u00A0€"},
        {123456, "USD", "1.234,56\u00A0$"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatCurrencyDE(c.cents, c.code), c.expected) << c.cents << " " << c.code;
    }
    for (const char* bad : {"", "EU", "EURO", "E1R", "€"}) {
        EXPECT_THROW(formatCurrencyDE(100, bad), std::invalid_argument) << bad;
    }
}

TEST(GermanFormats, DecimalsDatesAndPadding) {
    struct DecimalCase {
        int64_t scaled;
        int digits;
        const char* expected;
    };
    const DecimalCase decimals[] = {
        {150, 2, "1,50"},          {123450, 2, "1.234,50"},
        {-5, 2, "-0,05"},          {7, 0, "7"},
        {1234567, 0, "1.234.567"}, {1, 3, "0,001"},
        {-250, 1, "-25,0"},        {std::numeric_limits<int64_t>::min(), 18, "-9,223372036854775808"},
    };
    for (const auto& c : decimals) {
        EXPECT_EQ(formatDecimalDE(c.scaled, c.digits), c.expected) << c.scaled << "/" << c.digits;
    }
    EXPECT_THROW(formatDecimalDE(1, -1), std::invalid_argument);
    EXPECT_THROW(formatDecimalDE(1, 19), std::invalid_argument);

    const Calendar berlin = Calendar::berlin();
    EXPECT_EQ(formatDateDE(*parseISO8601("2025-12-31T23:30:00Z"), berlin), "01.01.2026");
    EXPECT_EQ(formatDateDE(*parseISO8601("2025-03-05T10:00:00Z"), berlin), "05.03.2025");
    EXPECT_EQ(formatDateDE(*parseISO8601("2025-12-31T23:30:00Z"), Calendar("UTC")), "31.12.2025");

    struct PadCase {
        int64_t value;
        int width;
        const char* expected;
    };
    const PadCase pads[] = {
        {7, 3, "007"},  {1234, 3, "1234"}, {-7, 3, "-07"},
        {0, 0, "0"},    {42, 1, "42"},     {std::numeric_limits<int64_t>::min(), 1, "-9223372036854775808"},
        {5, -3, "5  "}, // printf: a negative width left-justifies with spaces
    };
    for (const auto& c : pads) {
        EXPECT_EQ(zeroPadded(c.value, c.width), c.expected) << c.value << "/" << c.width;
    }
}

TEST(GermanFormats, OutputDoesNotDependOnTheProcessLocale) {
    ChildOutput inC = runChild("LC_ALL=C LANG=C TZ=UTC");
    EXPECT_EQ(inC.localeLine, "locale=C decimal=.");
    ASSERT_FALSE(inC.outputs.empty());
    EXPECT_EQ(inC.outputs, localeSensitiveOutputs() + "zone=UTC\n");
    EXPECT_NE(inC.outputs.find("-1.234,56\u00A0€\n"), std::string::npos) << inC.outputs;

    struct Case {
        const char* locale;
        const char* decimalPoint;
    };
    const Case cases[] = {{"de_DE.UTF-8", ","}, {"tr_TR.UTF-8", ","}};
    for (const auto& c : cases) {
        ChildOutput child = runChild(std::string("LC_ALL=") + c.locale + " LANG=" + c.locale + " TZ=UTC");
        EXPECT_EQ(child.outputs, inC.outputs) << c.locale;
        // Where the locale exists the child must really have run under it, or the
        // comparison above proves nothing.
        if (localeInstalled(c.locale)) {
            EXPECT_EQ(child.localeLine, std::string("locale=") + c.locale + " decimal=" + c.decimalPoint);
        } else {
            std::printf("note: locale %s is not installed here; its run fell back to C\n", c.locale);
        }
    }
    // The system's own locale set-up installs the German locale: the check above must
    // not silently run under C there.
    EXPECT_TRUE(localeInstalled("de_DE.UTF-8")) << "run scripts/setup-deps to generate de_DE.UTF-8";
}

TEST(Calendars, CurrentFollowsTheUsersZone) {
    ChildOutput output = runChild("TZ=America/New_York");
    EXPECT_NE(output.outputs.find("zone=America/New_York\n"), std::string::npos) << output.outputs;
}
