// Large buffers that are filled once front to back (token lists, decoded bodies) spend much of
// their time in page faults when backed by 4 KiB pages; asking for transparent huge pages turns 512
// of those faults into one.
#pragma once

#include <cstddef>

namespace zodorov {

/// Advises the kernel to back the whole 2 MiB pages inside [data, data + bytes) with huge pages.
/// Only a hint: does nothing where the platform has no such advice or the range is small.
void advise_huge_pages(const void* data, std::size_t bytes) noexcept;

}  // namespace zodorov
