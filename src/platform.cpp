// What every system shares of the platform: paths, the mount table's lines,
// the system's words for an error, the start of the program. The build adds
// the file of the system it builds for: platform_posix.cpp (Linux, macOS and
// the web build, with platform_web.cpp for what the web build asks node) or
// platform_windows.cpp.
#include "platform.hpp"

#include <utf8proc.h>

#include <cerrno>
#include <cstring>

namespace trailmark::platform {

namespace detail {

std::size_t DecodeUtf8(std::string_view text, std::size_t pos, std::int32_t& code) {
  utf8proc_int32_t decoded = 0;
  const utf8proc_ssize_t n =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                       static_cast<utf8proc_ssize_t>(text.size() - pos), &decoded);
  if (n <= 0) return 0;
  code = decoded;
  return static_cast<std::size_t>(n);
}

std::string FolderOf(std::string_view path) {
  std::string_view folder = path.substr(0, path.size() - LastPathComponent(path).size());
  while (folder.size() > 1 && IsPathSeparator(folder.back())) folder.remove_suffix(1);
  if (folder.empty()) return ".";
  return std::string(folder);
}

}  // namespace detail

namespace {

// The file systems receivers and memory cards are mounted as on Linux.
constexpr std::string_view kRemovableFileSystems[] = {"vfat",  "msdos",   "exfat",  "ntfs",
                                                      "ntfs3", "fuseblk", "hfsplus"};

// A mount-table field with its octal escapes (`\040`) decoded; other
// backslashes stay as they are.
std::string DecodeMountField(std::string_view field) {
  std::string decoded;
  decoded.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto octal = [&](std::size_t at, char high) {
      return at < field.size() && field[at] >= '0' && field[at] <= high;
    };
    if (field[i] == '\\' && octal(i + 1, '3') && octal(i + 2, '7') && octal(i + 3, '7')) {
      decoded.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                          field[i + 3] - '0'));
      i += 3;
    } else {
      decoded.push_back(field[i]);
    }
  }
  return decoded;
}

}  // namespace

std::string TemporaryName(std::string_view name, std::string_view suffix) {
  return std::string(".").append(name).append(".").append(suffix);
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && !IsPathSeparator(path.back())) path.push_back(detail::kPathSeparator);
  return path.append(name);
}

std::optional<std::string> RemovableMountFolder(std::string_view line) {
  std::string_view fields[3];
  std::size_t count = 0;
  for (std::size_t start = 0; count < 3 && start < line.size();) {
    std::size_t end = line.find_first_of(" \t\n", start);
    if (end == std::string_view::npos) end = line.size();
    if (end > start) fields[count++] = line.substr(start, end - start);
    start = end + 1;
  }
  if (count < 3) return std::nullopt;
  const std::string_view type = fields[2];
  bool removable = false;
  for (const std::string_view known : kRemovableFileSystems) removable = removable || type == known;
  if (type.starts_with("fuse.") && type.substr(5).find("mtp") != std::string_view::npos) {
    removable = true;
  }
  if (!removable) return std::nullopt;
  return DecodeMountField(fields[1]);
}

std::string_view LastPathComponent(std::string_view path) {
  std::size_t start = path.size();
  while (start > 0 && !IsPathSeparator(path[start - 1])) --start;
  return path.substr(start);
}

std::string ErrorText() {
  return std::strerror(errno);
}

std::optional<std::string> OutputProblem(const char* path) {
  if (IsDirectory(path)) return std::string(kFolderProblem);
  return std::nullopt;
}

int RunProgram(int argc, char** argv, int (*run)(int argc, char** argv)) {
  PrepareStandardStreams();
  std::vector<std::string> args = CommandLineArguments(argc, argv);
  std::vector<char*> pointers;
  pointers.reserve(args.size() + 1);
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  return run(static_cast<int>(args.size()), pointers.data());
}

}  // namespace trailmark::platform
