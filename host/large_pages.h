// Large pages for the frame buffers the command fills. Where every fault on
// a fresh 4 KiB page is dear (virtual machines above all), first touching
// the tens of megabytes that frames in flight take can cost as much as
// filtering a hundred frames; a 2 MiB page takes one fault for 512.
#pragma once

#include <cstddef>
#include <vector>

namespace tolvane::host {

// Whether AdviseLargePages can do anything here.
#if defined(__linux__)
inline constexpr bool kLargePageHints = true;
#else
inline constexpr bool kLargePageHints = false;
#endif

// Asks the system to back [data, data + bytes) with large pages where it
// can (Linux: transparent huge pages for the whole 2 MiB pages inside the
// range); memory not yet touched gains from it. A hint: nothing happens
// where the system has no such pages or refuses.
void AdviseLargePages(void* data, size_t bytes);

// Reserves room for count elements in *v and gives that room the hint
// before anything touches it. Call before the resize that fills the vector.
// Where there are no hints it does nothing, so that no system commits room
// that a short input never fills.
template <typename T, typename Allocator>
void ReserveInLargePages(std::vector<T, Allocator>* v, size_t count) {
  if (!kLargePageHints || v->capacity() >= count) return;
  v->reserve(count);
  AdviseLargePages(v->data(), count * sizeof(T));
}

}  // namespace tolvane::host
