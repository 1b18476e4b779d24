// STEP → binary STL with OpenCASCADE alone, the peer of
// `corvantile convert part.step -o part.stl` in bench/step_to_stl_compare.sh:
// the file read with the library's STEP reader, meshed at the same chord
// deviation and angle as our STEP reader (0.05 mm, 0.5 rad, in parallel) and
// written by its STL writer.
//
//   occt_step_to_stl IN.step OUT.stl
#include <BRepMesh_IncrementalMesh.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <IMeshTools_Parameters.hxx>
#include <STEPControl_Reader.hxx>
#include <StlAPI_Writer.hxx>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: occt_step_to_stl IN.step OUT.stl\n");
    return 2;
  }
  STEPControl_Reader reader;
  if (reader.ReadFile(argv[1]) != IFSelect_RetDone) return 1;
  reader.TransferRoots();
  const TopoDS_Shape shape = reader.OneShape();
  IMeshTools_Parameters params;
  params.Deflection = 0.05;
  params.Angle = 0.5;
  params.InParallel = Standard_True;
  BRepMesh_IncrementalMesh mesher(shape, params);
  StlAPI_Writer writer;
  writer.ASCIIMode() = Standard_False;
  return writer.Write(shape, argv[2]) ? 0 : 1;
}
