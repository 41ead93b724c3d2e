#include "ini_settings.hpp"

#include <algorithm>
#include <cstdint>

#include "file.hpp"
#include "mem_str.hpp"
#include "platform.hpp"
#include "status.hpp"
#include "utf8.hpp"

namespace trailmark {

namespace {

// A line cut at the length limit ends after a whole UTF-8 character: when
// the cut falls inside one, its remaining continuation bytes are read too.
bool FinishCharacter(std::string& line, SettingsInput& input) {
  std::size_t lead = line.size();
  while (lead > 0 && line.size() - lead < 3 && IsContinuation(line[lead - 1])) {
    --lead;
  }
  if (lead == 0) return true;
  const std::size_t length = std::max<std::size_t>(1, LeadLength(line[lead - 1]));
  for (std::size_t have = line.size() - lead + 1; have < length; ++have) {
    const int c = input.Get();
    if (c == EOF) return !input.Failed();
    if (!IsContinuation(static_cast<char>(c))) {
      input.Unget(c);
      break;
    }
    line.push_back(static_cast<char>(c));
  }
  return true;
}

// What a UTF-16 character of ASCII leaves after its ASCII byte is taken:
// a NUL byte. Blanks, line ends and NUL bytes are skipped to find where a
// file's text starts.
constexpr std::string_view kSkippedAtStart{" \t\r\n\0", 5};

// The byte-order marks of UTF-8 and of UTF-16 in either byte order.
constexpr std::string_view kMarks[] = {kByteOrderMark, "\xFF\xFE", "\xFE\xFF"};

std::string_view WithoutMark(std::string_view head) {
  for (std::string_view mark : kMarks) {
    if (head.starts_with(mark)) return head.substr(mark.size());
  }
  return head;
}

// A control character other than TAB, LF and CR, which text does not hold.
constexpr bool IsControl(unsigned char c) {
  return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F;
}

}  // namespace

SettingsFileKind SettingsFileKindOf(std::string_view head) {
  // A GPX file named first (the arguments swapped) is told by its first
  // character; UTF-16 is tested before NUL bytes, which it is full of.
  const std::string_view text = WithoutMark(head);
  const std::size_t first = text.find_first_not_of(kSkippedAtStart);
  if (first != std::string_view::npos && text[first] == '<') return SettingsFileKind::kXml;
  if (IsZipSignature(head)) return SettingsFileKind::kArchive;
  if (head.find('\0') != std::string_view::npos) return SettingsFileKind::kBinary;
  // Settings in ISO-8859-1 hold a stray byte here and there, binary data
  // mostly such bytes and controls. A character the end of the head cuts
  // counts as text.
  std::size_t textBytes = 0;
  for (std::size_t pos = 0; pos < head.size();) {
    const auto c = static_cast<unsigned char>(head[pos]);
    const std::size_t length = CharLength(head, pos);
    if (length > 1 || (c < 0x80 && !IsControl(c)) || pos + LeadLength(head[pos]) > head.size()) {
      textBytes += length;
    }
    pos += length;
  }
  return 2 * textBytes < head.size() ? SettingsFileKind::kBinary : SettingsFileKind::kSettings;
}

void SettingsFileHead::Add(std::string_view line, LineEnd end) {
  if (kind_) return;
  bytes_.append(line);
  if (end == LineEnd::kLf) bytes_.push_back('\n');
  if (end == LineEnd::kCr) bytes_.push_back('\r');
  if (bytes_.size() >= kSettingsKindBytes || end == LineEnd::kEnd) {
    kind_ = SettingsFileKindOf(bytes_);
  }
}

std::size_t SettingsFileHead::FirstTextLine() const {
  // Counted as ReadLine ends lines: at LF, at CR, and once for CR LF.
  const std::string_view text = WithoutMark(bytes_);
  const std::size_t first = std::min(text.find_first_not_of(kSkippedAtStart), text.size());
  std::size_t line = 1;
  for (std::size_t pos = 0; pos < first; ++pos) {
    if (text[pos] == '\r' || (text[pos] == '\n' && (pos == 0 || text[pos - 1] != '\r'))) ++line;
  }
  return first == text.size() ? 1 : line;
}

std::string NotSettingsProblem(SettingsFileKind kind) {
  std::string_view what = "binary data";
  if (kind == SettingsFileKind::kXml) what = "an XML document";
  if (kind == SettingsFileKind::kArchive) what = "a zip archive";
  std::string problem("this is ");
  problem.append(what).append(
      ", not a settings file; a run takes the settings file first: trailmark settings.ini "
      "gpxfile.gpx");
  return problem;
}

std::string SettingsFileKindNumber(SettingsFileKind kind) {
  switch (kind) {
    case SettingsFileKind::kArchive:
      return "1";
    case SettingsFileKind::kXml:
      return "2";
    case SettingsFileKind::kBinary:
      return "3";
    case SettingsFileKind::kSettings:
      break;
  }
  return "0";
}

std::string NotSettingsMessage(std::string_view path, std::size_t line, SettingsFileKind kind) {
  std::string message(path);
  message.append(":").append(std::to_string(line)).append(": ");
  return message.append(NotSettingsProblem(kind)).append("\n");
}

std::size_t FoldedKeyHash::operator()(std::string_view key) const noexcept {
  // FNV-1a over the folded bytes: keys are short and few. Its parameters
  // for the width of size_t: 64 bits, or 32 in a WebAssembly program.
  constexpr bool kWide = sizeof(std::size_t) >= sizeof(std::uint64_t);
  constexpr std::size_t kBasis =
      kWide ? static_cast<std::size_t>(1469598103934665603ull) : std::size_t{2166136261u};
  constexpr std::size_t kPrime =
      kWide ? static_cast<std::size_t>(1099511628211ull) : std::size_t{16777619u};
  std::size_t h = kBasis;
  for (char c : key) {
    h ^= static_cast<unsigned char>(ToLowerAscii(c));
    h *= kPrime;
  }
  return h;
}

bool FoldedKeyEqual::operator()(std::string_view a, std::string_view b) const noexcept {
  return EqualsFolded(a, b);
}

void WriteSetting(SettingsList& list, std::string_view key, std::string_view value) {
  list.entries.insert_or_assign(Folded(key), std::string(value));
}

std::optional<std::string_view> GetSetting(const SettingsList& list, std::string_view key) {
  const auto it = list.entries.find(key);
  if (it == list.entries.end()) return std::nullopt;
  return std::string_view(it->second);
}

int SettingsInput::Get() {
  if (stream_ != nullptr) return std::getc(stream_);
  if (position_ == text_.size()) {
    ended_ = true;
    return EOF;
  }
  return static_cast<unsigned char>(text_[position_++]);
}

void SettingsInput::Unget(int c) {
  if (stream_ != nullptr) {
    std::ungetc(c, stream_);
    return;
  }
  ended_ = false;
  --position_;
}

int SettingsInput::Peek() {
  const int c = Get();
  if (c != EOF) Unget(c);
  return c;
}

bool SettingsInput::Ended() const {
  return stream_ != nullptr ? std::feof(stream_) != 0 : ended_;
}

bool SettingsInput::Failed() const {
  return stream_ != nullptr && std::ferror(stream_) != 0;
}

std::optional<LineEnd> ReadLine(std::string& line, SettingsInput& input, bool firstLine) {
  line.clear();
  if (firstLine) {
    // The mark is matched byte by byte; a partial match is the start of the
    // line, read as any other bytes.
    for (const char m : kByteOrderMark) {
      const int c = input.Get();
      if (c == EOF || c == '\n' || c == '\r' || static_cast<char>(c) != m) {
        if (c != EOF) input.Unget(c);
        break;
      }
      line.push_back(m);
    }
    if (line == kByteOrderMark) line.clear();
  }
  while (line.size() < kMaxSettingsLine) {
    const int c = input.Get();
    if (c == EOF) {
      if (input.Failed()) return std::nullopt;
      return LineEnd::kEnd;
    }
    if (c == '\n') return LineEnd::kLf;
    if (c == '\r') return LineEnd::kCr;
    line.push_back(static_cast<char>(c));
  }
  if (!FinishCharacter(line, input)) return std::nullopt;
  return LineEnd::kLimit;
}

std::optional<std::pair<std::string_view, std::string_view>> ParseSettingLine(
    std::string_view line) {
  line = line.substr(0, line.find('\0'));
  // Trailing blanks go, but never the line's first byte.
  std::size_t end = line.size();
  while (end > 1 && IsLineBlank(line[end - 1])) --end;
  line = line.substr(0, end);

  std::size_t start = 0;
  while (start < line.size() && IsLineBlank(line[start])) ++start;
  if (start == line.size()) return std::nullopt;

  // The key's first byte is never the separator, even when it is `=`.
  const std::size_t eq = line.find('=', start + 1);
  if (eq == std::string_view::npos) return std::nullopt;

  std::size_t keyEnd = eq;
  while (keyEnd > start && IsLineBlank(line[keyEnd - 1])) --keyEnd;
  std::size_t valueStart = eq + 1;
  while (valueStart < line.size() && IsLineBlank(line[valueStart])) ++valueStart;
  if (valueStart == line.size()) return std::nullopt;
  return std::pair{line.substr(start, keyEnd - start), line.substr(valueStart)};
}

bool ReadSettingsStream(SettingsList& list, SettingsInput& input, SettingsFileHead* head) {
  std::string line;
  for (bool first = true; !input.Ended(); first = false) {
    const std::optional<LineEnd> end = ReadLine(line, input, first);
    if (!end) return false;
    if (head != nullptr) {
      head->Add(line, *end);
      if (head->IsOtherKind()) return true;
    }
    if (const auto entry = ParseSettingLine(line)) WriteSetting(list, entry->first, entry->second);
  }
  return true;
}

bool ReadSettingsStream(SettingsList& list, std::FILE* stream, SettingsFileHead* head) {
  SettingsInput input(stream);
  return ReadSettingsStream(list, input, head);
}

FilePtr OpenSettingsFile(const char* path) {
  // A folder opens on POSIX and fails at its first read; it is no settings
  // file on any system.
  std::optional<std::string> problem = platform::ReadProblem(path);
  FilePtr file;
  if (!problem) {
    file = platform::OpenForReading(path);
    if (!file) problem = platform::ErrorText();
  }
  if (problem) {
    Fatal(ExitStatus::kSettingsOpen,
          "Error opening settings file: " + std::string(path) + "\n" + *problem + "\n");
  }
  return file;
}

void SettingsReadFailure(const char* path) {
  Fatal(ExitStatus::kSettingsRead, "Error reading settings file: " + std::string(path) + "\n");
}

namespace {

// Ends the run when the settings that `head` gathered are another kind of
// file.
void RefuseOtherKind(const SettingsFileHead& head, std::string_view name) {
  if (head.IsOtherKind()) {
    Fatal(ExitStatus::kNotSettings, NotSettingsMessage(name, head.FirstTextLine(), *head.Kind()),
          FactsOf(FactCode::kNotSettings, {name, SettingsFileKindNumber(*head.Kind())}));
  }
}

}  // namespace

void ReadSettings(SettingsList& list, const char* path) {
  const FilePtr file = OpenSettingsFile(path);
  SettingsFileHead head;
  if (!ReadSettingsStream(list, file.get(), &head)) SettingsReadFailure(path);
  RefuseOtherKind(head, path);
}

void ReadSettingsText(SettingsList& list, std::string_view text, std::string_view name) {
  SettingsInput input(text);
  SettingsFileHead head;
  ReadSettingsStream(list, input, &head);
  RefuseOtherKind(head, name);
}

}  // namespace trailmark
