#include "trailmark.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

namespace trailmark {

namespace {

constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

constexpr std::pair<std::string_view, std::string_view> kDefaultSettings[] = {
    {"Benchmark_Prefix", "X"},
    {"CITO_Event_Prefix", "C"},
    {"Earthcache_Prefix", "G"},
    {"Event_Prefix", "E"},
    {"Letterbox_Hybrid_Prefix", "B"},
    {"Locationless_Prefix", "L"},
    {"Mega_Prefix", "E"},
    {"Multi_Prefix", "M"},
    {"No_Type_Prefix", "W"},
    {"Project_APE_Prefix", "A"},
    {"Traditional_Prefix", "T"},
    {"Unknown_Prefix", "U"},
    {"Virtual_Prefix", "V"},
    {"Webcam_Prefix", "W"},
    {"Active_Yes", "Y"},
    {"Active_No", "N"},
    {"Bug_Yes", "Y"},
    {"Bug_No", "N"},
    {"Found_Yes", "Y"},
    {"Found_No", "N"},
};

// ---- UTF-8 structure -------------------------------------------------------
// The program counts bytes, but never cuts or deletes part of a character.

constexpr bool IsContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The length of the sequence a lead byte starts, or 0 for any other byte.
constexpr std::size_t LeadLength(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0xC0 && u <= 0xDF) return 2;
  if (u >= 0xE0 && u <= 0xEF) return 3;
  if (u >= 0xF0 && u <= 0xF7) return 4;
  return 0;
}

// The length of the whole character at `pos` when a lead byte with all its
// continuation bytes stands there; 1 for an ASCII byte or a stray byte.
std::size_t CharLength(std::string_view s, std::size_t pos) {
  const std::size_t n = LeadLength(s[pos]);
  if (n == 0 || pos + n > s.size()) return 1;
  for (std::size_t k = 1; k < n; ++k) {
    if (!IsContinuation(s[pos + k])) return 1;
  }
  return n;
}

// The first byte of the character that byte `pos` belongs to.
std::size_t CharStart(std::string_view s, std::size_t pos) {
  std::size_t j = pos;
  while (j > 0 && pos - j < 3 && IsContinuation(s[j])) --j;
  if (j != pos && LeadLength(s[j]) != 0 && j + CharLength(s, j) > pos) return j;
  return pos;
}

// Cuts `s` to at most `n` bytes, before a character the cut would split.
void CutWhole(std::string& s, std::size_t n) {
  if (s.size() <= n) return;
  s.resize(n < s.size() && CharStart(s, n) < n ? CharStart(s, n) : n);
}

// Turns bytes [from, to) into spaces, widened to whole characters.
void BlankWhole(std::string& s, std::size_t from, std::size_t to) {
  from = CharStart(s, from);
  while (to < s.size() && IsContinuation(s[to]) && CharStart(s, to) < to) ++to;
  std::fill(s.begin() + static_cast<std::ptrdiff_t>(from),
            s.begin() + static_cast<std::ptrdiff_t>(to), ' ');
}

// ---- small helpers ---------------------------------------------------------

constexpr bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool IsAsciiAlnum(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool IsTrimmed(char c) {
  return c == '\t' || c == '\r' || c == '\n' || c == ' ';
}

// Reads the run of digits at `pos`, saturating at the largest 32-bit count
// (which means "no cut" for any real text).
std::int32_t ReadNumber(std::string_view s, std::size_t& pos) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  std::int64_t value = 0;
  for (; pos < s.size() && IsDigit(s[pos]); ++pos) {
    value = std::min(kMax, value * 10 + (s[pos] - '0'));
  }
  return static_cast<std::int32_t>(value);
}

std::string Unescaped(std::string_view escaped) {
  std::string text;
  AppendUnescaped(text, escaped);
  return text;
}

std::optional<std::string> SettingValue(const RewriteContext& context, std::string_view key) {
  if (auto value = GetSetting(context.settings, key)) return std::string(*value);
  return std::nullopt;
}

std::string Joined(std::string_view a, std::string_view b) {
  std::string s;
  s.reserve(a.size() + b.size());
  s.append(a).append(b);
  return s;
}

// ---- the format language ---------------------------------------------------

// Trims and filters one code value in place. Leading blanks go before the
// filter and trailing ones after it, so blanks that a filtered byte hid at
// the start stay while those at the end go.
void PostProcess(std::string& value, bool trim, std::optional<std::string_view> allowed) {
  std::size_t start = 0;
  if (trim) {
    while (start < value.size() && IsTrimmed(value[start])) ++start;
  }
  std::size_t out = 0;
  for (std::size_t i = start; i < value.size();) {
    const char c = value[i];
    const std::size_t n = CharLength(value, i);
    bool keep;
    if (n == 1 && (IsAsciiAlnum(c) || c == ' ' || c == '.' || c == '\r' || c == '\n')) {
      keep = true;
    } else {
      keep =
          !allowed || allowed->find(std::string_view(value).substr(i, n)) != std::string_view::npos;
    }
    if (keep) {
      std::copy_n(value.begin() + static_cast<std::ptrdiff_t>(i), n,
                  value.begin() + static_cast<std::ptrdiff_t>(out));
      out += n;
    }
    i += n;
  }
  value.resize(out);
  if (trim) {
    while (!value.empty() && IsTrimmed(value.back())) value.pop_back();
  }
}

// The value of code `code` for `record`, or none. `readsSuffix` tells
// whether digits after the code are its length suffix; `next` is moved past
// the code (an unknown multi-byte character is taken whole).
std::optional<std::string> CodeValue(const WaypointRecord& record, const RewriteContext& context,
                                     std::string_view format, std::size_t& next,
                                     bool& readsSuffix) {
  const char code = format[next];
  ++next;
  readsSuffix = true;
  const auto field = [&](TextSpan WaypointRecord::*span) {
    return std::optional<std::string>(Unescaped(SpanText(record, span)));
  };
  const auto digit = [&](TextSpan WaypointRecord::*span) {
    return std::optional<std::string>(
        std::in_place, 1,
        static_cast<char>('0' + ChangeToSingleNumber(Unescaped(SpanText(record, span)))));
  };
  switch (code) {
    case 'a':
      return SettingValue(context, record.available ? "Active_Yes" : "Active_No");
    case 'b':
      return SettingValue(context, record.travelBugCount != 0 ? "Bug_Yes" : "Bug_No");
    case 'C':
    case 'y':
      return SettingValue(context, Joined(GetFormattedCacheType(record), "_Prefix"));
    case 'D':
      return field(&WaypointRecord::difficultySpan);
    case 'd':
      return digit(&WaypointRecord::difficultySpan);
    // Code f reads the available flag, like code a; settings files rely on it.
    case 'f':
      return SettingValue(context, record.available ? "Found_Yes" : "Found_No");
    case 'H':
    case 'h':
      return field(&WaypointRecord::hintsSpan);
    case 'I': {
      std::string name = Unescaped(SpanText(record, &WaypointRecord::nameSpan));
      if (name.size() > 2 && name.starts_with("GC")) name[0] = name[1] = ' ';
      return name;
    }
    case 'i': {
      std::string name = Unescaped(SpanText(record, &WaypointRecord::nameSpan));
      if (name.size() > 2) BlankWhole(name, 0, 2);
      return name;
    }
    case 'L': {
      // An initial is the first byte of a log type; when that byte starts a
      // multi-byte character it is half of one and is left out.
      if (!record.logTypeInitials) return std::nullopt;
      const std::string& all = *record.logTypeInitials;
      std::string initials;
      for (std::size_t i = 0; i < all.size();) {
        const std::size_t n = CharLength(all, i);
        if (n > 1 || static_cast<unsigned char>(all[i]) < 0x80) initials.append(all, i, n);
        i += n;
      }
      return initials;
    }
    case 'n':
      return std::string(GetXMLNewline());
    case 'N':
      return field(&WaypointRecord::urlNameSpan);
    case 'O':
      return field(&WaypointRecord::ownerSpan);
    case 'P':
      return field(&WaypointRecord::placedBySpan);
    case 'p': {
      std::string name = Unescaped(SpanText(record, &WaypointRecord::nameSpan));
      if (name.size() > 3) BlankWhole(name, 3, 4);
      return name;
    }
    case 'S':
      return field(&WaypointRecord::containerSpan);
    case 's': {
      const std::string container = Unescaped(SpanText(record, &WaypointRecord::containerSpan));
      if (container.empty()) return SettingValue(context, "No_Size");
      return container.substr(0, CharLength(container, 0));
    }
    case 'T':
      return field(&WaypointRecord::terrainSpan);
    case 't':
      return digit(&WaypointRecord::terrainSpan);
    case 'Y':
      return field(&WaypointRecord::cacheTypeSpan);
    default:
      break;
  }
  readsSuffix = false;
  if (code == '%' || IsDigit(code)) return std::string(1, code);
  const std::size_t n = CharLength(format, next - 1);
  next += n - 1;
  return Joined("%", format.substr(next - n, n));
}

}  // namespace

