/*
 * Tests the way from a command's options to files on disk: choosing or refusing a format, naming
 * the target and writing the bytes. The choice and naming tests are mostly tables of cases that
 * need no files. The writing tests work in a temporary directory and look at what is left there,
 * because a refused, failed or dry run must keep the old target and leave no ".part" file behind.
 * Where a test changes permissions or the file size limit, it restores them before checking the
 * result.
 */
#include "cli/output.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../core/mesh/mesh_fixtures.h"
#include "cli/driver.h"
#include "core/progress.h"
#include "support/temp_dir.h"

namespace corvantile::output {
namespace {

using args::OutputFormat;
using testing::read_file;
using testing::TempDir;

std::string check(bool solid, std::optional<OutputFormat> f, std::optional<Path> out,
                  std::string subject = "convert") {
  // Both outcomes become one string, so that a single table can hold accepted and refused cases.
  auto r = check_output_format(solid, f, out, subject);
  if (!r) return "refused: " + r.error();
  // The ASCII mark is needed because both STL formats have the extension "stl". The solid test
  // comes first, since a sketch choice holds the number of a vector format instead.
  return std::string(r->solid ? "solid " : "sketch ") + std::string(format_extension(*r)) +
         (r->solid && r->mesh_format() == core::MeshFormat::StlAscii ? " (ascii)" : "");
}

TEST(OutputFormatCheck, ChoosesOrRefuses) {
  struct Case {
    bool solid;
    std::optional<OutputFormat> format;
    std::optional<Path> out;
    std::string subject;
    std::string expect;
  };
  // Without a format, a sketch becomes dxf and a solid step, unless the output's extension names a
  // known format, in any case of letters. An unknown extension such as .txt changes nothing. With
  // a format given, a known extension must agree with it: stl-ascii fits .stl, but stl does not
  // fit .stp. A refusal adds "from the output's extension" when the format came from the file name
  // and not from --format. ".svg" and "dir.v2/out" have no extension at all.
  const Case cases[] = {
      {false, {}, {}, "convert", "sketch dxf"},
      {true, {}, {}, "convert", "solid step"},
      {true, {}, Path("out.STL"), "convert", "solid stl"},
      {false, {}, Path("out.txt"), "convert", "sketch dxf"},
      {true, {}, Path("out.txt"), "convert", "solid step"},
      {true, OutputFormat::StlAscii, Path("p.stl"), "convert", "solid stl (ascii)"},
      {true, OutputFormat::Stl, Path("p.stp"), "convert",
       "refused: --format stl doesn't match the output's .stp extension"},
      {false, OutputFormat::Svgz, Path("a.SVG"), "convert",
       "refused: --format svgz doesn't match the output's .SVG extension"},
      {true,
       {},
       Path("x.dxf"),
       "convert",
       "refused: convert writes a solid (step, stl, stl-ascii, 3mf, obj, ply, gltf or glb), not dxf (from "
       "the output's "
       "extension)"},
      {true,
       OutputFormat::Dxf,
       {},
       "convert",
       "refused: convert writes a solid (step, stl, stl-ascii, 3mf, obj, ply, gltf or glb), not dxf"},
      {false,
       OutputFormat::Step,
       {},
       "section",
       "refused: section writes a sketch (dxf, svg or svgz), not step"},
      {false,
       OutputFormat::StlAscii,
       {},
       "text",
       "refused: text writes a sketch (dxf, svg or svgz), not stl-ascii"},
      {false, {}, Path(".svg"), "convert", "sketch dxf"},
      {false, {}, Path("dir.v2/out"), "convert", "sketch dxf"},
      {true, OutputFormat::Glb, Path("m.glb"), "split", "solid glb"},
      {true, {}, Path("m.stp"), "solidify", "solid step"},
      {false, OutputFormat::Svg, Path("a.svg"), "sketch", "sketch svg"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check(c.solid, c.format, c.out, c.subject), c.expect) << (c.out ? c.out->native() : "-");
  }
}

TEST(OutputTargets, NamesFromTheInput) {
  struct Case {
    Path input;
    std::string ext;
    args::Common common;
    std::optional<Path> expect;
  };
  args::Common none;
  args::Common to_stdout;
  to_stdout.stdout_ = true;
  // Both options are set, so the case shows that stdout wins over the folder and no file is named.
  to_stdout.out_dir = Path("out");
  args::Common out_dir;
  out_dir.out_dir = Path("out");
  args::Common dash_o;
  // The name given is kept as it is, even though the format's extension is step.
  dash_o.output = Path("given.txt");
  // Only the last extension is replaced, so scan.tar.stl becomes scan.tar.step. A name without
  // one, .hidden included, has the new extension added. With --out-dir the input's own folders are
  // dropped: a/b/c.svg goes to out/c.dxf.
  const Case cases[] = {
      {"art/logo.svg", "dxf", none, Path("art/logo.dxf")},
      {"scan.tar.stl", "step", none, Path("scan.tar.step")},
      {"README", "step", none, Path("README.step")},
      {".hidden", "dxf", none, Path(".hidden.dxf")},
      {"a/b/c.svg", "dxf", out_dir, Path("out/c.dxf")},
      {"in/part.stl", "step", to_stdout, std::nullopt},
      {"in/part.stl", "step", dash_o, Path("given.txt")},
  };
  for (const Case& c : cases) EXPECT_EQ(output_target(c.input, c.ext, c.common).file, c.expect) << c.input;
}

TEST(OutputTargets, ExtensionsAndPictures) {
  // The extension comes back with its letters as typed; comparing without regard to case is left
  // to the caller.
  EXPECT_EQ(path_extension("a/b.SVG"), "SVG");
  EXPECT_EQ(path_extension(".svg"), std::nullopt);
  EXPECT_EQ(path_extension("a/.."), std::nullopt);
  EXPECT_EQ(path_extension("a/b/"), std::nullopt);
  EXPECT_EQ(path_extension("noext"), std::nullopt);
  // The byte 0xff cannot occur in UTF-8, and such an extension counts as none.
  EXPECT_EQ(path_extension("x.\xff"), std::nullopt);
  EXPECT_TRUE(has_png_extension("pic.PNG"));
  EXPECT_FALSE(has_png_extension("pic.pngx"));
  EXPECT_FALSE(has_png_extension(".png"));
  // The second field is a bare number; the flag before it tells whether it is read as a mesh
  // format or a vector format.
  EXPECT_EQ(format_extension(OutputChoice{true, static_cast<std::uint8_t>(core::MeshFormat::StlAscii)}),
            "stl");
  EXPECT_EQ(format_extension(OutputChoice{true, static_cast<std::uint8_t>(core::MeshFormat::ThreeMf)}),
            "3mf");
  EXPECT_EQ(format_extension(OutputChoice{false, static_cast<std::uint8_t>(core::VectorFormat::Svgz)}),
            "svgz");
}

TEST(OutputTargets, FormatNamesComeFromTheOneTable) {
  // Every --format value the parser knows is spelled as the format table
  // names it, and its files get the table's extension.
  const OutputFormat all[] = {OutputFormat::Dxf,     OutputFormat::Svg, OutputFormat::Svgz,
                              OutputFormat::Step,    OutputFormat::Stl, OutputFormat::StlAscii,
                              OutputFormat::ThreeMf, OutputFormat::Obj, OutputFormat::Ply,
                              OutputFormat::Gltf,    OutputFormat::Glb};
  // The list is kept by hand: a new OutputFormat value is not tested here until it is added.
  for (OutputFormat f : all) {
    EXPECT_EQ(args::name_of(f), output_format_name(f));
    // Each format is asked for by the kind of shape it can hold, as the other kind would be
    // refused.
    const bool solid = f != OutputFormat::Dxf && f != OutputFormat::Svg && f != OutputFormat::Svgz;
    const auto choice = check_output_format(solid, f, std::nullopt, "convert");
    ASSERT_TRUE(choice) << output_format_name(f);
    const std::string_view ext = format_extension(*choice);
    EXPECT_EQ(ext, f == OutputFormat::StlAscii ? "stl" : output_format_name(f));
  }
}

TEST(OutputWriting, DryRunSuffix) {
  TempDir dir;
  Path there = dir.write("there.dxf", "x");
  Path absent = dir / "absent.dxf";
  // The flags are overwrite, then dry run. The warning needs a dry run, an existing target and no
  // overwrite, all three together.
  EXPECT_EQ(dry_run_suffix(there, false, false), "");
  EXPECT_EQ(dry_run_suffix(absent, false, true), " (dry run, nothing written)");
  EXPECT_EQ(dry_run_suffix(there, true, true), " (dry run, nothing written)");
  EXPECT_EQ(dry_run_suffix(there, false, true), " (dry run; exists \u2014 would need --overwrite)");
}

ExportOutput bytes_output(std::string_view text) {
  ExportOutput o;
  o.data.assign(text.begin(), text.end());
  return o;
}

// No temporary file stays beside the targets.
void expect_only(const TempDir& dir, std::size_t n) {
  // Folders are walked but not counted, so n is the number of regular files at any depth,
  // including those the test made itself.
  std::size_t count = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(dir.path());
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) {
      ++count;
      EXPECT_NE(it->path().extension(), ".part") << it->path();
    }
  }
  EXPECT_EQ(count, n);
}

