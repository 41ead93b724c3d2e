// The engine's C interface (src/engine.hpp) as the worker calls it
// (engine-worker.js): each call takes what it needs from `Module.host`,
// an object the worker sets before the call, and hands the engine's reads,
// outputs and records to that object's functions.
//
//   host.bytes(key)          a Uint8Array, or null: the UTF-8 texts
//                            ("settings", "settingsName", "outputName",
//                            "input:N"; "folder", the name of the folder
//                            chosen for a receiver, null for none) and the
//                            answers for that folder: "answers", per answer
//                            its path and its kind ("folder", "file" or
//                            "none") joined by NUL bytes, and "answer:N",
//                            the entries of answer N (each its kind, one of
//                            "f", "d", "l", "o" for file, folder, link,
//                            other, then its name, joined by NUL bytes) or
//                            the bytes of its file
//   host.sizes               the sizes of the inputs, in order
//   host.read(i, offset, n)  up to n bytes of input i from offset, a
//                            Uint8Array; null when the input cannot be read
//   host.reading(i)          the engine reads input i from now on
//   host.open(name)          true when the output `name` is opened
//   host.write(view)         true when the bytes are taken; `view` is a view
//                            of the engine's memory, valid during the call
//   host.close(commit)       true when the output is done
//   host.record(kind, number, texts)
#include <emscripten.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine.hpp"

// clang-format off
EM_JS(int, trailmark_host_bytes_size, (const char* key), {
  var bytes = Module['host']['bytes'](UTF8ToString(key));
  return bytes ? bytes.length : -1;
});

EM_JS(void, trailmark_host_bytes, (const char* key, char* buffer), {
  HEAPU8.set(Module['host']['bytes'](UTF8ToString(key)), buffer);
});

EM_JS(int, trailmark_host_input_count, (), {
  return Module['host']['sizes'].length;
});

EM_JS(double, trailmark_host_input_size, (int input), {
  return Module['host']['sizes'][input];
});

EM_JS(double, trailmark_host_read, (int input, double offset, char* buffer, double size), {
  var bytes = Module['host']['read'](input, offset, size);
  if (!bytes) return -1;
  HEAPU8.set(bytes, buffer);
  return bytes.length;
});

EM_JS(void, trailmark_host_reading, (int input), {
  Module['host']['reading'](input);
});

EM_JS(int, trailmark_host_open, (const char* name, int size), {
  return Module['host']['open'](UTF8ToString(name, size)) ? 0 : 1;
});

EM_JS(int, trailmark_host_write, (const char* data, int size), {
  return Module['host']['write'](HEAPU8.subarray(data, data + size)) ? 0 : 1;
});

EM_JS(int, trailmark_host_close, (int commit), {
  return Module['host']['close'](commit != 0) ? 0 : 1;
});

EM_JS(void, trailmark_host_record, (int kind, double number, const TrailmarkText* texts, int count), {
  var strings = [];
  for (var i = 0; i < count; i++) {
    var data = HEAPU32[(texts >> 2) + 2 * i];
    var size = HEAPU32[(texts >> 2) + 2 * i + 1];
    strings.push(UTF8ToString(data, size));
  }
  Module['host']['record'](kind, number, strings);
});
// clang-format on