// ---- settings and output ---------------------------------------------------

void WriteDefaultSettings(SettingsList& list) {
  for (const auto& [key, value] : kDefaultSettings) WriteSetting(list, key, value);
}

void WriteOutput(RewriteContext& context, std::string_view text) {
  if (text.empty()) return;
  if (fwrite_unlocked(text.data(), 1, text.size(), context.output) != text.size()) {
    Fatal(ExitStatus::kWriteError, "Error writing output\n");
  }
}

namespace {

void WriteFirstNewline(RewriteContext& context) {
  if (context.firstOutputWritten) return;
  context.firstOutputWritten = true;
  WriteOutput(context, GetXMLNewline());
}

}  // namespace

void WaypointHandler(WaypointRecord& record, void* userData) {
  auto& context = *static_cast<RewriteContext*>(userData);
  WriteFirstNewline(context);
  WriteFormattedTags(record, context);
  WriteOutput(context, record.rawText);
}

void NonWaypointHandler(const char* text, std::size_t length, void* userData) {
  auto& context = *static_cast<RewriteContext*>(userData);
  WriteFirstNewline(context);
  WriteOutput(context, std::string_view(text, length));
}

// ---- rewriting -------------------------------------------------------------

std::string GetFormattedCacheType(const WaypointRecord& record) {
  std::string_view type = SpanText(record, &WaypointRecord::cacheTypeSpan);
  if (type.empty()) type = SpanText(record, &WaypointRecord::wptTypeSpan);
  if (type.empty()) return "No_Type";
  std::string word(type);
  std::size_t cut = 0;
  for (; cut < word.size() && word[cut] != ' ' && word[cut] != '-'; ++cut) {
    if (word[cut] == '|') word[cut] = '_';
  }
  const std::string_view head(word.data(), cut);
  if (head == "Cache") return "CITO_Event";
  if (head == "Letterbox" || head == "Project") {
    // The rest of the type text is joined back on: `Letterbox Hybrid`
    // gives `Letterbox_Hybrid`, `Project APE Cache` gives `Project_APE Cache`.
    if (cut < word.size()) {
      word[cut] = '_';
    } else {
      word.push_back('_');
    }
    return word;
  }
  word.resize(cut);
  return word;
}

