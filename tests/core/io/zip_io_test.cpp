/*
 * Checks the ZIP reader and writer against each other, against Python's zipfile and the unzip
 * program, and against archives assembled with chosen faults. Well-formed input comes from
 * write_archive and goes back through Archive::open, while build_zip supplies archives whose
 * sizes, checksums, methods or flags disagree with their data. Faults in the archive's frame
 * surface on opening as a plain string; faults in a single entry surface on reading as a stage and
 * a message. Many cases rely on exact header offsets and compare messages word for word, so
 * rewording an error means changing it here as well.
 */
#include "core/io/zip_io.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <random>
#include <string>
#include <vector>

#include "core/io/deflate.h"
#include "support/raw_zip.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace corvantile::zip_io {
namespace {

using Stage = ReadError::Stage;
using testing::build_zip;
using testing::RawEntry;

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes
// everywhere. The cast keeps the low eight bits of each draw.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
// function that returns one. A failed write is recorded and yields an empty string, and the
// calling test carries on.
std::string must_write(const std::vector<NewEntry>& entries) {
  auto r = write_archive(entries);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : std::string();
}

Archive must_open(std::string_view bytes) {
  auto r = Archive::open(bytes);
  if (!r) ADD_FAILURE() << r.error();
  return std::move(*r);
}

TEST(ZipIo, WrittenEntriesCarryTheFixedSettings) {
  // This text is 20 bytes long, the length Python must print for project.json below.
  const std::string json = "{\n  \"format\": \"x\"\n}\n";
  const std::string text(20000, 'a');
  const std::string noise = random_bytes(5000, 1);
  // The noise and the empty entry are here to show that deflate is kept even where it saves
  // nothing: both must come back as method 8. Just the entry that asks for kStored comes back as
  // method 0.
  const std::vector<NewEntry> entries = {
      {"project.json", json},
      {"assets/f\xC3\xBCr.svg", text},
      {"assets/noise.bin", noise},
      {"assets/empty", ""},
      {"assets/stored.txt", "kept as it is", {.method = kStored}},
  };
  const std::string zip = must_write(entries);
  EXPECT_EQ(zip, must_write(entries));  // same input, same bytes

  testing::TempDir dir;
  auto path = dir.write("a.zip", zip);
  // testzip reads the members and compares their CRC-32, giving None when they match. The printed
  // fields then pin the header settings a reader can see: method, system, Unix mode in the upper
  // 16 bits of the external attributes, flags, time, extra field and comment.
  auto py = testing::run_python(
      "import zipfile,sys\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "for i in z.infolist():\n"
      "  print(i.filename, i.compress_type, i.create_system, oct(i.external_attr>>16), hex(i.flag_bits),\n"
      "        i.date_time, i.extra, i.comment, len(z.read(i)))\n"
      "print(repr(z.comment))\n",
      {path.string()});
  ASSERT_EQ(py.status, 0) << py.err;
  // Flag 0x800 marks a name as UTF-8, and it is expected just on the name that goes beyond ASCII.
  // The time is the earliest the DOS format can hold, so no clock reading gets into the bytes.
  EXPECT_EQ(py.out,
            "project.json 8 3 0o100644 0x0 (1980, 1, 1, 0, 0, 0) b'' b'' 20\n"
            "assets/f\xC3\xBCr.svg 8 3 0o100644 0x800 (1980, 1, 1, 0, 0, 0) b'' b'' 20000\n"
            "assets/noise.bin 8 3 0o100644 0x0 (1980, 1, 1, 0, 0, 0) b'' b'' 5000\n"
            "assets/empty 8 3 0o100644 0x0 (1980, 1, 1, 0, 0, 0) b'' b'' 0\n"
            "assets/stored.txt 0 3 0o100644 0x0 (1980, 1, 1, 0, 0, 0) b'' b'' 13\n"
            "b''\n");
  testing::RunOptions unzip;
  unzip.args = {"-tq", path.string()};
  auto t = testing::run_program("/usr/bin/unzip", unzip);
  EXPECT_EQ(t.status, 0) << t.out << t.err;

  // Our reader gives back the same entries, in order.
  Archive a = must_open(zip);
  // This must be an ASSERT, since the loop indexes the archive's entries by positions taken from
  // the input list.
  ASSERT_EQ(a.entries().size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const EntryInfo& e = a.entries()[i];
    EXPECT_EQ(e.name, entries[i].name);
    EXPECT_EQ(e.size, entries[i].data.size());
    EXPECT_EQ(e.method, entries[i].options.method);
    EXPECT_TRUE(e.readable());
    auto data = a.read(i);
    ASSERT_TRUE(data) << data.error().message;
    EXPECT_EQ(*data, entries[i].data);
  }
  // The result is the entry's zero-based position in the archive, the same index that read takes.
  // Case matters: "Project.json" does not find "project.json".
  EXPECT_EQ(a.find("assets/noise.bin"), 2u);
  EXPECT_EQ(a.find("Project.json"), std::nullopt);
}

TEST(ZipIo, EmptyArchive) {
  const std::string zip = must_write({});
  // With no entries, the end of central directory record is the whole file, and without a comment
  // that record is 22 bytes.
  EXPECT_EQ(zip.size(), 22u);
  Archive a = must_open(zip);
  EXPECT_TRUE(a.entries().empty());
  testing::TempDir dir;
  auto py = testing::run_python("import zipfile,sys\nprint(len(zipfile.ZipFile(sys.argv[1]).infolist()))\n",
                                {dir.write("e.zip", zip).string()});
  EXPECT_EQ(py.out, "0\n") << py.err;
}

TEST(ZipIo, NamesAreUtf8OrCodePage437) {
  // A name that is valid UTF-8 is kept even without the flag; otherwise its bytes are taken as
  // code page 437. In the second name 0x8F cannot start a UTF-8 character, so 0x8F, 0x81, 0xE1 and
  // 0xFA become Å, ü, ß and the middle dot. A trailing slash or backslash makes an entry a folder,
  // and a path with ".." comes through unaltered.
  const std::string zip = build_zip({
      {.name = "3D/3dmodel.model", .content = "<model/>"},
      {.name = "na\x8Fve \x81\xE1\xFA.txt", .content = "x"},  // CP437, no UTF-8 flag
      {.name = "caf\xC3\xA9", .content = "y"},                // UTF-8 without the flag
      {.name = "assets/", .content = ""},
      {.name = "assets\\fonts\\", .content = ""},
      {.name = "../../etc/passwd", .content = "names are data"},
  });
  Archive a = must_open(zip);
  std::vector<std::string> names;
  for (const EntryInfo& e : a.entries()) names.push_back(e.name + (e.is_directory() ? " (dir)" : ""));
  EXPECT_EQ(names, (std::vector<std::string>{"3D/3dmodel.model", "na\xC3\x85ve \xC3\xBC\xC3\x9F\xC2\xB7.txt",
                                             "caf\xC3\xA9", "assets/ (dir)", "assets\\fonts\\ (dir)",
                                             "../../etc/passwd"}));
  EXPECT_EQ(a.read(5).value(), "names are data");
}

// The expected pair holds the index of a name's earlier use and the index where it turns up again.
// In b, a, a, b the scan meets the second "a" at index 2 before the second "b" at index 3, so the
// answer is (1, 2).
TEST(ZipIo, RepeatedNames) {
  using Pair = std::optional<std::pair<std::size_t, std::size_t>>;
  struct Case {
    std::vector<std::string> names;
    Pair expected;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{"a", "b", "A", "a/", "b/a"}, std::nullopt},  // names are compared byte for byte
      {{"project.json", "x", "project.json"}, Pair{{0, 2}}},
      {{"b", "a", "a", "b"}, Pair{{1, 2}}},  // the first repeat in central-directory order
      {{"d/", "d/"}, Pair{{0, 1}}},          // folders too
      {{"x", "x", "x"}, Pair{{0, 1}}},
      // A CP437 name and a UTF-8 name that read as the same text.
      {{"\x81.txt", "\xC3\xBC.txt"}, Pair{{0, 1}}},
  };
  for (const Case& c : cases) {
    std::vector<RawEntry> entries;
    for (const std::string& name : c.names) entries.push_back({.name = name, .content = "x"});
    const std::string zip = build_zip(entries);
    Archive a = must_open(zip);
    // The comparison works on decoded names, which is why byte 0x81 and the bytes C3 BC count as
    // the same "ü" in the last case.
    EXPECT_EQ(a.repeated_name(), c.expected) << ::testing::PrintToString(c.names);
  }
}

