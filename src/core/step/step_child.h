#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "core/step/step_read.h"

// STEP files are read by a helper program beside this one
// (`corvantile-step-read`), so that a file that crashes the modelling
// library ends that process and not this one. The helper takes a line of
// the tolerances and then the file on its standard input, and hands the
// mesh back on its standard output (`step_read::write_step_result`).
namespace corvantile::step_child {

inline constexpr std::string_view kHelperName = "corvantile-step-read";

// The helper's path: beside the running program (/proc/self/exe).
std::string helper_path();

// Reads the file in the helper. A helper that is missing, cannot start or
// ends without handing a whole result back gives `MeshParse` "could not
// read STEP: …"; one ended by Ctrl-C, or read while the cancel flag given to
// `install` is set, gives `Cancelled` (the flag set during the read ends the
// helper within a few milliseconds). A whole result is the helper's last
// act and is taken without waiting for its process to end, whatever that
// process does after; `wait_for_readers` waits.
core::CoreResult<step_read::StepMesh> read_in_helper(std::string_view bytes, double step_tolerance,
                                                     double merge_distance);

// Starts a helper before the file is at hand, so that its start-up (the
// modelling library loaded) runs beside the program's own work until the
// read; the next `read_in_helper` hands the file to it. One waits at a
// time; without a helper to start, nothing happens (the read says why).
void start_ahead();

// Waits for the end of every helper whose result was taken while it was
// still ending, and of one started ahead and not used (its input closed);
// the program calls it before it exits, so that no reader outlives it.
void wait_for_readers();

// Ends every helper at work on a file now: safe in a signal handler, for a
// program that a signal ends at once, so that no reader works on for an
// answer nobody takes.
void end_readers() noexcept;

// Makes `step_read::read_step_file` read through the helper; `cancel` is the
// program's Ctrl-C flag (it must outlive every read).
void install(const std::atomic<bool>& cancel);

}  // namespace corvantile::step_child