std::optional<std::string_view> BuildSymTag(const WaypointRecord& record,
                                            const RewriteContext& context) {
  const std::string_view sym = SpanText(record, &WaypointRecord::symSpan);
  if (sym.empty()) return std::nullopt;
  const std::string word = GetFormattedCacheType(record);
  std::string_view state;
  if (sym == "Geocache Found") {
    state = "Found";
  } else if (sym == "Geocache") {
    state = "Not_Found";
  } else if (word.starts_with("Waypoint_")) {
    return GetSetting(context.settings, word);
  }
  const std::string_view container = SpanText(record, &WaypointRecord::containerSpan);
  std::string key;
  key.reserve(word.size() + container.size() + state.size() + 2);
  key.append(word).append("_").append(container).append("_").append(state);
  if (auto value = GetSetting(context.settings, key)) return value;
  key.assign(word).append("_").append(state);
  if (auto value = GetSetting(context.settings, key)) return value;
  if (state.empty()) return std::nullopt;
  return GetSetting(context.settings, state);
}

void WriteFormattedTags(WaypointRecord& record, const RewriteContext& context) {
  // Without a format the name stays as it is: its text, unescaped and
  // escaped again, gives back the same bytes.
  if (const auto format = GetSetting(context.settings, "Waypoint_Format")) {
    std::string name = AssembleFormat(record, context, *format, "Waypoint");
    HTMLEscapeString(name);
    if (record.nameSpan.offset != 0) SwapWaypointString(record, &WaypointRecord::nameSpan, name);
  }

  std::string desc;
  if (const auto format = GetSetting(context.settings, "Desc_Format")) {
    desc = AssembleFormat(record, context, *format, "Desc");
    HTMLEscapeString(desc);
  } else {
    desc = SpanText(record, &WaypointRecord::cacheNameSpan);
  }
  if (record.cacheNameSpan.offset != 0) {
    SwapWaypointString(record, &WaypointRecord::cacheNameSpan, desc);
  }
  if (record.descSpan.offset != 0) SwapWaypointString(record, &WaypointRecord::descSpan, desc);

  // The symbol comes from the settings file and is escaped like every other
  // text written into the document.
  if (const auto sym = BuildSymTag(record, context)) {
    std::string text(*sym);
    HTMLEscapeString(text);
    SwapWaypointString(record, &WaypointRecord::symSpan, text);
  }
}