TEST(ZipIo, Cp437TableMatchesPython) {
  // The 128 high bytes go into a single name. It begins with 0x80, which cannot start a UTF-8
  // character, so the whole name takes the code page 437 path.
  std::string high;
  for (int b = 0x80; b < 0x100; ++b) high.push_back(static_cast<char>(b));
  const std::string zip = build_zip({{.name = high, .content = ""}});
  Archive a = must_open(zip);
  testing::TempDir dir;
  auto py = testing::run_python(
      "import sys\nsys.stdout.buffer.write(bytes(range(128,256)).decode('cp437').encode('utf-8'))\n");
  EXPECT_EQ(a.entries()[0].name, py.out);
}

TEST(ZipIo, ArchivesThatDoNotOpen) {
  const std::string good = must_write({{"a", "b"}});
  // Cutting 10 bytes leaves 12 of the 22-byte end record, so it is no longer recognised. Keeping
  // just the last 22 bytes leaves a record that points at a directory no longer there. In the last
  // case the local header takes 30 bytes and the name "a" one more, so the central directory
  // starts at byte 31 and the "X" spoils its first signature byte.
  const std::pair<std::string, std::string> cases[] = {
      {"", "not a ZIP archive (no end of central directory record)"},
      {"plain text, no archive at all", "not a ZIP archive (no end of central directory record)"},
      {good.substr(0, good.size() - 10), "not a ZIP archive (no end of central directory record)"},
      {good.substr(good.size() - 22), "central directory lies outside the file"},
      {build_zip({{.name = "a"}}).replace(30 + 1, 1, "X"), "central directory entry 1 is damaged"},
  };
  for (const auto& [bytes, error] : cases) {
    auto r = Archive::open(bytes);
    ASSERT_FALSE(r) << bytes.size();
    EXPECT_EQ(r.error(), error);
  }
}

