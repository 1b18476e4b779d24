// project.json and the project archive: the text written, saving and
// reopening, what other ZIP readers make of our archives, and damaged or
// hostile archives.

#include "doc/project.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/io/deflate.h"
#include "doc/command_nodes.h"
#include "doc/deserialize.h"
#include "doc/write.h"
#include "support/as_user.h"
#include "support/raw_zip.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace corvantile::doc {
namespace {

using project::read_project;

using Json = value_read::Json;
using testing::RawEntry;

// An entry deflated as our writer would, with optional forged size and CRC.
RawEntry entry(std::string name, std::string content, std::optional<std::uint64_t> size = std::nullopt,
               std::optional<std::uint32_t> crc = std::nullopt) {
  // Empty data is stored: an empty deflate payload is no deflate stream.
  const std::uint16_t method = content.empty() ? zip_io::kStored : zip_io::kDeflate;
  // The method was chosen from the content above, before this line moves the content away.
  return {.name = std::move(name), .content = std::move(content), .method = method, .crc = crc, .size = size};
}

std::string raw_zip(const std::vector<RawEntry>& entries) {
  return testing::build_zip(entries);
}

const char* kMinimalJson = R"({"format": "corvantile-project", "version": 1, "name": "p", "units": "mm",
                               "next_id": 1, "nodes": []})";

// Flattens a read into one string, "ok" or the displayed error, so that tables of cases can
// compare whole messages. The default budget is the one ordinary reads use.
std::string outcome(std::string_view archive, const project::ReadBudget& budget = {}) {
  auto p = read_project(archive, budget);
  return p ? "ok" : display_doc_error(p.error());
}

// Wraps the text in an otherwise sound archive, so a failure comes from the document and not from
// the ZIP container.
std::string document_outcome(std::string_view json) {
  return outcome(raw_zip({entry("project.json", std::string(json))}));
}

// ---- a sample project ----

SharedBytes bytes(std::string s) {
  return std::make_shared<const std::string>(std::move(s));
}

// The input is set to STL whatever the asset's extension is, even for the .svg assets below.
// Callers must keep next_id above the ids they pass if the project is to be read back.
Node import_node(std::uint64_t id, std::string asset) {
  Node n;
  n.id = id;
  n.name = "import " + std::to_string(id);
  kind::Import k;
  k.asset = std::move(asset);
  k.file = "x";
  k.input = InputKind::Stl;
  k.view = NodeView::Solidify;
  n.kind = std::move(k);
  return n;
}

// Covers the cases that saving must tell apart: an asset shared by two nodes, a font and a drawing
// that no node names, a non-ASCII file name, and a node inside a group. Later tests index into the
// node list: nodes[3] is the group with id 4 and nodes[4] is the box with id 5, so new nodes
// belong at the end.
ProjectModel sample_project() {
  ProjectModel p;
  p.name = "Bracket ✓";
  p.next_id = 10;
  p.nodes.push_back(import_node(1, "assets/b.stl"));
  p.nodes.push_back(import_node(2, "assets/a.svg"));
  p.nodes.push_back(import_node(3, "assets/a.svg"));
  Node group;
  group.id = 4;
  group.name = "Group";
  group.kind = kind::Group{};
  p.nodes.push_back(group);
  Node box;
  box.id = 5;
  box.name = "Box";
  box.parent = 4;
  box.kind = kind::Feature{feature::Primitive{prim::Box{{10, 20, 30}}}};
  p.nodes.push_back(box);
  p.export_settings.name = "out";
  p.export_settings.options = Json::parse(R"({"sketch": {"scale": 2}})");
  p.view = Json::parse(R"({"camera": [1, 2.5, -3], "b": null, "a": {"z": true}})");
  p.assets["assets/fonts/Sans.ttf"] = bytes("font bytes");
  p.assets["assets/b.stl"] = bytes(std::string(20000, 's') + "solid end");
  p.assets["assets/a.svg"] = bytes("<svg/>");
  p.assets["assets/orphan.dxf"] = bytes("0\nEOF\n");
  p.assets["assets/ünï.svg"] = bytes("<svg/>");
  p.nodes.push_back(import_node(6, "assets/ünï.svg"));
  return p;
}

