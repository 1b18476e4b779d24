#pragma once

// Font files made for tests: DejaVu Sans with name tables of our own.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace corvantile::testing {

// Builds a font file from DejaVu Sans with name tables of our own: one face
// per entry of the JSON list (a collection when there are several), each
// face's family records given as [platform, encoding, language, text].
constexpr const char* kMakeFont = R"PY(
import struct, sys, json
src = open(sys.argv[1], 'rb').read()
faces = json.loads(sys.argv[2])
out_path = sys.argv[3]
num = struct.unpack('>H', src[4:6])[0]
dirs = []
for i in range(num):
    tag, cs, off, ln = struct.unpack('>4sIII', src[12+16*i:28+16*i])
    dirs.append([tag, cs, off, ln])
def name_table(records):
    recs = sorted(records, key=lambda r: (r[0], r[1], r[2], 1))
    storage = b''
    entries = b''
    for pid, eid, lang, text in recs:
        data = text.encode('utf-16-be') if pid in (0, 3) else text.encode('latin-1')
        entries += struct.pack('>HHHHHH', pid, eid, lang, 1, len(data), len(storage))
        storage += data
    return struct.pack('>HHH', 0, len(recs), 6 + 12*len(recs)) + entries + storage
def pad(b):
    return b + b'\0' * ((4 - len(b) % 4) % 4)
body = bytearray(pad(src))
n_faces = len(faces)
header_size = (12 + 4*n_faces) if n_faces > 1 else 0
dir_size = 12 + 16*num
# Layout: [ttc header][table dirs ...][original file][name tables]
prefix = header_size + dir_size*n_faces
base = prefix
name_offsets = []
extra = bytearray()
for f in faces:
    t = pad(name_table([tuple(r) for r in f]))
    name_offsets.append((base + len(body) + len(extra), len(t)))
    extra += t
dir_blobs = []
for k in range(n_faces):
    d = bytearray(src[0:12])
    for tag, cs, off, ln in dirs:
        if tag == b'name':
            off2, ln2 = name_offsets[k]
            d += struct.pack('>4sIII', tag, 0, off2, ln2)
        else:
            d += struct.pack('>4sIII', tag, cs, off + base, ln)
    dir_blobs.append(bytes(d))
out = bytearray()
if n_faces > 1:
    out += b'ttcf' + struct.pack('>HHI', 1, 0, n_faces)
    for k in range(n_faces):
        out += struct.pack('>I', header_size + dir_size*k)
for d in dir_blobs:
    out += d
out += body + extra
open(out_path, 'wb').write(out)
)PY";

inline std::string font_with_names(const nlohmann::json& faces) {
  TempDir dir;
  const auto out = dir / "font.ttc";
  const auto r =
      run_python(kMakeFont, {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", faces.dump(), out.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return read_file(out);
}

}  // namespace corvantile::testing