std::string AssembleFormat(const WaypointRecord& record, const RewriteContext& context,
                           std::string_view format, std::string_view formatName) {
  const std::optional<std::string_view> allowed =
      GetSetting(context.settings, Joined(formatName, "_Allowed_Chars"));
  std::int32_t maxLength = 0;
  if (const auto max = GetSetting(context.settings, Joined(formatName, "_Max_Length"));
      max && !max->empty() && IsDigit(max->front())) {
    std::size_t pos = 0;
    maxLength = ReadNumber(*max, pos);
  }

  std::string expansion;
  std::size_t pos = 0;
  while (pos < format.size()) {
    const std::size_t percent = format.find('%', pos);
    if (percent == std::string_view::npos) {
      expansion.append(format.substr(pos));
      break;
    }
    expansion.append(format.substr(pos, percent - pos));
    pos = percent + 1;
    if (pos == format.size()) {
      // A trailing `%` is an unknown code whose value is the `%` alone.
      std::string value("%");
      PostProcess(value, true, allowed);
      expansion.append(value);
      break;
    }
    const bool trim = format[pos] != 'n';
    bool readsSuffix = false;
    std::optional<std::string> value = CodeValue(record, context, format, pos, readsSuffix);
    if (value) PostProcess(*value, trim, allowed);

    std::optional<std::int32_t> suffix;
    if (readsSuffix && pos < format.size() && IsDigit(format[pos]))
      suffix = ReadNumber(format, pos);
    if (!value) continue;
    if (suffix && *suffix == 0) {
      expansion.push_back(AutoSizeMarker);
      expansion.append(*value);
      expansion.push_back(AutoSizeMarker);
      continue;
    }
    if (suffix) CutWhole(*value, static_cast<std::size_t>(*suffix));
    expansion.append(*value);
  }

  if (maxLength > 0) {
    AutoSizeString(expansion, maxLength);
    CutWhole(expansion, static_cast<std::size_t>(maxLength));
  } else {
    std::erase(expansion, AutoSizeMarker);
  }
  return expansion;
}

void AutoSizeString(std::string& text, std::int32_t limit) {
  if (text.find(AutoSizeMarker) == std::string::npos) return;
  const std::size_t target = limit > 0 ? static_cast<std::size_t>(limit) : 0;
  std::size_t visible =
      text.size() - static_cast<std::size_t>(std::count(text.begin(), text.end(), AutoSizeMarker));
  bool inside = false;
  for (std::size_t pos = text.size(); pos-- > 0 && visible > target;) {
    if (text[pos] == AutoSizeMarker) {
      inside = !inside;  // a right-hand marker opens a piece, a left-hand one closes it
      continue;
    }
    if (!inside) continue;
    const std::size_t start = CharStart(text, pos);
    // The first character of a piece is kept, so every piece keeps a trace.
    if (start > 0 && text[start - 1] != AutoSizeMarker) {
      std::fill(text.begin() + static_cast<std::ptrdiff_t>(start),
                text.begin() + static_cast<std::ptrdiff_t>(pos) + 1, AutoSizeMarker);
      visible -= pos - start + 1;
    }
    pos = start;
  }
  std::erase(text, AutoSizeMarker);
}

int ChangeToSingleNumber(std::string_view text) {
  if (text.empty() || text[0] < '1' || text[0] > '5') return 0;
  const int d = text[0] - '0';
  if (text.size() == 3 && text[1] == '.' && text[2] == '5' && d != 5) return 2 * d;
  return 2 * d - 1;
}

// ---- the run ---------------------------------------------------------------

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The three ways to run the program, as the error and the help list them.
constexpr std::string_view kUsageLines =
    "    trailmark settings.ini   (reads file from stdin, writes to stdout)\n"
    "    trailmark settings.ini gpxfile.gpx   (writes to stdout)\n"
    "    trailmark settings.ini gpxfile.gpx output.gpx\n";

[[noreturn]] void IncorrectArguments() {
  std::string message(kVersionLine);
  message.append("Error:  Incorrect arguments\n").append(kUsageLines);
  Fatal(ExitStatus::kIncorrectArguments, message);
}

// Refuses an output path that names the input file (by any path) before
// opening it for writing, where a read-only input would give a misleading
// message; the output is then opened without truncating it and checked
// again, in case the path changed in between, before it is emptied.
FilePtr OpenOutputFile(const char* path, std::FILE* input) {
  const std::string failure = "Error opening output file: " + std::string(path) + "\n";
  struct stat in {};
  const bool inputKnown = ::fstat(fileno(input), &in) == 0;
  const auto isInput = [&](const struct stat& s) {
    return inputKnown && s.st_dev == in.st_dev && s.st_ino == in.st_ino;
  };
  const std::string sameFile = failure + "The output file is the input file.\n";
  struct stat named {};
  if (::stat(path, &named) == 0 && isInput(named)) Fatal(ExitStatus::kOutputOpen, sameFile);
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) Fatal(ExitStatus::kOutputOpen, failure);
  struct stat out {};
  if (::fstat(fd, &out) == 0 && isInput(out)) {
    ::close(fd);
    Fatal(ExitStatus::kOutputOpen, sameFile);
  }
  if (S_ISREG(out.st_mode) && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    Fatal(ExitStatus::kOutputOpen, failure);
  }
  FilePtr file(::fdopen(fd, "w"));
  if (!file) {
    ::close(fd);
    Fatal(ExitStatus::kOutputOpen, failure);
  }
  return file;
}

}  // namespace

