// The run as a library call, for the browser's worker: settings as text,
// the inputs pulled from the caller in slices at offsets, every output pushed
// to the caller through callbacks, and the preview's rows, the check's
// findings and a receiver's folders handed over as data. A C interface, so
// that JavaScript glue (or any caller) needs nothing of C++.
//
// A failure ends the process (the WebAssembly instance) as it ends the
// command line: the message the command line writes on standard error, and
// its exit status. The caller learns which input a failure belongs to from
// the last `reading` call before it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// `size` bytes at `data`, UTF-8, not ended by a NUL byte.
typedef struct TrailmarkText {
  const char* data;
  size_t size;
} TrailmarkText;

/// One input of a call: its name, as a run names a file in messages and
/// outputs (a file name, without folders), and its size in bytes.
typedef struct TrailmarkInput {
  TrailmarkText name;
  uint64_t size;
} TrailmarkInput;

/// What `record` hands over, and the texts and number of each.
enum TrailmarkRecordKind {
  /// A waypoint of the preview: its old name, new name, symbol and
  /// description (4 texts, unescaped); the number is its row, from 0.
  TRAILMARK_RECORD_ROW = 1,
  /// The number of all the preview's rows (no texts).
  TRAILMARK_RECORD_ROW_COUNT = 2,
  /// A line naming a document of the preview (1 text); the number is its
  /// first row.
  TRAILMARK_RECORD_SECTION = 3,
  /// A line of the preview's summary (1 text, no line end).
  TRAILMARK_RECORD_SUMMARY = 4,
  /// A finding of the check (1 text, as the check prints it after
  /// "NAME:LINE: "); the number is its line.
  TRAILMARK_RECORD_FINDING = 5,
  /// The check's summary (1 text, as it prints it after "NAME: ").
  TRAILMARK_RECORD_CHECK_SUMMARY = 6,
  /// A receiver: its model, GPX folder and GGZ folder (3 texts); the number
  /// is 1 for a memory card, which has no device file, else 0.
  TRAILMARK_RECORD_RECEIVER = 7
};

/// What trailmark_run writes.
enum TrailmarkOutputKind {
  /// One GPX file per document, named as `-t` names them; with an output
  /// name ending in `.gpx` and more than one document, the one joined
  /// document `-o NAME.gpx` writes.
  TRAILMARK_OUTPUT_GPX = 1,
  /// One zip archive, a member per document (`-o NAME.zip`).
  TRAILMARK_OUTPUT_ZIP = 2,
  /// One GGZ (`-o NAME.ggz`).
  TRAILMARK_OUTPUT_GGZ = 3
};

/// The caller's side of a call. Every function is given `state` unchanged.
/// The engine opens one output at a time, and closes it before it opens the
/// next.
typedef struct TrailmarkHost {
  void* state;
  /// The most bytes the engine asks `read` for at a time, 0 for its own
  /// choice (16 MiB; 256 KiB for a read that does not continue the one
  /// before); smaller reads of the engine are served from the slice read
  /// last.
  size_t sliceSize;
  /// Copies up to `size` bytes of input `input` from `offset` into `buffer`
  /// and returns how many: fewer only at the end of the input. -1 when it
  /// cannot be read.
  int64_t (*read)(void* state, uint32_t input, uint64_t offset, char* buffer, size_t size);
  /// The engine works on input `input` from now on: called before the
  /// first read of a call, whenever the run takes up another input (also to
  /// claim its names), and whenever it reads another.
  void (*reading)(void* state, uint32_t input);
  /// Opens the output `name`; returns 0, anything else when it cannot.
  int (*open)(void* state, TrailmarkText name);
  /// Adds bytes to the open output; returns 0, anything else on failure.
  int (*write)(void* state, const char* data, size_t size);
  /// Closes the open output: `commit` 1 when it is complete, 0 when it is
  /// abandoned. Returns 0, anything else when it could not be completed.
  int (*close)(void* state, int commit);
  /// Hands over data (TrailmarkRecordKind): `count` texts and a number.
  void (*record)(void* state, int kind, uint64_t number, const TrailmarkText* texts, size_t count);
} TrailmarkHost;

/// The program's version, as `--version` names it ("1.2"), NUL-ended.
const char* trailmark_version(void);

/// `--check` of `settings`, the settings file `name`: a FINDING record for
/// each finding in line order, then a CHECK_SUMMARY record, which settings
/// that are another kind of file have none of. Returns the check's status:
/// 0, 8 with findings, 14 for another kind of file.
int trailmark_check(const TrailmarkHost* host, TrailmarkText settings, TrailmarkText name);

/// `--preview` of `count` inputs with `settings` (the settings file
/// `settingsName`): a ROW record for each of the first `rowLimit` waypoints,
/// a ROW_COUNT record, a SECTION record per document where there are several
/// or an archive, and a SUMMARY record per line. Returns 0.
int trailmark_preview(const TrailmarkHost* host, TrailmarkText settings, TrailmarkText settingsName,
                      const TrailmarkInput* inputs, size_t count, size_t rowLimit);

/// A run over `count` inputs with `settings` (the settings file
/// `settingsName`), writing `kind` (TrailmarkOutputKind) named `outputName`
/// into outputs the host opens: byte for byte what the command line writes.
/// Returns 0.
int trailmark_run(const TrailmarkHost* host, TrailmarkText settings, TrailmarkText settingsName,
                  const TrailmarkInput* inputs, size_t count, int kind, TrailmarkText outputName);

/// The receiver whose root is named `root`, its `Garmin` folder spelled
/// `garminFolder`, whose device file `deviceFile` holds (null for a memory
/// card without one), named `devicePath` in messages: a RECEIVER record.
/// Returns 0; a device file that cannot be used ends with status 16.
int trailmark_receiver(const TrailmarkHost* host, TrailmarkText root, TrailmarkText garminFolder,
                       const TrailmarkText* deviceFile, TrailmarkText devicePath);

#ifdef __cplusplus
}
#endif
