#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/model/colour.h"
#include "core/util/flat_map.h"

// The lowest layer of the STEP writer: the state of one writing run, entity
// numbers, the text of entity lines and where the text goes (a buffer kept
// in memory, a sink that takes it in pieces, or nowhere in a counting run).
//
// Small geometric and topological entities are queued as compact records
// and formatted later in chunks of 2048 on the worker pool; shells, solids
// and styles are written at once as direct lines. The queue is emptied
// before every direct line, so the text lists every entity in ascending
// number order, whatever the number of threads.
namespace corvantile::step {

enum class WriteMode : std::uint8_t { Memory = 0, Stream = 1, Count = 2 };

// Where streamed text goes. Either operation gives nothing or an error.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual core::CoreResult<void> write_all(std::string_view bytes) = 0;
  virtual core::CoreResult<void> flush() = 0;
};

enum class PendingKind : std::uint8_t {
  CartesianPoint = 0,
  Direction = 1,
  VertexPoint = 2,
  Vector = 3,
  Line = 4,
  EdgeCurve = 5,
  OrientedEdge = 6,
  EdgeLoop = 7,
  FaceBound = 8,
  Axis2Placement3d = 9,
  Plane = 10,
  CylindricalSurface = 11,
  Circle = 12,
  AdvancedFace = 13,
};

// One queued entity. `a`, `b`, `c` hold, by kind, entity numbers, the bits
// of 64-bit floats, or (list kinds) the list length in `a`; `list_start` is
// the first index of the list in the writer's `list_ids`.
struct PendingEntity {
  PendingKind kind = PendingKind::CartesianPoint;
  bool flag = false;
  std::uint32_t list_start = 0;
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::uint64_t c = 0;
};

inline std::uint64_t real_bits(double v) {
  return std::bit_cast<std::uint64_t>(v);
}
inline double bits_real(std::uint64_t v) {
  return std::bit_cast<double>(v);
}

// A point's key in the vertex table: each coordinate in units of 1e-6 mm,
// rounded half away from zero, saturated to the signed 64-bit range, NaN 0.
using GridKey = std::array<std::int64_t, 3>;
std::int64_t grid_micro(double coordinate);
GridKey grid_key(double x, double y, double z);

struct GridKeyHash {
  std::uint64_t operator()(const GridKey& k) const {
    return flat_map::mix(static_cast<std::uint64_t>(k[0]) * 0x9E3779B97F4A7C15ull ^
                         std::rotl(static_cast<std::uint64_t>(k[1]) * 0xC2B2AE3D27D4EB4Full, 21) ^
                         std::rotl(static_cast<std::uint64_t>(k[2]) * 0x165667B19E3779F9ull, 42));
  }
};
using EdgeKey = std::array<std::uint64_t, 2>;
struct EdgeKeyHash {
  std::uint64_t operator()(const EdgeKey& k) const {
    return flat_map::mix(k[0] * 0x9E3779B97F4A7C15ull ^ std::rotl(k[1], 32));
  }
};
using ArcKey = std::array<std::int64_t, 6>;
struct ArcKeyHash {
  std::uint64_t operator()(const ArcKey& k) const {
    std::uint64_t h = 0;
    for (const std::int64_t v : k)
      h = flat_map::mix(h ^ static_cast<std::uint64_t>(v)) + 0x9E3779B97F4A7C15ull;
    return h;
  }
};

// The state of one writing run.
struct StepWriter {
  StepWriter(WriteMode mode, std::string_view product_name, OutputSink* sink = nullptr);

  WriteMode mode;
  OutputSink* sink = nullptr;
  // Text produced and not yet delivered.
  std::string buffer;
  // Memory mode: the text delivered so far, in order, in the pieces it was
  // made in (formatted chunks are moved here, not copied).
  std::vector<std::string> pieces;
  // Stream and Count mode: chunk texts kept for reuse from one flush to the
  // next.
  std::vector<std::string> chunk_texts;
  // The product name as it stands between the quotes of a STEP string.
  std::string name;
  // ADVANCED_FACE numbers of the shell being written.
  std::vector<std::uint64_t> face_ids;
  // Every solid written, in order.
  std::vector<std::uint64_t> solid_ids;
  // Every coloured solid with its colour, in order.
  struct Styled {
    std::uint64_t solid = 0;
    model::Rgb colour;
  };
  std::vector<Styled> styled;
  std::vector<PendingEntity> queue;
  std::vector<std::uint64_t> list_ids;
  // FACE_BOUND / FACE_OUTER_BOUND numbers of the face being written.
  std::vector<std::uint64_t> bound_ids;
  // Per shell: VERTEX_POINT by point key, EDGE_CURVE of a straight edge by
  // its (lower, higher) vertex numbers, EDGE_CURVE of a circular edge by its
  // vertices, centre and radius.
  flat_map::FlatMap<GridKey, std::uint64_t, GridKeyHash> vertex_ids;
  flat_map::FlatMap<EdgeKey, std::uint64_t, EdgeKeyHash> line_edges;
  flat_map::FlatMap<ArcKey, std::uint64_t, ArcKeyHash> arc_edges;
  // The first error the sink reported.
  std::optional<core::CoreError> sink_error;
  std::uint64_t next_id = 100;

