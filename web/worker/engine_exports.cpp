// The engine's C interface (src/engine.hpp) as the worker calls it
// (engine-worker.js): each call takes what it needs from `Module.host`,
// an object the worker sets before the call, and hands the engine's reads,
// outputs and records to that object's functions.
//
//   host.bytes(key)          a Uint8Array, or null: the UTF-8 texts and the
//                            device files ("settings", "settingsName",
//                            "outputName", "input:N"; "folder", the name of
//                            the folder chosen; "entries", "gpxEntries",
//                            "ggzEntries", folder entries joined by NUL
//                            bytes, a folder's ending in "/"; "places",
//                            per receiver root its name, Garmin folder and
//                            device file's name, joined by NUL bytes;
//                            "deviceFile:N"; "receiver", the texts of the
//                            receiver of a run joined by NUL bytes)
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

// The entries of a folder the host lists under `key`: names joined by NUL
// bytes, a folder's ending in `/`.
struct FolderEntries {
  explicit FolderEntries(const std::string& key) {
    names = HostTexts(key).value_or(Texts{}).texts;
    for (std::string& name : names) {
      const bool folder = name.ends_with('/');
      if (folder) name.pop_back();
      entries.push_back(TrailmarkFolderEntry{TextOf(name), folder ? 1 : 0});
    }
  }
  FolderEntries(const FolderEntries&) = delete;
  FolderEntries& operator=(const FolderEntries&) = delete;
  std::vector<std::string> names;
  std::vector<TrailmarkFolderEntry> entries;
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
  return trailmark_preview(&host, TextOf(settings), TextOf(name), inputs.inputs.data(),
                           inputs.inputs.size(), static_cast<std::size_t>(rowLimit));
}

EMSCRIPTEN_KEEPALIVE int trailmark_web_run(int kind) {
  const TrailmarkHost host = Host();
  const std::string settings = HostText("settings");
  const std::string name = HostText("settingsName");
  const std::string output = HostText("outputName");
  const HostInputs inputs;
  const std::optional<Texts> receiver = HostTexts("receiver");
  std::optional<FolderEntries> gpxEntries;
  std::optional<FolderEntries> ggzEntries;
  TrailmarkReceiver into{};
  if (receiver) {
    // folder, root, model, GPX folder, GGZ folder, "1" for a card.
    const auto& texts = receiver->texts;
    if (texts.size() != 6) return 127;
    gpxEntries.emplace("gpxEntries");
    ggzEntries.emplace("ggzEntries");
    into = TrailmarkReceiver{TextOf(texts[0]),           TextOf(texts[1]),
                             TextOf(texts[2]),           TextOf(texts[3]),
                             TextOf(texts[4]),           texts[5] == "1" ? 1 : 0,
                             gpxEntries->entries.data(), gpxEntries->entries.size(),
                             ggzEntries->entries.data(), ggzEntries->entries.size()};
  }
  return trailmark_run(&host, TextOf(settings), TextOf(name), inputs.inputs.data(),
                       inputs.inputs.size(), kind, TextOf(output), receiver ? &into : nullptr);
}

EMSCRIPTEN_KEEPALIVE int trailmark_web_receiver_roots() {
  const TrailmarkHost host = Host();
  const std::string folder = HostText("folder");
  const FolderEntries entries("entries");
  return trailmark_receiver_roots(&host, TextOf(folder), entries.entries.data(),
                                  entries.entries.size());
}

EMSCRIPTEN_KEEPALIVE int trailmark_web_receiver() {
  const TrailmarkHost host = Host();
  const std::string folder = HostText("folder");
  // Per root: its name, its Garmin folder and its device file's name.
  const Texts places = HostTexts("places").value_or(Texts{});
  const std::size_t count = places.texts.size() / 3;
  std::vector<std::optional<std::string>> devices;
  std::vector<TrailmarkText> deviceTexts(count);
  for (std::size_t i = 0; i < count; ++i) {
    devices.push_back(HostBytes("deviceFile:" + std::to_string(i)));
    if (devices.back()) deviceTexts[i] = TextOf(*devices.back());
  }
  std::vector<TrailmarkReceiverPlace> handed;
  for (std::size_t i = 0; i < count; ++i) {
    handed.push_back(TrailmarkReceiverPlace{
        TextOf(places.texts[3 * i]), TextOf(places.texts[3 * i + 1]),
        devices[i] ? &deviceTexts[i] : nullptr, TextOf(places.texts[3 * i + 2])});
  }
  return trailmark_receiver(&host, TextOf(folder), handed.data(), handed.size());
}

}  // extern "C"
