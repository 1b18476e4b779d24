# STEP -> binary STL inside FreeCAD's command line, for
# scripts/bench-step-import.sh. freecadcmd takes further arguments as files
# to open, so, as in bench/freecad_compare.py, everything comes through the
# environment:
#
#   BENCH_IN, BENCH_OUT     the STEP file read and the STL file written
#   BENCH_DEFLECTION        largest distance (mm) of a triangle from its face
#   BENCH_ANGLE             largest angle (radians) between neighbouring
#                           segments of a curved edge
#   BENCH_RUNS              runs; the best is reported
#
#   freecadcmd bench/freecad_step_to_stl.py
#
# Each run reads the file (Part.read: the shape alone, no document), meshes it
# with the standard mesher (absolute deflection) and writes the mesh; the
# extension makes it binary STL. freecadcmd ends with 0 even when the script
# raises, so success is the "freecad_ms" line and nothing else.
import os
import time

import MeshPart
import Part

src = os.environ["BENCH_IN"]
dst = os.environ["BENCH_OUT"]
deflection = float(os.environ["BENCH_DEFLECTION"])
angle = float(os.environ["BENCH_ANGLE"])
runs = max(1, int(os.environ.get("BENCH_RUNS", "1")))

best = None
for _ in range(runs):
    cpu = time.process_time()
    t0 = time.perf_counter()
    shape = Part.read(src)
    t1 = time.perf_counter()
    mesh = MeshPart.meshFromShape(Shape=shape, LinearDeflection=deflection, AngularDeflection=angle,
                                  Relative=False)
    t2 = time.perf_counter()
    mesh.write(dst)
    t3 = time.perf_counter()
    run = (t3 - t0, time.process_time() - cpu, mesh.CountFacets, t1 - t0, t2 - t1, t3 - t2)
    if best is None or run[0] < best[0]:
        best = run
    del shape, mesh

# On a line of its own: the mesh writer's progress output has no newline.
print("\nfreecad_ms %.1f cpu_ms %.1f triangles %d read_ms %.1f mesh_ms %.1f write_ms %.1f"
      % (best[0] * 1000, best[1] * 1000, best[2], best[3] * 1000, best[4] * 1000, best[5] * 1000))
