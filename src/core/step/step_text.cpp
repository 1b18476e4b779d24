/*
 * Formats STEP entities as text and passes the text on. Queued entities are cut into chunks by
 * flush_pending, formatted by format_step_entities and then kept as pieces in memory or sent to
 * the sink; single lines are built directly in the writer's buffer, which goes out ahead of the
 * chunks. The queue must hold the latest numbers given out, since the numbers of its lines are
 * derived from next_id. Number, string and grid helpers shared with the solid writer are here too.
 */
#include "core/step/step_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "core/util/pool.h"
#include "core/util/utf8.h"

namespace corvantile::step {

namespace {

// Entities per formatting task.
constexpr std::size_t kChunk = 2048;
// Bytes the buffer may hold in stream mode before a finished line sends it on, so delivery starts
// at 1048576.
constexpr std::size_t kDeliverAbove = 1048575;

// The put functions write at p without a bounds check and return the new end; the caller must have
// made room.
char* put(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

char* put_u64(char* p, std::uint64_t v) {
  // 20 digits are enough for the largest 64-bit number.
  return std::to_chars(p, p + 20, v).ptr;
}

char* put_ref(char* p, std::uint64_t v) {
  *p++ = '#';
  return put_u64(p, v);
}

// Float operands within 5e-10 of zero are written as zero.
double snapped(std::uint64_t bits) {
  const double v = bits_real(bits);
  // At nine decimals a value such as -3e-10 would come out as "-0.", so it is made a plain zero
  // first.
  return std::fabs(v) < 5e-10 ? 0.0 : v;
}

char* put_real(char* p, std::uint64_t bits) {
  return format_real_to(p, snapped(bits));
}

char* put_list(char* p, std::span<const std::uint64_t> ids) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) *p++ = ',';
    p = put_ref(p, ids[i]);
  }
  return p;
}

char* put_triple(char* p, const PendingEntity& e) {
  *p++ = '(';
  p = put_real(p, e.a);
  *p++ = ',';
  p = put_real(p, e.b);
  *p++ = ',';
  p = put_real(p, e.c);
  *p++ = ')';
  return p;
}

char* put_bool(char* p, bool flag) {
  return put(p, flag ? ".T." : ".F.");
}

// Room a line may need: the fixed text, three reals of at most 330 bytes
// and 22 bytes per list member.
std::size_t room_for(const PendingEntity& e) {
  // For these two kinds e.a is the number of list members. A member takes at most a comma, a '#'
  // and 20 digits, so 22 bytes. The longest double has 309 digits before the point and takes 320
  // bytes with sign, point and nine decimals.
  const bool list = e.kind == PendingKind::EdgeLoop || e.kind == PendingKind::AdvancedFace;
  return 1100 + (list ? 22 * static_cast<std::size_t>(e.a) : 0);
}

