// A clock that only moves when the code under test pauses, so that waits of
// seconds take no real time.
#pragma once

#include "Platform/Time.h"
#include "SarvoGraph/MigrationLock.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace ledra::testing {

struct FakeTime {
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(std::chrono::system_clock::now());
    std::shared_ptr<std::vector<std::chrono::milliseconds>> pauses =
        std::make_shared<std::vector<std::chrono::milliseconds>>();

    graph::Waiting waiting() const {
        return graph::Waiting{
            .clock = clock,
            .sleep =
                [clock = clock, pauses = pauses](std::chrono::milliseconds duration) {
                    pauses->push_back(duration);
                    clock->advance(duration);
                },
        };
    }

    std::chrono::milliseconds waited() const {
        std::chrono::milliseconds total{0};
        for (auto pause : *pauses)
            total += pause;
        return total;
    }
};

} // namespace ledra::testing
