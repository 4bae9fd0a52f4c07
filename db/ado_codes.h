#pragma once

// The numeric codes of cursor options and object states, as the data-access
// platform defines them and as callers pass them on unchecked.
namespace kv::ado {
inline constexpr int UseServer = 2;
inline constexpr int UseClient = 3;

inline constexpr int OpenForwardOnly = 0;
inline constexpr int OpenKeyset = 1;
inline constexpr int OpenDynamic = 2;
inline constexpr int OpenStatic = 3;

inline constexpr int LockReadOnly = 1;
inline constexpr int LockPessimistic = 2;
inline constexpr int LockOptimistic = 3;
inline constexpr int LockBatchOptimistic = 4;

inline constexpr int StateClosed = 0;
inline constexpr int StateOpen = 1;

// The generic provider failure, used when a driver gives no numeric code.
inline constexpr int GenericProviderError = -2147467259; // 0x80004005
} // namespace kv::ado