  // Takes the next number; in Memory and Stream mode queues the entity.
  std::uint64_t queue_entity(PendingKind kind, std::uint64_t a = 0, std::uint64_t b = 0, std::uint64_t c = 0,
                             bool flag = false, std::uint32_t list_start = 0) {
    const std::uint64_t id = next_id++;
    if (mode != WriteMode::Count) queue.push_back({kind, flag, list_start, a, b, c});
    return id;
  }
};

// The text of a real: nine decimals, correctly rounded (ties to even on the
// exact binary value), trailing zeros removed but the point kept ("0.",
// "1.", "0.5", "-2.25"); a negative value that rounds to zero keeps its
// sign ("-0."), negative zero has none; never an exponent; "NaN", "inf",
// "-inf". Writes at most 330 bytes at `out` and returns the end.
char* format_real_to(char* out, double value);
std::string format_real(double value);
// The same through general fixed formatting only (the fast path of
// `format_real_to` must agree with it).
std::string format_real_slow(double value);

// "#5,#9,#12" (empty for no numbers).
std::string format_refs(std::span<const std::uint64_t> numbers);
// Appends the same form to `out`.
void format_ref_list(std::string& out, std::span<const std::uint64_t> numbers);

// A text as it stands between the quotes of a STEP string: apostrophes
// doubled, backslashes doubled, printable ASCII as is, every other
// character (control characters and everything beyond ASCII) in "\X2\"
// runs of four hex digits per character closed by "\X0\" ("\X4\" with
// eight digits beyond U+FFFF); bytes that are not UTF-8 count as U+FFFD.
std::string encode_string(std::string_view utf8);

// Writes one direct line "#{number}={body};" and a line feed (nothing in
// Count mode); in Stream mode delivers the buffer once it holds more than
// 1,048,575 bytes.
void write_line(StepWriter& w, std::uint64_t number, std::string_view body);

// The usual way to write a direct line: flush the queue, take the next
// number, write the line. `body(out)` appends the entity body to `out`; it
// is not called in Count mode. Returns the number.
template <typename Body>
std::uint64_t write_direct(StepWriter& w, Body&& body);

// Formats and delivers the queue (in chunks of 2048 on the worker pool),
// then empties it and `list_ids`.
void flush_pending(StepWriter& w);

// The text of the entities queue[0 … n − 1] numbered from `first`, their
// lists read from `list_ids`, written into `text` (its old content is
// dropped, its room kept).
void format_step_entities(std::span<const PendingEntity> entities, std::uint64_t first,
                          std::span<const std::uint64_t> list_ids, std::string& text);
std::string format_step_entities(std::span<const PendingEntity> entities, std::uint64_t first,
                                 std::span<const std::uint64_t> list_ids);

// Only tests call it: they read back what a writer in memory mode holds.
// Memory mode: all text so far (the pieces, then the buffer).
std::string memory_text(const StepWriter& w);

// Sends a text to the sink unless an error is already kept, keeping the
// first error.
void deliver(StepWriter& w, std::string_view text);

// ---- template bodies ----------------------------------------------------------

void finish_direct_line(StepWriter& w, std::size_t start);
void begin_direct_line(StepWriter& w, std::uint64_t number);

template <typename Body>
std::uint64_t write_direct(StepWriter& w, Body&& body) {
  flush_pending(w);
  const std::uint64_t id = w.next_id++;
  if (w.mode == WriteMode::Count) return id;
  const std::size_t start = w.buffer.size();
  begin_direct_line(w, id);
  body(w.buffer);
  finish_direct_line(w, start);
  return id;
}

}  // namespace corvantile::step