TEST(ZipIo, EntriesThatDoNotRead) {
  const std::string text(4000, 'z');
  const std::string deflated = deflate::compress_raw(text).value();
  std::string corrupt = deflated;
  // XOR with a nonzero mask is certain to change the byte, so the stream always differs from the
  // good one.
  corrupt[corrupt.size() / 2] ^= 0x5A;
  // An empty message means that the wording is left open, though some text must still be given.
  // The readable field is false where the method or the flags alone already rule the entry out.
  struct Case {
    const char* what;
    RawEntry entry;
    Stage stage;
    std::string message;
    bool readable = true;
  };
  // RawEntry's crc, size and payload replace the true values, so the headers can contradict the
  // data. For example, 4000 bytes declared as 5000 run out early, and declared as 3000 they run
  // over. A stored entry needs no decoding for this, as its packed size must equal its declared
  // size.
  const Case cases[] = {
      {"crc", {.name = "a", .content = text, .crc = 1234}, Stage::Data, "CRC-32 does not match"},
      {"deflate crc",
       {.name = "a", .content = text, .method = kDeflate, .crc = 1},
       Stage::Data,
       "CRC-32 does not match"},
      {"bzip2",
       {.name = "a", .content = "", .method = 12, .payload = "BZh9"},
       Stage::Open,
       "compression method 12 is not supported",
       false},
      {"encrypted",
       {.name = "a", .content = text, .flags = 1},
       Stage::Open,
       "encrypted entries are not supported",
       false},
      {"broken deflate",
       {.name = "a", .content = text, .method = kDeflate, .payload = corrupt},
       Stage::Data,
       ""},
      {"declared longer",
       {.name = "a", .content = text, .method = kDeflate, .size = 5000},
       Stage::Data,
       "data shorter than the declared size"},
      {"declared shorter",
       {.name = "a", .content = text, .method = kDeflate, .size = 3000},
       Stage::Data,
       "data longer than the declared size"},
      {"stored sizes differ",
       {.name = "a", .content = text, .size = 3000},
       Stage::Data,
       "stored size differs from the declared size"},
  };
  for (const Case& c : cases) {
    const std::string zip = build_zip({c.entry});
    Archive a = must_open(zip);
    ASSERT_EQ(a.entries().size(), 1u) << c.what;
    // The archive still opens and lists the entry; what cannot be read is reported per entry, not
    // for the archive as a whole.
    EXPECT_EQ(a.entries()[0].readable(), c.readable) << c.what;
    auto r = a.read(0);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().stage, c.stage) << c.what << ": " << r.error().message;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message) << c.what;
    }
    EXPECT_FALSE(r.error().message.empty());
  }
}

