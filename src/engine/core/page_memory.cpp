#include "core/page_memory.hpp"

#if defined(PAGELARK_MIMALLOC)
#include <mimalloc.h>
#endif

#include <cstddef>
#include <mutex>

namespace pagelark {

void reuse_page_memory() {
#if defined(PAGELARK_MIMALLOC)
  static std::once_flag once;
  std::call_once(once, [] {
    // Long enough to span the gap between one page's buffers and the next page's.
    constexpr long IDLE_MILLISECONDS = 2000;
    mi_option_set(mi_option_decommit_delay, IDLE_MILLISECONDS);
    mi_option_set(mi_option_segment_decommit_delay, IDLE_MILLISECONDS);
    // Backed by the kernel's transparent huge pages where it offers them: one fault per 2 MiB
    // instead of one per 4 KiB when a page buffer is first touched (a third of the faults and
    // about a tenth of the CPU time of a conversion).
    mi_option_enable(mi_option_large_os_pages);
    // A thread's first segment is otherwise committed lazily, which keeps it out of the arena
    // below: every worker thread would then fault its first tens of megabytes in 4 KiB at a time.
    mi_option_set(mi_option_eager_commit_delay, 0);
    // The segments of threads made from now on, and buffers too big for a segment, come from
    // this arena and are reused instead of being mapped and unmapped one by one. Committed up front
    // so that freed blocks are not decommitted at once; Linux backs it with memory only where it is
    // touched.
    constexpr std::size_t ARENA_BYTES = std::size_t{1} << 30;
    mi_reserve_os_memory(ARENA_BYTES, true, true);
  });
#endif
}

}  // namespace pagelark
