#pragma once

// Counts the disk syncs (fsync and fdatasync) the process asks for, whoever
// asks: SQLite's own calls included. The counting functions stand in for the
// C library's (the executable exports them; see bench/CMakeLists.txt).
namespace kv::bench {

long syncCount();

} // namespace kv::bench