TEST(ZipIo, DamagedLocalHeaders) {
  const std::string zip = build_zip({{.name = "a", .content = "first"}, {.name = "b", .content = "second"}});
  // The edits hit the first local header, which starts at byte 0: the signature at 0, the method
  // at 8 and the name length at 26 and 27. The central directory stays intact, so opening succeeds
  // and the damage shows on read.
  std::string bad_signature = zip;
  bad_signature[0] = 'X';
  std::string other_method = zip;
  // The central directory says stored (0) while the local header now says deflate (8), and the
  // disagreement alone must refuse the entry.
  other_method[8] = 8;
  std::string long_name = zip;  // the name length sends the data past the end
  long_name[26] = '\xFF';
  long_name[27] = '\xFF';
  const std::pair<std::string, ReadError> cases[] = {
      {bad_signature, {Stage::Open, "damaged local header"}},
      {other_method, {Stage::Open, "damaged local header"}},
      {long_name, {Stage::Data, "entry data runs past the end of the archive"}},
  };
  for (const auto& [bytes, error] : cases) {
    Archive a = must_open(bytes);
    auto r = a.read(0);
    ASSERT_FALSE(r) << error.message;
    EXPECT_EQ(r.error().stage, error.stage) << error.message;
    EXPECT_EQ(r.error().message, error.message);
    EXPECT_EQ(a.read(1).value(), "second");  // the other entry is unharmed
  }
}

TEST(ZipIo, ArchivesFromOtherWriters) {
  testing::TempDir dir;
  // More than 65535 entries need the ZIP64 end records.
  auto py = testing::run_python(
      "import io,sys,zipfile\n"
      "b=io.BytesIO()\n"
      "with zipfile.ZipFile(b,'w') as z:\n"
      "  for i in range(70000): z.writestr('e%d'%i, 'entry %d'%i)\n"
      "  z.writestr('big', b'x'*100000, zipfile.ZIP_DEFLATED)\n"
      "open(sys.argv[1],'wb').write(b.getvalue())\n",
      {(dir / "many.zip").string()});
  ASSERT_EQ(py.status, 0) << py.err;
  const std::string many = testing::read_file(dir / "many.zip");
  Archive a = must_open(many);
  // The plain end record counts entries in 16 bits, so 70001 cannot be held there and has to come
  // from the ZIP64 record.
  ASSERT_EQ(a.entries().size(), 70001u);
  EXPECT_EQ(a.entries()[69999].name, "e69999");
  EXPECT_EQ(a.read(69999).value(), "entry 69999");
  EXPECT_EQ(a.read(70000).value(), std::string(100000, 'x'));

  // ZIP64 extra fields in the central directory.
  const std::string zip64 = build_zip({{.name = "a", .content = "narrow"},
                                       {.name = "b", .content = "wide", .method = kDeflate, .zip64 = true}});
  Archive wide = must_open(zip64);
  EXPECT_EQ(wide.entries()[1].size, 4u);
  EXPECT_EQ(wide.read(1).value(), "wide");

  // Bytes in front of the archive (a self-extractor stub) shift every offset.
  const std::string stub =
      "#!/bin/sh\necho stub\nexit 0\n" + must_write({{"a.txt", "hello"}, {"b.txt", "world"}});
  // The stub is 27 bytes long, so each recorded offset is 27 too small. Reading the second entry
  // checks the correction for a local header that is not the archive's first.
  Archive b = must_open(stub);
  ASSERT_EQ(b.entries().size(), 2u);
  EXPECT_EQ(b.read(1).value(), "world");
}

TEST(ZipIo, ZipBombsAreRefusedBeforeInflating) {
  // A genuine bomb: 64 MiB of zeros in about 64 KiB.
  const std::string zeros(std::size_t{64} << 20, '\0');
  const std::string zip = must_write({{"bomb", zeros, {.level = 9}}});
  Archive a = must_open(zip);
  // The limit is 1 << 20, or 1048576 bytes, and the declared size is 64 << 20, or 67108864. The
  // message quotes the declared size, so the refusal needs no inflated output.
  auto r = a.read(0, {.max_size = 1 << 20});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, Stage::Data);
  EXPECT_EQ(r.error().message, "uncompressed size 67108864 exceeds the limit of 1048576 bytes");
  EXPECT_EQ(a.read(0).value().size(), zeros.size());  // within the default limits it reads

  // A forged size of a million times the packed bytes.
  const std::string forged = build_zip({{.name = "f",
                                         .content = "",
                                         .method = kDeflate,
                                         .size = 1000000000,
                                         .payload = std::string(1000, 'x')}});
  // 1000000000 bytes from 1000 is a ratio of 1000000:1. Deflate cannot exceed about 1032:1, so the
  // limit of 1100:1 does not turn away a genuine stream, not even the 64 MiB of zeros above.
  Archive b = must_open(forged);
  r = b.read(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "1000000000 bytes packed into 1000 exceed the compression ratio limit of 1100:1");

  // A size forged small: the data may not run past it.
  const std::string small =
      build_zip({{.name = "s", .content = zeros.substr(0, 8 << 20), .method = kDeflate, .size = 100}});
  // Declaring 100 bytes for 8 MiB of zeros passes both the size and the ratio limit, so the lie
  // can only come out while the data is inflated.
  Archive c = must_open(small);
  r = c.read(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, Stage::Data);
}

