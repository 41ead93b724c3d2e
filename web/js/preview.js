// The preview table: one row per waypoint with its old and new name, its
// symbol and its description, a heading row before the rows of each
// document, and the summary below.

import { element } from './util.js';

export const ROW_LIMIT = 1000;

function headingRow(title) {
  const row = element('tr');
  const cell = element('th', title);
  cell.colSpan = 4;
  cell.scope = 'rowgroup';
  row.append(cell);
  return row;
}

function waypointRow(waypoint) {
  const row = element('tr');
  row.append(
    element('td', waypoint.oldName),
    element('td', waypoint.newName),
    element('td', waypoint.symbol),
    element('td', waypoint.description),
  );
  return row;
}

/** Fills `table` and `summary` from a preview result of the engine. */
export function showPreview(table, caption, summary, result) {
  for (const body of [...table.tBodies]) {
    body.remove();
  }
  const bodies = [];
  let body = null;
  let next = 0;
  result.rows.forEach((waypoint, index) => {
    // A document without waypoints has its heading before the next one's.
    while (next < result.sections.length && result.sections[next].firstRow <= index) {
      body = element('tbody');
      body.append(headingRow(result.sections[next].title));
      bodies.push(body);
      next += 1;
    }
    if (!body) {
      body = element('tbody');
      bodies.push(body);
    }
    body.append(waypointRow(waypoint));
  });
  // Documents without waypoints at the end, unless their place is past the
  // rows shown.
  const complete = result.rows.length === result.rowCount;
  for (; next < result.sections.length && complete; next += 1) {
    body = element('tbody');
    body.append(headingRow(result.sections[next].title));
    bodies.push(body);
  }
  table.append(...bodies);
  table.hidden = false;

  const shown = result.rows.length;
  caption.textContent =
    shown < result.rowCount
      ? `The first ${shown.toLocaleString('en')} of ${result.rowCount.toLocaleString('en')} waypoints with the texts they get; the summary counts them all`
      : 'The waypoints with the texts they get';
  summary.replaceChildren(...result.summary.map((line) => element('li', line)));
}

/** Empties the table and the summary. */
export function clearPreview(table, summary) {
  for (const body of [...table.tBodies]) {
    body.remove();
  }
  table.hidden = true;
  summary.replaceChildren();
}
