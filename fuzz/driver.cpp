// A small coverage-guided fuzzer that runs one entry point in process.
//
// Every compiled unit calls __sanitizer_cov_trace_pc at each basic block
// (-fsanitize-coverage=trace-pc); the pairs of consecutive blocks hash into
// an edge map whose hit counts, bucketed, decide whether an input found
// something new. New inputs join the corpus in memory and in the corpus
// folder. Mutations are byte-level (flips, interesting values, erase,
// insert, splice) and structure-aware: dictionary tokens, decimal numbers
// swapped for boundary values and huge counts, whole lines and runs of lines
// repeated or dropped, a tag repeated many times, little-endian integers
// overwritten, chunks of other corpus inputs copied in (nesting).
//
// A fault leaves its input in the artifact folder: the sanitizers' death
// callback writes it on a report, an abort or the RSS limit; an input that
// runs past the time limit is written by the alarm handler.
//
// Usage: corvantile_fuzz_NAME [-dict=FILE] [-max_len=N] [-timeout=S]
//          [-max_total_time=S] [-runs=N] [-seed=N] [-artifacts=DIR]
//          [-stats=FILE] [-merge=DIR] CORPUS_DIR [SEED_DIR...]
//
// With -merge=DIR it only writes to DIR the smallest inputs of the folders
// that reach every edge the folders reach, and ends.

#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_entry.h"

namespace {

constexpr std::size_t kMapBits = 16;
constexpr std::size_t kMapSize = std::size_t{1} << kMapBits;

std::uint8_t g_map[kMapSize];
volatile bool g_active = false;
thread_local std::uintptr_t t_prev = 0;

}  // namespace

extern "C" void __sanitizer_cov_trace_pc();

extern "C" __attribute__((no_sanitize_coverage, no_sanitize_address, no_sanitize("undefined"))) void
__sanitizer_cov_trace_pc() {
  if (!g_active) return;
  const std::uintptr_t pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  const std::uint64_t h = (static_cast<std::uint64_t>(pc) ^ t_prev) * 0x9E3779B97F4A7C15ull;
  ++g_map[h >> (64 - kMapBits)];
  t_prev = pc >> 1;
}

namespace {

namespace fs = std::filesystem;
using Bytes = std::string;

struct Settings {
  std::string dict;
  std::size_t max_len = 16384;
  unsigned timeout = 5;
  double max_total_time = 0;
  std::uint64_t runs = 0;
  std::uint64_t seed = 0;
  std::string artifacts = ".";
  std::string stats;
  std::string merge;
  std::string corpus;
  std::vector<std::string> seed_dirs;
};

// The input being run, for the death callback and the alarm handler.
const Bytes* g_current = nullptr;
std::string g_artifacts;
std::uint64_t g_execs = 0;
std::string g_stats;

std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::string hex(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_stats() {
  if (g_stats.empty()) return;
  write_file(g_stats, std::to_string(g_execs) + "\n");
}

// Async-signal-safe enough for a process about to end: plain write calls.
void save_current(const char* kind) {
  if (g_current == nullptr) return;
  const std::string path = g_artifacts + "/" + kind + "-" + hex(fnv1a(*g_current));
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f != nullptr) {
    std::fwrite(g_current->data(), 1, g_current->size(), f);
    std::fclose(f);
  }
  std::fprintf(stderr, "\n== fuzz: input written to %s (%zu bytes)\n", path.c_str(), g_current->size());
  write_stats();
}

void on_death() {
  save_current("crash");
}

void on_alarm(int) {
  g_active = false;
  const char msg[] = "\n== fuzz: timeout\n";
  (void)!write(2, msg, sizeof msg - 1);
  __sanitizer_print_stack_trace();
  save_current("timeout");
  _exit(70);
}

std::vector<std::string> read_dictionary(const std::string& path) {
  // One token a line: "text" with \\, \" and \xNN escapes; # starts a comment.
  std::vector<std::string> out;
  if (path.empty()) return out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto open = line.find('"');
    const auto close = line.rfind('"');
    if (line.empty() || line[0] == '#' || open == std::string::npos || close <= open) continue;
    std::string tok;
    for (std::size_t i = open + 1; i < close; ++i) {
      if (line[i] == '\\' && i + 1 < close) {
        const char e = line[++i];
        if (e == 'x' && i + 2 < close) {
          tok.push_back(static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16)));
          i += 2;
        } else if (e == 'n') {
          tok.push_back('\n');
        } else {
          tok.push_back(e);
        }
      } else {
        tok.push_back(line[i]);
      }
    }
    if (!tok.empty()) out.push_back(std::move(tok));
  }
  return out;
}

