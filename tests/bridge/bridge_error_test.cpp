/*
 * Tests how errors and conversion results are turned into the records the bridge hands out. Each
 * core error is followed along two routes, directly and wrapped in a document error, and both must
 * give the same message, code and payload. Errors raised by the document itself have their own
 * mapping to codes, and a finished conversion is turned into a run with one file. Details a caller
 * may need apart from the text travel in the payload.
 */
#include "bridge/bridge_error.h"

#include <gtest/gtest.h>

#include <system_error>

#include "bridge/pipeline_run.h"

namespace corvantile::bridge {
namespace {

using core::ConversionOutput;
using core::CoreError;
using core::CoreErrorKind;

// One row or more for each error kind. A new kind needs its row here, as nothing in the loop
// notices one that is absent.
TEST(CoreErrors, EveryKindWithItsTextCodeAndPayload) {
  struct Case {
    CoreError error;
    const char* text;
    BridgeErrorCode code;
    BridgePayload payload;
  };
  // Rows with {} expect the default payload. The select error carries its payload even when the
  // list of names is empty. The second watertight row uses 18446744073709551615, the largest
  // unsigned 64-bit value, which a signed conversion on the way would turn into -1. The I/O row
  // expects the system's own wording after the prefix.
  const Case cases[] = {
      {CoreError::svg_parse("unexpected end of file"),
       "could not parse SVG: unexpected end of file",
       BridgeErrorCode::SvgParse,
       {}},
      {CoreError::svg_empty(),
       "no usable geometry (paths/shapes); text needs fonts or outlining",
       BridgeErrorCode::SvgEmpty,
       {}},
      {CoreError::dxf_parse("empty file"), "could not parse DXF: empty file", BridgeErrorCode::DxfParse, {}},
      {CoreError::nothing_selected("CUT, logo"),
       "--select matched nothing; ids and layers in the file: CUT, logo", BridgeErrorCode::NothingSelected,
       SelectionPayload{"CUT, logo"}},
      {CoreError::nothing_selected(""), "--select matched nothing; ids and layers in the file: ",
       BridgeErrorCode::NothingSelected, SelectionPayload{""}},
      {CoreError::svg_no_closed_profiles(),
       "SVG has no closed profiles; every path was open and --closed-only dropped them all",
       BridgeErrorCode::SvgNoClosedProfiles,
       {}},
      {CoreError::no_such_object("wheel", "body, lid, 'quoted'"),
       "no object matches 'wheel'; the file has: body, lid, 'quoted'", BridgeErrorCode::NoSuchObject,
       ObjectPayload{"wheel", "body, lid, 'quoted'"}},
      {CoreError::invalid_option("offset must be a number of mm"),
       "invalid option: offset must be a number of mm",
       BridgeErrorCode::InvalidOption,
       {}},
      {CoreError::mesh_parse("bad header"),
       "could not parse mesh: bad header",
       BridgeErrorCode::MeshParse,
       {}},
      {CoreError::mesh_empty(), "mesh contained no triangles", BridgeErrorCode::MeshEmpty, {}},
      {CoreError::mesh_not_watertight(3, 0),
       "mesh is not watertight: 3 open edges, 0 non-manifold edges (try --repair, or --surface-body for a "
       "surface "
       "body)",
       BridgeErrorCode::MeshNotWatertight, EdgePayload{3, 0}},
      {CoreError::mesh_not_watertight(1234567, 18446744073709551615ull),
       "mesh is not watertight: 1234567 open edges, 18446744073709551615 non-manifold edges (try --repair, "
       "or "
       "--surface-body for a surface body)",
       BridgeErrorCode::MeshNotWatertight, EdgePayload{1234567, 18446744073709551615ull}},
      {CoreError::unsupported("STEP is a mesh, not vector art"),
       "unsupported input: STEP is a mesh, not vector art",
       BridgeErrorCode::Unsupported,
       {}},
      {CoreError::cancelled(), "cancelled", BridgeErrorCode::Cancelled, {}},
      {CoreError::io(std::make_error_code(std::errc::no_such_file_or_directory)),
       "I/O error: No such file or directory",
       BridgeErrorCode::Io,
       {}},
  };
  for (const Case& c : cases) {
    // Names the row in any failure below, since the checks in the loop share their lines.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(display_core_error(c.error), c.text);
    // The bridge's message must equal the displayed text exactly, prefix included, so both ways of
    // reporting an error read alike.
    const BridgeError b = error_info_from_core(c.error);
    EXPECT_EQ(b.message, c.text);
    EXPECT_EQ(b.kind, c.code);
    // Compares the kind of payload as well as its values: the two edge counts, for example, must
    // arrive as numbers and not only within the message.
    EXPECT_EQ(b.payload, c.payload);
    // Through the document: the same record.
    const BridgeError d = error_info_from_doc(doc::DocError::from_core(c.error));
    EXPECT_EQ(d.message, c.text);
    EXPECT_EQ(d.kind, c.code);
    EXPECT_EQ(d.payload, c.payload);
    EXPECT_EQ(doc::display_doc_error(doc::DocError::from_core(c.error)), c.text);
  }
}

// Pins the numeric values at both ends of the enum. A kind inserted before Unsupported would move
// it from 10 to 11 and fail here, so code that relies on the numbers isn't changed unnoticed.
TEST(CoreErrors, KindNumbersFollowTheOrder) {
  EXPECT_EQ(static_cast<int>(CoreErrorKind::SvgParse), 0);
  EXPECT_EQ(static_cast<int>(CoreErrorKind::Unsupported), 10);
  EXPECT_EQ(static_cast<int>(CoreErrorKind::Cancelled), 11);
  EXPECT_EQ(static_cast<int>(CoreErrorKind::Io), 12);
}

TEST(CoreErrors, DocumentErrorCodes) {
  struct Case {
    doc::DocError error;
    BridgeErrorCode code;
    const char* text;
  };
  // Document errors pass their text on without a prefix, unlike core errors, where an unsupported
  // input reads "unsupported input: ...". An unknown node and a refused command share one code, so
  // only the message tells them apart.
  const Case cases[] = {
      {doc::DocError::unsupported("groups have no pipeline"), BridgeErrorCode::Unsupported,
       "groups have no pipeline"},
      {doc::DocError::invalid("bad options JSON: x"), BridgeErrorCode::InvalidOption, "bad options JSON: x"},
      {doc::DocError::no_such_node(7), BridgeErrorCode::BadCommand, "there is no node 7"},
      {doc::DocError::command("node 3 is not a feature"), BridgeErrorCode::BadCommand,
       "node 3 is not a feature"},
      {doc::DocError::project("missing project.json"), BridgeErrorCode::BadProject, "missing project.json"},
  };
  for (const Case& c : cases) {
    const BridgeError b = error_info_from_doc(c.error);
    EXPECT_EQ(b.kind, c.code) << c.text;
    EXPECT_EQ(b.message, c.text);
    // None of these carries a payload, not even the unknown node: its id 7 is found only in the
    // text.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(b.payload));
  }
}

TEST(PipelineRun, SingleFileResults) {
  // The two passes differ in a single warning note. The info note is there both times, so the
  // first pass shows that it doesn't raise the flag by itself.
  for (const bool warn : {false, true}) {
    ConversionOutput out;
    out.name = "logo";
    out.data = {1, 2, 3};
    out.report.bounds_mm = {0, 0, 10, 5};
    out.report.input_elements = 4;
    out.report.decimated_to = 9;
    push_note(out.report.notes, "info");
    if (warn) push_warning(out.report.notes, "open path");
    // The output is read again below for comparison, so the call must leave the report in it
    // intact.
    const PipelineRun run = single_file_results(6, "logo.dxf", out);
    // The pipeline number is passed through as given.
    EXPECT_EQ(run.pipeline, 6);
    // The flag is derived from the notes and must agree in three places: on the run, on its report
    // and on the file's report.
    EXPECT_EQ(run.has_warnings, warn);
    EXPECT_EQ(run.report.has_warnings, warn);
    EXPECT_EQ(run.report.report.bounds_mm, out.report.bounds_mm);
    EXPECT_EQ(run.report.report.notes, out.report.notes);
    EXPECT_EQ(run.report.report.input_elements, 4u);
    EXPECT_EQ(run.report.report.decimated_to, 9u);
    ASSERT_EQ(run.files.size(), 1u);
    const RunOutputFile& f = run.files[0];
    // The file name comes from the argument and the plain name from the output, so the extension
    // appears only in the first.
    EXPECT_EQ(f.file_name, "logo.dxf");
    EXPECT_EQ(f.name, "logo");
    EXPECT_EQ(f.data, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(f.report.has_warnings, warn);
    // With one file, its report repeats the run's, so a reader of either sees the same notes and
    // counts.
    EXPECT_EQ(f.report.report.notes, out.report.notes);
    EXPECT_EQ(f.report.report.input_elements, 4u);
  }
}

}  // namespace
}  // namespace corvantile::bridge