TEST(ProjectJson, NewProjectText) {
  ProjectModel p;
  p.name = "part";
  p.view = Json::object();
  // The export settings have no name yet, and the text leaves that member out instead of writing
  // an empty one.
  EXPECT_EQ(project::write_project_json(p),
            "{\n"
            "  \"format\": \"corvantile-project\",\n"
            "  \"version\": 1,\n"
            "  \"name\": \"part\",\n"
            "  \"units\": \"mm\",\n"
            "  \"next_id\": 1,\n"
            "  \"nodes\": [],\n"
            "  \"export\": {\n"
            "    \"format\": \"step\",\n"
            "    \"split\": false,\n"
            "    \"options\": {}\n"
            "  },\n"
            "  \"view\": {}\n"
            "}\n");
  // Once set, the name is written between the format and the split flag.
  p.export_settings.name = "out";
  // The keys are given as b, a and are expected as a, b: the view's members are written sorted,
  // which keeps the text independent of how the view was built.
  p.view = Json::parse(R"({"b": 1, "a": -2})");
  const std::string text = project::write_project_json(p);
  EXPECT_NE(text.find("\"format\": \"step\",\n    \"name\": \"out\",\n    \"split\": false"),
            std::string::npos);
  EXPECT_NE(text.find("\"view\": {\n    \"a\": -2,\n    \"b\": 1\n  }\n}\n"), std::string::npos) << text;
  // A null view is still written, as null, and not dropped.
  p.view = nullptr;
  EXPECT_NE(project::write_project_json(p).find("\"view\": null\n}"), std::string::npos);
}

TEST(ProjectArchive, SavesAndReopensTheSameProject) {
  const ProjectModel p = sample_project();
  auto archive = project::project_archive(p);
  ASSERT_TRUE(archive) << archive.error();
  // Saving one model twice must give identical bytes, so nothing in the archive may depend on the
  // time of the save.
  auto again = project::project_archive(p);
  ASSERT_TRUE(again);
  EXPECT_EQ(*archive, *again);

  auto back = read_project(*archive);
  ASSERT_TRUE(back) << display_doc_error(back.error());
  EXPECT_EQ(back->name, p.name);
  EXPECT_EQ(back->nodes, p.nodes);
  EXPECT_EQ(back->next_id, p.next_id);
  EXPECT_EQ(back->export_settings, p.export_settings);
  EXPECT_EQ(back->view, p.view);
  std::vector<std::string> names;
  for (const auto& [name, data] : back->assets) names.push_back(name);
  // assets/orphan.dxf is gone because no node refers to it, while the font is kept although no
  // node names it either. The names come in byte order, which puts the UTF-8 "ü" after the ASCII
  // names.
  EXPECT_EQ(names, (std::vector<std::string>{"assets/a.svg", "assets/b.stl", "assets/fonts/Sans.ttf",
                                             "assets/ünï.svg"}));
  // Both sides are loaded and dereferenced, so this compares the contents and not the shared
  // pointers.
  EXPECT_EQ(*back->assets["assets/b.stl"].load().value(), *p.assets.at("assets/b.stl").load().value());
  // Saving the reopened project gives the same bytes.
  EXPECT_EQ(*project::project_archive(*back), *archive);
}

TEST(ProjectArchive, UnchangedFilesKeepTheirStreams) {
  ProjectModel p;
  p.name = "p";
  p.next_id = 3;
  p.nodes.push_back(import_node(1, "assets/x.stl"));
  p.nodes.push_back(import_node(2, "assets/y.stl"));
  const std::string json = project::write_project_json(p);
  const std::string x = "solid x\n" + std::string(50000, 'x') + "endsolid x\n";
  const std::string y = "solid y\n" + std::string(40000, 'y') + "endsolid y\n";
  // Deflated by another writer, at level 1: a save that compressed the
  // files again would write other streams.
  const std::string x_stream = deflate::compress_raw(x, 1).value();
  // The two streams differ from each other, so each can be searched for separately in the saved
  // bytes.
  const std::string y_stream = deflate::compress_raw(y, 1).value();
  // The payload fields carry the ready-made streams, while the content fields still give the plain
  // bytes they unpack to.
  auto read = read_project(
      raw_zip({entry("project.json", json),
               {.name = "assets/x.stl", .content = x, .method = zip_io::kDeflate, .payload = x_stream},
               {.name = "assets/y.stl", .content = y, .method = zip_io::kDeflate, .payload = y_stream}}));
  ASSERT_TRUE(read) << display_doc_error(read.error());
  // The save loads (and so checks) each file, and copies its stream.
  auto saved = project::project_archive(*read);
  ASSERT_TRUE(saved) << saved.error();
  // Finding the level 1 stream as one unbroken run inside the archive shows that it was copied as
  // it stood, not inflated and packed again.
  EXPECT_NE(saved->find(x_stream), std::string::npos);
  EXPECT_NE(saved->find(y_stream), std::string::npos);
  auto back = read_project(*saved);
  ASSERT_TRUE(back) << display_doc_error(back.error());
  EXPECT_EQ(*back->assets.at("assets/x.stl").load().value(), x);
  EXPECT_EQ(*back->assets.at("assets/y.stl").load().value(), y);
  // The streams survive a second round as well: what was read from a saved archive saves to the
  // same bytes.
  EXPECT_EQ(*project::project_archive(*back), *saved);
  // A file given anew is compressed as a new project's would be.
  ProjectModel changed = *back;
  // Assigning plain bytes replaces the asset that came from the archive, and with it the stream
  // that asset carried.
  changed.assets["assets/y.stl"] = bytes(y);
  const std::string resaved = *project::project_archive(changed);
  EXPECT_NE(resaved.find(x_stream), std::string::npos);
  // Equal content is not enough to keep the old stream. This also shows that our own compression
  // differs from level 1 for this data, which the two stream checks before the change rely on.
  EXPECT_EQ(resaved.find(y_stream), std::string::npos);
  EXPECT_EQ(*read_project(resaved).value().assets.at("assets/y.stl").load().value(), y);
}

