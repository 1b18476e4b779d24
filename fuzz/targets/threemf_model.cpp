// The model part of a 3MF package: the bytes become 3D/3dmodel.model of an
// otherwise valid package (stored, so the XML reaches the reader as mutated).

#include <array>
#include <string>

#include "core/io/zip_io.h"
#include "fuzz_entry.h"
#include "targets/mesh_target.h"

namespace {

// Declares a content type for each extension the other two entries use, rels and model.
constexpr std::string_view kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="model" ContentType="application/vnd.ms-package.3dmanufacturing-3dmodel+xml"/>)"
    R"(</Types>)";

// The package's root relationship, which leads a reader to the model part. Its Target must name
// the same path as the third entry below, which is written there without the leading slash.
constexpr std::string_view kRels =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Target="/3D/3dmodel.model" Id="rel0" )"
    R"(Type="http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel"/>)"
    R"(</Relationships>)";

}  // namespace

extern "C" int corvantile_fuzz_one(const std::uint8_t* data, std::size_t size) {
  using namespace corvantile;
  const zip_io::EntryOptions stored{.method = zip_io::kStored};
  const std::array<zip_io::NewEntry, 3> entries = {{
      {"[Content_Types].xml", kContentTypes, stored},
      {"_rels/.rels", kRels, stored},
      {"3D/3dmodel.model", fuzz::as_text(data, size), stored},
  }};
  const auto package = zip_io::write_archive(entries);
  // An input the archive writer refuses ends the run normally and doesn't count as a finding.
  if (!package) return 0;
  // The loader gets the whole package, so unpacking it is part of the run. The cast only fits the
  // shared helper, which turns the bytes back into a text view.
  return fuzz::load_mesh_bytes(reinterpret_cast<const std::uint8_t*>(package->data()), package->size(),
                               core::InputFormat::ThreeMf);
}
