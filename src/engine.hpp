// The run as a library call, for the browser's worker: settings as text,
// the inputs pulled from the caller in slices at offsets, every output pushed
// to the caller through callbacks, and the preview's rows, the check's
// findings and a receiver's folders handed over as data. A C interface, so
// that JavaScript glue (or any caller) needs nothing of C++.
//
// A failure ends the process (the WebAssembly instance) as it ends the
// command line: the message the command line writes on standard error, and
// its exit status, after a FAILURE record of its code and values. The
// caller learns which input a failure belongs to from the last `reading`
// call before it.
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
  /// A finding of the check: its text, as the check prints it after
  /// "NAME:LINE: ", then its code (FactCode of facts.hpp, in decimal) and
  /// its values; the number is its line.
  TRAILMARK_RECORD_FINDING = 5,
  /// The check's summary (1 text, as it prints it after "NAME: ").
  TRAILMARK_RECORD_CHECK_SUMMARY = 6,
  /// A receiver: its model, GPX folder and GGZ folder (3 texts), the
  /// folders below the folder the caller chose, components separated by
  /// `/`; the number is 1 for a memory card, which has no device file, else
  /// 0.
  TRAILMARK_RECORD_RECEIVER = 7,
  /// A warning of a run into a receiver: its text (no line end), what the
  /// unit will not read as the command line warns of it, then its values;
  /// the number is its code (FactCode).
  TRAILMARK_RECORD_WARNING = 9,
  /// What the receiver of the RECEIVER record before it reads, where the
  /// limits table knows its model (3 texts): the most GPX files it reads
  /// and the most geocaches it shows, each in decimal or `""` where no
  /// number is known, and `"1"` when it reads GGZ files, else `"0"`.
  TRAILMARK_RECORD_RECEIVER_LIMITS = 10,
  /// What the preview's summary counts (at least 7 texts, in decimal): the
  /// waypoints, the geocaches among them, the names given to more than one
  /// waypoint, the waypoints that carry them, the waypoints left without a
  /// name, the waypoints without a type letter, `"1"` when names are shared
  /// and the settings do not number them (else `"0"`), then the keys that
  /// would give the type letters.
  TRAILMARK_RECORD_PREVIEW_COUNTS = 11,
  /// An input of the preview that holds no waypoint (no texts); the number
  /// is its index.
  TRAILMARK_RECORD_EMPTY_INPUT = 12,
  /// A setting the check read (2 texts: the key as written and its value);
  /// the number is its line. A key set again has a record for each line.
  TRAILMARK_RECORD_SETTING = 13,
  /// Settings that are another kind of file (no texts); the number is the
  /// kind: 1 a zip archive, 2 an XML document, 3 binary data.
  TRAILMARK_RECORD_NOT_SETTINGS = 14,
  /// The engine needs the entries of a folder of the caller's (1 text: its
  /// path below the folder chosen, `""` for that folder itself). A call that
  /// hands over a LIST or READ record has decided nothing, whatever it
  /// returns and whatever else it hands over: the caller answers every one
  /// (TrailmarkAnswer) and makes the call again with its answers. Such a
  /// call has read none of its inputs and opened no output: a run or
  /// preview into a receiver asks for all it needs of the folder (the
  /// receiver, the folders it writes into, the visits of `Found_Logs =
  /// Receiver`) before it reads its first input, so that of the calls
  /// made, only the one that asks for nothing reads the inputs.
  TRAILMARK_RECORD_LIST = 15,
  /// The engine needs the bytes of a regular file of the caller's (1 text:
  /// its path); the number is the most it takes (see LIST).
  TRAILMARK_RECORD_READ = 16,
  /// A step of a run into a receiver, once it has succeeded: make the
  /// folder (1 text: its path), whose parent is there by then.
  TRAILMARK_RECORD_MAKE_FOLDER = 17,
  /// A step of a run into a receiver: put the output the number gives (0
  /// for the first committed) at the path of the first text, where nothing
  /// stands, written first under the second text, a temporary name in the
  /// same folder that no file there has, and then moved to its own.
  TRAILMARK_RECORD_PLACE = 18,
  /// A step as PLACE, but that the file at the path is there and is
  /// replaced: its content gives way to the output's only once complete.
  TRAILMARK_RECORD_REPLACE = 19,
  /// What a run says once it is done: its text (no line end), as the
  /// command line says it on standard error, then its values; the number
  /// is its code (FactCode): how many waypoints the selection of the
  /// settings left out, the records of the unit's finds that are no visit.
  TRAILMARK_RECORD_NOTICE = 20,
  /// How many waypoints the preview's selection leaves out for one reason
  /// (1 text, in decimal); the number is the reason: 1 found on the unit,
  /// 2 found, 3 archived, 4 unavailable, 5 of a type left out, 6 beyond the
  /// nearest N. One record for each reason that left any out.
  TRAILMARK_RECORD_LEFT_OUT = 21,
  /// What `Keep_Nearest` kept (2 texts): N, and the distance from home of
  /// the farthest cache kept in km with one decimal (`""` when none).
  TRAILMARK_RECORD_NEAREST = 22,
  /// What ends the call, handed over just before it ends (the message and
  /// the status then as the command line's): the archive member it is of
  /// (`""` for none), then its values; the number is its code (FactCode,
  /// 0 for a failure that has none, whose message is all there is).
  TRAILMARK_RECORD_FAILURE = 23
};