std::vector<Bytes> read_folder(const std::string& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return {};
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<Bytes> out;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

// AFL's hit-count classes.
constexpr std::uint8_t bucket(std::uint8_t n) {
  if (n == 0) return 0;
  if (n == 1) return 1;
  if (n == 2) return 2;
  if (n == 3) return 4;
  if (n <= 7) return 8;
  if (n <= 15) return 16;
  if (n <= 31) return 32;
  if (n <= 127) return 64;
  return 128;
}

class Fuzzer {
 public:
  explicit Fuzzer(Settings s) : s_(std::move(s)), rng_(s_.seed), dict_(read_dictionary(s_.dict)) {
    seen_.fill(0);
  }

  // Runs the input; true when it reached an edge or hit-count class not seen.
  bool run(const Bytes& input) {
    g_current = &input;
    itimerval t{};
    t.it_value.tv_sec = static_cast<time_t>(s_.timeout);
    setitimer(ITIMER_REAL, &t, nullptr);
    t_prev = 0;
    g_active = true;
    corvantile_fuzz_one(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    g_active = false;
    t.it_value.tv_sec = 0;
    setitimer(ITIMER_REAL, &t, nullptr);
    ++g_execs;
    return merge_map();
  }

  // Folds the edge map into what was seen and clears it for the next run;
  // true when something was new. Word at a time: most of the map is zero.
  bool merge_map() {
    static constexpr auto kBucket = [] {
      std::array<std::uint8_t, 256> t{};
      for (int n = 0; n < 256; ++n) t[static_cast<std::size_t>(n)] = bucket(static_cast<std::uint8_t>(n));
      return t;
    }();
    std::uint8_t* seen = seen_.data();
    bool fresh = false;
    for (std::size_t w = 0; w < kMapSize; w += 8) {
      std::uint64_t word;
      std::memcpy(&word, g_map + w, 8);
      if (word == 0) continue;
      for (std::size_t i = w; i < w + 8; ++i) {
        const std::uint8_t b = kBucket[g_map[i]];
        if ((seen[i] | b) != seen[i]) {
          if (seen[i] == 0) ++edges_;
          seen[i] |= b;
          fresh = true;
        }
      }
      std::memset(g_map + w, 0, 8);
    }
    return fresh;
  }

  void add(Bytes input, bool save) {
    if (save && !s_.corpus.empty()) write_file(s_.corpus + "/" + hex(fnv1a(input)), input);
    corpus_.push_back(std::move(input));
  }

  // Writes to `s_.merge` the smallest inputs of the folders that together
  // reach every edge they reach (hit counts aside): a small replay corpus.
  int merge() {
    std::vector<Bytes> all = read_folder(s_.corpus);
    for (const auto& dir : s_.seed_dirs)
      for (auto& b : read_folder(dir)) all.push_back(std::move(b));
    std::stable_sort(all.begin(), all.end(),
                     [](const Bytes& a, const Bytes& b) { return a.size() < b.size(); });
    std::size_t kept = 0, bytes = 0;
    for (const Bytes& b : all) {
      const std::size_t before = edges_;
      run(b);
      if (edges_ == before) continue;
      write_file(s_.merge + "/" + hex(fnv1a(b)), b);
      ++kept;
      bytes += b.size();
    }
    std::fprintf(stderr, "== fuzz: merge kept %zu of %zu inputs (%zu bytes), %zu edges\n", kept, all.size(),
                 bytes, edges_);
    return 0;
  }

  int main_loop() {
    if (!s_.merge.empty()) return merge();
    // Seeds first (kept whatever they cover, so splicing has them), then the
    // corpus folder's inputs that still add coverage.
    for (const auto& dir : s_.seed_dirs)
      for (auto& b : read_folder(dir)) {
        if (b.size() > s_.max_len * 4) b.resize(s_.max_len * 4);
        run(b);
        add(std::move(b), false);
      }
    for (auto& b : read_folder(s_.corpus))
      if (run(b)) add(std::move(b), false);
    if (corpus_.empty()) add(Bytes("\n"), false);
    std::fprintf(stderr, "== fuzz: loaded %zu inputs, %zu edges, %zu dictionary tokens\n", corpus_.size(),
                 edges_, dict_.size());
    const auto start = std::chrono::steady_clock::now();
    auto last_report = start;
    std::uint64_t runs = 0;
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      const double elapsed = std::chrono::duration<double>(now - start).count();
      if (s_.max_total_time > 0 && elapsed >= s_.max_total_time) break;
      if (s_.runs > 0 && runs >= s_.runs) break;
      if (now - last_report >= std::chrono::seconds(10)) {
        last_report = now;
        std::fprintf(stderr, "== fuzz: %llu execs, %.0f/s, corpus %zu, edges %zu\n",
                     static_cast<unsigned long long>(g_execs), static_cast<double>(runs) / elapsed,
                     corpus_.size(), edges_);
        write_stats();
      }
      Bytes input = corpus_[pick(corpus_.size())];
      const int stack = 1 + static_cast<int>(pick(1u << pick(4)));
      for (int i = 0; i < stack; ++i) mutate(input);
      if (input.size() > s_.max_len) input.resize(s_.max_len);
      ++runs;
      if (run(input)) add(std::move(input), true);
    }
    std::fprintf(stderr, "== fuzz: done, %llu execs, corpus %zu, edges %zu\n",
                 static_cast<unsigned long long>(g_execs), corpus_.size(), edges_);
    write_stats();
    return 0;
  }

 private:
  std::size_t pick(std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  // A position in the input (the end included).
  std::size_t pos(const Bytes& b) { return pick(b.size() + 1); }

  // A short range [from, from + len) inside the input, biased towards short.
  std::pair<std::size_t, std::size_t> range(const Bytes& b) {
    if (b.empty()) return {0, 0};
    const std::size_t from = pick(b.size());
    const std::size_t most = b.size() - from;
    const std::size_t len = 1 + pick(std::min<std::size_t>(most, std::size_t{1} << (1 + pick(10))));
    return {from, std::min(len, most)};
  }

  // The span [begin, end) of `lines` whole lines starting at a line start.
  std::pair<std::size_t, std::size_t> lines(const Bytes& b, std::size_t count) {
    if (b.empty()) return {0, 0};
    std::size_t begin = b.rfind('\n', pick(b.size()));
    begin = begin == std::string::npos ? 0 : begin + 1;
    std::size_t end = begin;
    for (std::size_t i = 0; i < count && end < b.size(); ++i) {
      const std::size_t nl = b.find('\n', end);
      end = nl == std::string::npos ? b.size() : nl + 1;
    }
    return {begin, end};
  }

  // A tag <...> (or, failing that, any range) of the input.
  std::pair<std::size_t, std::size_t> tag(const Bytes& b) {
    const std::size_t open = b.rfind('<', pick(b.size() + 1));
    if (open == std::string::npos) return range(b);
    const std::size_t close = b.find('>', open);
    if (close == std::string::npos) return range(b);
    return {open, close + 1 - open};
  }

  const Bytes& other() { return corpus_[pick(corpus_.size())]; }

  std::string number() {
    static constexpr std::array<std::string_view, 36> kNumbers = {"0",
                                                                  "1",
                                                                  "-1",
                                                                  "2",
                                                                  "3",
                                                                  "4",
                                                                  "7",
                                                                  "8",
                                                                  "16",
                                                                  "255",
                                                                  "256",
                                                                  "-256",
                                                                  "65535",
                                                                  "65536",
                                                                  "2147483647",
                                                                  "2147483648",
                                                                  "-2147483648",
                                                                  "4294967295",
                                                                  "4294967296",
                                                                  "150000000",
                                                                  "1000000",
                                                                  "1e308",
                                                                  "-1e308",
                                                                  "1e-308",
                                                                  "1e400",
                                                                  "nan",
                                                                  "inf",
                                                                  "-inf",
                                                                  "-0",
                                                                  "0.5",
                                                                  "1e-9",
                                                                  "18446744073709551615",
                                                                  "9223372036854775807",
                                                                  "0x10",
                                                                  "1.",
                                                                  ".5"};
    return std::string(kNumbers[pick(kNumbers.size())]);
  }

  void mutate(Bytes& b) {
    switch (pick(16)) {
      case 0:  // flip a bit
        if (!b.empty()) b[pick(b.size())] ^= static_cast<char>(1u << pick(8));
        break;
      case 1: {  // an interesting byte
        static constexpr std::string_view kBytes{"\x00\xff\x7f\x80<>\"'\n \t0-9.=/#&;,", 22};
        if (!b.empty()) b[pick(b.size())] = kBytes[pick(kBytes.size())];
        break;
      }
      case 2: {  // erase a range
        auto [from, len] = range(b);
        b.erase(from, len);
        break;
      }
      case 3: {  // insert random bytes
        const std::size_t n = 1 + pick(8);
        Bytes r;
        for (std::size_t i = 0; i < n; ++i) r.push_back(static_cast<char>(pick(256)));
        b.insert(pos(b), r);
        break;
      }
      case 4: {  // copy a range elsewhere
        auto [from, len] = range(b);
        const Bytes chunk = b.substr(from, len);
        b.insert(pos(b), chunk);
        break;
      }
      case 5: {  // repeat a range in place many times (fan-outs)
        auto [from, len] = pick(2) ? tag(b) : range(b);
        const Bytes chunk = b.substr(from, len);
        const std::size_t times = 1 + pick(std::size_t{1} << (1 + pick(5)));
        Bytes rep;
        for (std::size_t i = 0; i < times && rep.size() < s_.max_len; ++i) rep += chunk;
        b.insert(from, rep);
        break;
      }
      case 6:
      case 7:  // a dictionary token inserted
        if (!dict_.empty())
          b.insert(pos(b), dict_[pick(dict_.size())]);
        else
          mutate_number(b);
        break;
      case 8:  // a word overwritten by a dictionary token
        if (!dict_.empty() && !b.empty()) {
          const std::size_t at = pick(b.size());
          std::size_t end = at;
          while (end < b.size() && (std::isalnum(static_cast<unsigned char>(b[end])) || b[end] == '_')) ++end;
          b.replace(at, std::max<std::size_t>(end - at, 1), dict_[pick(dict_.size())]);
        }
        break;
      case 9:
      case 10:
        mutate_number(b);
        break;
      case 11: {  // a little-endian integer overwritten
        static constexpr std::array<std::uint64_t, 12> kInts = {
            0,      1,          2,          0x7f,       0x80,      0xff,
            0xffff, 0x7fffffff, 0x80000000, 0xffffffff, 150000000, 0xffffffffffffffffull};
        const std::size_t width = std::size_t{1} << pick(4);
        if (b.size() >= width) {
          std::uint64_t v = kInts[pick(kInts.size())];
          if (pick(4) == 0) v += pick(3) - 1;
          const std::size_t at = pick(b.size() - width + 1);
          for (std::size_t i = 0; i < width; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
        }
        break;
      }
      case 12: {  // a run of lines repeated, dropped or swapped
        auto [begin, end] = lines(b, 1 + pick(pick(2) ? 2 : 12));
        const Bytes chunk = b.substr(begin, end - begin);
        switch (pick(3)) {
          case 0:
            for (std::size_t i = 0, n = 1 + pick(8); i < n && b.size() < s_.max_len; ++i)
              b.insert(begin, chunk);
            break;
          case 1:
            b.erase(begin, end - begin);
            break;
          default: {
            b.erase(begin, end - begin);
            auto [to, unused] = lines(b, 0);
            (void)unused;
            b.insert(to, chunk);
          }
        }
        break;
      }
      case 13: {  // a chunk of another input inserted (nesting) or overwritten
        const Bytes& o = other();
        auto [from, len] = pick(2) ? tag(o) : range(o);
        const Bytes chunk = o.substr(from, len);
        if (pick(2)) {
          b.insert(pos(b), chunk);
        } else {
          const std::size_t at = pos(b);
          b.replace(at, std::min(chunk.size(), b.size() - at), chunk);
        }
        break;
      }
      case 14: {  // crossover: head of this, tail of another
        const Bytes& o = other();
        b = b.substr(0, pos(b)) + o.substr(pick(o.size() + 1));
        break;
      }
      default: {  // a line of another input inserted at a line start
        const Bytes& o = other();
        auto [ob, oe] = lines(o, 1 + pick(4));
        auto [at, unused] = lines(b, 0);
        (void)unused;
        b.insert(at, o.substr(ob, oe - ob));
      }
    }
  }

  // A decimal number of the input replaced by a boundary value or nudged.
  void mutate_number(Bytes& b) {
    if (b.empty()) return;
    const std::size_t start = pick(b.size());
    std::size_t at = start;
    while (at < b.size() && !std::isdigit(static_cast<unsigned char>(b[at]))) ++at;
    if (at == b.size()) {
      b.insert(pos(b), number());
      return;
    }
    std::size_t begin = at;
    while (begin > 0 && (std::isdigit(static_cast<unsigned char>(b[begin - 1])) || b[begin - 1] == '-' ||
                         b[begin - 1] == '.'))
      --begin;
    std::size_t end = at;
    while (end < b.size() && (std::isdigit(static_cast<unsigned char>(b[end])) || b[end] == '.' ||
                              b[end] == 'e' || b[end] == 'E' || b[end] == '-' || b[end] == '+'))
      ++end;
    std::string repl;
    const long long v = std::strtoll(b.substr(begin, end - begin).c_str(), nullptr, 10);
    if (pick(3) == 0 && v > -1'000'000'000'000LL && v < 1'000'000'000'000LL) {
      static constexpr std::array<long long, 6> kDelta = {1, -1, 2, -2, 1000, -1000};
      repl = std::to_string(pick(4) == 0 ? v * 10 : v + kDelta[pick(kDelta.size())]);
    } else {
      repl = number();
    }
    b.replace(begin, end - begin, repl);
  }

  Settings s_;
  std::mt19937_64 rng_;
  std::vector<std::string> dict_;
  std::vector<Bytes> corpus_;
  std::array<std::uint8_t, kMapSize> seen_{};
  std::size_t edges_ = 0;
};

bool flag(std::string_view arg, std::string_view name, std::string& value) {
  if (!arg.starts_with(name) || arg.size() <= name.size() || arg[name.size()] != '=') return false;
  value = std::string(arg.substr(name.size() + 1));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  s.seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           static_cast<std::uint64_t>(getpid());
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    std::string v;
    if (flag(a, "-dict", v))
      s.dict = v;
    else if (flag(a, "-max_len", v))
      s.max_len = std::stoul(v);
    else if (flag(a, "-timeout", v))
      s.timeout = static_cast<unsigned>(std::stoul(v));
    else if (flag(a, "-max_total_time", v))
      s.max_total_time = std::stod(v);
    else if (flag(a, "-runs", v))
      s.runs = std::stoull(v);
    else if (flag(a, "-seed", v))
      s.seed = std::stoull(v);
    else if (flag(a, "-artifacts", v))
      s.artifacts = v;
    else if (flag(a, "-stats", v))
      s.stats = v;
    else if (flag(a, "-merge", v))
      s.merge = v;
    else if (a.starts_with("-")) {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    } else if (s.corpus.empty())
      s.corpus = argv[i];
    else
      s.seed_dirs.emplace_back(argv[i]);
  }
  if (s.corpus.empty()) {
    std::fprintf(stderr,
                 "usage: %s [-dict=FILE] [-max_len=N] [-timeout=S] [-max_total_time=S] [-runs=N] [-seed=N] "
                 "[-artifacts=DIR] [-stats=FILE] [-merge=DIR] CORPUS_DIR [SEED_DIR...]\n",
                 argv[0]);
    return 2;
  }
  std::error_code ec;
  fs::create_directories(s.corpus, ec);
  fs::create_directories(s.artifacts, ec);
  if (!s.merge.empty()) fs::create_directories(s.merge, ec);
  g_artifacts = s.artifacts;
  g_stats = s.stats;
  __sanitizer_set_death_callback(on_death);
  struct sigaction sa {};
  sa.sa_handler = on_alarm;
  sigaction(SIGALRM, &sa, nullptr);
  Fuzzer fuzzer(std::move(s));
  return fuzzer.main_loop();
}
