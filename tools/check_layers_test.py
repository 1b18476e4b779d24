#!/usr/bin/python3
"""The include-direction check catches each kind of back edge.

Runs tools/check_layers.py over the real tree and layer table with one
upward include injected at a time, and over a copy of the table with one
upward link edge added; each run must fail and name the fault.
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check_layers.py")
ROOT = os.path.dirname(HERE)
TABLE = None


def run(table, *inject):
    cmd = [sys.executable, CHECK, "--table", table, "--root", ROOT]
    for item in inject:
        cmd += ["--inject", item]
    return subprocess.run(cmd, capture_output=True, text=True)


class BackEdges(unittest.TestCase):
    def test_tree_as_it_is_passes(self):
        r = run(TABLE)
        self.assertEqual(r.returncode, 0, r.stdout)

    def test_upward_includes_fail(self):
        cases = [
            # geometry reaching up for the export records or the STEP writer
            ("src/core/geom/geom3d.h", "core/model/export_records.h", "corvantile_core_model"),
            ("src/core/geom/geom3d.h", "core/solid/step_file.h", "corvantile_core_solid"),
            # the mesh loader reaching for the STEP reader
            ("src/core/mesh/mesh.h", "core/solid/step_read.h", "corvantile_core_solid"),
            ("src/core/mesh/mesh_read.h", "core/solid/mesh_input.h", "corvantile_core_solid"),
            # geometry reading the option records
            ("src/core/geom/path.h", "core/options/options.h", "corvantile_core_options"),
            # the shared records reaching for the font database
            ("src/core/error.cpp", "core/svg/font_db.h", "corvantile_core_svg"),
            # two areas of one level
            ("src/core/svg/svg_read.h", "core/mesh/mesh.h", "corvantile_core_mesh"),
            # the core reaching up into the command line
            ("src/core/solid/solid.cpp", "cli/cli_error.h", "corvantile_cli"),
        ]
        for file, header, owner in cases:
            with self.subTest(file=file, header=header):
                r = run(TABLE, f"{file}={header}")
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(f"{file}: includes {header} of {owner}", r.stdout)

    def test_upward_link_edge_fails(self):
        with open(TABLE, encoding="utf-8") as f:
            table = json.load(f)
        table["corvantile_core_geom"]["links"].append("corvantile_core_solid")
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "layers.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(table, f)
            r = run(path)
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertIn("corvantile_core_geom links corvantile_core_solid: no arrow allows", r.stdout)


if __name__ == "__main__":
    TABLE = sys.argv.pop(1)
    unittest.main()
