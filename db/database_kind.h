#pragma once

#include <cstdint>

namespace kv {

// How a caller of PrepareRS names a database.
enum class DatabaseKind : std::int32_t {
    Appointments = 0,
    Certificates = 1,
    Client = 2,
    Commission = 3,
    Computer = 4,
    Employee = 5,
    FPrints = 6,
    History = 7,
    Local = 8,
    Products = 9,
    Program = 10,
    Register = 11,
    SalonInfo = 12,
    Tanservices = 13,
    Supplied = 14,
    Pictures = 15,
};

} // namespace kv