// Writes one complete line and returns its end. What a, b, c and flag mean depends on the kind, so
// the order here must match the queue_entity calls. There is no bounds check: room_for has to
// cover whatever a case writes.
char* format_entity(char* p, std::uint64_t id, const PendingEntity& e, std::span<const std::uint64_t> lists) {
  p = put_ref(p, id);
  *p++ = '=';
  switch (e.kind) {
    case PendingKind::CartesianPoint:
      p = put(p, "CARTESIAN_POINT('',");
      p = put_triple(p, e);
      break;
    case PendingKind::Direction:
      p = put(p, "DIRECTION('',");
      p = put_triple(p, e);
      break;
    case PendingKind::VertexPoint:
      p = put(p, "VERTEX_POINT('',");
      p = put_ref(p, e.a);
      break;
    case PendingKind::Vector:
      p = put(p, "VECTOR('',");
      p = put_ref(p, e.a);
      *p++ = ',';
      p = put_real(p, e.b);
      break;
    case PendingKind::Line:
      p = put(p, "LINE('',");
      p = put_ref(p, e.a);
      *p++ = ',';
      p = put_ref(p, e.b);
      break;
    case PendingKind::EdgeCurve:
      p = put(p, "EDGE_CURVE('',");
      p = put_ref(p, e.a);
      *p++ = ',';
      p = put_ref(p, e.b);
      *p++ = ',';
      p = put_ref(p, e.c);
      p = put(p, ",.T.");
      break;
    case PendingKind::OrientedEdge:
      p = put(p, "ORIENTED_EDGE('',*,*,");
      p = put_ref(p, e.a);
      *p++ = ',';
      p = put_bool(p, e.flag);
      break;
    case PendingKind::EdgeLoop:
      p = put(p, "EDGE_LOOP('',(");
      // The members were stored in list_ids when the loop was queued; list_start is their position
      // and e.a their count.
      p = put_list(p, lists.subspan(e.list_start, e.a));
      *p++ = ')';
      break;
    case PendingKind::FaceBound:
      p = put(p, e.flag ? "FACE_OUTER_BOUND(''," : "FACE_BOUND('',");
      p = put_ref(p, e.a);
      p = put(p, ",.T.");
      break;
    case PendingKind::Axis2Placement3d:
      p = put(p, "AXIS2_PLACEMENT_3D('',");
      p = put_ref(p, e.a);
      *p++ = ',';
      p = put_ref(p, e.b);
      *p++ = ',';
      p = put_ref(p, e.c);
      break;
    case PendingKind::Plane:
      p = put(p, "PLANE('',");
      p = put_ref(p, e.a);
      break;
    case PendingKind::CylindricalSurface:
      p = put(p, "CYLINDRICAL_SURFACE('',");
      p = put_ref(p, e.a);
      *p++ = ',';
      p = put_real(p, e.b);
      break;
    case PendingKind::Circle:
      p = put(p, "CIRCLE('',");
      p = put_ref(p, e.a);
      *p++ = ',';
      p = put_real(p, e.b);
      break;
    case PendingKind::AdvancedFace:
      p = put(p, "ADVANCED_FACE('',(");
      p = put_list(p, lists.subspan(e.list_start, e.a));
      p = put(p, "),");
      p = put_ref(p, e.b);
      *p++ = ',';
      p = put_bool(p, e.flag);
      break;
  }
  return put(p, ");\n");
}

// Writes the given number of digits, highest first: 0xE9 with four digits gives 00E9.
void append_hex(std::string& out, std::uint32_t v, int digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int k = digits - 1; k >= 0; --k) out.push_back(kHex[(v >> (4 * k)) & 15]);
}

}  // namespace

