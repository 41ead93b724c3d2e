// What the page says of what the engine tells it: the preview's counts, and
// the failures, findings, warnings and notices of a request. The engine
// hands over a code and its values (src/facts.hpp, web/PROTOCOL.md); the
// words are the page's own.

import { formatCount } from './util.js';

// Why the choices of what goes onto the receiver left a waypoint out, by
// the engine's number of the reason.
function reasonWords(reason, nearest) {
  const words = {
    1: 'found on the receiver',
    2: 'found',
    3: 'archived',
    4: 'disabled',
    5: 'of a type left out',
    6: `beyond the nearest ${nearest ? Number(nearest).toLocaleString('en') : ''}`,
  };
  return words[reason] ?? 'for another reason';
}

/** The lines of the preview's summary, from the counts the engine gives. */
export function summaryLines(result) {
  const counts = result.counts;
  const leftOut = result.leftOut ?? [];
  const dropped = leftOut.reduce((sum, part) => sum + part.count, 0);
  const lines = [];
  if (dropped === 0) {
    const caches =
      counts.geocaches === counts.waypoints ? '' : `, of which ${formatCount(counts.geocaches, 'is a geocache', 'are geocaches')}`;
    lines.push(`${formatCount(counts.waypoints, 'waypoint', 'waypoints')}${caches}.`);
  } else {
    const parts = leftOut.map((part) => `${part.count.toLocaleString('en')} ${reasonWords(part.reason, result.nearest?.count)}`);
    lines.push(
      `${formatCount(counts.waypoints, 'waypoint', 'waypoints')}, of which ${dropped.toLocaleString('en')} left out: ${parts.join(', ')}.`,
    );
    lines.push(
      `${formatCount(counts.waypoints - dropped, 'waypoint is', 'waypoints are')} written, ${formatCount(counts.geocaches, 'geocache', 'geocaches')} among them.`,
    );
  }
  if (result.nearest?.farthestKm) {
    lines.push(`The farthest cache kept is ${result.nearest.farthestKm} km from home.`);
  }
  lines.push(
    counts.sharedNames === 0
      ? 'No two waypoints get the same name.'
      : `${formatCount(counts.sharedNames, 'name is', 'names are')} given to more than one waypoint, ${formatCount(counts.sharingWaypoints, 'waypoint', 'waypoints')} in all.`,
  );
  if (counts.unnamed > 0) {
    lines.push(`${formatCount(counts.unnamed, 'waypoint is', 'waypoints are')} left without a name.`);
  }
  if (counts.noTypeLetter > 0) {
    lines.push(
      `${formatCount(counts.noTypeLetter, 'waypoint has', 'waypoints have')} no type letter; a setting for ${counts.missingPrefixKeys.join(', ')} gives one.`,
    );
  }
  if (counts.suggestUnique) {
    lines.push('A receiver keeps one waypoint of each name: set Waypoint_Unique to Yes to number the shared names.');
  }
  return lines;
}

// A text of the user's, set apart from the page's words.
const q = (text) => `“${text}”`;

// A count the engine gives as a text, as people read it.
const n = (text) => Number(text).toLocaleString('en');

const OTHER_KINDS = { 1: 'a zip archive, such as a pocket query', 2: 'an XML document, such as a GPX file', 3: 'binary data, not text' };

// The page's words for the parts of a receiver the engine names.
const DEVICE_FILE = (path) => `The receiver's description of itself, ${path},`;
const HOME_FORMS = 'write it as N 47° 22.500 E 008° 32.400 or 47.375, 8.54';

