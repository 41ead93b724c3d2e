// What a message of the program says, as a code and its values: the command
// line writes the message's text, the engine hands the code and the values
// to a caller that says them in its own words (the browser's page). Both are
// made in the same place from the same values, so that they never disagree.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace trailmark {

/// The kinds of message, each with the values it carries, in order. A
/// number is never given to another kind: the page's words are looked up by
/// it (web/js/words.js). Values are texts; numbers are in decimal.
enum class FactCode : int {
  /// A message that carries no code: its text is all there is.
  kNone = 0,

  // ---- failures (the run ends) ----
  /// No input was given. No values.
  kNoInput = 1,
  /// The output's name has a folder in it, which a receiver's is not: [name].
  kReceiverNameHasFolder = 2,
  /// A zip archive asked for a receiver, which reads none: [name].
  kReceiverNoZip = 3,
  /// An output for a receiver not named .gpx or .ggz: [name].
  kReceiverNameEnding = 4,
  /// A GGZ for a receiver not named .ggz: [name].
  kReceiverGgzEnding = 5,
  /// An output name no file of this system can have: [name].
  kReservedName = 6,
  /// The settings are another kind of file: [settings name, kind], kind 1 a
  /// zip archive, 2 an XML document, 3 binary data.
  kNotSettings = 10,
  /// Found_Logs names a file, which the engine is not given: [value].
  kFoundLogsNamesFile = 11,
  /// Keep_Nearest is neither a number nor Receiver: [value].
  kKeepNearestUnread = 12,
  /// Keep_Nearest without Home: [Keep_Nearest's value].
  kKeepNearestWithoutHome = 13,
  /// Home is no point the program reads: [value].
  kHomeUnread = 14,
  /// Found_Logs = Receiver in a run into no receiver. No values.
  kFoundLogsWithoutReceiver = 15,
  /// Keep_Nearest = Receiver in a run into no receiver. No values.
  kKeepNearestWithoutReceiver = 16,
  /// Keep_Nearest = Receiver for a memory card: [its root].
  kKeepNearestOfCard = 17,
  /// Keep_Nearest = Receiver for a model the limits table gives no number
  /// of geocaches for: [model, "" for a unit that names none].
  kKeepNearestNoNumber = 18,
  /// The unit's finds cannot be read: [path, the reason as the command line
  /// words it].
  kFoundLogsUnreadable = 19,
  /// An archive cannot be read: [the archive library's reason]; the member
  /// where it is one's.
  kArchiveRead = 20,
  /// An archive holds no .gpx member. No values.
  kNoDocument = 21,
  /// An input's bytes could not be read. No values; the member where it is
  /// one's.
  kReadError = 22,
  /// A document is not well-formed XML: [line, the parser's reason]; the
  /// member where it is one's.
  kParseError = 23,
  /// A document with an internal DTD subset, which this build's parser does
  /// not read: [line, the parser's version].
  kInternalSubsetRefused = 24,
  /// Reading a document needs more memory than the XML parser may hold:
  /// [the limit, e.g. "32 MiB"].
  kParserLimit = 25,
  /// Memory ran out. No values.
  kOutOfMemory = 26,
  /// Two documents would be written under one name: [where, the first
  /// document, the second].
  kSameName = 27,
  /// A member's name leads out of the folder it is written to. No values;
  /// the member.
  kMemberNameLeadsOut = 28,
  /// A member's name is no file name this system can write. No values; the
  /// member.
  kMemberNameUnwritable = 29,
  /// A document's name a zip archive or a GGZ cannot hold: [the
  /// document].
  kNameNotHeld = 30,
  /// A document that cannot be joined into the first: [the document, why,
  /// ...]: why 1 another GPX version than the first's, then [its version,
  /// the first document, its version] ("" for none) and "1" where
  /// GPX_Version = 1.0 would join them, else "0"; why 2 something before
  /// any waypoint, or 3 after the first, then [what: "text" or a tag as
  /// "<trk>"].
  kNotJoinable = 31,
  /// An output could not be written (the caller refused its bytes). No
  /// values.
  kWriteError = 40,
  /// An output file could not be written: [path, the system's reason].
  kOutputWrite = 41,
  /// An output file could not be opened: [path, the system's reason].
  kOutputOpen = 42,
  /// A folder stands where an output file goes: [path].
  kOutputIsFolder = 43,
  /// A folder could not be made or opened: [path, the system's reason].
  kTargetFolder = 44,
  /// The folder chosen holds no receiver: [folder, the system's reason why
  /// it cannot be looked into, "" where it holds no Garmin folder].
  kNoReceiver = 50,
  /// The folder chosen holds several: [folder, then for each its root, its
  /// model ("" for none) and what it is: "0" a unit, "1" a memory card, "2"
  /// one that cannot be used].
  kSeveralReceivers = 51,
  /// A device file cannot be read: [path].
  kDeviceFileUnreadable = 52,
  /// A device file that is a link or no regular file: [path].
  kDeviceFileNotRegular = 53,
  /// A device file larger than any: [path].
  kDeviceFileTooLarge = 54,
  /// A device file that is not well-formed: [path, line, the parser's
  /// reason].
  kDeviceFileParse = 55,
  /// A device file the XML parser would need more than its limit for:
  /// [path, the limit].
  kDeviceFileLimit = 56,
  /// A folder the device file declares leads out of the receiver: [root,
  /// "GPX" or "GGZ", the folder as declared].
  kFolderLeadsOut = 57,
  /// A file of the receiver's folder where an output goes is a link: [root,
  /// path].
  kLinkInReceiver = 58,
  /// ... a pipe or a device: [root, path].
  kPipeInReceiver = 59,

