#include "cli/cli_error.h"

#include <gtest/gtest.h>

#include "cli/telemetry.h"

namespace corvantile::cli_error {
namespace {

Error io_not_found() {
  return Error::io(std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST(CliError, ClassifiesByTheFirstKnownElementFromOutside) {
  struct Case {
    const char* what;
    Error error;
    std::string code;
  };
  Case cases[] = {
      {"reading over io", reading_error("a.svg", std::make_error_code(std::errc::no_such_file_or_directory)),
       "io"},
      {"usage under two contexts", invalid_option_error("bad").with_context("inner").with_context("outer"),
       "invalidOption"},
      {"watertight", Error::core(core::CoreError::mesh_not_watertight(3, 1)), "meshNotWatertight"},
      {"core io", Error::core(core::CoreError::io("disk full")), "io"},
      {"cancelled", Error::core(core::CoreError::cancelled()), "cancelled"},
      {"project file error", project_file_error("p.corvantile", doc::DocError::project("bad zip")),
       "internal"},
      {"the same converted", telemetry::cli_error_from_doc(doc::DocError::project("bad zip")), "badProject"},
      {"doc holding core io", Error::doc(doc::DocError::from_core(core::CoreError::io("gone"))), "io"},
      {"doc holding invalid option",
       Error::doc(doc::DocError::from_core(core::CoreError::invalid_option("x"))), "internal"},
      {"message alone", Error::message("JSON went wrong"), "internal"},
      {"unknown kind", unknown_kind_error("notes.txt"), "unsupported"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_code(c.error), c.code) << c.what;
}

TEST(CliError, DocumentErrorsConvertToTheirCodes) {
  struct Case {
    doc::DocError error;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {doc::DocError::no_such_node(7), "badCommand", "there is no node 7"},
      {doc::DocError::command("bad op"), "badCommand", "bad op"},
      {doc::DocError::invalid("depth must be positive"), "invalidOption", "depth must be positive"},
      {doc::DocError::from_core(core::CoreError::invalid_option("x")), "invalidOption", "invalid option: x"},
      {doc::DocError::from_core(core::CoreError::cancelled()), "cancelled", "cancelled"},
      {doc::DocError::unsupported("no fillets"), "unsupported", "no fillets"},
  };
  for (const Case& c : cases) {
    Error e = telemetry::cli_error_from_doc(c.error);
    EXPECT_EQ(error_code(e), c.code) << c.message;
    EXPECT_EQ(message_form(e), c.message);
  }
}

TEST(CliError, CancellationIsSeenOnlyAsTheCoreError) {
  EXPECT_TRUE(is_cancelled(Error::core(core::CoreError::cancelled()).with_context("a").with_context("b")));
  EXPECT_FALSE(is_cancelled(Error::message("cancelled")));
  EXPECT_FALSE(is_cancelled(Error::doc(doc::DocError::from_core(core::CoreError::cancelled()))));
}

TEST(CliError, RendersTheThreeForms) {
  Error none = invalid_option_error("no input files; run `corvantile --help`");
  EXPECT_EQ(report_form(none), "no input files; run `corvantile --help`");
  EXPECT_EQ(one_line_form(none), "no input files; run `corvantile --help`");

  Error one = reading_error("b.svg", std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(message_form(one), "reading b.svg");
  EXPECT_EQ(one_line_form(one), "reading b.svg: No such file or directory");
  EXPECT_EQ(report_form(one), "reading b.svg\n\nCaused by:\n    No such file or directory");

  Error two = io_not_found().with_context("line one\nline two").with_context("outer");
  EXPECT_EQ(report_form(two),
            "outer\n\nCaused by:\n"
            "    0: line one\n"
            "       line two\n"
            "    1: No such file or directory");

  Error multi = Error::message("first\nsecond").with_context("top");
  EXPECT_EQ(report_form(multi), "top\n\nCaused by:\n    first\n    second");
  // Text from a file in a message: escaped, a cause's lines kept indented.
  Error hostile = Error::message("first\x1b[2J\nsecond").with_context("top\nError: fake");
  EXPECT_EQ(report_form(hostile), "top\\nError: fake\n\nCaused by:\n    first\\x1b[2J\n    second");
  EXPECT_EQ(one_line_form(hostile), "top\\nError: fake: first\\x1b[2J\\nsecond");
}

TEST(CliError, Constructors) {
  doc::DocError e = doc::DocError::command("unknown op 'spin'");
  EXPECT_EQ(message_form(command_error("cmds.json", 0, e)), "cmds.json: command 1: unknown op 'spin'");
  EXPECT_EQ(error_code(command_error("cmds.json", 0, e)), "internal");
  EXPECT_EQ(error_code(command_file_error("cmds.json", e)), "invalidOption");
  EXPECT_EQ(message_form(string_context_error("Sketch 1", doc::DocError::no_such_node(3))),
            "Sketch 1: there is no node 3");
  EXPECT_EQ(message_form(unknown_kind_error("notes.txt")), "can't tell what kind of file notes.txt is");
  Error refused = to_invalid_option_error(io_not_found().with_context("writing x"));
  EXPECT_EQ(one_line_form(refused), "writing x");
  EXPECT_EQ(error_code(refused), "invalidOption");
  EXPECT_EQ(display_path(std::filesystem::path("bad\xff.svg")), "bad\xEF\xBF\xBD.svg");
}

}  // namespace
}  // namespace corvantile::cli_error