TEST(ProjectArchive, OtherReadersAcceptOurArchives) {
  testing::TempDir dir;
  const auto file = dir.write("p.corvantile", *project::project_archive(sample_project()));
  testing::RunOptions options;
  // With -t, unzip inflates the entries and checks their CRCs without writing them to disk.
  options.args = {"-t", file.string()};
  const testing::RunResult unzip = testing::run_program("/usr/bin/unzip", options);
  EXPECT_EQ(unzip.status, 0) << unzip.out << unzip.err;
  EXPECT_NE(unzip.out.find("No errors detected"), std::string::npos) << unzip.out;
  // The script gets the archive's path as its first argument. It expects project.json first and
  // the assets sorted after it, a fixed date of 1980-01-01 (the earliest a ZIP entry can hold),
  // and the mode of a regular file, rw-r--r--. Flag bit 0x800 marks a UTF-8 name and must be set
  // exactly for the names that aren't ASCII. The last search makes sure that the ZIP64 end record
  // and its locator are absent from so small an archive.
  const testing::RunResult py = testing::run_python(R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
names = [i.filename for i in z.infolist()]
assert names == ["project.json", "assets/a.svg", "assets/b.stl", "assets/fonts/Sans.ttf", "assets/ünï.svg"], names
for i in z.infolist():
    assert i.date_time == (1980, 1, 1, 0, 0, 0), i
    assert i.create_system == 3, i
    assert i.external_attr >> 16 == 0o100644, i
    assert i.compress_type == zipfile.ZIP_DEFLATED, i
    assert i.extra == b"", i
    assert bool(i.flag_bits & 0x800) == (not i.filename.isascii()), i
raw = open(sys.argv[1], "rb").read()
assert b"PK\x06\x06" not in raw and b"PK\x06\x07" not in raw
print("checked")
)",
                                                    {file.string()});
  // A failed assert ends Python with a nonzero status; the printed word shows that the script ran
  // to its end.
  EXPECT_EQ(py.status, 0) << py.out << py.err;
  EXPECT_NE(py.out.find("checked"), std::string::npos);
}