/// What an entry of a folder the caller lists is, as it stands.
enum TrailmarkEntryKind {
  TRAILMARK_ENTRY_FILE = 0,
  TRAILMARK_ENTRY_FOLDER = 1,
  /// A symbolic link, whatever it leads to: never followed.
  TRAILMARK_ENTRY_LINK = 2,
  /// A pipe, a device, anything else.
  TRAILMARK_ENTRY_OTHER = 3
};

/// An entry of a folder the caller lists: its name and its kind
/// (TrailmarkEntryKind).
typedef struct TrailmarkFolderEntry {
  TrailmarkText name;
  int kind;
} TrailmarkFolderEntry;

/// What the caller found at a path the engine asked for.
enum TrailmarkAnswerKind {
  /// A folder, listed.
  TRAILMARK_ANSWER_FOLDER = 1,
  /// A regular file, read: all its bytes, or more than the engine takes.
  TRAILMARK_ANSWER_FILE = 2,
  /// Nothing to list or read there, or it cannot be read.
  TRAILMARK_ANSWER_NONE = 3
};

/// The answer to a LIST or READ record.
typedef struct TrailmarkAnswer {
  /// The path asked for, as the record gave it.
  TrailmarkText path;
  /// TrailmarkAnswerKind.
  int kind;
  /// For a FOLDER answer, its entries.
  const TrailmarkFolderEntry* entries;
  size_t entryCount;
  /// For a FILE answer, its bytes (enough: one more than the engine takes
  /// tells a file that is too large).
  TrailmarkText bytes;
} TrailmarkAnswer;

/// A folder the caller chose, that holds a receiver (its root or the folder
/// above it), as far as the caller has answered for it.
typedef struct TrailmarkMedium {
  /// The folder's name, as messages name it (`--receiver=NAME`).
  TrailmarkText folder;
  const TrailmarkAnswer* answers;
  size_t answerCount;
} TrailmarkMedium;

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

/// `--check` of `settings`, the settings file `name`: a SETTING record for
/// each setting it reads, a FINDING record for each finding in line order,
/// then a CHECK_SUMMARY record, which settings that are another kind of
/// file have none of: they have a NOT_SETTINGS record. Returns the check's status:
/// 0, 8 with findings, 14 for another kind of file.
int trailmark_check(const TrailmarkHost* host, TrailmarkText settings, TrailmarkText name);

