#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/step/step_read.h"

// The stream: the eight bytes "CVSTEP3\n", then one byte 1 (a mesh) or 0 (an
// error). An error: its kind (one byte) and two texts. A mesh: the unit
// (a byte 0 or 1, then a double), the name, the two shell counts, the notes
// (a count, then per note a warning byte and its text), the shell ends (a
// count, then each end and a byte 1 for a void shell, else 0), the
// triangle count and the triangles' nine doubles
// each. Texts are a 32-bit length and the
// bytes; numbers are in this machine's byte order (both ends run on it).
namespace corvantile::step_read {

namespace {

constexpr char kMagic[8] = {'C', 'V', 'S', 'T', 'E', 'P', '3', '\n'};
// Enough for any one text the reader makes; a longer one is a broken stream.
constexpr std::uint32_t kMaxText = 1u << 24;

class Out {
 public:
  explicit Out(int fd) : fd_(fd) {}
  template <typename T>
  void put(const T& v) {
    bytes(&v, sizeof v);
  }
  void text(std::string_view s) {
    put(static_cast<std::uint32_t>(s.size()));
    bytes(s.data(), s.size());
  }
  void bytes(const void* p, std::size_t n) {
    if (buffer_.size() + n > kBuffer) flush();
    if (n >= kBuffer) {
      raw(static_cast<const char*>(p), n);
      return;
    }
    buffer_.append(static_cast<const char*>(p), n);
  }
  bool finish() {
    flush();
    return ok_;
  }

 private:
  static constexpr std::size_t kBuffer = std::size_t{1} << 16;
  void flush() {
    raw(buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  void raw(const char* p, std::size_t n) {
    while (ok_ && n > 0) {
      const ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok_ = false;
        return;
      }
      p += w;
      n -= static_cast<std::size_t>(w);
    }
  }
  int fd_;
  bool ok_ = true;
  std::string buffer_;
};

class In {
 public:
  explicit In(int fd) : fd_(fd) {}
  template <typename T>
  bool get(T& v) {
    return bytes(&v, sizeof v);
  }
  bool text(std::string& s) {
    std::uint32_t n = 0;
    if (!get(n) || n > kMaxText) return false;
    s.resize(n);
    return bytes(s.data(), n);
  }
  bool bytes(void* p, std::size_t n) {
    auto* out = static_cast<char*>(p);
    while (n > 0) {
      const ssize_t r = ::read(fd_, out, n);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      out += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }

 private:
  int fd_;
};

}  // namespace

bool write_step_result(int fd, const core::CoreResult<StepMesh>& result) {
  Out out(fd);
  out.bytes(kMagic, sizeof kMagic);
  out.put(static_cast<std::uint8_t>(result.has_value()));
  if (!result) {
    out.put(static_cast<std::uint8_t>(result.error().kind));
    out.text(result.error().text);
    out.text(result.error().available);
    return out.finish();
  }
  const StepMesh& m = *result;
  out.put(static_cast<std::uint8_t>(m.unit_scale.has_value()));
  out.put(m.unit_scale.value_or(0.0));
  out.text(m.name);
  out.put(m.shells);
  out.put(m.second_reader_shells);
  out.put(static_cast<std::uint64_t>(m.notes.size()));
  for (const core::Note& note : m.notes) {
    out.put(static_cast<std::uint8_t>(note.warning));
    out.text(note.message);
  }
  out.put(static_cast<std::uint64_t>(m.shell_ends.size()));
  for (std::size_t i = 0; i < m.shell_ends.size(); ++i) {
    out.put(m.shell_ends[i]);
    out.put(static_cast<std::uint8_t>(i < m.shell_voids.size() && m.shell_voids[i] != 0));
  }
  out.put(static_cast<std::uint64_t>(m.triangles.size()));
  static_assert(sizeof(SoupTri) == 9 * sizeof(double));
  out.bytes(m.triangles.data(), m.triangles.size() * sizeof(SoupTri));
  return out.finish();
}

std::optional<core::CoreResult<StepMesh>> read_step_result(int fd) {
  In in(fd);
  char magic[sizeof kMagic];
  std::uint8_t ok = 0;
  if (!in.bytes(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0 || !in.get(ok))
    return std::nullopt;
  if (ok == 0) {
    std::uint8_t kind = 0;
    core::CoreError e;
    if (!in.get(kind) || kind > static_cast<std::uint8_t>(core::CoreErrorKind::Io) || !in.text(e.text) ||
        !in.text(e.available))
      return std::nullopt;
    e.kind = static_cast<core::CoreErrorKind>(kind);
    return core::CoreResult<StepMesh>(std::unexpected(std::move(e)));
  }
  StepMesh m;
  std::uint8_t has_unit = 0;
  double unit = 0;
  std::uint64_t notes = 0;
  if (!in.get(has_unit) || !in.get(unit) || !in.text(m.name) || !in.get(m.shells) ||
      !in.get(m.second_reader_shells) || !in.get(notes))
    return std::nullopt;
  if (has_unit) m.unit_scale = unit;
  for (std::uint64_t i = 0; i < notes; ++i) {
    core::Note note;
    std::uint8_t warning = 0;
    if (!in.get(warning) || !in.text(note.message)) return std::nullopt;
    note.warning = warning != 0;
    m.notes.push_back(std::move(note));
  }
  std::uint64_t ends = 0;
  if (!in.get(ends) || ends > mesh::kMaxTriangles) return std::nullopt;
  // Every end is a triangle count, ascending.
  m.shell_ends.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(ends, 1u << 16)));
  m.shell_voids.reserve(m.shell_ends.capacity());
  for (std::uint64_t i = 0; i < ends; ++i) {
    std::uint64_t end = 0;
    std::uint8_t hollow = 0;
    if (!in.get(end) || end > mesh::kMaxTriangles || (!m.shell_ends.empty() && end < m.shell_ends.back()) ||
        !in.get(hollow) || hollow > 1)
      return std::nullopt;
    m.shell_ends.push_back(end);
    m.shell_voids.push_back(hollow);
  }
  std::uint64_t count = 0;
  if (!in.get(count) || count > mesh::kMaxTriangles) return std::nullopt;
  if (!m.shell_ends.empty() && m.shell_ends.back() > count) return std::nullopt;
  // Filled as the bytes arrive, so a stream cut short costs no more than
  // what it carried.
  constexpr std::uint64_t kStep = 1u << 16;
  for (std::uint64_t done = 0; done < count;) {
    const std::uint64_t n = std::min(kStep, count - done);
    m.triangles.resize(static_cast<std::size_t>(done + n));
    if (!in.bytes(m.triangles.data() + done, static_cast<std::size_t>(n) * sizeof(SoupTri)))
      return std::nullopt;
    done += n;
  }
  return core::CoreResult<StepMesh>(std::move(m));
}

}  // namespace corvantile::step_read
