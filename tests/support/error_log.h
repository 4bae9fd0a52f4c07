#pragma once

#include "core/program_settings.h"
#include "errors/report_error.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace kv::test {

// A test whose reported errors go to a log of its own, at error level 1.
class ErrorLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetProgramSettings();
        programSettings().ErrorLevel = 1;
        setErrorLogDirectory(m_logDir.path());
    }
    void TearDown() override { resetProgramSettings(); }

    std::string errorLog() const { return readFile(m_logDir / "errors.txt"); }

    TempDir m_logDir;
};

} // namespace kv::test
