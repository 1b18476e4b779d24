#include "core/util/hugepages.h"

#include <cstdint>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <unistd.h>

namespace corvantile::hugepages {

void advise(void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  if (p == nullptr || bytes < 2 * kHuge) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHuge - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

void keep_heap_slack() {
#if defined(__GLIBC__)
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_TOP_PAD, 64 << 20);
    // Setting the pad fixes the size from which a block is mapped on its
    // own at 128 KiB, and the mesher's blocks (512 KiB and up) are larger:
    // a thread whose heap was full mapped each of them, faulted it in 4 KiB
    // pages and unmapped it again. Blocks up to the allocator's largest
    // threshold come from the heaps, with huge pages where asked for.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
  });
#endif
}

std::string tunables_with(std::optional<std::string_view> current,
                          std::initializer_list<std::string_view> settings) {
  std::string out(current.value_or(std::string_view()));
  const auto sets = [&](std::string_view name) {
    std::string_view rest = out;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const std::string_view item = rest.substr(0, colon);
      if (item.starts_with(name) && item.size() > name.size() && item[name.size()] == '=') return true;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    return false;
  };
  for (const std::string_view setting : settings) {
    if (sets(setting.substr(0, setting.find('=')))) continue;
    if (!out.empty()) out += ':';
    out += setting;
  }
  return out;
}

ChildEnvironment::ChildEnvironment(std::initializer_list<std::string_view> settings) {
  constexpr std::string_view kVariable = "GLIBC_TUNABLES=";
  std::optional<std::string_view> current;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with(kVariable)) {
      // One copy is passed on (a second one, which no shell makes, is dropped).
      if (!current) current = entry.substr(kVariable.size());
      continue;
    }
    entries_.emplace_back(entry);
  }
  entries_.push_back(std::string(kVariable) + tunables_with(current, settings));
  pointers_.reserve(entries_.size() + 1);
  for (std::string& entry : entries_) pointers_.push_back(entry.data());
  pointers_.push_back(nullptr);
}

}  // namespace corvantile::hugepages
