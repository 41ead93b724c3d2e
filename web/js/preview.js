// The preview: every waypoint with its old and new name, its symbol and its
// description, a heading row before the rows of each document, in a panel
// of bounded height whose rows are drawn as they scroll into view, so that
// a query of any size shows every row without a page of endless length.

import { element } from './util.js';

// Rows drawn above and below those in view, so that a quick scroll shows
// no gap before the next frame draws them.
const OVERSCAN = 12;

function cell(text, role = 'cell') {
  const node = element('span', text);
  node.setAttribute('role', role);
  return node;
}

export class PreviewTable {
  constructor() {
    this.table = document.getElementById('preview');
    this.panel = document.getElementById('preview-panel');
    this.body = document.getElementById('preview-body');
    this.caption = document.getElementById('preview-caption');
    this.items = [];
    this.rowHeight = 0;
    this.drawn = { first: -1, last: -1 };
    this.panel.addEventListener('scroll', () => this.draw(), { passive: true });
    window.addEventListener('resize', () => {
      this.rowHeight = 0;
      this.draw(true);
    });
  }

  /** Shows the rows and sections of a preview result of the engine. */
  show(result) {
    const items = [];
    let next = 0;
    result.rows.forEach((waypoint, index) => {
      // A document without waypoints has its heading before the next one's.
      while (next < result.sections.length && result.sections[next].firstRow <= index) {
        items.push({ title: result.sections[next].title });
        next += 1;
      }
      items.push(waypoint);
    });
    for (; next < result.sections.length; next += 1) {
      items.push({ title: result.sections[next].title });
    }
    this.items = items;
    this.table.setAttribute('aria-rowcount', String(items.length + 1));
    this.caption.textContent =
      result.rowCount === 1 ? 'The waypoint with the texts it gets' : 'The waypoints with the texts they get';
    this.table.hidden = false;
    this.panel.scrollTop = 0;
    this.draw(true);
  }

  clear() {
    this.items = [];
    this.body.replaceChildren();
    this.body.style.height = '0';
    this.drawn = { first: -1, last: -1 };
    this.table.hidden = true;
  }

  row(index) {
    const item = this.items[index];
    const row = element('div', '', item.title === undefined ? 'preview-row' : 'preview-row section');
    row.setAttribute('role', 'row');
    row.setAttribute('aria-rowindex', String(index + 2));
    if (item.title !== undefined) {
      const heading = cell(item.title, 'rowheader');
      heading.title = item.title;
      row.append(heading);
    } else {
      for (const text of [item.oldName, item.newName, item.symbol, item.description]) {
        const node = cell(text);
        node.title = text;
        row.append(node);
      }
    }
    row.style.top = `${index * this.rowHeight}px`;
    return row;
  }

  // The height of a row as the style sheet makes it at this width: every
  // row is one line (two on a narrow screen) of the same height.
  measure() {
    if (this.rowHeight > 0 || this.items.length === 0) {
      return;
    }
    const probe = this.row(0);
    probe.style.visibility = 'hidden';
    this.body.append(probe);
    this.rowHeight = probe.getBoundingClientRect().height || 24;
    probe.remove();
  }

  draw(again = false) {
    if (this.table.hidden) {
      return;
    }
    this.measure();
    const height = this.rowHeight;
    this.body.style.height = `${this.items.length * height}px`;
    if (this.items.length === 0) {
      this.body.replaceChildren();
      return;
    }
    // The rows begin below the heading row, which stays at the panel's top.
    const top = Math.max(0, this.panel.scrollTop - this.body.offsetTop);
    const seen = Math.ceil(this.panel.clientHeight / height) + 1;
    const first = Math.max(0, Math.floor(top / height) - OVERSCAN);
    const last = Math.min(this.items.length, first + seen + 2 * OVERSCAN);
    if (!again && first === this.drawn.first && last === this.drawn.last) {
      return;
    }
    this.drawn = { first, last };
    const rows = [];
    for (let index = first; index < last; index += 1) {
      rows.push(this.row(index));
    }
    this.body.replaceChildren(...rows);
  }
}