TEST(ZipIo, WriterRefusals) {
  // The name with a NUL needs explicit lengths, 3 for the name and 40 for the message, because a C
  // string would end at the NUL. In the last two cases the first entry is fine, yet one bad entry
  // refuses the whole archive.
  const std::pair<std::vector<NewEntry>, std::string> cases[] = {
      {{{"", "x"}}, "zip entry : the name is empty"},
      {{{std::string_view("a\0b", 3), "x"}}, std::string("zip entry a\0b: the name holds a NUL byte", 40)},
      {{{"bad\xFF", "x"}}, "zip entry bad\xFF: the name is not UTF-8"},
      {{{"a", "x", {.level = 0}}}, "zip entry a: deflate level 0 is not 1 to 9"},
      {{{"a", "x", {.method = 12}}}, "zip entry a: compression method 12 is not stored (0) or deflate (8)"},
      {{{"a", "x"}, {"a", "y"}}, "zip entry a: File already exists"},
      {{{"a", "x"}, {"b\x1F", "y"}}, "zip entry b\x1F: Invalid argument"},
  };
  for (const auto& [entries, error] : cases) {
    auto r = write_archive(entries);
    ASSERT_FALSE(r) << error;
    EXPECT_EQ(r.error(), error);
  }
}

TEST(ZipIo, PackedStreamsAreCopiedAsTheyAre) {
  const std::string text(30000, 'q');
  const std::string noise = random_bytes(4000, 2);
  const std::vector<NewEntry> entries = {
      {"a.txt", text}, {"b.bin", noise}, {"c.txt", "stored", {.method = kStored}}, {"d", ""}};
  const std::string zip = must_write(entries);
  Archive a = must_open(zip);
  // A stored entry has no stream to hand on; the deflated ones have theirs,
  // with the data's CRC-32 and size.
  EXPECT_FALSE(a.packed(2));
  // An empty entry such as "d" still has a deflate stream, so it can be handed on like the others.
  // The ASSERT protects the dereferences that follow.
  ASSERT_TRUE(a.packed(0) && a.packed(1) && a.packed(3));
  EXPECT_EQ(a.packed(0)->size, text.size());
  EXPECT_EQ(a.packed(0)->crc, deflate::crc32(text));
  // An index past the last entry gives an empty result instead of failing.
  EXPECT_FALSE(a.packed(9));
  // Our own streams handed back give the same archive, whatever `data` says.
  std::vector<NewEntry> again = entries;
  for (std::size_t i : {0u, 1u, 3u}) {
    again[i].packed = a.packed(i);
    // The differing data shows that the size and CRC-32 in the headers come from the packed
    // stream. Were they taken from data, the archives compared below would differ.
    again[i].data = "ignored";
  }
  EXPECT_EQ(must_write(again), zip);

  // Another writer's stream (level 1, memory level 8) goes in unchanged and
  // reads back to the data.
  const std::string foreign = deflate::compress_raw(text, 1).value();
  const std::string copied =
      must_write({{"a.txt", "", {}, Packed{foreign, deflate::crc32(text), text.size()}}, {"b.bin", noise}});
  // Finding the level 1 stream byte for byte inside the archive shows that it was not inflated and
  // compressed anew.
  EXPECT_NE(copied.find(foreign), std::string::npos);
  Archive b = must_open(copied);
  EXPECT_EQ(b.read(0).value(), text);
  EXPECT_EQ(b.read(1).value(), noise);
  EXPECT_EQ(b.packed(0)->deflated, foreign);

  // A stream goes with the deflate method only.
  auto r = write_archive(std::vector<NewEntry>{{"s", "", {.method = kStored}, Packed{foreign, 0, 1}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "zip entry s: a packed stream needs the deflate method");
}

TEST(ZipIo, EntryOf4GiBIsRefusedUpFront) {
  // Address space only: the pages are never touched.
  const std::size_t size = std::size_t{4} << 30;
  // 4 << 30 is 4294967296, one more than a 32-bit size field can hold. The read-only mapping
  // without reserved memory supplies a view of that length at almost no cost, provided the writer
  // refuses on the size alone.
  void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  auto r = write_archive({{{"huge", std::string_view(static_cast<const char*>(p), size)}}});
  // Unmapping comes before the ASSERT, which would otherwise return early on failure and leave the
  // mapping behind.
  munmap(p, size);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "zip entry huge: 4 GiB or more needs ZIP64, which this writer does not write");
}

}  // namespace
}  // namespace corvantile::zip_io