// Each failure the engine or the worker names, by its code: the words for
// its values, and the member of an archive it is of where there is one
// (`member`, already worded as " (in MEMBER)" or "").
const FAILURES = {
  1: () => 'Give at least one GPX file or pocket-query zip first.',
  2: ([name]) => `${q(name)} cannot be saved into a receiver: give a file name without a folder.`,
  3: () => 'A receiver reads no zip archives: save GPX files or one GGZ into it.',
  4: ([name]) => `${q(name)} cannot be saved into a receiver: its name must end in .gpx or .ggz.`,
  5: ([name]) => `A receiver reads a GGZ only under a name that ends in .ggz, not ${q(name)}.`,
  6: ([name]) => `${q(name)} is no file name this computer can write: choose another.`,
  10: ([, kind]) =>
    `The settings box holds ${OTHER_KINDS[kind] ?? 'another kind of file'}, not settings: pick an example or load a settings file.`,
  11: ([value]) =>
    `The settings count the finds of ${q(value)}, a file the page is not given: choose the receiver and count the finds logged on it instead.`,
  12: ([value]) => `“Keep only the nearest” is ${q(value)}, which is neither a number of caches nor Receiver.`,
  13: () => 'To keep only the nearest caches, give your home: the point they are counted from.',
  14: ([value]) => `Home ${q(value)} is no point the page reads: ${HOME_FORMS}.`,
  15: () => 'The finds logged on the receiver are read from the receiver chosen: choose it, and save into it.',
  16: () => 'Receiver keeps as many caches as the unit shows: choose the receiver, and save into it, or give a number.',
  17: ([root]) => `${root} is a memory card, which does not say how many caches its unit shows: give a number to keep.`,
  18: ([model]) =>
    `The page does not know how many caches the ${model || 'receiver, which names no model,'} shows: give a number to keep.`,
  19: ([path, reason]) => `The finds logged on the receiver cannot be read from ${path}: ${plain(reason)}`,
  20: ([reason], member) => `This zip cannot be read${member}: it may be damaged or cut short. Its reader says: ${reason}.`,
  21: () => 'This zip holds no GPX file.',
  22: (values, member) => `The browser could not read this file${member}.`,
  23: ([line, reason], member) => `This is no well-formed GPX file${member}: line ${line}, ${reason}.`,
  24: ([line], member) =>
    `Line ${line}${member} holds a DOCTYPE with definitions of its own, which the page's XML reader does not read.`,
  25: ([limit], member) => `Reading this file${member} needs more than the ${limit} the page's XML reader may use.`,
  26: () => 'The browser ran out of memory for this work.',
  27: ([where, first, second]) =>
    `${first} and ${second} would both be saved as ${where}: give only one of them, or rename one.`,
  28: (values, member) => `This zip holds a file whose name leads out of the folder it would be saved in${member}.`,
  29: (values, member) => `This zip holds a file whose name no file on this computer can have${member}.`,
  30: ([document]) => `${document} has a name a zip or GGZ cannot hold: a control character, or not UTF-8.`,
  31: ([document, why, ...rest]) => joinWords(document, why, rest),
  40: () => 'The browser did not take the file.',
  41: ([path, reason]) => `${path} could not be written${reason ? `: ${reason}` : ''}.`,
  42: ([path, reason]) => `${path} could not be made${reason ? `: ${reason}` : ''}.`,
  43: ([path]) => `A folder stands where ${path} would be saved.`,
  44: ([path, reason]) => `The folder ${path} could not be made${reason ? `: ${reason}` : ''}.`,
  50: ([folder, why]) =>
    `${folder} holds no receiver or memory card${why ? ` (${why})` : ''}: choose the drive that holds its Garmin folder.`,
  51: ([folder, ...units]) => {
    const lines = [`${folder} holds several receivers; choose the drive of one of them:`];
    for (let i = 0; i + 2 < units.length; i += 3) {
      const [root, model, what] = units.slice(i, i + 3);
      const unit = what === '1' ? 'a memory card' : model || 'a receiver that names no model';
      lines.push(`${root}: ${unit}${what === '2' ? ', which cannot be used' : ''}`);
    }
    return lines.join('\n');
  },
  52: ([path]) => `${DEVICE_FILE(path)} cannot be read.`,
  53: ([path]) => `${DEVICE_FILE(path)} is a link or no ordinary file, which the page does not read.`,
  54: ([path]) => `${DEVICE_FILE(path)} is larger than any receiver's.`,
  55: ([path, line, reason]) => `${DEVICE_FILE(path)} is damaged: line ${line}, ${reason}.`,
  56: ([path, limit]) => `${DEVICE_FILE(path)} would need more than the ${limit} the page's XML reader may use.`,
  57: ([root, kind, path]) =>
    `The receiver in ${root} names a ${kind} folder outside itself, ${path}, which the page does not save into.`,
  58: ([, path]) => `${path} is a link; the page saves no file through a link.`,
  59: ([, path]) => `${path} is no ordinary file; the page saves nothing into it.`,
};

