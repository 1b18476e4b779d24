#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Large working arrays (weld tables, edge tables, output buffers) are
// touched for the first time right after they are allocated. Asking the
// kernel for transparent huge pages before that first touch turns hundreds
// of thousands of page faults into a few hundred; where the advice is not
// available it is simply ignored.
namespace corvantile::hugepages {

// Advises huge pages for the whole pages inside [p, p + bytes); nothing for
// ranges below a few megabytes.
void advise(void* p, std::size_t bytes);

// Keeps 64 MB of freed memory at the top of each heap instead of handing it
// back to the system at once. OpenCASCADE's mesher allocates and frees large
// blocks for every face it meshes; without the slack the heap shrinks and
// grows again each time, and those system calls and page faults take most
// of a tessellation's time. Blocks up to 32 MB come from the heaps too
// (glibc maps larger ones on their own), where huge pages back them, instead
// of each being mapped, faulted in 4 KB pages and unmapped again. Once per
// process; later calls do nothing.
void keep_heap_slack();

// glibc's allocator told to advise huge pages for every heap and block it
// maps.
inline constexpr std::string_view kHugePageHeap = "glibc.malloc.hugetlb=1";

// glibc's allocator told to keep 64 MB of slack at the top of each heap, as
// `keep_heap_slack` does, from the program's first allocation on; a heap of
// a worker thread is then made usable whole when it is created. In a process
// whose threads allocate as they start, each growth and shrink of a heap is
// otherwise a change of the address space that stops every thread's page
// faults until it is done, and each growth by a huge page zeroes it afresh.
inline constexpr std::string_view kHeapSlack = "glibc.malloc.top_pad=67108864";

// The value of GLIBC_TUNABLES for a program of ours started from this one:
// `current` (the variable's value here, if set) followed by each of
// `settings` ("name=value") whose tunable `current` does not set; a setting
// of the user's stands as it is.
std::string tunables_with(std::optional<std::string_view> current,
                          std::initializer_list<std::string_view> settings);

// The environment for a program of ours that this one starts or becomes
// (the project program, the STEP reader): this process's own, with
// GLIBC_TUNABLES as `tunables_with` makes it from `settings`. glibc reads
// its tunables only when a program starts, so they are set for the next
// one. The modelling kernel allocates its working memory in many blocks
// touched once; with huge pages a fifth of a large export's time spent in
// page faults goes.
class ChildEnvironment {
 public:
  explicit ChildEnvironment(std::initializer_list<std::string_view> settings = {kHugePageHeap});
  // A null-terminated array for execve and posix_spawn, valid while this
  // object lives.
  char** get() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

// Reserves room for n elements and advises huge pages for it before any
// element is written.
template <typename T, typename A>
void reserve(std::vector<T, A>& v, std::size_t n) {
  v.reserve(n);
  advise(v.data(), v.capacity() * sizeof(T));
}

// Sets the vector to n copies of `value`, advising huge pages first.
template <typename T, typename A>
void assign(std::vector<T, A>& v, std::size_t n, const T& value) {
  if (v.capacity() < n) {
    std::vector<T, A>().swap(v);
    reserve(v, n);
  }
  v.assign(n, value);
}

}  // namespace corvantile::hugepages
