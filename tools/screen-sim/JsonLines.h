#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <iostream>
#include <mutex>

namespace kestrion::sim {

// Every line the simulated screen prints: one JSON object a line, with "t", the
// seconds since the start, first. Safe from any thread.
class JsonLines final {
public:
    using Json = nlohmann::ordered_json;

    explicit JsonLines(std::ostream& out = std::cout) : out_(out), start_(std::chrono::steady_clock::now()) {}

    void write(const Json& fields) {
        Json line;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        line["t"] = std::round(seconds * 1000) / 1000;
        for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
        // Texts from the host may be anything: they must not break the line.
        const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
        std::lock_guard guard(mutex_);
        out_ << text << '\n';
        out_.flush();
    }

private:
    std::mutex mutex_;
    std::ostream& out_;
    std::chrono::steady_clock::time_point start_;
};

} // namespace kestrion::sim
