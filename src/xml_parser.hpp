// The XML parser as the program makes every one: expat allocating through
// the program's own functions, against a limit, and stopping at an internal
// DTD subset where the linked expat lacks the later fixes to DTD handling.
#pragma once

#include <expat.h>

#include <cstddef>
#include <optional>
#include <string>

#include "facts.hpp"

namespace trailmark {

/// The most bytes the XML parser of one read may hold at once. Real
/// documents need about 140 KiB however large they are (the parser keeps
/// its buffer, the open tags and one tag's attributes), so this refuses only
/// what holds far more: an attribute value or a comment of more than about
/// 10 MB, hundreds of thousands of different element names, a large DTD.
inline constexpr std::size_t kParserMemoryLimit = std::size_t{32} * 1024 * 1024;

/// Whether the XML parser this program is linked with lacks the security
/// fixes to its DTD and entity handling that Debian's expat 2.5.0-1+deb12u3
/// and later carry (the build is told, as expat's own version macros say
/// 2.5.0 either way).
#ifdef TRAILMARK_EXPAT_WITHOUT_DTD_FIXES
inline constexpr bool kParserLacksDtdFixes = true;
#else
inline constexpr bool kParserLacksDtdFixes = false;
#endif

/// What the XML parser of one read may do.
struct ParserLimits {
  /// The most bytes it may hold at once; past them its allocations fail,
  /// which the parser reports as XML_ERROR_NO_MEMORY (or no buffer).
  std::size_t memory = kParserMemoryLimit;
  /// Whether a document with an internal DTD subset (`<!DOCTYPE gpx [ ... ]>`)
  /// is refused, as a parse error at the subset's line, before the parser
  /// reads a byte of the subset. A DOCTYPE without one is read either way.
  bool refuseInternalSubset = kParserLacksDtdFixes;
};

/// One expat parser within `limits`, with namespace processing when
/// `namespaceSeparator` is given. Handlers, user data and errors are set and
/// read through get(), except the start-of-DOCTYPE handler, which is this
/// object's when it refuses internal subsets; buffers and parsing go
/// through GetBuffer and ParseBuffer, which count what the parser allocates
/// in them against this object's limit, also while another XmlParser exists.
/// It can be neither copied nor moved: its parser's blocks point at it.
class XmlParser {
 public:
  explicit XmlParser(ParserLimits limits = {},
                     std::optional<XML_Char> namespaceSeparator = std::nullopt);
  XmlParser(const XmlParser&) = delete;
  XmlParser& operator=(const XmlParser&) = delete;
  XmlParser(XmlParser&&) = delete;
  XmlParser& operator=(XmlParser&&) = delete;
  ~XmlParser();

  /// The parser; null when it could not be created (within the limit).
  XML_Parser get() const { return parser_; }

  /// XML_GetBuffer of the parser.
  void* GetBuffer(int length);
  /// XML_ParseBuffer of the parser.
  XML_Status ParseBuffer(int length, bool isFinal);

  /// Whether an allocation of the parser was refused for the limit.
  bool MemoryRefused() const { return memoryRefused_; }

  /// After an allocation was refused for the limit: why the document is
  /// not read, the limit as LimitText names it, ended by LF: "Error:
  /// reading the document needs more than the 32 MiB the XML parser may
  /// hold (...)".
  std::string MemoryLimitText() const;

  /// The facts of MemoryLimitText: kParserLimit and LimitText.
  Facts MemoryLimitFacts() const { return FactsOf(FactCode::kParserLimit, {LimitText()}); }

  /// The limit as messages name it: in MiB ("32 MiB"), in bytes when it is
  /// no whole number of them.
  std::string LimitText() const;

  /// After ParseBuffer failed: "Parse error at line N:" and the reason on
  /// the next line (expat's, or why an internal DTD subset is not read,
  /// naming the parser and its version), each ended by LF.
  std::string ParseErrorText() const;

  /// The facts of ParseErrorText: kParseError with the line and expat's
  /// reason, or kInternalSubsetRefused with the line and the version.
  Facts ParseErrorFacts() const;

 private:
  // The parser's allocation functions (XML_Memory_Handling_Suite).
  static void* Allocate(std::size_t size);
  static void* Reallocate(void* block, std::size_t size);
  static void Free(void* block);
  static void XMLCALL RefuseInternalSubset(void* userData, const XML_Char* name,
                                           const XML_Char* systemId, const XML_Char* publicId,
                                           int hasInternalSubset);

  // Counts a block of `size` bytes that replaces one of `old` bytes (0: a
  // new block), or refuses it when the limit would be passed.
  bool Take(std::size_t size, std::size_t old);
  // Writes the header of a block Take counted at `raw`, or takes the count
  // back when the system gave no memory.
  void* Place(void* raw, std::size_t size, std::size_t old);

  class Calling;

  std::size_t limit_;
  std::size_t held_ = 0;
  bool memoryRefused_ = false;
  std::optional<XML_Size> refusedSubsetLine_;
  XML_Parser parser_ = nullptr;
};

}  // namespace trailmark
