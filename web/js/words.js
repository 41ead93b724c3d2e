// What the page says of what the engine tells it: the preview's counts, and
// the failures and warnings of a request. The engine hands over numbers and
// names; the words are the page's own.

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
    6: `beyond the nearest ${nearest ? nearest.count.toLocaleString('en') : ''}`,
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
    const parts = leftOut.map((part) => `${part.count.toLocaleString('en')} ${reasonWords(part.reason, result.nearest)}`);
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
    lines.push('A receiver keeps one waypoint of each name: the setting Waypoint_Unique = Yes numbers the shared names.');
  }
  return lines;
}

// The statuses whose message the command line words for its own user.
const INCORRECT_ARGUMENTS = 1;
const NOT_SETTINGS = 14;
const RECEIVER_NOT_FOUND = 15;

/**
 * The words of a failed request, to show beside what it belongs to: the
 * engine's message, which names the file, the line and the reason, but
 * where the command line's words would tell the user to type something.
 */
export function failureText(result) {
  const lines = result.messages.trimEnd().split('\n');
  switch (result.status) {
    case NOT_SETTINGS:
      return 'The settings box holds another kind of file (a pocket query or a GPX file?), not settings: pick an example or load a settings file.';
    case INCORRECT_ARGUMENTS:
      return 'The file name cannot be saved into a receiver: give a name without a folder, ending in .gpx or .ggz.';
    case RECEIVER_NOT_FOUND:
      // Several units in the folder chosen: the command line's first line
      // says how to name one; the page asks for one of them.
      if (lines.length > 1 && lines[0].endsWith(':')) {
        return ['The folder chosen holds several receivers; choose the drive of one of them:', ...lines.slice(1)].join('\n');
      }
      return lines.join('\n');
    default:
      return lines.join('\n');
  }
}

/** The words of a warning of a save into `receiver`. */
export function warningText(warning) {
  return warning;
}

const OTHER_KINDS = { 1: 'it is a zip archive, such as a pocket query.', 2: 'it is an XML document, such as a GPX file.', 3: 'it holds binary data, not text.' };

/** Why a file given as the settings is none, from the kind the check found. */
export function notSettingsWords(result) {
  return OTHER_KINDS[result.otherKind] ?? 'it is another kind of file.';
}