TEST(ProjectArchive, SaveReplacesOnlyWhenAllowed) {
  testing::TempDir dir;
  const ProjectModel p = sample_project();
  const auto target = dir / "p.corvantile";
  // The third argument says whether the target is the file the project was opened from. Here it is
  // false, and the save goes through because nothing exists there yet.
  ASSERT_TRUE(project::save_project(p, target, false, {}));
  const std::string first = testing::read_file(target);
  EXPECT_EQ(first, *project::project_archive(p));

  // Only the name differs, which is enough for the bytes on disk to show whether a save took
  // place.
  ProjectModel changed = p;
  changed.name = "changed";
  auto refused = project::save_project(changed, target, false, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(project::display_save_error(refused.error()),
            target.string() + " already exists; pass --overwrite to replace it");
  EXPECT_EQ(testing::read_file(target), first);
  // A dry run succeeds even though the target exists and overwriting is off, and it leaves the
  // file as it was.
  EXPECT_TRUE(project::save_project(changed, target, false, {.overwrite = false, .dry_run = true}));
  EXPECT_EQ(testing::read_file(target), first);
  // The opened file itself is replaced whole, without --overwrite.
  ASSERT_TRUE(project::save_project(changed, target, true, {}));
  EXPECT_EQ(read_project(testing::read_file(target))->name, "changed");
  // The overwrite flag does the same for a file that isn't the opened one.
  EXPECT_TRUE(project::save_project(p, target, false, {.overwrite = true}));
  // No temporary file is left beside the target.
  std::size_t files = 0;
  // The target is the one regular file expected after two replacements, a refusal and a dry run.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
  // A folder that does not exist: a write error naming the target.
  auto missing = project::save_project(p, dir / "none" / "p.corvantile", false, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, project::SaveError::Kind::Write);
  // Searching from position 0 makes this a prefix check; the rest of the message is the reason for
  // the failure and is left open.
  EXPECT_EQ(project::display_save_error(missing.error())
                .rfind("writing " + (dir / "none" / "p.corvantile").string() + ": ", 0),
            0u);
}

// A project its owner made read-only, or another user's that this one may
// not write, is not replaced although the folder would allow it; a dry run
// still goes through.
TEST(ProjectArchive, SaveRefusesAFileTheSaverMayNotWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may run a child as another user";
  testing::TempDir dir;
  // The child must be able to create and rename files in this folder, or its save would fail for
  // want of folder access and not because of the target's own mode.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const ProjectModel p = sample_project();
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
  };
  // The first file belongs to the child's user, but its mode gives nobody write access. The second
  // belongs to root, and 0644 lets other users read it but not write it.
  const Case cases[] = {
      {"own-read-only.corvantile", testing::kOtherUser, 0444},
      {"others.corvantile", 0, 0644},
  };
  for (const Case& c : cases) {
    const auto target = dir / c.name;
    // Root creates the file first. Owner and mode are changed afterwards, so that the child meets
    // a finished project it can't write to.
    ASSERT_TRUE(project::save_project(p, target, false, {}));
    ASSERT_EQ(::chown(target.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    const std::string before = testing::read_file(target);
    ProjectModel changed = p;
    changed.name = "changed";
    // The child reports by number which step went wrong: 1 if the dry run failed, 2 if the save
    // went through, 3 for another kind of error, 4 for another message. The parent turns that
    // number into a test failure.
    const std::optional<int> status = testing::run_as_other_user([&] {
      if (!project::save_project(changed, target, true, {.overwrite = false, .dry_run = true})) return 1;
      // Both permissions to replace are given, the opened-file argument and the overwrite flag,
      // and neither gets past a read-only file.
      auto refused = project::save_project(changed, target, true, {.overwrite = true, .dry_run = false});
      if (refused) return 2;
      if (refused.error().kind != project::SaveError::Kind::ReadOnly) return 3;
      return project::display_save_error(refused.error()) == target.string() +
                                                                 " is read-only; nothing was saved (make it "
                                                                 "writable, or save a copy elsewhere with -o)"
                 ? 0
                 : 4;
    });
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << c.name;
    EXPECT_EQ(testing::read_file(target), before) << c.name;
  }
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
  // These are the two targets themselves, so the refused saves left no temporary file behind.
  EXPECT_EQ(files, 2u);
}

TEST(ProjectArchive, NamesAndSizesTheArchiveCannotHold) {
  ProjectModel p = sample_project();
  // The name comes to 13 + 70000 + 4 = 70017 bytes, while a ZIP record stores a name's length in
  // 16 bits, 65535 at most. Placing it under assets/fonts/ gets it into the archive without a node
  // that refers to it.
  p.assets["assets/fonts/" + std::string(70000, 'n') + ".ttf"] = bytes("x");
  auto archive = project::project_archive(p);
  ASSERT_FALSE(archive);
  // The message contains the name itself, so a failure prints just its first 80 characters.
  EXPECT_NE(archive.error().find("65536 bytes or more"), std::string::npos) << archive.error().substr(0, 80);
  testing::TempDir dir;
  auto saved = project::save_project(p, dir / "p.corvantile", false, {});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, project::SaveError::Kind::Archive);
  // The archive is built before the target is created, so a project that can't be packed leaves no
  // file at all.
  EXPECT_FALSE(std::filesystem::exists(dir / "p.corvantile"));
}

// Saving refuses what opening would: the largest project of the most
// compressible bytes that reading takes saves and opens again; one byte
// more is refused before anything is written, and the file saved before
// stays.
TEST(ProjectArchive, EverySavedProjectOpensAgain) {
  const project::ReadBudget budget;
  ProjectModel p;
  p.name = "p";
  p.next_id = 2;
  p.nodes.push_back(import_node(1, "assets/zeros.stl"));
  // The document counts towards the total too. Its size can be measured before the asset is added,
  // because the text names the asset through the node and holds none of its bytes.
  const std::size_t document = project::write_project_json(p).size();
  // Deflate packs these bytes about a thousand to one, ten times what an
  // archive may unpack to by its size: only the bound for any archive holds.
  const std::size_t largest = budget.min_total_size - document;
  p.assets["assets/zeros.stl"] = bytes(std::string(largest, '\0'));

  testing::TempDir dir;
  const auto target = dir / "p.corvantile";
  ASSERT_TRUE(project::save_project(p, target, false, {}));
  const std::string saved = testing::read_file(target);
  // Confirms the premise of the test: a hundred times the archive's size is below the fixed
  // minimum, so the minimum is the bound in force here.
  EXPECT_GT(budget.min_total_size, saved.size() * budget.max_ratio);
  auto back = read_project(saved);
  ASSERT_TRUE(back) << display_doc_error(back.error());
  EXPECT_EQ(back->assets.at("assets/zeros.stl").load().value()->size(), largest);

  // One byte more: no archive of that size opens, so none is written.
  ProjectModel over = p;
  over.assets["assets/zeros.stl"] = bytes(std::string(largest + 1, '\0'));
  // Passing true rules out a refusal because the target exists, which leaves the size as the
  // reason.
  auto refused = project::save_project(over, target, true, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, project::SaveError::Kind::Archive);
  // The total is 67108864 + 1: the document and the largest asset fill the bound exactly, and one
  // byte is added.
  EXPECT_TRUE(project::display_save_error(refused.error())
                  .starts_with("the project can't be saved: its files come to 67108865 bytes uncompressed, "
                               "more than the 67108864 that an archive of "))
      << project::display_save_error(refused.error());
  EXPECT_EQ(testing::read_file(target), saved);
  EXPECT_FALSE(project::project_archive(over));

  // The bound by an archive's size: a hundred times it, within the bounds
  // of every archive.
  EXPECT_EQ(project::inflated_bound(std::uint64_t{1} << 40), budget.max_total_size);
  EXPECT_EQ(project::inflated_bound(1'000'000), 100'000'000u);
  EXPECT_EQ(project::inflated_bound(1), budget.min_total_size);
}

TEST(ProjectArchive, NonFiniteNumbersAreRefusedBeforeSaving) {
  ProjectModel p = sample_project();
  // nodes[3] is the group, and the message calls it by its id, 4, not by its index.
  p.nodes[3].transform.rotate[2] = std::numeric_limits<double>::infinity();
  auto archive = project::project_archive(p);
  ASSERT_FALSE(archive);
  EXPECT_EQ(archive.error(), "node 4 holds a number that isn't finite, which a project can't keep");
  // A node rebuilt from a value tree made in code meets the same refusal.
  Json v = node_to_value(p.nodes[4]);
  v["size"][1] = std::numeric_limits<double>::quiet_NaN();
  v["transform"]["scale"] = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(node_from_value(v).error().message,
            "invalid value: floating point `-inf`, expected a finite f64");
}

TEST(ProjectRead, ArchiveFaults) {
  // The document spans two lines, and the second starts with 31 spaces that count towards error
  // columns. With " x" appended, 31 + 26 characters and a space put the x at column 59.
  const std::string json = kMinimalJson;
  struct Case {
    std::string archive;
    std::string expected;
  };
  RawEntry encrypted = entry("assets/x", "abc");
  // Bit 0 of a ZIP entry's flags marks it as encrypted; the data itself stays plain.
  encrypted.flags = 1;
  const std::string enc = raw_zip({entry("project.json", json), encrypted});
  // The prefix tells where a fault lies: container faults start with "not a Corvantile project",
  // faults in the text with "project.json". The document's name must match exactly, so neither
  // Project.json nor x/project.json counts. notes.txt is no asset, yet its wrong CRC and its
  // duplicate name still fail the read.
  const Case cases[] = {
      {"", "not a Corvantile project: not a ZIP archive (no end of central directory record)"},
      {"hello, world; this is no archive at all",
       "not a Corvantile project: not a ZIP archive (no end of central directory record)"},
      {raw_zip({entry("Project.json", json), entry("x/project.json", json)}),
       "not a Corvantile project: there is no project.json"},
      {raw_zip({entry("project.json", json), entry("notes.txt", "abc", std::nullopt, 1234)}),
       "not a Corvantile project: notes.txt: CRC-32 does not match"},
      {enc, "not a Corvantile project: encrypted entries are not supported"},
      {raw_zip({entry("project.json", json), entry("assets/../../evil.sh", "x")}),
       "not a Corvantile project: assets/../../evil.sh: a file name with an empty, \".\" or \"..\" part or a "
       "backslash"},
      {raw_zip({entry("project.json", json), entry("assets/fonts/..\\evil.ttf", "x")}),
       "not a Corvantile project: assets/fonts/..\\evil.ttf: a file name with an empty, \".\" or \"..\" part "
       "or a "
       "backslash"},
      {raw_zip({entry("project.json", "\xEF\xBB\xBF" + json)}),
       "project.json: unexpected byte-order mark at line 1 column 1"},
      {raw_zip({entry("project.json", json + " x")}),
       "project.json: invalid literal; last read: '\"nodes\": []} x'; expected end of input at line 2 column "
       "59"},
      // Two entries of one name: other ZIP readers take the first, so the
      // archive would be two projects.
      {raw_zip({entry("project.json", "{}"), entry("project.json", json)}),
       "not a Corvantile project: project.json: two entries have this name"},
      {raw_zip({entry("project.json", json), entry("assets/a", "first"), entry("assets/a", "second")}),
       "not a Corvantile project: assets/a: two entries have this name"},
      {raw_zip({entry("notes.txt", "a"), entry("project.json", json), entry("notes.txt", "a")}),
       "not a Corvantile project: notes.txt: two entries have this name"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.archive), c.expected) << c.expected;

  // Directory entries and files outside "assets/" are not assets.
  auto p = read_project(raw_zip({entry("assets/", ""), entry("assets/fonts/", ""), entry("Assets/x", "1"),
                                 entry("assets/a", "bytes"), entry("project.json", json)}));
  ASSERT_TRUE(p) << display_doc_error(p.error());
  // "Assets/x" is left out by its capital letter, and project.json is found although it comes
  // last.
  ASSERT_EQ(p->assets.size(), 1u);
  EXPECT_EQ(*p->assets["assets/a"].load().value(), "bytes");
}

TEST(ProjectRead, BoundedReading) {
  const std::string json = kMinimalJson;
  // A bomb: 100 MB of zeros in about 100 KB, declared honestly, beyond a
  // 50 MB budget; refused from the declared size, before inflating.
  const std::string zeros(100'000'000, '\0');
  // The large entry isn't an asset, but it counts towards the total like any other.
  const std::string bomb = raw_zip({entry("project.json", json), entry("ignored.bin", zeros)});
  EXPECT_LT(bomb.size(), 200'000u);
  // The 50,000,000 given here is below the 67,108,864 that a small archive is otherwise allowed,
  // and the lower figure wins.
  EXPECT_EQ(
      outcome(bomb, {.max_total_size = 50'000'000}),
      "not a Corvantile project: ignored.bin: the project's files would exceed 50000000 bytes uncompressed");
  // The same data with a forged small size stops at the declared size.
  EXPECT_EQ(
      outcome(raw_zip({entry("project.json", json), entry("ignored.bin", std::string(100'000, '\0'), 1000)})),
      "not a Corvantile project: ignored.bin: data longer than the declared size");
  // A forged size far beyond what Deflate can pack into so few bytes.
  EXPECT_EQ(
      outcome(raw_zip({entry("project.json", json), entry("assets/x", "abc", 3'000'000)})),
      "not a Corvantile project: assets/x: 3000000 bytes packed into 5 exceed the compression ratio limit of "
      "1100:1");
  // The same 100 MB in the whole archive, under the default budget: more
  // than an archive of its size may inflate to.
  EXPECT_EQ(outcome(bomb),
            "not a Corvantile project: ignored.bin: the project's files would exceed 67108864 "
            "bytes uncompressed, the most an archive of " +
                std::to_string(bomb.size()) + " bytes may hold");
  // Central records that share one stream inflate it once each: refused
  // before any of it is inflated.
  RawEntry stream = entry("assets/a.stl", std::string(1'000'000, '\0'));
  // Both later records reuse the data of assets/a.stl, and the first overlap found, that of
  // assets/b.stl, is the one reported.
  const std::string shared =
      raw_zip({entry("project.json", json), stream, RawEntry{.name = "assets/b.stl", .shares = 1},
               RawEntry{.name = "assets/c.stl", .shares = 1}});
  EXPECT_EQ(outcome(shared),
            "not a Corvantile project: assets/b.stl: its data overlaps that of assets/a.stl, which no "
            "archive writer "
            "does");
  // The twenty entries also share one name. The count is what gets reported, so it is checked
  // before duplicate names are.
  std::vector<RawEntry> many(20, RawEntry{.name = "e"});
  many.push_back(entry("project.json", json));
  EXPECT_EQ(outcome(raw_zip(many), {.max_entries = 10}),
            "not a Corvantile project: 21 entries are more than the 10 a project holds");
}

TEST(ProjectRead, NodeCountIsBounded) {
  // Counted before a node is read.
  std::string nodes = "[{}";
  // One node is there already, so adding kMaxNodes more gives 200001, one over the limit. An empty
  // object is no valid node, so the message about the count shows that it comes first.
  for (std::size_t i = 0; i < command::kMaxNodes; ++i) nodes += ",{}";
  nodes += "]";
  EXPECT_EQ(document_outcome(R"({"format": "corvantile-project", "version": 1, "name": "p", "units": "mm",
                                 "next_id": 1, "nodes": )" +
                             nodes + "}"),
            "project.json: 200001 nodes are more than the 200000 a project may hold");
}

TEST(ProjectRead, AssetsAreInflatedWhenFirstUsed) {
  ProjectModel p;
  p.name = "p";
  p.next_id = 2;
  p.nodes.push_back(import_node(1, "assets/x.stl"));
  const std::string json = project::write_project_json(p);
  const std::string content = "solid x\nendsolid x\n";
  // A file whose CRC doesn't match: the project opens, and what uses the
  // file (a save among them) fails.
  auto damaged =
      read_project(raw_zip({entry("project.json", json), entry("assets/x.stl", content, std::nullopt, 7)}));
  ASSERT_TRUE(damaged) << display_doc_error(damaged.error());
  const AssetBytes& asset = damaged->assets.at("assets/x.stl");
  // The size comes from the archive's records, so it is known while nothing has been inflated and
  // held() is still null.
  EXPECT_EQ(asset.size(), content.size());
  EXPECT_EQ(asset.held(), nullptr);
  // The second load must fail like the first; a failed attempt may not leave something behind that
  // passes for content.
  for (int i = 0; i < 2; ++i) {
    auto loaded = asset.load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(display_doc_error(loaded.error()),
              "not a Corvantile project: assets/x.stl: CRC-32 does not match");
  }
  EXPECT_EQ(project::project_archive(*damaged).error(),
            "not a Corvantile project: assets/x.stl: CRC-32 does not match");
  // A sound one loads once, shared by every copy of the project.
  auto sound = read_project(raw_zip({entry("project.json", json), entry("assets/x.stl", content)}));
  ASSERT_TRUE(sound) << display_doc_error(sound.error());
  // The copy is taken before anything is loaded. Loading through the copy and then finding the
  // same pointer in the original shows that the two share the loaded bytes.
  const ProjectModel copy = *sound;
  EXPECT_EQ(*copy.assets.at("assets/x.stl").load().value(), content);
  EXPECT_EQ(sound->assets.at("assets/x.stl").held(), copy.assets.at("assets/x.stl").held());
  // What is checked without inflating still fails the read: a forged size,
  // another method. Fonts are read with the project.
  EXPECT_EQ(outcome(raw_zip({entry("project.json", json), entry("assets/x.stl", "abc", 3'000'000)})),
            "not a Corvantile project: assets/x.stl: 3000000 bytes packed into 5 exceed the compression "
            "ratio limit "
            "of 1100:1");
  // No node uses this font, and the import asset beside it is sound, yet the read fails at once,
  // unlike the damaged import above.
  EXPECT_EQ(outcome(raw_zip({entry("project.json", json), entry("assets/x.stl", content),
                             entry("assets/fonts/f.ttf", "font", std::nullopt, 7)})),
            "not a Corvantile project: assets/fonts/f.ttf: CRC-32 does not match");
}

TEST(ProjectRead, DamagedArchivesFailCleanly) {
  const std::string archive = *project::project_archive(sample_project());
  // Every prefix of a whole archive is refused.
  for (std::size_t n = 0; n < archive.size(); n += (n < 4096 || archive.size() - n < 4096) ? 1 : 997) {
    auto p = read_project(std::string_view(archive).substr(0, n));
    ASSERT_FALSE(p) << n;
    EXPECT_EQ(p.error().kind, DocErrorKind::Project);
  }
  // A flipped byte anywhere either reads or fails with a project error.
  for (std::size_t i = 0; i < archive.size(); i += (i < 2048 || archive.size() - i < 2048) ? 1 : 101) {
    std::string damaged = archive;
    // XOR with a nonzero value changes the byte whatever it was.
    damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    auto p = read_project(damaged);
    // Success is allowed: damage inside an import's data shows up when that asset is loaded, not
    // when the project is opened.
    if (!p) {
      EXPECT_EQ(p.error().kind, DocErrorKind::Project) << i;
    }
  }
}

TEST(ProjectRead, DocumentFaults) {
  const auto doc = [](std::string_view members) {
    return document_outcome(R"({"format": "corvantile-project", )" + std::string(members) + "}");
  };
  // next_id is 9, so the ids 1 to 8 are open to the nodes that the cases add.
  const std::string base = R"("version": 1, "name": "p", "units": "mm", "next_id": 9)";
  const auto with_nodes = [&](std::string_view nodes) {
    return doc(base + R"(, "nodes": [)" + std::string(nodes) + "]");
  };
  const std::string group = R"({"id": 1, "name": "g", "kind": "group"})";
  struct Case {
    std::string result;
    std::string expected;
  };
  // The cases also fix the order of the checks. The format comes first, then a version that is too
  // new, even when the other members are missing, so a newer project isn't reported as damaged. Id
  // 0 counts as taken from the start, which is why a single node with it is "used twice". A parent
  // may stand after its child in the list. Unknown members and an unknown export format don't stop
  // a project from opening.
  const Case cases[] = {
      {document_outcome("[]"), "project.json isn't a Corvantile project"},
      {document_outcome(R"({"version": 1})"), "project.json isn't a Corvantile project"},
      {document_outcome(R"({"format": "other"})"), "project.json isn't a Corvantile project"},
      {doc(R"("version": 2)"),
       "this project was saved by a newer Corvantile (project version 2); update Corvantile to open it"},
      {doc(R"("version": 1.0, "name": "p", "units": "mm", "next_id": 1, "nodes": [])"),
       "project.json: invalid type: floating point `1.0`, expected u32"},
      {doc(R"("version": -1)"), "project.json: invalid value: integer `-1`, expected u32"},
      {doc(R"("version": "1")"), R"(project.json: invalid type: string "1", expected u32)"},
      {doc(R"("name": "p", "units": "mm", "next_id": 1, "nodes": [])"),
       "project.json: missing field `version`"},
      {doc(R"("version": 0, "name": "p", "units": "MM", "next_id": 1, "nodes": [])"), "unknown units MM"},
      {doc(base + R"(, "nodes": [], "export": {"format": "stp"}, "extra": 1)"), "ok"},
      {doc(base + R"(, "nodes": [], "export": {"format": "step", "options": []})"),
       "project.json: invalid type: sequence, expected a map"},
      {doc(base + R"(, "nodes": [5])"), "project.json: invalid type: integer `5`, expected struct Node"},
      {with_nodes(R"({"id": 0, "name": "g", "kind": "group"})"), "node id 0 is used twice"},
      {with_nodes(group + "," + group), "node id 1 is used twice"},
      {with_nodes(R"({"id": 9, "name": "g", "kind": "group"})"), "node id 9 isn't below next_id"},
      {with_nodes(R"({"id": 1, "name": "g", "parent": 1, "kind": "group"})"), "node 1 is inside itself"},
      {with_nodes(R"({"id": 1, "name": "g", "parent": 5, "kind": "group"})"),
       "node 1 is inside 5, which isn't a group or feature"},
      {with_nodes(
           R"({"id": 2, "name": "p", "kind": "plane"}, {"id": 1, "name": "g", "parent": 2, "kind": "group"})"),
       "node 1 is inside 2, which isn't a group or feature"},
      // The loop lies above the node named: it is the first whose chain never ends.
      {with_nodes(R"({"id": 1, "name": "a", "parent": 2, "kind": "group"},
                     {"id": 2, "name": "b", "parent": 3, "kind": "group"},
                     {"id": 3, "name": "c", "parent": 2, "kind": "group"})"),
       "node 1 is inside itself"},
      {with_nodes(R"({"id": 1, "name": "g", "transform": {"scale": 0}, "kind": "group"})"),
       "node 1: scale must be a positive number"},
      {with_nodes(R"({"id": 1, "name": "g", "transform": {"translate": [1e999, 0, 0]}, "kind": "group"})"),
       "project.json: number overflow parsing '1e999'"},
      {with_nodes(R"({"id": 1, "name": "i", "kind": "import", "asset": "assets/a.svg", "file": "a.svg",
                      "input": "svg", "view": "sketch"})"),
       "node 1 needs assets/a.svg, which isn't in the project"},
      {with_nodes(
           R"({"id": 2, "name": "c", "parent": 1, "kind": "group"}, {"id": 1, "name": "g", "kind": "group"})"),
       "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected);
}

TEST(ProjectRead, DeepJsonIsRefusedAndDeepValuesAreSafe) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::string json = R"({"format": "corvantile-project", "version": 1, "name": "p", "units": "mm",
                               "next_id": 1, "nodes": [], "view": )" +
                           deep + "}";
  // The view's first bracket is at column 67 of the second line, so column 193 is the 127th
  // bracket. With the enclosing object that makes 128 levels, where the parser stops.
  EXPECT_EQ(document_outcome(json), "project.json: recursion limit exceeded at line 2 column 193");
  // A value nested far deeper than any parse allows is destroyed without
  // recursion.
  Json v = Json::array();
  // Each turn wraps the previous value in a new one-element array, giving 200,000 levels without
  // using the parser or its limit.
  for (int i = 0; i < 200000; ++i) v = Json::array({std::move(v)});
  // Assigning null releases the whole chain here. One stack frame or more per level could exhaust
  // the stack, so getting past this line is the actual check.
  v = nullptr;
  SUCCEED();
}

}  // namespace
}  // namespace corvantile::doc