int TrailmarkMain(int argc, char** argv) {
  InstallOutOfMemoryHandler();
  if (const auto status = RunOptionCommand(argc, argv)) return *status;
  if (argc < 2 || argc > 4) IncorrectArguments();

  RewriteContext context;
  WriteDefaultSettings(context.settings);
  ReadSettings(context.settings, argv[1]);

  FilePtr inputFile;
  std::FILE* input = stdin;
  if (argc >= 3) {
    inputFile.reset(std::fopen(argv[2], "r"));
    if (!inputFile) {
      Fatal(ExitStatus::kInputOpen, "Error opening input file: " + std::string(argv[2]) + "\n");
    }
    input = inputFile.get();
  }

  FilePtr outputFile;
  context.output = stdout;
  if (argc == 4) {
    outputFile = OpenOutputFile(argv[3], input);
    context.output = outputFile.get();
  }
  // One large buffer: the output is written in many small pieces.
  std::setvbuf(context.output, nullptr, _IOFBF, 1 << 16);

  WriteOutput(context, kDeclaration);
  ParseXML(input, WaypointHandler, NonWaypointHandler, &context);
  WriteOutput(context, GetXMLNewline());

  inputFile.reset();
  // Only a flushed and closed output is a finished one: a full disk shows
  // up here at the latest.
  const bool flushed = std::fflush(context.output) == 0 && !std::ferror(context.output);
  const bool closed = !outputFile || std::fclose(outputFile.release()) == 0;
  if (!flushed || !closed) Fatal(ExitStatus::kWriteError, "Error writing output\n");
  return static_cast<int>(ExitStatus::kSuccess);
}

// ---- help, version and the settings check ----------------------------------

namespace {

constexpr std::string_view kHelpIntro =
    "Rewrites the names, descriptions and symbols of the waypoints of a GPX file\n"
    "from the key = value lines of a settings file.\n"
    "Usage:\n";
constexpr std::string_view kHelpOptions =
    "    trailmark --check settings.ini\n"
    "Options:\n"
    "    --check settings.ini   report what a run would ignore or misread in the\n"
    "                           settings file; status 0 when nothing, 8 otherwise\n"
    "    --help                 print this help\n"
    "    --version              print the version\n"
    "The manual page trailmark(1) lists the settings, format codes and symbol keys.\n";

// Writes `text` to standard output; a failed write is a failed run.
int WriteStandardOutput(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    Fatal(ExitStatus::kWriteError, "Error writing output\n");
  }
  return static_cast<int>(ExitStatus::kSuccess);
}

// Keys with a fixed name.
constexpr std::string_view kFixedKeys[] = {"Waypoint_Format",
                                           "Desc_Format",
                                           "Waypoint_Allowed_Chars",
                                           "Desc_Allowed_Chars",
                                           "Waypoint_Max_Length",
                                           "Desc_Max_Length",
                                           "Active_Yes",
                                           "Active_No",
                                           "Bug_Yes",
                                           "Bug_No",
                                           "Found_Yes",
                                           "Found_No",
                                           "No_Size",
                                           "Found",
                                           "Not_Found"};

// Cache-type words of the cache types pocket queries carry, beyond those the
// built-in prefixes name.
constexpr std::string_view kMoreCacheTypeWords[] = {
    "Project_APE Cache", "Wherigo",    "GPS",         "Giga", "Lab",
    "Community",         "Geocaching", "Groundspeak", "Lost", "Mystery",
};

// The second word of common additional-waypoint types (`Waypoint|Parking
// Area` gives `Waypoint_Parking`); other words are taken by their shape.
constexpr std::string_view kWaypointWords[] = {"Parking",   "Final",     "Question", "Stages",
                                               "Reference", "Trailhead", "Virtual",  "Physical"};

constexpr std::string_view kContainers[] = {"Micro",   "Small", "Regular",    "Large",
                                            "Virtual", "Other", "Not chosen", "Unknown"};

std::string Folded(std::string_view s) {
  std::string f(s);
  LowercaseString(f);
  return f;
}

bool FoldedEquals(std::string_view a, std::string_view b) {
  return FoldedKeyEqual{}(a, b);
}

