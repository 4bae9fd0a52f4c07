#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kv {

// The failure a step leaves behind, as handed to ReportError.
struct ErrorInfo {
    std::int32_t Number = 0;
    std::string Description; // UTF-8
    std::int32_t LastSystemError = 0;
};

// Numbers for failures of the program's own, in the style of the classic runtime,
// and the component result codes that the error reporter treats specially.
namespace ErrorCode {
inline constexpr std::int32_t InvalidArgument = 5;
inline constexpr std::int32_t Overflow = 6;
inline constexpr std::int32_t OutOfMemory = 7;
inline constexpr std::int32_t TypeMismatch = 13;
inline constexpr std::int32_t FileNotFound = 53;
inline constexpr std::int32_t PathFileAccess = 75;

inline constexpr std::int32_t SystemFileNotFound = -2147024894;   // 0x80070002
inline constexpr std::int32_t ProviderNoise = -2147199501;        // 0x800455F3
inline constexpr std::int32_t DatabaseUpdateFailed = -2147168227; // 0x8004D01D
} // namespace ErrorCode

// The one exception type of the program: a failing step throws it, a guard catches it.
class Failure : public std::runtime_error {
public:
    explicit Failure(ErrorInfo info);
    Failure(std::int32_t number, std::string description, std::int32_t lastSystemError = 0);

    const ErrorInfo& info() const noexcept { return m_info; }

private:
    ErrorInfo m_info;
};

// Turns the exception being handled (inside a catch block) into an ErrorInfo.
ErrorInfo errorInfoFromCurrentException();

} // namespace kv
