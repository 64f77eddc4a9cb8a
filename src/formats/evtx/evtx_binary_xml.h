#pragma once
// Reads the binary XML of EVTX records into documents: element and attribute names kept once
// per chunk and referred to by offset, template definitions kept once per chunk and filled in
// by each record's template instance with its typed substitution values.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/evtx/evtx_format.h"
#include "formats/evtx/evtx_xml.h"

namespace evtkit::win32::evtx {

// One parser per chunk: every offset in the binary XML is relative to the chunk's start, and
// the names and templates that it reads are kept for the chunk's later records. Nothing read is
// trusted: every offset, size and count is checked against the chunk, nesting is limited, and
// so is the number of elements that a record may expand to. Errors throw FormatError.
class EVTKIT_INTERNAL BinaryXmlParser {
 public:
  static constexpr int kMaxDepth = 64;
  static constexpr std::size_t kMaxElementsPerDocument = 100000;

  // Where names are kept: a log's chunks store each name once and refer to it by offset; the
  // templates of a compiled manifest store every name inline where it is used, with no offset.
  enum class Names : std::uint8_t { kByOffset, kInline };

  explicit BinaryXmlParser(ByteView chunk, Names names = Names::kByOffset);

  // The document (its root element) of the binary XML in [begin, end) of the chunk.
  Element ParseDocument(std::size_t begin, std::size_t end);
  // Checks the binary XML in [begin, end) as ParseDocument does, failing where and as it fails,
  // but of the elements that templates fill in keeps only the root, its System children and
  // their EventRecordID children (whole): what checking a record at the log's opening needs.
  Element CheckDocument(std::size_t begin, std::size_t end);
  // The elements of a template definition's binary XML in [begin, end), their substitutions
  // left unfilled (Content::Kind::kSubstitution).
  std::vector<Element> ParseTemplateBody(std::size_t begin, std::size_t end);

  // The template definition at offset of the chunk (its header, then its body), read once and
  // kept. Throws FormatError when it cannot be read.
  std::shared_ptr<const Element> TemplateDefinitionAt(std::uint32_t definitionOffset);
  // The first four bytes of the GUID of the definition at offset: the identifier by which
  // template instances name it; nullopt when the offset leaves no room for a definition header.
  std::optional<std::uint32_t> TemplateIdentifierAt(std::uint32_t definitionOffset) const;

  // For records recovered from a chunk's unused space, whose names and template definitions
  // may have been overwritten since they were written: a name read by offset must match its
  // stored hash, and an instance whose definition offset does not hold a definition of the
  // instance's identifier, or one that cannot be read, takes the definition that the resolver
  // finds for that identifier elsewhere (null: none, and the record fails). Without it (as live
  // records are read) names and definitions are taken as they are.
  // (A resolver of SetTemplateResolver is asked first.)
  using RecoveryTemplateResolver = std::function<std::shared_ptr<const Element>(std::uint32_t templateId)>;
  void ReadForRecovery(RecoveryTemplateResolver resolver) { recoveryResolver_ = std::move(resolver); }

  // Where a template instance whose definition is not inline finds it: by default at its offset
  // in the chunk. A resolver, given the instance's template identifier and definition offset,
  // may supply a definition read elsewhere (a carved record whose chunk lost its own); null
  // from it: the chunk's own. Definitions it supplies are not kept with the chunk's.
  using TemplateResolver = std::function<std::shared_ptr<const Element>(std::uint32_t templateId,
                                                                         std::uint32_t definitionOffset)>;
  void SetTemplateResolver(TemplateResolver resolver) { templateResolver_ = std::move(resolver); }

 private:
  // What Instantiate keeps of the elements it fills in.
  enum class Keep : std::uint8_t {
    kAll,        // everything
    kEventRoot,  // the element and its content, not its attributes; of its children only System
    kSystem,     // the element and its content, not its attributes; of its children only EventRecordID
    kNothing,    // nothing: the element is only checked
  };
  static Keep KeepOfChild(Keep parent, const SharedText& childName);

  struct Cursor {
    std::size_t position;
    std::size_t end;
  };
  // A template instance's value: its type and where its bytes lie in the chunk. Only an array's
  // bytes are copied (to be split into items); another value's bytes are copied once, into the
  // content that substitutes it.
  struct InstanceValue {
    Value value;  // the type; the bytes for an array only
    std::size_t offset = 0;
    std::size_t size = 0;
  };
  struct Instance {
    std::vector<InstanceValue> values;
    std::vector<std::vector<Value>> arrayItems;  // split arrays, by value index
  };

  std::vector<Element> ParseFragments(Cursor& cursor, int depth, bool dependencyIds, bool inTemplate);
  Element ParseElement(Cursor& cursor, int depth, bool dependencyIds, bool inTemplate);
  void ParseContentToken(Cursor& cursor, std::vector<Content>& content, int depth, bool dependencyIds, bool inTemplate,
                         bool& more);
  bool PlausibleElementStart(std::size_t start, bool withDependencyId, std::size_t end) const;
  SharedText ReadName(std::uint32_t nameOffset, Cursor& cursor);
  // A name stored inline (hash, length, text, NUL) at the cursor, which passes it.
  SharedText ReadInlineName(Cursor& cursor);
  std::u16string ReadCountedText(Cursor& cursor);
  // Appends the instance's elements to out.
  void ParseTemplateInstance(Cursor& cursor, int depth, std::vector<Content>& out, Keep keep = Keep::kAll);
  std::shared_ptr<const Element> TemplateAt(std::uint32_t definitionOffset, int depth);
  // Appends the template element filled in (once per item of an array it substitutes) to out,
  // as much of it as `keep` says.
  void Instantiate(const Element& templateElement, const Instance& instance, int depth, std::vector<Content>& out,
                   Keep keep);
  // The one walk of a template element, for building a document and for checking one: the
  // sink says what is kept (and so appended to *out; out is null where nothing is kept), the
  // steps and their order are the same for both.
  struct BuildSink;
  struct CheckSink;
  template <class Sink>
  void Fill(const Element& templateElement, const Instance& instance, int depth, std::vector<Content>* out,
            Sink sink);
  // Fails where Substitute would fail, keeping nothing.
  void CheckSubstitution(const Content& substitution, const Instance& instance, std::size_t repeat, int depth);
  Element ParseRoot(std::size_t begin, std::size_t end, Keep keep);
  void Substitute(const Content& substitution, const Instance& instance, std::size_t repeat,
                  std::vector<Content>& out, int depth);
  void CountElement(std::size_t offset);
  Value ValueOf(const InstanceValue& value) const;

  ByteView chunk_;
  Names nameEncoding_ = Names::kByOffset;
  std::map<std::uint32_t, SharedText> names_;
  std::map<std::uint32_t, std::shared_ptr<const Element>> templates_;
  std::vector<std::uint32_t> templatesBeingRead_;
  TemplateResolver templateResolver_;
  std::size_t elementCount_ = 0;
  Keep rootKeep_ = Keep::kAll;  // for the template instances at a document's top level
  RecoveryTemplateResolver recoveryResolver_;
};

}  // namespace evtkit::win32::evtx
