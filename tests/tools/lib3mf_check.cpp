// Reads a 3MF file with lib3mf (strict mode) and prints what it found, one
// line per fact, for the interop tests:
//   objects {n}
//   object {id} name {name} vertices {n} triangles {n} material {group}:{index} (or "none")
//   item {object id}
//   warnings {n}
// Exit status 1 with the library's message when the file is refused.
#include <Model/COM/NMR_DLLInterfaces.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace NMR;

namespace {

int fail(PLib3MFBase* instance, const char* what) {
  DWORD code = 0;
  LPCSTR message = nullptr;
  if (instance != nullptr) lib3mf_getlasterror(instance, &code, &message);
  std::printf("error %s: %s (code %u)\n", what, message != nullptr ? message : "unknown", static_cast<unsigned>(code));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lib3mf_check FILE.3mf\n");
    return 2;
  }
  PLib3MFModel* model = nullptr;
  if (lib3mf_createmodel(&model) != LIB3MF_OK) return fail(nullptr, "createmodel");
  PLib3MFModelReader* reader = nullptr;
  if (lib3mf_model_queryreader(model, "3mf", &reader) != LIB3MF_OK) return fail(model, "queryreader");
  lib3mf_reader_setstrictmodeactive(reader, true);
  if (lib3mf_reader_readfromfileutf8(reader, argv[1]) != LIB3MF_OK) return fail(reader, "read");
  DWORD warnings = 0;
  lib3mf_reader_getwarningcount(reader, &warnings);

  std::vector<std::string> lines;
  PLib3MFModelResourceIterator* objects = nullptr;
  if (lib3mf_model_getmeshobjects(model, &objects) != LIB3MF_OK) return fail(model, "getmeshobjects");
  BOOL more = false;
  while (lib3mf_resourceiterator_movenext(objects, &more) == LIB3MF_OK && more) {
    PLib3MFModelResource* resource = nullptr;
    if (lib3mf_resourceiterator_getcurrent(objects, &resource) != LIB3MF_OK) return fail(objects, "getcurrent");
    DWORD id = 0, vertices = 0, triangles = 0;
    lib3mf_resource_getresourceid(resource, &id);
    lib3mf_meshobject_getvertexcount(resource, &vertices);
    lib3mf_meshobject_gettrianglecount(resource, &triangles);
    ULONG needed = 0;
    lib3mf_object_getnameutf8(resource, nullptr, 0, &needed);
    std::string name(needed + 1, '\0');
    lib3mf_object_getnameutf8(resource, name.data(), static_cast<ULONG>(name.size()), &needed);
    name.resize(needed);
    std::string material = "none";
    PLib3MFDefaultPropertyHandler* props = nullptr;
    if (lib3mf_object_createdefaultpropertyhandler(resource, &props) == LIB3MF_OK) {
      DWORD group = 0, index = 0;
      if (lib3mf_defaultpropertyhandler_getbasematerial(props, &group, &index) == LIB3MF_OK) {
        material = std::to_string(group) + ":" + std::to_string(index);
      }
      lib3mf_release(props);
    }
    lines.push_back("object " + std::to_string(id) + " name " + name + " vertices " + std::to_string(vertices) +
                    " triangles " + std::to_string(triangles) + " material " + material);
    lib3mf_release(resource);
  }
  lib3mf_release(objects);

  PLib3MFModelBuildItemIterator* items = nullptr;
  if (lib3mf_model_getbuilditems(model, &items) != LIB3MF_OK) return fail(model, "getbuilditems");
  while (lib3mf_builditemiterator_movenext(items, &more) == LIB3MF_OK && more) {
    PLib3MFModelBuildItem* item = nullptr;
    if (lib3mf_builditemiterator_getcurrent(items, &item) != LIB3MF_OK) return fail(items, "getcurrent");
    DWORD id = 0;
    lib3mf_builditem_getobjectresourceid(item, &id);
    lines.push_back("item " + std::to_string(id));
    lib3mf_release(item);
  }
  lib3mf_release(items);

  std::printf("objects %zu\n", static_cast<std::size_t>(std::count_if(
                                    lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("object "); })));
  for (const std::string& l : lines) std::printf("%s\n", l.c_str());
  std::printf("warnings %u\n", static_cast<unsigned>(warnings));
  lib3mf_release(reader);
  lib3mf_release(model);
  return 0;
}
