#include "ini_settings.hpp"

#include <algorithm>

#include "file.hpp"
#include "mem_str.hpp"
#include "status.hpp"
#include "utf8.hpp"

namespace trailmark {

namespace {

constexpr bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// A line cut at the length limit ends after a whole UTF-8 character: when
// the cut falls inside one, its remaining continuation bytes are read too.
bool FinishCharacter(std::string& line, std::FILE* stream) {
  std::size_t lead = line.size();
  while (lead > 0 && line.size() - lead < 3 && IsContinuation(line[lead - 1])) {
    --lead;
  }
  if (lead == 0) return true;
  const std::size_t length = std::max<std::size_t>(1, LeadLength(line[lead - 1]));
  for (std::size_t have = line.size() - lead + 1; have < length; ++have) {
    const int c = std::getc(stream);
    if (c == EOF) return !std::ferror(stream);
    if (!IsContinuation(static_cast<char>(c))) {
      std::ungetc(c, stream);
      break;
    }
    line.push_back(static_cast<char>(c));
  }
  return true;
}

}  // namespace

std::size_t FoldedKeyHash::operator()(std::string_view key) const noexcept {
  // FNV-1a over the folded bytes: keys are short and few.
  std::size_t h = 1469598103934665603ull;
  for (char c : key) {
    h ^= static_cast<unsigned char>(ToLowerAscii(c));
    h *= 1099511628211ull;
  }
  return h;
}

bool FoldedKeyEqual::operator()(std::string_view a, std::string_view b) const noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
  }
  return true;
}

void WriteSetting(SettingsList& list, std::string_view key, std::string_view value) {
  std::string folded(key);
  LowercaseString(folded);
  list.entries.insert_or_assign(std::move(folded), std::string(value));
}

std::optional<std::string_view> GetSetting(const SettingsList& list, std::string_view key) {
  const auto it = list.entries.find(key);
  if (it == list.entries.end()) return std::nullopt;
  return std::string_view(it->second);
}

void FreeSettings(SettingsList& list) {
  list.entries.clear();
}

std::optional<LineEnd> ReadLine(std::string& line, std::FILE* stream, bool firstLine) {
  line.clear();
  if (firstLine) {
    // The mark is matched byte by byte; a partial match is the start of the
    // line, read as any other bytes.
    for (const char m : kByteOrderMark) {
      const int c = std::getc(stream);
      if (c == EOF || c == '\n' || c == '\r' || static_cast<char>(c) != m) {
        if (c != EOF) std::ungetc(c, stream);
        break;
      }
      line.push_back(m);
    }
    if (line == kByteOrderMark) line.clear();
  }
  while (line.size() < kMaxSettingsLine) {
    const int c = std::getc(stream);
    if (c == EOF) {
      if (std::ferror(stream)) return std::nullopt;
      return LineEnd::kEnd;
    }
    if (c == '\n') return LineEnd::kLf;
    if (c == '\r') return LineEnd::kCr;
    line.push_back(static_cast<char>(c));
  }
  if (!FinishCharacter(line, stream)) return std::nullopt;
  return LineEnd::kLimit;
}

std::optional<std::pair<std::string_view, std::string_view>> ParseSettingLine(
    std::string_view line) {
  line = line.substr(0, line.find('\0'));
  // Trailing blanks go, but never the line's first byte.
  std::size_t end = line.size();
  while (end > 1 && IsBlank(line[end - 1])) --end;
  line = line.substr(0, end);

  std::size_t start = 0;
  while (start < line.size() && IsBlank(line[start])) ++start;
  if (start == line.size()) return std::nullopt;

  // The key's first byte is never the separator, even when it is `=`.
  const std::size_t eq = line.find('=', start + 1);
  if (eq == std::string_view::npos) return std::nullopt;

  std::size_t keyEnd = eq;
  while (keyEnd > start && IsBlank(line[keyEnd - 1])) --keyEnd;
  std::size_t valueStart = eq + 1;
  while (valueStart < line.size() && IsBlank(line[valueStart])) ++valueStart;
  if (valueStart == line.size()) return std::nullopt;
  return std::pair{line.substr(start, keyEnd - start), line.substr(valueStart)};
}

bool ReadSettingsStream(SettingsList& list, std::FILE* stream) {
  std::string line;
  for (bool first = true; !std::feof(stream); first = false) {
    if (!ReadLine(line, stream, first)) return false;
    if (const auto entry = ParseSettingLine(line)) WriteSetting(list, entry->first, entry->second);
  }
  return true;
}

void ReadSettings(SettingsList& list, const char* path) {
  const FilePtr file = platform::OpenForReading(path);
  if (!file)
    Fatal(ExitStatus::kSettingsOpen, "Error opening settings file: " + std::string(path) + "\n");
  if (!ReadSettingsStream(list, file.get())) {
    Fatal(ExitStatus::kSettingsRead, "Error reading settings file: " + std::string(path) + "\n");
  }
}

}  // namespace trailmark