bool FoldedStartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && FoldedEquals(s.substr(0, prefix.size()), prefix);
}

bool FoldedEndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && FoldedEquals(s.substr(s.size() - suffix.size()), suffix);
}

std::vector<std::string> CacheTypeWords() {
  std::vector<std::string> words;
  for (const auto& [key, value] : kDefaultSettings) {
    if (key.ends_with("_Prefix")) words.emplace_back(key.substr(0, key.size() - 7));
  }
  words.insert(words.end(), std::begin(kMoreCacheTypeWords), std::end(kMoreCacheTypeWords));
  return words;
}

// A word `Waypoint_X` or `Geocache_X`, as the `type` text of a waypoint
// without cache data gives it: X is one word of the type's second part.
bool IsTypeElementWord(std::string_view word) {
  for (std::string_view head : {"Waypoint_", "Geocache_"}) {
    if (!FoldedStartsWith(word, head)) continue;
    const std::string_view rest = word.substr(head.size());
    return !rest.empty() && rest.find_first_of(" -_") == std::string_view::npos;
  }
  return false;
}

bool IsCacheTypeWord(std::string_view word, const std::vector<std::string>& words) {
  if (IsTypeElementWord(word)) return true;
  return std::any_of(words.begin(), words.end(),
                     [&](const std::string& w) { return FoldedEquals(w, word); });
}

// The length of the cache-type word that `head` starts with, followed by its
// end or by `_`; the longest such word wins. 0 when there is none.
std::size_t LeadingWordLength(std::string_view head, const std::vector<std::string>& words) {
  std::size_t best = 0;
  for (std::string_view w : words) {
    if (FoldedStartsWith(head, w) && (head.size() == w.size() || head[w.size()] == '_')) {
      best = std::max(best, w.size());
    }
  }
  for (std::string_view prefix : {"Waypoint_", "Geocache_"}) {
    if (!FoldedStartsWith(head, prefix)) continue;
    const std::size_t end = head.find('_', prefix.size());
    const std::size_t length = end == std::string_view::npos ? head.size() : end;
    if (IsTypeElementWord(head.substr(0, length))) best = std::max(best, length);
  }
  return best;
}

