// Reads a 3MF file with lib3mf (in strict mode, unless --lenient comes
// first) and prints what it found, one line per fact, for the interop tests:
//   objects {n}
//   object {name} vertices {n} triangles {n} material {index} (or "none")
//   item {name of its object}
//   warnings {n}, then one line per warning
// Exit status 1 with the library's message when the file is refused.
#include <Model/COM/NMR_DLLInterfaces.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace NMR;

namespace {

// Prints the error line and returns 1, so main can return the result directly as its exit status.
// The instance is the object whose call failed, as the library keeps the last error per object;
// null means there is none to ask, and the message is then "unknown" with code 0.
int fail(PLib3MFBase* instance, const char* what) {
  DWORD code = 0;
  LPCSTR message = nullptr;
  if (instance != nullptr) lib3mf_getlasterror(instance, &code, &message);
  std::printf("error %s: %s (code %u)\n", what, message != nullptr ? message : "unknown",
              static_cast<unsigned>(code));
  return 1;
}

std::string name_of(PLib3MFModelResource* object) {
  ULONG needed = 0;
  // The first call has no buffer and just asks for the length. The string gets one extra byte for
  // the terminator, which the final resize cuts off again.
  lib3mf_object_getnameutf8(object, nullptr, 0, &needed);
  std::string name(needed + 1, '\0');
  lib3mf_object_getnameutf8(object, name.data(), static_cast<ULONG>(name.size()), &needed);
  name.resize(needed);
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  const bool lenient = argc == 3 && std::string(argv[1]) == "--lenient";
  // With two arguments the first must be --lenient; anything else prints the usage and exits with
  // 2, distinct from the 1 of a refused file.
  if (argc != 2 && !lenient) {
    std::fprintf(stderr, "usage: lib3mf_check [--lenient] FILE.3mf\n");
    return 2;
  }
  const char* path = argv[argc - 1];
  PLib3MFModel* model = nullptr;
  if (lib3mf_createmodel(&model) != LIB3MF_OK) return fail(nullptr, "createmodel");
  PLib3MFModelReader* reader = nullptr;
  if (lib3mf_model_queryreader(model, "3mf", &reader) != LIB3MF_OK) return fail(model, "queryreader");
  // The mode has to be set before the read, because it governs how the reader treats what it finds
  // there.
  lib3mf_reader_setstrictmodeactive(reader, !lenient);
  if (lib3mf_reader_readfromfileutf8(reader, path) != LIB3MF_OK) return fail(reader, "read");
  DWORD warnings = 0;
  lib3mf_reader_getwarningcount(reader, &warnings);

  // Lines are collected rather than printed at once, so that the object total can come first and a
  // failure midway prints the error line without half a report.
  std::vector<std::string> lines;
  PLib3MFModelResourceIterator* objects = nullptr;
  if (lib3mf_model_getmeshobjects(model, &objects) != LIB3MF_OK) return fail(model, "getmeshobjects");
  BOOL more = false;
  while (lib3mf_resourceiterator_movenext(objects, &more) == LIB3MF_OK && more) {
    PLib3MFModelResource* resource = nullptr;
    if (lib3mf_resourceiterator_getcurrent(objects, &resource) != LIB3MF_OK)
      return fail(objects, "getcurrent");
    DWORD vertices = 0, triangles = 0;
    lib3mf_meshobject_getvertexcount(resource, &vertices);
    lib3mf_meshobject_gettrianglecount(resource, &triangles);
    std::string material = "none";
    PLib3MFDefaultPropertyHandler* props = nullptr;
    if (lib3mf_object_createdefaultpropertyhandler(resource, &props) == LIB3MF_OK) {
      DWORD group = 0, index = 0;
      // Group 0 means the object has no base material, so "none" stays. The index is printed
      // without its group.
      if (lib3mf_defaultpropertyhandler_getbasematerial(props, &group, &index) == LIB3MF_OK && group != 0) {
        material = std::to_string(index);
      }
      lib3mf_release(props);
    }
    lines.push_back("object " + name_of(resource) + " vertices " + std::to_string(vertices) + " triangles " +
                    std::to_string(triangles) + " material " + material);
    // Each handle fetched in the loop is owned here and released once its line is built.
    lib3mf_release(resource);
  }
  lib3mf_release(objects);

  PLib3MFModelBuildItemIterator* items = nullptr;
  if (lib3mf_model_getbuilditems(model, &items) != LIB3MF_OK) return fail(model, "getbuilditems");
  while (lib3mf_builditemiterator_movenext(items, &more) == LIB3MF_OK && more) {
    PLib3MFModelBuildItem* item = nullptr;
    if (lib3mf_builditemiterator_getcurrent(items, &item) != LIB3MF_OK) return fail(items, "getcurrent");
    PLib3MFModelResource* object = nullptr;
    if (lib3mf_builditem_getobjectresource(item, &object) != LIB3MF_OK)
      return fail(item, "getobjectresource");
    // One line per build item, so an object placed twice is named twice.
    lines.push_back("item " + name_of(object));
    lib3mf_release(object);
    lib3mf_release(item);
  }
  lib3mf_release(items);

  std::printf("objects %zu\n",
              static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
                // The trailing space is part of the prefix; item lines start with "item " and stay
                // out of the count whatever their object is called.
                return l.starts_with("object ");
              })));
  for (const std::string& l : lines) std::printf("%s\n", l.c_str());
  std::printf("warnings %u\n", static_cast<unsigned>(warnings));
  for (DWORD i = 0; i < warnings; ++i) {
    DWORD code = 0;
    ULONG needed = 0;
    // Same two calls as in name_of: length first, then text. The reader holds the warnings, so it
    // is released after this loop.
    lib3mf_reader_getwarningutf8(reader, i, &code, nullptr, 0, &needed);
    std::string text(needed + 1, '\0');
    lib3mf_reader_getwarningutf8(reader, i, &code, text.data(), static_cast<ULONG>(text.size()), &needed);
    text.resize(needed);
    std::printf("warning %s\n", text.c_str());
  }
  lib3mf_release(reader);
  lib3mf_release(model);
  return 0;
}
