#include "xml_parser.hpp"

#ifdef __EMSCRIPTEN__
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <new>

namespace trailmark {

namespace {

// Before each block of the parser: its size and the parser it counts
// against, aligned as malloc aligns, so that the block after it is too.
struct alignas(std::max_align_t) BlockHeader {
  XmlParser* parser;
  std::size_t size;
};

BlockHeader* HeaderOf(void* block) {
  return static_cast<BlockHeader*>(block) - 1;
}

// The parser whose call is in progress on this thread. expat calls the
// allocation functions it is given without any data of the caller, so a new
// block finds the parser it counts against here: the only state they can
// reach. A block keeps its parser in its header, so growing or freeing it
// never depends on this.
thread_local XmlParser* tCalling = nullptr;

}  // namespace

// Names `parser` as the one whose call is in progress, for as long as it
// lives, and then names again the one it found (a parser called from a
// handler of another returns to it).
class XmlParser::Calling {
 public:
  explicit Calling(XmlParser* parser) : outer_(tCalling) { tCalling = parser; }
  Calling(const Calling&) = delete;
  Calling& operator=(const Calling&) = delete;
  ~Calling() { tCalling = outer_; }

 private:
  XmlParser* outer_;
};

XmlParser::XmlParser(ParserLimits limits, std::optional<XML_Char> namespaceSeparator)
    : limit_(limits.memory) {
  static constexpr XML_Memory_Handling_Suite kAllocator = {Allocate, Reallocate, Free};
  const Calling calling(this);
  const XML_Char separator = namespaceSeparator.value_or(0);
  parser_ = XML_ParserCreate_MM(nullptr, &kAllocator, namespaceSeparator ? &separator : nullptr);
  if (parser_ != nullptr && limits.refuseInternalSubset) {
    XML_SetStartDoctypeDeclHandler(parser_, RefuseInternalSubset);
  }
#ifdef __EMSCRIPTEN__
  // The web build's expat takes the salt of its hash tables from
  // /dev/urandom, which a browser has not: it comes from the random source
  // of the browser (or of node) instead. Made here, below the platform
  // module, which this one cannot call.
  unsigned long salt = 0;
  if (parser_ != nullptr && ::getentropy(&salt, sizeof salt) == 0) XML_SetHashSalt(parser_, salt);
#endif
}

XmlParser::~XmlParser() {
  if (parser_ != nullptr) XML_ParserFree(parser_);
}

void* XmlParser::GetBuffer(int length) {
  const Calling calling(this);
  return XML_GetBuffer(parser_, length);
}

XML_Status XmlParser::ParseBuffer(int length, bool isFinal) {
  const Calling calling(this);
  return XML_ParseBuffer(parser_, length, isFinal ? XML_TRUE : XML_FALSE);
}

std::string XmlParser::ParseErrorText() const {
  const Facts facts = ParseErrorFacts();
  const std::vector<std::string> values = facts.Values();
  if (facts.code == FactCode::kInternalSubsetRefused) {
    return "Parse error at line " + values[0] +
           ":\na DOCTYPE with an internal subset is not read: this build's XML parser, expat " +
           values[1] + ", lacks later security fixes\n";
  }
  return "Parse error at line " + values[0] + ":\n" + values[1] + "\n";
}

Facts XmlParser::ParseErrorFacts() const {
  if (refusedSubsetLine_) {
    const XML_Expat_Version version = XML_ExpatVersionInfo();
    return FactsOf(FactCode::kInternalSubsetRefused,
                   {std::to_string(*refusedSubsetLine_), std::to_string(version.major) + "." +
                                                             std::to_string(version.minor) + "." +
                                                             std::to_string(version.micro)});
  }
  return FactsOf(FactCode::kParseError, {std::to_string(XML_GetCurrentLineNumber(parser_)),
                                         XML_ErrorString(XML_GetErrorCode(parser_))});
}

std::string XmlParser::LimitText() const {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  return limit_ % kMiB == 0 ? std::to_string(limit_ / kMiB) + " MiB"
                            : std::to_string(limit_) + " bytes";
}

std::string XmlParser::MemoryLimitText() const {
  return "Error: reading the document needs more than the " + LimitText() +
         " the XML parser may hold (a tag, a comment or a DTD of many megabytes, or very many "
         "different names)\n";
}

void* XmlParser::Allocate(std::size_t size) {
  XmlParser* parser = tCalling;
  if (parser == nullptr || !parser->Take(size, 0)) return nullptr;
  return parser->Place(std::malloc(sizeof(BlockHeader) + size), size, 0);
}

void* XmlParser::Reallocate(void* block, std::size_t size) {
  if (block == nullptr) return Allocate(size);
  BlockHeader* header = HeaderOf(block);
  XmlParser* parser = header->parser;
  const std::size_t old = header->size;
  if (!parser->Take(size, old)) return nullptr;
  // realloc frees the old block only when it succeeds.
  return parser->Place(std::realloc(header, sizeof(BlockHeader) + size), size, old);
}

void XmlParser::Free(void* block) {
  if (block == nullptr) return;
  BlockHeader* header = HeaderOf(block);
  header->parser->held_ -= header->size;
  std::free(header);
}

// The parser calls this at the `[` of an internal subset, before it reads a
// declaration, and at the end of a DOCTYPE without one, which passes.
void XMLCALL XmlParser::RefuseInternalSubset(void* /*userData*/, const XML_Char* /*name*/,
                                             const XML_Char* /*systemId*/,
                                             const XML_Char* /*publicId*/, int hasInternalSubset) {
  XmlParser* parser = tCalling;
  if (hasInternalSubset == 0 || parser == nullptr) return;
  parser->refusedSubsetLine_ = XML_GetCurrentLineNumber(parser->parser_);
  XML_StopParser(parser->parser_, XML_FALSE);
}

bool XmlParser::Take(std::size_t size, std::size_t old) {
  if (size > old && (size - old > limit_ - held_ || size > SIZE_MAX - sizeof(BlockHeader))) {
    memoryRefused_ = true;
    return false;
  }
  held_ = held_ - old + size;
  return true;
}

void* XmlParser::Place(void* raw, std::size_t size, std::size_t old) {
  if (raw == nullptr) {
    held_ = held_ - size + old;
    return nullptr;
  }
  BlockHeader* header = ::new (raw) BlockHeader{this, size};
  return header + 1;
}

}  // namespace trailmark