TEST(OutputWriting, ChecksEveryTargetBeforeWritingAny) {
  TempDir dir;
  Path second = dir.write("b.dxf", "old");
  ExportOutput a = bytes_output("A"), b = bytes_output("B");
  // The free target comes first on purpose: a writer that checked each target just before writing
  // it would have made a.dxf before finding b.dxf taken. The items point to a and b, which must
  // outlive the calls.
  OutputItem items[] = {{&a, {dir / "a.dxf"}}, {&b, {second}}};
  auto r = write_outputs(items, false, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(cli_error::one_line_form(r.error()),
            second.native() + " already exists; pass --overwrite to replace it");
  EXPECT_FALSE(std::filesystem::exists(dir / "a.dxf"));
  EXPECT_EQ(read_file(second), "old");

  ASSERT_TRUE(write_outputs(items, true, false));
  EXPECT_EQ(read_file(dir / "a.dxf"), "A");
  EXPECT_EQ(read_file(second), "B");
  expect_only(dir, 2);

  // A dry run touches nothing, existing targets included.
  ExportOutput c = bytes_output("C");
  // One target exists and the other's folder does not; without overwrite the dry run still
  // succeeds, and it makes no folder.
  OutputItem dry[] = {{&c, {second}}, {&c, {dir / "new/c.dxf"}}};
  ASSERT_TRUE(write_outputs(dry, false, true));
  EXPECT_EQ(read_file(second), "B");
  EXPECT_FALSE(std::filesystem::exists(dir / "new"));
}

// Drops the value and keeps the error, so that results of different types fit in one table.
template <typename T>
cli_error::Result<void> without_value(cli_error::Result<T> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

TEST(OutputWriting, AnExistingTargetIsAUsageErrorWhereverItIsFound) {
  TempDir dir;
  const Path taken = dir.write("taken.svg", "old");
  ExportOutput a = bytes_output("new");
  OutputItem items[] = {{&a, {taken}}};
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='1mm' height='1mm'/>";
  // All four calls run while the table is being filled, before the loop looks at any result. They
  // share one target, so the final check that it still holds "old" covers every one of them. The
  // streamed request has no bodies, yet the error must be the one about the target.
  const struct Case {
    const char* name;
    cli_error::Result<void> result;
  } cases[] = {
      {"checked before writing", write_outputs(items, false, false)},
      {"found when the file is made", write_file(taken, "new", false)},
      {"a preview picture", driver::write_preview_file(svg, taken, 100, false, false)},
      {"a streamed solid", without_value(stream_solid_output(model::ExportRequest{}, {taken}, false, false))},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result) << c.name;
    EXPECT_EQ(cli_error::one_line_form(c.result.error()),
              taken.native() + " already exists; pass --overwrite to replace it")
        << c.name;
    EXPECT_EQ(cli_error::error_code(c.result.error()), "invalidOption") << c.name;
  }
  EXPECT_EQ(read_file(taken), "old");
}

TEST(OutputWriting, StepTextReachesTheFileWhileItIsMade) {
  // 12,000 facets make about ten megabytes of text. While the writer is
  // still at the facets, much of it is in the temporary file already; the
  // target appears whole at the end and the temporary file is gone.
  TempDir dir;
  // A grid of 100 by 60 cells with two triangles each gives the 12,000 facets.
  const mesh::TriMesh torus = mesh_fixtures::torus(100, 60);
  model::ExportRequest request;
  request.name = "torus";
  request.bodies.push_back({model::MeshPart{"", torus.vertices, torus.triangles, std::nullopt}, "torus", {}});
  std::uintmax_t on_disk = 0;
  // The reporter stays installed as long as scope lives, so scope must outlast the call to
  // stream_solid_output.
  const auto scope = progress::install_reporter(progress::make_callback([&](std::string_view stage, double) {
    if (stage != "write") return true;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      // The largest size seen is kept, because the temporary file can no longer be measured once
      // the run is over.
      if (e.path().extension() == ".part") on_disk = std::max(on_disk, e.file_size());
    }
    return true;
  }));
  const auto r = stream_solid_output(std::move(request), {dir / "t.step"}, false, false);
  ASSERT_TRUE(r) << cli_error::one_line_form(r.error());
  const std::uintmax_t whole = std::filesystem::file_size(dir / "t.step");
  // More than 8 MiB, so that the next check is made on a file too large to pass through a small
  // buffer in one go.
  EXPECT_GT(whole, std::uintmax_t{8} << 20);
  // A writer that gathered the whole text first would show little or nothing on disk during the
  // facets.
  EXPECT_GT(on_disk, whole / 4);
  expect_only(dir, 1);
}