std::int64_t grid_micro(double c) {
  // Converting NaN or an out-of-range double to an integer is undefined in C++, so NaN maps to 0
  // and large values are clamped.
  if (std::isnan(c)) return 0;
  // Rounds to the nearest cell: 1.2345678 gives 1234568. Closeness alone does not make two values
  // equal, as 1.0000004 and 1.0000006 fall into cells 1000000 and 1000001.
  const double q = std::round(c * 1000000.0);
  if (q >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
  if (q < -0x1p63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(q);
}

GridKey grid_key(double x, double y, double z) {
  return {grid_micro(x), grid_micro(y), grid_micro(z)};
}

// The product name is encoded once here. Stream mode needs a sink, since deliver calls it without
// a null check.
StepWriter::StepWriter(WriteMode m, std::string_view product_name, OutputSink* s)
    : mode(m), sink(s), name(encode_string(product_name)) {}

std::string format_real_slow(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (v == 0.0) return "0.";
  char buf[400];
  // Nine decimals guarantee a point in the text, which stops the trimming of zeros: 2.5 stays
  // "2.5" and 3 becomes "3.".
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 9);
  char* end = res.ptr;
  while (end[-1] == '0') --end;
  return std::string(buf, end);
}

// Gives the same text as format_real_slow but uses integer arithmetic where that is exact enough.
// The caller provides the room.
char* format_real_to(char* out, double v) {
  if (v == 0.0) return put(out, "0.");
  const double a = std::fabs(v);
  const double s = a * 1e9;
  // Below 1e15, so for values under a million, the scaled number still has exact whole part and
  // fraction bits to judge the rounding by.
  if (s < 1e15) {
    const double whole = std::floor(s);
    const double frac = s - whole;
    // The product is within half an ulp of the exact one, so away from the
    // halfway point both round the same way.
    if (std::fabs(frac - 0.5) > s * 0x1p-52) {
      const auto d = static_cast<std::uint64_t>(whole) + (frac > 0.5 ? 1u : 0u);
      // A value that rounds to zero goes to the slow path, which keeps its sign.
      if (d != 0) {
        if (v < 0) *out++ = '-';
        out = put_u64(out, d / 1000000000u);
        *out++ = '.';
        std::uint64_t f = d % 1000000000u;
        if (f != 0) {
          int digits = 9;
          // Dropping trailing zeros while counting digits keeps the leading ones: 0.05 leaves f =
          // 5 with two digits, written as "05".
          while (f % 10 == 0) {
            f /= 10;
            --digits;
          }
          char tmp[9];
          for (int k = digits - 1; k >= 0; --k) {
            tmp[k] = static_cast<char>('0' + f % 10);
            f /= 10;
          }
          out = put(out, std::string_view(tmp, static_cast<std::size_t>(digits)));
        }
        return out;
      }
    }
  }
  // Reached for large values, infinities, NaN, values too near a rounding tie and those that round
  // to zero.
  const std::string slow = format_real_slow(v);
  return put(out, slow);
}

std::string format_real(double v) {
  char buf[400];
  return std::string(buf, format_real_to(buf, v));
}

void format_ref_list(std::string& out, std::span<const std::uint64_t> numbers) {
  char buf[24];
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i != 0) out.push_back(',');
    out.append(buf, put_ref(buf, numbers[i]));
  }
}

std::string format_refs(std::span<const std::uint64_t> numbers) {
  std::string out;
  format_ref_list(out, numbers);
  return out;
}

// Printable ASCII is copied, with quotes and backslashes doubled. Other characters become hex
// runs, four digits up to FFFF and eight above, and neighbours of the same kind share a run: "Ø5"
// gives \X2\00D8\X0\5.
std::string encode_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The kind of \X…\ run open at the end of `out`: 0 none, 2 or 4.
  int open = 0;
  auto close = [&] {
    if (open != 0) out += "\\X0\\";
    open = 0;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Bytes that do not decode are replaced by U+FFFD.
    const auto cp = utf8::decode(text, pos).value_or(U'\uFFFD');
    if (cp >= 0x20 && cp <= 0x7E) {
      close();
      if (cp == '\'') {
        out += "''";
      } else if (cp == '\\') {
        out += "\\\\";
      } else {
        out.push_back(static_cast<char>(cp));
      }
      continue;
    }
    const int kind = cp > 0xFFFF ? 4 : 2;
    if (open != kind) {
      close();
      out += kind == 4 ? "\\X4\\" : "\\X2\\";
      open = kind;
    }
    append_hex(out, static_cast<std::uint32_t>(cp), kind == 4 ? 8 : 4);
  }
  close();
  return out;
}

// Entities still queued are not included, so flush_pending has to run first.
std::string memory_text(const StepWriter& w) {
  std::string out;
  for (const std::string& p : w.pieces) out += p;
  return out + w.buffer;
}

// The first failure is kept and later text is dropped, so callers can carry on and check
// sink_error at the end.
void deliver(StepWriter& w, std::string_view text) {
  if (w.sink_error) return;
  if (auto r = w.sink->write_all(text); !r) w.sink_error = std::move(r.error());
}

// Opens a line; the caller appends the body and then calls finish_direct_line.
void begin_direct_line(StepWriter& w, std::uint64_t number) {
  char buf[24];
  w.buffer.append(buf, put_ref(buf, number));
  w.buffer.push_back('=');
}

