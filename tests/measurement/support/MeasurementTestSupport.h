/*
 * Keeps log lines in memory under a mutex, so a test can copy them through lines() while another
 * thread is still writing.
 */
#pragma once

#include "platform/log/SystemLog.h"
#include "support/TestFiles.h"

#include <mutex>
#include <string>
#include <vector>

namespace kestrion::testing {

class CapturingLog final : public SystemLog {
public:
    void write(const std::string& text) override {
        std::lock_guard g(m_);
        lines_.push_back(text);
    }
    std::vector<std::string> lines() const {
        std::lock_guard g(m_);
        return lines_;
    }

private:
    mutable std::mutex m_;
    std::vector<std::string> lines_;
};

} // namespace kestrion::testing