TEST(OutputWriting, CreatesFoldersAndRefusesDirectories) {
  TempDir dir;
  ExportOutput a = bytes_output("deep");
  OutputItem deep[] = {{&a, {dir / "deep/new/dir/out.dxf"}}};
  ASSERT_TRUE(write_outputs(deep, false, false));
  EXPECT_EQ(read_file(dir / "deep/new/dir/out.dxf"), "deep");

  std::filesystem::create_directory(dir / "taken.dxf");
  OutputItem onto_dir[] = {{&a, {dir / "taken.dxf"}}};
  // A folder is said to be one, with --overwrite or without: it would not
  // help.
  for (const bool overwrite : {false, true}) {
    auto refused = write_outputs(onto_dir, overwrite, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(cli_error::one_line_form(refused.error()),
              (dir / "taken.dxf").native() + " is a folder, so no file can be written there");
    EXPECT_EQ(cli_error::error_code(refused.error()), "invalidOption");
  }
  // The one file is deep/new/dir/out.dxf; taken.dxf is a folder and is not counted.
  expect_only(dir, 1);
}

TEST(OutputWriting, AFailedWriteLeavesTheOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempDir dir;
  Path sealed = dir / "sealed";
  std::filesystem::create_directory(sealed);
  Path target = dir.write("sealed/keep.dxf", "original");
  ::chmod(sealed.c_str(), 0555);
  ExportOutput a = bytes_output("new");
  OutputItem items[] = {{&a, {target}}};
  // Mode 0555 lets the folder be entered but takes no new entries, so the temporary file cannot be
  // made beside the target. The file keep.dxf itself is still writable, and writing straight into
  // it would have destroyed the old text.
  auto r = write_outputs(items, true, false);
  ::chmod(sealed.c_str(), 0755);
  ASSERT_FALSE(r);
  EXPECT_EQ(cli_error::one_line_form(r.error()), "writing " + target.native() + ": Permission denied");
  EXPECT_EQ(read_file(target), "original");
}

TEST(OutputWriting, AWriteCutShortKeepsTheOldFileAndNoPart) {
  // A file size limit makes the write fail part way, as a full disk does
  // (and binds root too).
  TempDir dir;
  Path target = dir.write("keep.dxf", "original");
  ExportOutput big = bytes_output(std::string(256 * 1024, 'x'));
  // Each output is 256 KiB against a limit of 64 KiB, so the first write already fails, and
  // second.dxf must not appear either.
  OutputItem items[] = {{&big, {target}}, {&big, {dir / "second.dxf"}}};
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays, which lets a process without privileges
  // raise the soft one again afterwards.
  small.rlim_cur = 64 * 1024;
  // By default SIGXFSZ ends the process. Ignoring it before the limit is set turns the overrun
  // into a write error, "File too large", that write_outputs can report.
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = write_outputs(items, true, false);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  ASSERT_FALSE(r);
  EXPECT_EQ(cli_error::one_line_form(r.error()), "writing " + target.native() + ": File too large");
  EXPECT_EQ(read_file(target), "original");
  expect_only(dir, 1);
}

TEST(OutputWriting, WritesThroughALinkToAFile) {
  TempDir dir;
  Path real = dir.write("real.dxf", "old");
  std::filesystem::create_symlink(real, dir / "link.dxf");
  // Renaming a finished temporary file onto the link would replace the link with a plain file. The
  // write has to reach the file behind it, and link.dxf must still be a link afterwards.
  ASSERT_TRUE(write_file(dir / "link.dxf", "new", true));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.dxf"));
  EXPECT_EQ(read_file(real), "new");
}

TEST(OutputWriting, SameFile) {
  TempDir dir;
  Path a = dir.write("a.dxf", "x");
  std::filesystem::create_symlink(a, dir / "l.dxf");
  EXPECT_TRUE(same_file(a, dir / "l.dxf"));
  // The folder "sub" does not exist, so asking the file system about this path would fail; the
  // ".." has to be resolved in the path itself.
  EXPECT_TRUE(same_file(dir / "sub/../a.dxf", a));
  // Neither path exists yet, as is usual for an output, and they still have to compare as equal.
  EXPECT_TRUE(same_file(dir / "new.dxf", dir / "./new.dxf"));
  EXPECT_FALSE(same_file(dir / "new.dxf", dir / "a.dxf"));
}

}  // namespace
}  // namespace corvantile::output
