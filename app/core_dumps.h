#pragma once

namespace kv {

// Turns core dumps of this process off, before any secret is read: a dump of
// the running program would hold the database password. Also keeps other
// processes of the same user from attaching to it or reading its memory.
// Best effort: a system that refuses leaves the process as it was.
void disableCoreDumps() noexcept;

} // namespace kv
