#include "app/core_dumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace kv {

void disableCoreDumps() noexcept {
    // The limit covers the dumps the kernel writes itself; a dump handed to a
    // program (a core pattern starting with '|') is that program's choice,
    // whereas a non-dumpable process gets no dump at all.
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

} // namespace kv