namespace {

// The bytes the host gives under `key`, none when it gives none.
std::optional<std::string> HostBytes(const std::string& key) {
  const int size = trailmark_host_bytes_size(key.c_str());
  if (size < 0) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  trailmark_host_bytes(key.c_str(), bytes.data());
  return bytes;
}

std::string HostText(const std::string& key) {
  return HostBytes(key).value_or(std::string());
}

TrailmarkText TextOf(const std::string& text) {
  return TrailmarkText{text.data(), text.size()};
}

// Texts the host gives under `key` joined by NUL bytes; none when it gives
// none.
struct Texts {
  std::vector<std::string> texts;
};

std::optional<Texts> HostTexts(const std::string& key) {
  const std::optional<std::string> bytes = HostBytes(key);
  if (!bytes) return std::nullopt;
  Texts split;
  if (bytes->empty()) return split;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = bytes->find('\0', start);
    split.texts.push_back(bytes->substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return split;
}

// The folder chosen for a receiver and the host's answers for it; none
// when the host gives no folder.
class HostMedium {
 public:
  HostMedium() {
    const std::optional<std::string> folder = HostBytes("folder");
    if (!folder) return;
    folder_ = *folder;
    const std::vector<std::string> answers = HostTexts("answers").value_or(Texts{}).texts;
    const std::size_t count = answers.size() / 2;
    paths_.assign(answers.begin(), answers.end());
    contents_.resize(count);
    names_.resize(count);
    entries_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string& kind = answers[2 * i + 1];
      TrailmarkAnswer answer{TextOf(paths_[2 * i]), TRAILMARK_ANSWER_NONE, nullptr, 0, {}};
      const std::string key = "answer:" + std::to_string(i);
      if (kind == "file") {
        answer.kind = TRAILMARK_ANSWER_FILE;
        contents_[i] = HostBytes(key).value_or(std::string());
        answer.bytes = TextOf(contents_[i]);
      } else if (kind == "folder") {
        answer.kind = TRAILMARK_ANSWER_FOLDER;
        names_[i] = HostTexts(key).value_or(Texts{}).texts;
        for (const std::string& entry : names_[i]) {
          if (entry.empty()) continue;
          const char letter = entry.front();
          const int entryKind = letter == 'd'   ? TRAILMARK_ENTRY_FOLDER
                                : letter == 'l' ? TRAILMARK_ENTRY_LINK
                                : letter == 'o' ? TRAILMARK_ENTRY_OTHER
                                                : TRAILMARK_ENTRY_FILE;
          entries_[i].push_back(
              TrailmarkFolderEntry{TrailmarkText{entry.data() + 1, entry.size() - 1}, entryKind});
        }
        answer.entries = entries_[i].data();
        answer.entryCount = entries_[i].size();
      }
      handed_.push_back(answer);
    }
    medium_ = TrailmarkMedium{TextOf(folder_), handed_.data(), handed_.size()};
  }
  HostMedium(const HostMedium&) = delete;
  HostMedium& operator=(const HostMedium&) = delete;

  /// The medium, null without a folder.
  const TrailmarkMedium* Get() const { return medium_ ? &*medium_ : nullptr; }

 private:
  std::string folder_;
  std::vector<std::string> paths_;
  std::vector<std::string> contents_;
  std::vector<std::vector<std::string>> names_;
  std::vector<std::vector<TrailmarkFolderEntry>> entries_;
  std::vector<TrailmarkAnswer> handed_;
  std::optional<TrailmarkMedium> medium_;
};

TrailmarkHost Host() {
  TrailmarkHost host{};
  host.read = [](void* /*state*/, std::uint32_t input, std::uint64_t offset, char* buffer,
                 std::size_t size) -> std::int64_t {
    return static_cast<std::int64_t>(trailmark_host_read(
        static_cast<int>(input), static_cast<double>(offset), buffer, static_cast<double>(size)));
  };
  host.reading = [](void* /*state*/, std::uint32_t input) {
    trailmark_host_reading(static_cast<int>(input));
  };
  host.open = [](void* /*state*/, TrailmarkText name) {
    return trailmark_host_open(name.data, static_cast<int>(name.size));
  };
  host.write = [](void* /*state*/, const char* data, std::size_t size) {
    return trailmark_host_write(data, static_cast<int>(size));
  };
  host.close = [](void* /*state*/, int commit) { return trailmark_host_close(commit); };
  host.record = [](void* /*state*/, int kind, std::uint64_t number, const TrailmarkText* texts,
                   std::size_t count) {
    trailmark_host_record(kind, static_cast<double>(number), texts, static_cast<int>(count));
  };
  return host;
}

// The inputs the host gives, with the names they refer to.
struct HostInputs {
  HostInputs() {
    const int count = trailmark_host_input_count();
    names.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) names.push_back(HostText("input:" + std::to_string(i)));
    for (int i = 0; i < count; ++i) {
      inputs.push_back(TrailmarkInput{TextOf(names[static_cast<std::size_t>(i)]),
                                      static_cast<std::uint64_t>(trailmark_host_input_size(i))});
    }
  }
  std::vector<std::string> names;
  std::vector<TrailmarkInput> inputs;
};

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* trailmark_web_version() {
  return trailmark_version();
}

EMSCRIPTEN_KEEPALIVE int trailmark_web_check() {
  const TrailmarkHost host = Host();
  const std::string settings = HostText("settings");
  const std::string name = HostText("settingsName");
  return trailmark_check(&host, TextOf(settings), TextOf(name));
}

EMSCRIPTEN_KEEPALIVE int trailmark_web_preview(int rowLimit) {
  const TrailmarkHost host = Host();
  const std::string settings = HostText("settings");
  const std::string name = HostText("settingsName");
  const HostInputs inputs;
  const HostMedium receiver;
  return trailmark_preview_into(&host, TextOf(settings), TextOf(name), inputs.inputs.data(),
                                inputs.inputs.size(), static_cast<std::size_t>(rowLimit),
                                receiver.Get());
}

EMSCRIPTEN_KEEPALIVE int trailmark_web_run(int kind) {
  const TrailmarkHost host = Host();
  const std::string settings = HostText("settings");
  const std::string name = HostText("settingsName");
  const std::string output = HostText("outputName");
  const HostInputs inputs;
  const HostMedium receiver;
  return trailmark_run(&host, TextOf(settings), TextOf(name), inputs.inputs.data(),
                       inputs.inputs.size(), kind, TextOf(output), receiver.Get());
}

EMSCRIPTEN_KEEPALIVE int trailmark_web_run_preview(int kind, int rowLimit) {
  const TrailmarkHost host = Host();
  const std::string settings = HostText("settings");
  const std::string name = HostText("settingsName");
  const std::string output = HostText("outputName");
  const HostInputs inputs;
  return trailmark_run_preview(&host, TextOf(settings), TextOf(name), inputs.inputs.data(),
                               inputs.inputs.size(), kind, TextOf(output),
                               static_cast<std::size_t>(rowLimit));
}

EMSCRIPTEN_KEEPALIVE int trailmark_web_receiver() {
  const TrailmarkHost host = Host();
  const HostMedium medium;
  if (medium.Get() == nullptr) return 127;
  return trailmark_receiver(&host, medium.Get());
}

}  // extern "C"
