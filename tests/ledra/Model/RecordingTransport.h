// A webhook transport double that records (event, invoice id) of every request.
#pragma once

#include "SarvoWebhooks/WebhookService.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ledra::testing {

// Records the events of every webhook request.
struct RecordingTransport {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events; // event, invoice id

    WebhookTransport transport() {
        return [this](const http::Request& request) {
            const auto body = nlohmann::json::parse(request.body);
            std::lock_guard lock(mutex);
            events.emplace_back(body.at("event").get<std::string>(),
                                body.at("data").at("invoice_id").get<std::string>());
            return http::Response{{.status = 204}};
        };
    }
    std::vector<std::pair<std::string, std::string>> take() {
        std::lock_guard lock(mutex);
        auto result = std::move(events);
        events.clear();
        std::sort(result.begin(), result.end());
        return result;
    }
};

} // namespace ledra::testing
