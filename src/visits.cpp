#include "visits.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "ascii.hpp"
#include "file.hpp"
#include "mem_str.hpp"
#include "xml_parser.hpp"

namespace trailmark {

namespace {

// The log types of visits, `A`-`Z` folded: the ones that are finds, then
// the others units and apps write (a text file's and a logs file's
// spellings side by side; an empty type is a visit not yet logged).
constexpr std::array<std::string_view, 3> kFindingTypes = {"found it", "attended",
                                                           "webcam photo taken"};
constexpr std::array<std::string_view, 17> kOtherTypes = {"",
                                                          "didn't find it",
                                                          "did not find",
                                                          "needs maintenance",
                                                          "needs archived",
                                                          "write note",
                                                          "note",
                                                          "attempted",
                                                          "unattempted",
                                                          "will attend",
                                                          "owner maintenance",
                                                          "announcement",
                                                          "enable listing",
                                                          "temporarily disable listing",
                                                          "post reviewer note",
                                                          "update coordinates",
                                                          "retract listing"};

// Whether `type` (trimmed) is a log type, and whether a finding one.
enum class TypeKind { kUnknown, kFinding, kOther };
TypeKind KindOfType(std::string_view type) {
  const std::string folded = Folded(TrimmedBlanks(type));
  for (const std::string_view t : kFindingTypes) {
    if (folded == t) return TypeKind::kFinding;
  }
  for (const std::string_view t : kOtherTypes) {
    if (folded == t) return TypeKind::kOther;
  }
  return TypeKind::kUnknown;
}

// A cache code as units write them: two letters or more and digits, such
// as `GC1WA7Z` or `OC10AB5`; upper case, or none.
std::optional<std::string> CodeOf(std::string_view text) {
  text = TrimmedBlanks(text);
  if (text.size() < 3 || text.size() > 16 || !IsAsciiLetter(text[0]) || !IsAsciiLetter(text[1])) {
    return std::nullopt;
  }
  std::string code;
  for (const char c : text) {
    if (!IsAsciiAlnum(c)) return std::nullopt;
    code.push_back(IsAsciiLetter(c) ? static_cast<char>(c & ~0x20) : c);
  }
  return code;
}

// A time as units and tools write it, `2016-09-03T11:40Z` and longer: a
// date, `T` and hours and minutes.
bool IsTime(std::string_view text) {
  text = TrimmedBlanks(text);
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd";
  if (text.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'd' ? !IsAsciiDigit(text[i]) : text[i] != kShape[i]) return false;
  }
  return true;
}

// Counts one record read as a visit: a code, a time and a log type.
void Visit(VisitsReading& reading, std::string_view code, std::string_view time,
           std::string_view type) {
  const auto cacheCode = CodeOf(code);
  const TypeKind kind = KindOfType(type);
  if (!cacheCode || !IsTime(time) || kind == TypeKind::kUnknown) {
    ++reading.damaged;
    return;
  }
  ++reading.visits;
  if (kind == TypeKind::kFinding) reading.found.push_back(*cacheCode);
}

// UTF-16LE as UTF-8; a surrogate without its pair, and a last odd byte,
// become U+FFFD.
std::string FromUtf16Le(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() / 2 * 3 / 2);
  const auto unit = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  utf8proc_uint8_t encoded[4];
  for (std::size_t at = 0; at < bytes.size(); at += 2) {
    std::int32_t c = 0xFFFD;
    if (at + 1 < bytes.size()) {
      const std::uint32_t first = unit(at);
      if (first < 0xD800 || first > 0xDFFF) {
        c = static_cast<std::int32_t>(first);
      } else if (first < 0xDC00 && at + 3 < bytes.size()) {
        const std::uint32_t second = unit(at + 2);
        if (second >= 0xDC00 && second <= 0xDFFF) {
          c = static_cast<std::int32_t>(0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
          at += 2;
        }
      }
    }
    const auto n = utf8proc_encode_char(c, encoded);
    text.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
  }
  return text;
}

// True for a byte no text holds: NUL and the other controls but TAB, CR
// and LF.
constexpr bool IsControl(char c) {
  return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n';
}

// The records of a visits file: fields parted by commas, a record ended by
// a line end outside double quotes.
VisitsReading ReadVisitsText(std::string_view text) {
  VisitsReading reading;
  std::size_t at = 0;
  std::vector<std::string> fields;
  while (at < text.size()) {
    if (text[at] == '\r' || text[at] == '\n') {
      ++at;
      continue;
    }
    fields.clear();
    bool cut = false;
    for (;;) {
      std::string& field = fields.emplace_back();
      if (at < text.size() && text[at] == '"') {
        // A quoted field: a doubled quote stands for one, line ends are its
        // own; whatever follows the closing quote before the next comma or
        // line end belongs to it too.
        bool closed = false;
        for (++at; at < text.size(); ++at) {
          if (text[at] != '"') {
            field.push_back(text[at]);
          } else if (at + 1 < text.size() && text[at + 1] == '"') {
            field.push_back('"');
            ++at;
          } else {
            closed = true;
            ++at;
            break;
          }
        }
        if (!closed) cut = true;
      }
      while (at < text.size() && text[at] != ',' && text[at] != '\r' && text[at] != '\n') {
        field.push_back(text[at++]);
      }
      if (at < text.size() && text[at] == ',') {
        ++at;
        continue;
      }
      break;
    }
    if (cut || fields.size() < 3) {
      ++reading.damaged;
      continue;
    }
    Visit(reading, fields[0], fields[1], fields[2]);
  }
  return reading;
}

// ---- logs files ------------------------------------------------------------

constexpr char kSeparator = '\x1F';

// The reading of a logs file, handed to expat as its user data.
struct LogsRead {
  VisitsReading reading;
  /// The root's name as expat gives it (the namespace, kSeparator and the
  /// local name), once it started.
  std::optional<std::string> root;
  std::size_t depth = 0;
  bool inLog = false;
  /// The child of the log whose text is being read, if any.
  std::string* field = nullptr;
  std::string code;
  std::string time;
  std::string result;
};

bool IsLogsName(const char* name, std::string_view local) {
  const std::string_view full(name);
  return full.size() == kLogsNamespace.size() + 1 + local.size() &&
         full.starts_with(kLogsNamespace) && full[kLogsNamespace.size()] == kSeparator &&
         full.ends_with(local);
}

void XMLCALL LogsStart(void* userData, const XML_Char* name, const XML_Char** /*attributes*/) {
  auto& read = *static_cast<LogsRead*>(userData);
  ++read.depth;
  if (read.depth == 1) {
    read.root = name;
    return;
  }
  read.field = nullptr;
  if (read.depth == 2 && IsLogsName(name, "log")) {
    read.inLog = true;
    read.code.clear();
    read.time.clear();
    read.result.clear();
  } else if (read.depth == 3 && read.inLog) {
    if (IsLogsName(name, "code")) read.field = &read.code;
    if (IsLogsName(name, "time")) read.field = &read.time;
    if (IsLogsName(name, "result")) read.field = &read.result;
  }
}

void XMLCALL LogsEnd(void* userData, const XML_Char* /*name*/) {
  auto& read = *static_cast<LogsRead*>(userData);
  read.field = nullptr;
  if (read.depth == 2 && read.inLog) {
    read.inLog = false;
    Visit(read.reading, read.code, read.time, read.result);
  }
  --read.depth;
}

void XMLCALL LogsText(void* userData, const XML_Char* text, int length) {
  auto& read = *static_cast<LogsRead*>(userData);
  // A field longer than any code, time or result is no visit's: it stops
  // growing, and the visit is then damaged.
  constexpr std::size_t kFieldLimit = 256;
  if (read.field != nullptr && read.field->size() < kFieldLimit) {
    read.field->append(text, static_cast<std::size_t>(length));
  }
}

std::variant<VisitsReading, std::string> ReadLogsXml(std::string_view bytes) {
  // Units are reported to write control bytes into the file, which XML
  // forbids; they are read as blanks. No byte of a longer UTF-8 character
  // is below 0x20, so none of those is touched.
  std::string text(bytes);
  for (char& c : text) {
    if (IsControl(c)) c = ' ';
  }
  XmlParser parser(ParserLimits{}, kSeparator);
  if (parser.get() == nullptr)
    return std::string("It cannot be read: no XML parser could be made.");
  LogsRead read;
  XML_SetUserData(parser.get(), &read);
  XML_SetElementHandler(parser.get(), LogsStart, LogsEnd);
  XML_SetCharacterDataHandler(parser.get(), LogsText);
  void* buffer = parser.GetBuffer(static_cast<int>(text.size()));
  bool wellFormed = false;
  if (buffer != nullptr) {
    std::memcpy(buffer, text.data(), text.size());
    wellFormed = parser.ParseBuffer(static_cast<int>(text.size()), true) == XML_STATUS_OK;
  }
  if (!read.root) return std::string("It is no logs file: its XML holds no element.");
  if (!IsLogsName(read.root->c_str(), "logs")) {
    const std::size_t cut = read.root->rfind(kSeparator);
    const std::string local = cut == std::string::npos ? *read.root : read.root->substr(cut + 1);
    if (local == "gpx") return std::string("It is a GPX document, not a visits or logs file.");
    return "It is an XML document with the root `" + local + "`, not a logs file (root `logs` in " +
           std::string(kLogsNamespace) + ").";
  }
  // A file cut off or damaged inside keeps the visits before the fault.
  if (!wellFormed) ++read.reading.damaged;
  return std::move(read.reading);
}

}  // namespace

