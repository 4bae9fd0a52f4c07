#pragma once

#include "errors/error_info.h"
#include "errors/report_error.h"

#include <string>
#include <utility>

namespace kv {

// The "report and go on" convention: each step of a procedure runs through
// run(); a step that throws is reported under the procedure's label and the
// procedure carries on with its next step. The failure is also kept, for the
// few procedures that look at it afterwards.
class ReportingGuard {
public:
    explicit ReportingGuard(std::string label) : m_label(std::move(label)) {}

    template <class Step> bool run(Step&& step) noexcept {
        try {
            std::forward<Step>(step)();
            return true;
        } catch (...) {
            m_lastError = errorInfoFromCurrentException();
            ReportError(m_lastError, m_label, "", "");
            return false;
        }
    }

    const std::string& label() const noexcept { return m_label; }
    const ErrorInfo& lastError() const noexcept { return m_lastError; }
    void clearLastError() noexcept { m_lastError = {}; }

private:
    std::string m_label;
    ErrorInfo m_lastError;
};

// The "skip silently" convention: a step that throws is skipped without a trace.
template <class Step> bool skipSilently(Step&& step) noexcept {
    try {
        std::forward<Step>(step)();
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace kv
