#pragma once

// Paper and layout size of a rendered page, and how long one rendering may take.

#include <chrono>

namespace ledra {

struct PageConfig {
    // Paper size in PDF points (1/72 inch).
    double paperWidthPoints = 0;
    double paperHeightPoints = 0;
    // Layout width of the page in CSS pixels (1/96 inch).
    double cssWidthPixels = 0;
    // The renderer gives up when one rendering takes longer.
    std::chrono::milliseconds timeout{0};

    // A4 (210 mm x 297 mm), 210 mm at 96 CSS pixels per inch, 30 s.
    static const PageConfig a4;

    friend bool operator==(const PageConfig& a, const PageConfig& b) = default;
};

inline constexpr PageConfig PageConfig::a4 = {
    .paperWidthPoints = 595.276,
    .paperHeightPoints = 841.89,
    .cssWidthPixels = 793.701,
    .timeout = std::chrono::seconds(30),
};

} // namespace ledra