// Edit distance with adjacent transpositions, on folded bytes.
std::size_t Distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = ToLowerAscii(a[i - 1]) == ToLowerAscii(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && ToLowerAscii(a[i - 1]) == ToLowerAscii(b[j - 2]) &&
          ToLowerAscii(a[i - 2]) == ToLowerAscii(b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// Every key the program reads that a typo is likely to have aimed at.
std::vector<std::string> SuggestableKeys(const std::vector<std::string>& words) {
  std::vector<std::string> keys(std::begin(kFixedKeys), std::end(kFixedKeys));
  std::vector<std::string> stems = words;
  for (std::string_view w : kWaypointWords) stems.push_back(Joined("Waypoint_", w));
  for (const std::string& stem : stems) {
    keys.push_back(stem + "_Prefix");
    if (stem.starts_with("Waypoint_")) keys.push_back(stem);
    for (std::string_view state : {"_Found", "_Not_Found", "_"}) {
      keys.push_back(Joined(stem, state));
      for (std::string_view container : kContainers) {
        keys.push_back(stem + "_" + std::string(container) + std::string(state));
      }
    }
  }
  return keys;
}

// The closest of `candidates` to `text`, when it is close enough to be what
// was meant.
std::optional<std::string> Nearest(std::string_view text,
                                   const std::vector<std::string>& candidates) {
  const std::size_t allowed = std::clamp<std::size_t>(text.size() / 5, 1, 3);
  std::optional<std::string> best;
  std::size_t bestDistance = allowed + 1;
  for (const std::string& candidate : candidates) {
    const std::size_t d = Distance(text, candidate);
    if (d < bestDistance) {
      bestDistance = d;
      best = candidate;
    }
  }
  return best;
}

std::string Quoted(std::string_view text) {
  return "`" + std::string(text) + "`";
}

bool IsFixedKey(std::string_view key) {
  return std::any_of(std::begin(kFixedKeys), std::end(kFixedKeys),
                     [&](std::string_view fixed) { return FoldedEquals(key, fixed); });
}

// Why the program never reads `key` though its shape looks like a key it
// reads; empty when it is not such a key, none when it is read.
std::optional<std::string> ShapeProblem(std::string_view key,
                                        const std::vector<std::string>& words) {
  if (FoldedEndsWith(key, "_Prefix")) {
    const std::string_view stem = key.substr(0, key.size() - 7);
    if (IsCacheTypeWord(stem, words)) return std::nullopt;
    return ": " + Quoted(stem) + " is not a cache-type word";
  }
  if (IsTypeElementWord(key)) {
    // Any word is taken by its shape; only a near miss of a common one is
    // worth a word.
    const std::string_view second = key.substr(9);
    for (std::string_view common : kWaypointWords) {
      const std::size_t d = Distance(second, common);
      if (d > 0 && d <= 2 && second.size() > 3) {
        return " for waypoints of any type but `" + std::string(key.substr(0, 8)) + "|" +
               std::string(second) + "`";
      }
    }
    return std::nullopt;
  }
  // Symbol keys: the word, an optional container, then the found state.
  std::string_view head;
  for (std::string_view state : {"_Not_Found", "_Found", "_"}) {
    if (FoldedEndsWith(key, state)) {
      head = key.substr(0, key.size() - state.size());
      break;
    }
  }
  if (head.empty()) {
    if (LeadingWordLength(key, words) > 0) {
      return ": a key that starts with a cache-type word ends in `_Prefix`, `_Found`, "
             "`_Not_Found` or `_`";
    }
    return std::string();
  }
  const std::size_t wordLength = LeadingWordLength(head, words);
  if (wordLength == 0) return ": it does not start with a cache-type word";
  if (wordLength == head.size()) return std::nullopt;
  const std::string_view container = head.substr(wordLength + 1);
  for (std::string_view known : kContainers) {
    if (FoldedEquals(container, known)) return std::nullopt;
  }
  return ": " + Quoted(container) + " is not a container size of pocket queries";
}

// What is wrong with `key`, when the program never reads it.
std::optional<std::string> UnreadKeyProblem(std::string_view key,
                                            const std::vector<std::string>& words,
                                            const std::vector<std::string>& suggestable) {
  if (IsFixedKey(key)) return std::nullopt;
  if (!key.empty() && (key[0] == '#' || key[0] == ';' || key[0] == '[')) {
    return Quoted(key) +
           " is never read: the line holds `=`, so it is a setting, not a comment; keep `=` "
           "out of comment lines";
  }
  std::optional<std::string> reason = ShapeProblem(key, words);
  const std::optional<std::string> nearest = Nearest(key, suggestable);
  // A near miss of a fixed key is a typo even when its shape would be read.
  if (nearest && IsFixedKey(*nearest)) reason = std::string();
  if (!reason) return std::nullopt;

  std::string problem = Quoted(key) + " is never read" + *reason;
  if (nearest) {
    problem += "; did you mean " + Quoted(*nearest) + "?";
  } else if (const std::size_t cut = key.find_first_of(" -"); cut != std::string_view::npos) {
    // The word of a type ends at its first space or `-`: `Mega-Event Cache`
    // gives `Mega`.
    const std::size_t rest = key.find('_', cut);
    if (rest != std::string_view::npos && IsCacheTypeWord(key.substr(0, cut), words)) {
      problem += "; the word ends at the first space or `-` of the type: did you mean " +
                 Quoted(Joined(key.substr(0, cut), key.substr(rest))) + "?";
    }
  }
  return problem;
}

bool IsFormatCode(char c) {
  return std::string_view("abCyDdfHhIiLnNOPpSsTtY%").find(c) != std::string_view::npos ||
         IsDigit(c);
}

// The problems of one stored setting's value.
std::vector<std::string> ValueProblems(std::string_view key, std::string_view value) {
  std::vector<std::string> problems;
  if (FoldedEquals(key, "Waypoint_Max_Length") || FoldedEquals(key, "Desc_Max_Length")) {
    std::size_t pos = 0;
    if (!IsDigit(value.front())) {
      problems.push_back(Quoted(key) + " is " + Quoted(value) +
                         ", which is not a number, so no maximum length applies");
    } else if (ReadNumber(value, pos); pos < value.size()) {
      problems.push_back(Quoted(key) + " is " + Quoted(value) + ", which is read as " +
                         std::string(value.substr(0, pos)) + ": only the leading digits count");
    }
  }
  if (FoldedEquals(key, "Waypoint_Format") || FoldedEquals(key, "Desc_Format")) {
    for (std::size_t pos = value.find('%'); pos != std::string_view::npos;
         pos = value.find('%', pos)) {
      if (pos + 1 == value.size()) {
        problems.push_back(Quoted(key) +
                           " ends in a lone `%`, which is written as it stands; "
                           "write `%%` for a percent sign");
        break;
      }
      const std::size_t n = CharLength(value, pos + 1);
      if (!IsFormatCode(value[pos + 1]) || n > 1) {
        const std::string code(value.substr(pos, n + 1));
        problems.push_back(Quoted(key) + " has " + Quoted(code) +
                           ", which is not a format code and is written as text" +
                           (code == "% " ? " without its space" : "") +
                           "; write `%%` for a percent sign");
      }
      pos += n + 1;
    }
  }
  return problems;
}

struct CheckReport {
  std::string path;
  std::size_t count = 0;
  std::string text;
  void Add(std::size_t line, std::string_view problem) {
    ++count;
    text += path + ":" + std::to_string(line) + ": " + std::string(problem) + "\n";
  }
};

}  // namespace

int CheckSettings(const char* path) {
  // The file is read whole first, so that every line handed to the line
  // rules can be traced back to its physical line and its line end.
  std::string content;
  {
    FilePtr file(std::fopen(path, "r"));
    if (!file)
      Fatal(ExitStatus::kSettingsOpen, "Error opening settings file: " + std::string(path) + "\n");
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) content.append(buffer, n);
    if (std::ferror(file.get())) {
      Fatal(ExitStatus::kSettingsRead, "Error reading settings file: " + std::string(path) + "\n");
    }
  }

  const std::vector<std::string> words = CacheTypeWords();
  const std::vector<std::string> suggestable = SuggestableKeys(words);
  CheckReport report;
  report.path = path;
  std::unordered_map<std::string, std::size_t> firstLine;

  FilePtr stream(content.empty() ? nullptr : ::fmemopen(content.data(), content.size(), "r"));
  std::size_t lineNumber = 1;
  std::string line;
  while (stream && !std::feof(stream.get())) {
    const auto start = static_cast<std::size_t>(std::ftell(stream.get()));
    ReadLine(line, stream.get());
    const auto end = static_cast<std::size_t>(std::ftell(stream.get()));
    const std::size_t number = lineNumber;
    // Line ends consumed by this read: LF, or CR not followed by LF.
    for (std::size_t i = start; i < end; ++i) {
      if (content[i] == '\n' ||
          (content[i] == '\r' && (i + 1 == content.size() || content[i + 1] != '\n'))) {
        ++lineNumber;
      }
    }
    if (line.size() == kMaxSettingsLine && end < content.size() && content[end] != '\n' &&
        content[end] != '\r') {
      report.Add(number, "the line is longer than " + std::to_string(kMaxSettingsLine) +
                             " bytes; the rest is read as a line of its own");
    }
    if (line.find('\0') != std::string::npos) {
      report.Add(number, "the line holds a NUL byte, which ends it; the rest is ignored");
    }

    const std::string_view text = std::string_view(line).substr(0, line.find('\0'));
    const auto entry = ParseSettingLine(text);
    if (!entry) {
      const std::size_t first = text.find_first_not_of(" \t");
      if (first == std::string_view::npos) continue;
      const bool hasEquals = text.find('=') != std::string_view::npos;
      const char lead = text[first];
      if (!hasEquals && (lead == '#' || lead == ';' || lead == '[')) continue;
      const std::size_t eq = text.find('=', first + 1);
      if (eq == std::string_view::npos) {
        report.Add(number, "the line is ignored: it holds no `=` after the key");
      } else {
        std::string_view key = text.substr(first, eq - first);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
        report.Add(number, "the line is ignored: " + Quoted(key) +
                               " has an empty value (a built-in default cannot be removed)");
      }
      continue;
    }
    const auto [key, value] = *entry;
    if (const auto problem = UnreadKeyProblem(key, words, suggestable))
      report.Add(number, *problem);
    for (const std::string& problem : ValueProblems(key, value)) report.Add(number, problem);
    const auto [it, inserted] = firstLine.try_emplace(Folded(key), number);
    if (!inserted) {
      report.Add(number, Quoted(key) + " is set again (first on line " +
                             std::to_string(it->second) + "); this later line wins");
    }
  }

  if (report.count == 0) {
    report.text += report.path + ": no problems found\n";
  } else {
    report.text += report.path + ": " + std::to_string(report.count) +
                   (report.count == 1 ? " problem" : " problems") + " found\n";
  }
  WriteStandardOutput(report.text);
  return static_cast<int>(report.count == 0 ? ExitStatus::kSuccess : ExitStatus::kCheckFindings);
}

std::optional<int> RunOptionCommand(int argc, char** argv) {
  const std::string_view first = argc >= 2 ? argv[1] : "";
  if (argc == 2 && first == "--help") {
    std::string help(kVersionLine);
    help.append(kHelpIntro).append(kUsageLines).append(kHelpOptions);
    return WriteStandardOutput(help);
  }
  if (argc == 2 && first == "--version") return WriteStandardOutput(kVersionLine);
  if (argc == 3 && first == "--check") return CheckSettings(argv[2]);
  return std::nullopt;
}

}  // namespace trailmark