std::variant<VisitsReading, std::string> ReadVisitsFile(std::string_view bytes) {
  if (bytes.empty()) return VisitsReading{};
  if (IsZipSignature(bytes)) return std::string("It is a zip archive, not a visits or logs file.");
  std::string decoded;
  std::string_view text = bytes;
  if (bytes.starts_with("\xFF\xFE")) {
    decoded = FromUtf16Le(bytes.substr(2));
    text = decoded;
  } else if (bytes.size() >= 4 && bytes[0] != '\0' && bytes[1] == '\0' && bytes[3] == '\0') {
    // UTF-16LE without its mark: the high bytes of ASCII are zeros.
    decoded = FromUtf16Le(bytes);
    text = decoded;
  } else if (bytes.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
  }
  const std::string_view head = TrimmedBlanks(text.substr(0, 64));
  if (head.starts_with('<')) return ReadLogsXml(text);
  // Codes, times and log types are ASCII and comments are not used, so a
  // visits file is read in whatever encoding its tool wrote it (Windows-1252
  // and Latin-1 as well as UTF-8), and bytes no text holds only damage the
  // record they stand in. What holds no visit at all is no visits file.
  VisitsReading reading = ReadVisitsText(text);
  if (reading.visits == 0 && reading.damaged > 0) {
    if (std::any_of(text.begin(), text.end(), IsControl)) {
      return std::string("It is binary data, not a visits or logs file.");
    }
    return std::string(
        "It is text none of whose lines is a visit (code,time,log type,\"comment\").");
  }
  return reading;
}

}  // namespace trailmark
