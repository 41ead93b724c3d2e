// What the web build asks node, where the runtime of emscripten keeps its own
// idea: the process's umask, user, terminal width and free space, a flush
// that reaches the device, local time. Each answers as the runtime would
// where there is no node (a browser), which has no process to ask. The rest
// of the web build's platform is platform_posix.cpp.
#include "platform.hpp"

#include <emscripten.h>
#include <iconv.h>
#include <strings.h>
#include <unistd.h>
#include <utf8proc.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cp437_table.h"

// The process's umask (set and put back: asked without an argument, node
// warns of a deprecation on standard error).
EM_JS(int, trailmark_node_umask, (), {
  if (typeof process != 'object') return 18;
  var mask = process.umask(18);
  process.umask(mask);
  return mask;
});

// Makes node's local time UTC: node reads TZ again when it is assigned.
EM_JS(void, trailmark_node_use_utc, (), {
  if (typeof process == 'object') process.env.TZ = 'UTC';
});

// The columns of the terminal of standard output, 0 when it is none.
EM_JS(int, trailmark_node_columns, (), {
  if (typeof process != 'object' || !require('tty').isatty(1)) return 0;
  return process.stdout.columns || 0;
});

// The bytes free to the user on the file system of `path`, -1 when node
// cannot tell (the runtime's statvfs gives the same made-up figures for
// every path, also a missing one).
EM_JS(double, trailmark_node_free_space, (const char* path), {
  if (typeof process != 'object') return -1;
  try {
    var s = require('fs').statfsSync(UTF8ToString(path));
    return s.bavail * s.bsize;
  } catch (e) {
    return -1;
  }
});

// Flushes the file open as `fd` to its device; -1 on failure. The runtime's
// fsync does nothing for a file node opened.
EM_JS(int, trailmark_node_fsync, (int fd), {
  var stream = typeof FS == 'object' ? FS.getStream(fd) : null;
  if (!stream || typeof stream.nfd != 'number') return -1;
  try {
    require('fs').fsyncSync(stream.nfd);
    return 0;
  } catch (e) {
    return -1;
  }
});

// Flushes the folder at `path` to its device, when node can (the runtime's
// fsync does nothing for a file node opened, and it opens no folder).
EM_JS(void, trailmark_node_fsync_folder, (const char* path), {
  if (typeof process != 'object') return;
  var fs = require('fs');
  try {
    var fd = fs.openSync(UTF8ToString(path), 'r');
    try {
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
  } catch (e) {
  }
});

// The user the program runs as, which the runtime gives as 0 (root) for
// everyone.
EM_JS(int, trailmark_node_uid, (),
      { return typeof process == 'object' && process.getuid ? process.getuid() : 0; });

// Writes the name of that user into `buffer` of `size` bytes, NUL-ended;
// 0 when there is none (the runtime knows no user names at all).
EM_JS(int, trailmark_node_user_name, (char* buffer, int size), {
  try {
    return stringToUTF8(require('os').userInfo().username, buffer, size);
  } catch (e) {
    return 0;
  }
});
namespace trailmark::platform {

namespace detail {

// The runtime keeps a umask of its own, 0777 whatever the process's, while
// node creates the files under the process's.
mode_t CreationMask() {
  return static_cast<mode_t>(trailmark_node_umask());
}

uid_t UserId() {
  return static_cast<uid_t>(trailmark_node_uid());
}

std::string UserName() {
  char name[256];
  if (trailmark_node_user_name(name, sizeof name) <= 0) return {};
  return name;
}

}  // namespace detail

bool ReservedSpaceIsFree() {
  // The memory of a WebAssembly program is all its own once it has grown,
  // written or not.
  return false;
}

void UseUtcAsLocalTime() {
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  // The runtime takes local time from JavaScript's Date, which reads no C
  // environment.
  trailmark_node_use_utc();
}

std::optional<std::size_t> TerminalWidth() {
  // The runtime's terminals report no size; node knows it.
  const int columns = trailmark_node_columns();
  if (columns > 0) return static_cast<std::size_t>(columns);
  return std::nullopt;
}

std::optional<std::uint64_t> FreeSpace(const std::string& path) {
  const double bytes = trailmark_node_free_space(path.c_str());
  if (bytes < 0) return std::nullopt;
  return static_cast<std::uint64_t>(bytes);
}

bool FlushToDevice(std::FILE* stream) {
  if (std::fflush(stream) != 0) return false;
  if (trailmark_node_fsync(::fileno(stream)) == 0) return true;
  errno = EIO;
  return false;
}

void FlushFolderOf(const std::string& path) {
  trailmark_node_fsync_folder(detail::FolderOf(path).c_str());
}

}  // namespace trailmark::platform

// The one conversion of names libarchive asks for (the names of zip members
// not marked as UTF-8, read as CP437), by the table the Linux program's C
// library gives (cmake/cp437_table.cmake), in place of the C library's
// iconv, whose tables of every character set it knows would take a third of
// the browser's download. Every other conversion is refused as one of a
// character set nobody knows; libarchive converts between UTF-8 and UTF-16
// itself.
extern "C" iconv_t iconv_open(const char* to, const char* from) {
  if (::strcasecmp(from, "CP437") == 0 && ::strcasecmp(to, "UTF-8") == 0) {
    // The handle is the table it converts by.
    return const_cast<char32_t*>(kCp437ToUnicode);
  }
  errno = EINVAL;
  return reinterpret_cast<iconv_t>(-1);
}

extern "C" size_t iconv(iconv_t /*descriptor*/, char** in, size_t* inLeft, char** out,
                        size_t* outLeft) {
  // CP437 has no shift state to reset or write.
  if (in == nullptr || *in == nullptr) return 0;
  while (*inLeft > 0) {
    utf8proc_uint8_t bytes[4];
    const auto n = static_cast<std::size_t>(utf8proc_encode_char(
        static_cast<utf8proc_int32_t>(kCp437ToUnicode[static_cast<unsigned char>(**in)]), bytes));
    if (*outLeft < n) {
      errno = E2BIG;
      return static_cast<size_t>(-1);
    }
    std::memcpy(*out, bytes, n);
    *out += n;
    *outLeft -= n;
    ++*in;
    --*inLeft;
  }
  return 0;
}

extern "C" int iconv_close(iconv_t /*descriptor*/) {
  return 0;
}
