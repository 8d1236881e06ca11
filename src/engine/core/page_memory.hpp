#pragma once
// Keeping page-sized buffers in the process between pages.

namespace pagelark {

// Asks the allocator to hold on to freed page buffers for the next page instead of returning
// them to the system at once: a fresh mapping costs a page fault per 4 KiB on first touch. The
// memory still goes back after a short idle time, so it stays bounded by the pages in flight.
// Does nothing when the build uses the system allocator. Safe to call more than once.
void reuse_page_memory();

}  // namespace pagelark