// Why a document cannot be joined into one GPX file with the first.
function joinWords(document, why, rest) {
  const advice = 'Save them as GPX files, one for each, instead.';
  if (why === '1') {
    const [version, first, firstVersion, layoutJoins] = rest;
    const of = (v) => (v ? `GPX ${v}` : 'of no GPX version');
    const layout = layoutJoins === '1' ? ' Or set GPX_Version to 1.0, which writes both as GPX 1.0.' : '';
    return `${document} is ${of(version)} and ${first} ${of(firstVersion)}: one GPX file holds one version. ${advice}${layout}`;
  }
  const where = why === '2' ? 'before its waypoints' : 'after its waypoints';
  return `${document} holds ${rest[0]} ${where}, which one joined GPX file would lose. ${advice}`;
}

// A text of the engine's for what has no words of the page's: keys and
// values it sets between backticks in quotes, and no line that speaks of
// options or a command line.
function plain(text) {
  return text
    .split('\n')
    .filter((line) => !/(^|[\s(])--?[a-z]|trailmark /.test(line))
    .join('\n')
    .replace(/`([^`]*)`/g, '“$1”')
    .trim();
}

/**
 * The words of a failed request, to show beside what it belongs to: what
 * the engine's code and values say, or, for a code the page has no words
 * for, the engine's message without what would tell the user to type
 * something.
 */
export function failureText(result) {
  const failure = result.failure ?? { code: 0, member: '', values: [] };
  const words = FAILURES[failure.code];
  if (words) {
    return words(failure.values, failure.member ? ` (in ${failure.member})` : '');
  }
  return plain(result.messages) || `The work stopped (status ${result.status}).`;
}

// The words of a check's finding by its code; `key` each key as the user
// wrote it.
const key = (text) => q(text);
const UNKNOWN_WHY = {
  1: ([, , what]) => `: it counts only for waypoints of the type ${q(what)}`,
  2: ([, , what]) => `: ${q(what)} is no container size of pocket queries`,
  3: ([, , what]) => `: ${q(what)} is no cache type`,
  4: () => ': a key that starts with a Waypoint_ type is the type alone, or ends in _Prefix, _Found or _Not_Found',
  5: () => ': a cache type alone is a key only after Waypoint_',
  6: () => ': a key that starts with a cache type ends in _Prefix, _Found, _Not_Found or _',
  7: () => ': it does not start with a cache type',
};
const SUGGESTION_HOW = { 1: ' (the word of a type ends at its first space)', 2: ' (the word of a type ends at its first space or hyphen)' };

function suggestion(meant, how) {
  return meant ? ` Did you mean ${key(meant)}${SUGGESTION_HOW[how] ?? ''}?` : '';
}

const FINDINGS = {
  101: (v) => `${key(v[0])} is not a setting this program reads${UNKNOWN_WHY[v[1]]?.(v) ?? ''}.${suggestion(v[3], v[4])}`,
  102: ([k]) => `The line holds “=”, so it is read as the setting ${key(k)}, not as a comment: keep “=” out of comment lines.`,
  103: ([k, value, on]) => `${key(k)} is ${q(value)}, which counts as off: write ${on} to turn it on.`,
  104: ([k, value, input, v10]) => `${key(k)} is ${q(value)}, which keeps each file's own version: write ${v10} or ${input}.`,
  105: ([k, value]) => `${key(k)} is ${q(value)}, which is no number, so no length limit applies.`,
  106: ([k, value, digits]) => `${key(k)} is ${q(value)}, read as ${digits}: only the leading digits count.`,
  107: ([k]) => `${key(k)} ends in a lone %, which is written as it stands; write %% for a percent sign.`,
  108: ([k, code, meant]) =>
    `${key(k)} has ${q(code)}, which is no format code and is written as text${code === '% ' ? ' without its space' : ''}; ${
      meant ? `did you mean ${q(meant)}? For a percent sign write %%.` : 'write %% for a percent sign.'
    }`,
  109: ([k, written, writes, meant]) => `${key(k)} has ${q(written)}, which writes ${q(writes)}; did you mean ${q(meant)}?`,
  110: ([k, value, on, off]) => `${key(k)} is ${q(value)}, which counts as off: write ${on} or ${off}.`,
  111: ([k, word, meant, how]) =>
    `${key(k)} has ${q(word)}, which is no cache type, so it leaves nothing out.${suggestion(meant, how)}`,
  112: ([, value]) => `Home ${q(value)} is no point the page reads: ${HOME_FORMS}.`,
  113: ([, value]) =>
    `“Keep only the nearest” is ${q(value)}, which is neither a number of caches nor Receiver: the preview stops until it is one.`,
  114: ([format, piece, allowed, removed, additional]) =>
    `${key(format)} writes ${q(piece)}, but ${key(allowed)} does not allow ${q(removed)}, so it is left out${
      additional === '1' ? ' of waypoints without cache data' : ''
    }.`,
  115: ([mib]) => `The file is larger than ${mib} MiB, which no settings file is; the check stops here.`,
  116: () => 'The line is ignored: it holds no “=” after the key.',
  117: ([k, follows]) =>
    ({
      1: `The line is ignored: ${key(k)} has no value, and its built-in value stays.`,
      2: `${key(k)} has no value, so every sign is kept; “.” keeps only letters, digits, spaces and dots.`,
    })[follows] ?? `The line is ignored: ${key(k)} has no value, so it stays unset.`,
  118: ([bytes]) => `The line is longer than ${n(bytes)} bytes; the rest is read as a line of its own.`,
  119: () => 'The line holds a NUL byte, which ends it; the rest is ignored.',
  120: ([k, first]) => `${key(k)} is set again (first on line ${first}); this later line counts.`,
  121: () => '“Keep only the nearest” needs Home, the point the nearest caches are counted from: the preview stops until it has one.',
  122: ([kind]) => `These are no settings: it is ${OTHER_KINDS[kind] ?? 'another kind of file'}.`,
};

