#pragma once

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace kv::test {

// Registers FreeTDS (KV_TDSODBC_LIBRARY, set by the build) in an ODBC
// configuration of the test program's own, so that its tests neither depend
// on nor see the machine's driver list. Including this header registers it,
// once per program however many files include it.
class OdbcRegistration : public ::testing::Environment {
public:
    void SetUp() override {
        std::ofstream(m_dir / "odbcinst.ini")
            << "[FreeTDS]\nDescription=FreeTDS\nDriver=" KV_TDSODBC_LIBRARY "\n";
        std::ofstream(m_dir / "odbc.ini") << "";
        ::setenv("ODBCSYSINI", m_dir.path().c_str(), 1);
        ::setenv("ODBCINSTINI", "odbcinst.ini", 1);
        ::setenv("ODBCINI", (m_dir / "odbc.ini").c_str(), 1);
    }

private:
    TempDir m_dir;
};

inline ::testing::Environment* const kOdbcRegistration =
    ::testing::AddGlobalTestEnvironment(new OdbcRegistration);

} // namespace kv::test
