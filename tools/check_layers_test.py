#!/usr/bin/python3
"""The include-direction check catches each kind of fault.

Runs tools/check_layers.py over the real tree, layer table and map with one
fault brought in at a time: an upward include injected into a file, a link
edge added to or taken from a copy of the table, a command-line include of
the core beyond its records, a row of a copy of the map changed, or a
folder of the Layout left out or named after it is gone. Each run must fail
and name the fault.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check_layers.py")
ROOT = os.path.dirname(HERE)
MAP = os.path.join(ROOT, "HACKING.md")
TABLE = None


def run(table, *inject, map_path=MAP, root=ROOT):
    cmd = [sys.executable, CHECK, "--table", table, "--root", root, "--map", map_path]
    for item in inject:
        cmd += ["--inject", item]
    return subprocess.run(cmd, capture_output=True, text=True)


def run_with_table(change):
    """The check over a copy of the table that `change(table)` altered."""
    with open(TABLE, encoding="utf-8") as f:
        table = json.load(f)
    change(table)
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "layers.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(table, f)
        return run(path)


def run_with_map(old, new):
    """The check against a copy of the map with `old` replaced by `new`."""
    with open(MAP, encoding="utf-8") as f:
        text = f.read()
    assert old in text, old
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "HACKING.md")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace(old, new, 1))
        return run(TABLE, map_path=path)


class BackEdges(unittest.TestCase):
    def test_tree_as_it_is_passes(self):
        r = run(TABLE)
        self.assertEqual(r.returncode, 0, r.stdout)

    def test_upward_includes_fail(self):
        cases = [
            # geometry reaching up for the export records or the STEP writer
            ("src/core/geom/geom3d.h", "core/model/export_records.h", "corvantile_core_model"),
            ("src/core/geom/geom3d.h", "core/step/step_file.h", "corvantile_core_step"),
            # the mesh loader reaching for the STEP reader
            ("src/core/mesh/mesh.h", "core/step/step_read.h", "corvantile_core_step"),
            ("src/core/mesh/mesh_read.h", "core/mesh_input/mesh_input.h", "corvantile_core_mesh_input"),
            # geometry reading the option records, or the archives
            ("src/core/geom/path.h", "core/options/options.h", "corvantile_core_options"),
            ("src/core/geom/path.h", "core/io/zip_io.h", "corvantile_core_io"),
            # the shared records reaching for the font database
            ("src/core/error.cpp", "core/svg/font_db.h", "corvantile_core_svg"),
            # two areas of one level
            ("src/core/svg/svg_read.h", "core/mesh/mesh.h", "corvantile_core_mesh"),
            # the core reaching up into the command line
            ("src/core/solid/solid.cpp", "cli/cli_error.h", "corvantile_cli"),
            # an engine reaching for the kernel, the kernel for an engine
            ("src/engines/brep_core/occt_bridge.cpp", "kernel/lib/body.h", "corvantile_kernel"),
            ("src/kernel/lib/body.cpp", "engines/boolean/boolean.h", "corvantile_engine_boolean"),
            # the pipeline reaching for the document
            ("src/pipeline/pipeline.cpp", "doc/records.h", "corvantile_doc"),
            # the STEP helper program reaching for the command line
            ("src/cli/step_read_main.cpp", "cli/streams.h", "corvantile_cli"),
        ]
        for file, header, owner in cases:
            with self.subTest(file=file, header=header):
                r = run(TABLE, f"{file}={header}")
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(f"{file}: includes {header} of {owner}", r.stdout)

    def test_command_line_includes_of_the_core_beyond_its_records_fail(self):
        cases = [
            ("src/cli/output.cpp", "core/step/export_file.h"),
            ("src/cli/projects.cpp", "core/svg/font_faces.h"),
            ("src/cli/report_print.h", "core/mesh/mesh_write.h"),
            ("src/cli/main.cpp", "core/io/zip_io.h"),  # the programs of the command line too
        ]
        for file, header in cases:
            with self.subTest(file=file, header=header):
                r = run(TABLE, f"{file}={header}")
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(f"{file}: the command line includes {header}, which is no record", r.stdout)
        # The records themselves pass.
        for header in ("core/report.h", "core/model/sketch.h", "core/options/options.h", "core/util/json.h"):
            with self.subTest(header=header):
                r = run(TABLE, f"src/cli/output.cpp={header}")
                self.assertEqual(r.returncode, 0, r.stdout)

    def test_link_edge_faults(self):
        def add(target, linked):
            return lambda table: table[target]["links"].append(linked)

        def drop(target, linked):
            return lambda table: table[target]["links"].remove(linked)

        cases = [
            # an edge no arrow allows
            (add("corvantile_core_geom", "corvantile_core_solid"),
             "corvantile_core_geom links corvantile_core_solid: no arrow allows"),
            (add("corvantile_engine_boolean", "corvantile_kernel"),
             "corvantile_engine_boolean links corvantile_kernel: no arrow allows"),
            # an edge the arrows allow but no include uses
            (add("corvantile_engine_fillet", "corvantile_core_preview"),
             "corvantile_engine_fillet links corvantile_core_preview, but none of its files includes"),
            (add("corvantile-step-read", "corvantile_pipeline"),
             "corvantile-step-read links corvantile_pipeline, but none of its files includes"),
            # an arrow the build does not have
            (drop("corvantile_kernel_ops", "corvantile_engine_fillet"),
             "ARROWS: the arrow kernel_ops -> engines/fillet is no link edge of the build"),
            (drop("corvantile_core_mesh", "corvantile_core_io"),
             "CORE_ARROWS: the arrow mesh -> io is no link edge of the build"),
        ]
        for change, fault in cases:
            with self.subTest(fault=fault):
                r = run_with_table(change)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(fault, r.stdout)

    def test_map_that_differs_from_the_build_fails(self):
        row = "corvantile_kernel_ops     src/kernel_ops     booleans of bodies, combining, fillets        "
        cases = [
            (row + "<- engine_boolean, engine_fillet, kernel, core", row + "<- engine_boolean, kernel, core",
             "HACKING.md: corvantile_kernel_ops <- core, engine_boolean, kernel, but the build links "
             "core, engine_boolean, engine_fillet, kernel"),
            (row + "<- engine_boolean, engine_fillet, kernel, core", "",
             "HACKING.md: corvantile_kernel_ops has no row"),
            ("corvantile_brep_core      src/engines/brep_core", "corvantile_brep_core      src/kernel",
             "HACKING.md: corvantile_brep_core is shown in src/kernel, but it is src/engines/brep_core"),
            ("corvantile_cli            src/cli ",
             "corvantile_gui            src/gui            a window\ncorvantile_cli            src/cli ",
             "HACKING.md: corvantile_gui is no target of the build"),
        ]
        for old, new, fault in cases:
            with self.subTest(fault=fault):
                r = run_with_map(old, new)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(fault, r.stdout)

    def test_layout_that_differs_from_the_tree_fails(self):
        cases = [
            ("src/kernel/cases/ ", "src/kernel/kases/ ",
             ["HACKING.md: Layout leaves out src/kernel/cases/",
              "HACKING.md: Layout names src/kernel/kases/, which is gone"]),
            ("src/engines/fillet/topology/ ", "(the topology folder) ",
             ["HACKING.md: Layout leaves out src/engines/fillet/topology/"]),
            ("\nfuzz/ ", "\nfuzzing/ ", ["HACKING.md: Layout names fuzzing/, which is gone"]),
        ]
        for old, new, faults in cases:
            with self.subTest(old=old):
                r = run_with_map(old, new)
                self.assertEqual(r.returncode, 1, r.stdout)
                for fault in faults:
                    self.assertIn(fault, r.stdout)

    def test_new_folder_under_src_fails_until_the_layout_names_it(self):
        # A copy of the sources with one folder more: its files are the
        # tree's, linked, so the include checks see the same tree.
        with tempfile.TemporaryDirectory() as d:
            os.symlink(os.path.join(ROOT, "HACKING.md"), os.path.join(d, "HACKING.md"))
            shutil.copytree(os.path.join(ROOT, "src"), os.path.join(d, "src"), copy_function=os.symlink)
            os.mkdir(os.path.join(d, "src", "kernel", "sweep"))
            for top in os.listdir(ROOT):
                if not os.path.exists(os.path.join(d, top)):
                    os.symlink(os.path.join(ROOT, top), os.path.join(d, top))
            r = run(TABLE, root=d)
            self.assertEqual(r.returncode, 1, r.stdout)
            self.assertIn("HACKING.md: Layout leaves out src/kernel/sweep/", r.stdout)


if __name__ == "__main__":
    TABLE = sys.argv.pop(1)
    unittest.main()