/// `--preview` of `count` inputs with `settings` (the settings file
/// `settingsName`): a ROW record for each of the first `rowLimit` waypoints,
/// a ROW_COUNT record, a SECTION record per document where there are several
/// or an archive, a SUMMARY record per line, a PREVIEW_COUNTS record, a
/// LEFT_OUT record for each reason the selection left waypoints out for, a
/// NEAREST record with `Keep_Nearest`, and an EMPTY_INPUT record for each
/// input without waypoints. Returns 0.
int trailmark_preview(const TrailmarkHost* host, TrailmarkText settings, TrailmarkText settingsName,
                      const TrailmarkInput* inputs, size_t count, size_t rowLimit);

/// trailmark_preview as a run into the receiver in the folder of `receiver`
/// would write (trailmark_run's receiver: its limits for `Keep_Nearest =
/// Receiver`, its visits for `Found_Logs = Receiver`), the receiver found
/// as that run finds it, through the same LIST and READ records; null for
/// none, as trailmark_preview.
int trailmark_preview_into(const TrailmarkHost* host, TrailmarkText settings,
                           TrailmarkText settingsName, const TrailmarkInput* inputs, size_t count,
                           size_t rowLimit, const TrailmarkMedium* receiver);

/// A run over `count` inputs with `settings` (the settings file
/// `settingsName`), writing `kind` (TrailmarkOutputKind) named `outputName`
/// into outputs the host opens: byte for byte what the command line writes.
/// With `receiver` (else null), what the command line writes into the
/// receiver in that folder (`--receiver=NAME`, with `-o outputName` where
/// it is not empty or `kind` is not GPX), found as trailmark_receiver finds
/// it: the outputs opened in turn, then, once the run has succeeded, the
/// steps that put them into the folder in their order (MAKE_FOLDER, PLACE,
/// REPLACE records, paths below the folder), which the caller takes only
/// when the call handed over no LIST or READ record; a WARNING record for
/// each warning of the unit's limits; a zip archive, a name with a folder
/// or of a kind a receiver does not read refused with status 1, as the
/// command line refuses them, and so is a GGZ named otherwise than `.ggz`
/// ("Error: with --receiver a GGZ is named .ggz: NAME\n"), which the unit
/// would not read. Without `receiver`, a zip archive or a GGZ is the kind
/// asked for whatever the name's ending. The kind is decided as the command
/// line decides it (OutputKindOf), before the settings are read; a `kind` of
/// none of TrailmarkOutputKind is status 1, "Unknown output kind\n". No
/// input: status 1, as a command line with no input after the settings
/// file, before any other refusal. Returns 0.
int trailmark_run(const TrailmarkHost* host, TrailmarkText settings, TrailmarkText settingsName,
                  const TrailmarkInput* inputs, size_t count, int kind, TrailmarkText outputName,
                  const TrailmarkMedium* receiver);

/// trailmark_run without a receiver that also hands over the preview of its
/// own pass, as trailmark_preview records it for a `-t` run of the same
/// inputs (the rows as this run rewrites them): the preview and the outputs
/// of one reading of the inputs. Returns 0; a failure ends the call as
/// trailmark_run's do.
int trailmark_run_preview(const TrailmarkHost* host, TrailmarkText settings,
                          TrailmarkText settingsName, const TrailmarkInput* inputs, size_t count,
                          int kind, TrailmarkText outputName, size_t rowLimit);

/// The receiver in `medium` as `--receiver=NAME` finds it there: the
/// folder itself when it holds a `Garmin` folder, else a folder directly in
/// it that holds one; a RECEIVER record, then a RECEIVER_LIMITS record where its model's
/// limits are known, and LIST records for the folders a
/// run writes into that are there, so that a run has them at hand. Returns
/// 0; no receiver or several end with status 15, a device file that cannot
/// be used with status 16, as the command line ends. What the engine needs
/// of the folder it asks for (LIST, READ).
int trailmark_receiver(const TrailmarkHost* host, const TrailmarkMedium* medium);

#ifdef __cplusplus
}
#endif