void finish_direct_line(StepWriter& w, std::size_t) {
  w.buffer += ";\n";
  if (w.mode == WriteMode::Stream && w.buffer.size() > kDeliverAbove) {
    deliver(w, w.buffer);
    w.buffer.clear();
  }
}

// Uses the number it is given and leaves next_id alone, so the caller must have reserved it.
void write_line(StepWriter& w, std::uint64_t number, std::string_view body) {
  if (w.mode == WriteMode::Count) return;
  const std::size_t start = w.buffer.size();
  begin_direct_line(w, number);
  w.buffer += body;
  finish_direct_line(w, start);
}

void format_step_entities(std::span<const PendingEntity> entities, std::uint64_t first,
                          std::span<const std::uint64_t> list_ids, std::string& text) {
  // Room is added without filling it: every byte is written before the
  // text is cut to its length.
  auto grow = [&text](std::size_t size) {
    text.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
  };
  // A starting guess per entity. While formatting, text.size() is the room available and len the
  // part in use.
  if (text.size() < 112 * entities.size()) grow(112 * entities.size());
  std::size_t len = 0;
  for (std::size_t i = 0; i < entities.size(); ++i) {
    const std::size_t need = room_for(entities[i]);
    if (text.size() - len < need) grow(std::max(2 * text.size(), len + need));
    // The pointer is taken afresh for each entity because growing may move the text.
    char* end = format_entity(text.data() + len, first + i, entities[i], list_ids);
    len = static_cast<std::size_t>(end - text.data());
  }
  text.resize(len);
}

std::string format_step_entities(std::span<const PendingEntity> entities, std::uint64_t first,
                                 std::span<const std::uint64_t> list_ids) {
  std::string text;
  format_step_entities(entities, first, list_ids, text);
  return text;
}

void flush_pending(StepWriter& w) {
  if (w.queue.empty()) return;
  // With next_id at 70000 and 65536 entities queued, the first is #4464.
  const std::uint64_t first = w.next_id - w.queue.size();
  const std::size_t n = w.queue.size();
  // Rounds up: 65600 entities make 33 chunks, the last holding 64.
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  // Memory mode keeps every chunk's text; the stream reuses its texts.
  std::vector<std::string> fresh;
  std::vector<std::string>& texts = w.mode == WriteMode::Memory ? fresh : w.chunk_texts;
  // Reused texts may outnumber this flush's chunks, so the loops below stop at chunks and not at
  // texts.size().
  if (texts.size() < chunks) texts.resize(chunks);
  const std::span<const PendingEntity> queue(w.queue);
  const std::span<const std::uint64_t> lists(w.list_ids);
  // Each chunk knows its first number and writes just its own text, so the chunks can finish in
  // any order and are joined in sequence below.
  pool::run_chunks(chunks, [&](std::size_t q) {
    const std::size_t begin = q * kChunk;
    const std::size_t count = std::min(kChunk, n - begin);
    format_step_entities(queue.subspan(begin, count), first + begin, lists, texts[q]);
  });
  if (w.mode == WriteMode::Memory) {
    // Direct lines in the buffer came before the queued entities, so they become a piece ahead of
    // the chunks.
    if (!w.buffer.empty()) w.pieces.push_back(std::exchange(w.buffer, {}));
    for (std::size_t q = 0; q < chunks; ++q) w.pieces.push_back(std::move(texts[q]));
  } else if (w.mode == WriteMode::Stream) {
    for (std::size_t q = 0; q < chunks; ++q) {
      if (w.sink_error) {
        w.buffer.clear();
        continue;
      }
      // Sends earlier direct lines ahead of the first chunk; after that the buffer is empty.
      deliver(w, w.buffer);
      w.buffer.clear();
      deliver(w, texts[q]);
    }
  }
  w.queue.clear();
  // Positions held by queued loops and faces end with this, so a flush must not fall inside a
  // face.
  w.list_ids.clear();
}

}  // namespace corvantile::step
