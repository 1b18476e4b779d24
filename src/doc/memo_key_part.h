#pragma once

// Parts of memo keys: option groups, a node view, a text and a list of
// sketch entities, each rendering itself as a JSON value. A part renders
// the record it is given; a key that must ignore some settings is built from
// a prepared copy.

#include <string>
#include <vector>

#include "core/options/options.h"
#include "core/options/value_read.h"
#include "doc/records.h"

namespace corvantile::doc {

class MemoKeyPart {
 public:
  virtual ~MemoKeyPart() = default;
  // The value form of the record; null when it cannot be rendered.
  virtual value_read::Json to_value() const = 0;
  // The text of the value form in a key: compact, negative zeros as zeros.
  virtual void append(std::string& out) const;
};

class VectorOptionsPart final : public MemoKeyPart {
 public:
  explicit VectorOptionsPart(const options::VectorOptions& o) : o_(o) {}
  value_read::Json to_value() const override;

 private:
  const options::VectorOptions& o_;
};

class MeshOptionsPart final : public MemoKeyPart {
 public:
  explicit MeshOptionsPart(const options::MeshOptions& o) : o_(o) {}
  value_read::Json to_value() const override;

 private:
  const options::MeshOptions& o_;
};

class TextOptionsPart final : public MemoKeyPart {
 public:
  explicit TextOptionsPart(const options::TextOptions& o) : o_(o) {}
  value_read::Json to_value() const override;

 private:
  const options::TextOptions& o_;
};

class SectionOptionsPart final : public MemoKeyPart {
 public:
  explicit SectionOptionsPart(const options::SectionOptions& o) : o_(o) {}
  value_read::Json to_value() const override;

 private:
  const options::SectionOptions& o_;
};

class NodeViewPart final : public MemoKeyPart {
 public:
  explicit NodeViewPart(NodeView v) : v_(v) {}
  value_read::Json to_value() const override;

 private:
  NodeView v_;
};

class TextPart final : public MemoKeyPart {
 public:
  explicit TextPart(const std::string& s) : s_(s) {}
  value_read::Json to_value() const override;

 private:
  const std::string& s_;
};

class EntitiesPart final : public MemoKeyPart {
 public:
  explicit EntitiesPart(const EntityList& e) : e_(e) {}
  value_read::Json to_value() const override;
  // Written straight as text: a sketch of a million entities would take a
  // value tree of gigabytes.
  void append(std::string& out) const override;

 private:
  const EntityList& e_;
};

}  // namespace corvantile::doc