/** The words of a finding of the check. */
export function findingText(finding) {
  const words = FINDINGS[finding.code];
  return words ? words(finding.values) : plain(finding.text);
}

// Warnings of a save into a receiver, and what a save says once it is done.
const MESSAGES = {
  201: ([model, path]) => `The ${model} reads no GGZ files and will not show ${path}: save GPX files into it instead.`,
  202: ([folder, files, model, most]) =>
    `${folder} will hold ${n(files)} GPX files, of which the ${model} reads at most ${n(most)}: remove old ones from it.`,
  203: ([path, files, geocaches, model, most, nearest]) => {
    const holder = path || `The ${n(files)} GPX files saved`;
    const rest =
      nearest === '1'
        ? '.'
        : `, so it will not show ${n(Number(geocaches) - Number(most))} of them. To choose which it shows, give your home and write Receiver in “Keep only the nearest”.`;
    return `${holder} ${path ? 'holds' : 'hold'} ${n(geocaches)} geocaches, of which the ${model} shows at most ${n(most)}${rest}`;
  },
  204: ([left, of, nearest, ...counts]) => {
    const parts = counts
      .map((count, index) => [Number(count), index + 1])
      .filter(([count]) => count > 0)
      .map(([count, reason]) => `${count.toLocaleString('en')} ${reasonWords(reason, nearest)}`);
    return `${n(left)} of ${n(of)} waypoints were left out: ${parts.join(', ')}.`;
  },
  205: ([count, path]) =>
    `${n(count)} ${count === '1' ? 'record' : 'records'} of the finds in ${path} ${count === '1' ? 'is' : 'are'} no visit and ${count === '1' ? 'was' : 'were'} skipped.`,
};

/**
 * The words of a warning or a notice of a save; a path into `folder`, the
 * receiver's folder chosen, named as the files saved are, below it.
 */
export function messageText(message, folder = '') {
  const words = MESSAGES[message.code];
  const below = (value) => (folder && value.startsWith(`${folder}/`) ? value.slice(folder.length + 1) : value);
  return words ? words(message.values.map(below)) : plain(message.text);
}

/** Why a file given as the settings is none, from the kind the check found. */
export function notSettingsWords(result) {
  return `it is ${OTHER_KINDS[result.otherKind] ?? 'another kind of file'}.`;
}