  // ---- findings of the check ----
  /// A key the program never reads: [key, why, what, suggestion, how]. why:
  /// 0 none given, 1 a Waypoint_ word near a common one (what:
  /// "Waypoint|Word"), 2 no container size (what: it), 3 no cache-type
  /// word (what: it), 4 a Waypoint_ word's key of another shape, 5 a
  /// cache-type word alone, 6 a cache-type word's key of another shape, 7
  /// no cache-type word at its start. suggestion: the key meant, "" for
  /// none; how: 0 near it, 1 the word ends at the first space, 2 at the
  /// first space or `-`.
  kUnknownKey = 101,
  /// A comment line that holds `=`, read as a setting: [key].
  kCommentWithEquals = 102,
  /// A value read as off: [key, value, what turns it on].
  kReadAsOff = 103,
  /// A GPX_Version value read as the input's: [key, value, "input", "1.0"].
  kGpxVersionUnread = 104,
  /// A _Max_Length that is no number: [key, value].
  kMaxLengthNotNumber = 105,
  /// A _Max_Length read as its leading digits: [key, value, digits].
  kMaxLengthDigits = 106,
  /// A format ending in a lone `%`: [key].
  kLonePercent = 107,
  /// A format's `%X` that is no code: [key, code, the code meant or ""].
  kUnknownFormatCode = 108,
  /// A format's `%0N`, digits before the code letter: [key, as written,
  /// what it writes, the code meant].
  kDigitsBeforeCode = 109,
  /// A leave-out key neither on nor off: [key, value, on, off].
  kLeaveOutValue = 110,
  /// A Leave_Out_Types word that is no cache-type word: [key, word,
  /// suggestion, how], suggestion and how as for kUnknownKey.
  kUnknownTypeWord = 111,
  /// Home that is no point: [key, value].
  kHomeNoPoint = 112,
  /// Keep_Nearest neither a number nor Receiver: [key, value].
  kKeepNearestValue = 113,
  /// Text of a format its allowed characters remove: [format key, piece,
  /// allowed key, removed, "1" for waypoints without cache data, else "0"].
  kTextFiltered = 114,
  /// A file larger than any settings file: [MiB].
  kSettingsTooLarge = 115,
  /// A line without `=` after its key. No values.
  kNoEquals = 116,
  /// A line with an empty value: [key, what follows: 1 a built-in default
  /// stays, 2 every sign is kept, 3 the key stays unset].
  kEmptyValue = 117,
  /// A line longer than a setting can be: [bytes].
  kLongLine = 118,
  /// A line that holds a NUL byte. No values.
  kNulByte = 119,
  /// A key set again: [key, first line].
  kSetAgain = 120,
  /// Keep_Nearest without Home: [Keep_Nearest's key, Home's key].
  kNearestWithoutHome = 121,
  /// The settings are another kind of file: [kind] as for kNotSettings.
  kOtherKindOfFile = 122,

  // ---- warnings and notices of a run that succeeds ----
  /// A GGZ for a unit that reads none: [model, path].
  kGgzNotRead = 201,
  /// A GPX folder that will hold more files than the unit reads: [folder,
  /// files, model, most].
  kTooManyGpxFiles = 202,
  /// GPX files that hold more geocaches than the unit shows: [what holds
  /// them: the path of the one file, or "" for several, the number of
  /// files, geocaches, model, most, "1" where Keep_Nearest chose them].
  kTooManyGeocaches = 203,
  /// What the selection of the settings left out: [waypoints left out, of
  /// how many, the N of Keep_Nearest or "", then the count of each reason,
  /// 1 to 6 as the preview's LEFT_OUT records number them].
  kLeftOut = 204,
  /// Records of the unit's finds that are no visit: [count, path].
  kVisitsSkipped = 205,
};

/// A message's code and values. The values are kept in one string, and
/// the facts are copied, moved and destroyed out of line: every failure
/// carries facts, and each of the many places that moves a failure along
/// would otherwise hold its own copy of the code for a vector of strings.
struct Facts {
  Facts() = default;
  explicit Facts(FactCode kind) : code(kind) {}
  Facts(const Facts& other);
  Facts(Facts&& other) noexcept;
  Facts& operator=(const Facts& other);
  Facts& operator=(Facts&& other) noexcept;
  ~Facts();

  /// Adds `value` after the others; `first`: before them.
  void Add(std::string_view value, bool first = false);
  /// The values, in order.
  std::vector<std::string> Values() const;

  FactCode code = FactCode::kNone;
  /// The values, each followed by a NUL byte, which none holds (a name, a
  /// path, a key, a number or a reason in words).
  std::string values;
  /// For a failure of an archive's member, its name; empty otherwise.
  std::string member;
};

/// The facts of `code`, its values and the archive member they are of,
/// each copied.
Facts FactsOf(FactCode code, std::initializer_list<std::string_view> values = {},
              std::string_view member = {});

/// A message that does not end the run: its text, as the command line
/// writes it, and its facts.
struct Message {
  std::string text;
  Facts facts{};
};

}  // namespace trailmark
