// The settings: an example by receiver, a file of the user's or the text
// as typed, kept in local storage, checked as the command line's --check
// checks a file, and saved as a file.

import { debounce, download, element, formatSize } from './util.js';
import { findingText, notSettingsWords } from './words.js';

const STORAGE_KEY = 'trailmark.settings';
const FIRST_EXAMPLE = 'examples/handheld.ini';
// Long enough to wait for the end of a word, short enough to feel at once.
const CHECK_DELAY_MS = 200;
// The check's status for a file that is another kind of file.
const NOT_SETTINGS = 14;
// Enough of a file for the check to tell its kind.
const HEAD_CHARS = 4096;
// No settings file is this large: the check reads no more of one.
const MAX_SETTINGS_BYTES = 1024 * 1024;

function stored() {
  try {
    const value = JSON.parse(localStorage.getItem(STORAGE_KEY));
    if (value && typeof value.text === 'string' && typeof value.name === 'string') {
      return value;
    }
  } catch {
    // Storage that is off or holds something else: start afresh.
  }
  return null;
}

function lastPart(path) {
  return path.slice(path.lastIndexOf('/') + 1);
}

export class Settings {
  /** `onChange` is called with nothing whenever the text changes. */
  constructor(engine, onChange) {
    this.engine = engine;
    this.onChange = onChange;
    this.text = document.getElementById('settings');
    this.example = document.getElementById('example');
    this.file = document.getElementById('settings-file');
    this.findings = document.getElementById('findings');
    this.summary = document.getElementById('check-summary');
    this.list = document.getElementById('finding-list');
    this.name = 'settings.ini';
    this.checkNumber = 0;

    const scheduleCheck = debounce(() => this.check(), CHECK_DELAY_MS);
    this.text.addEventListener('input', () => {
      this.example.value = '';
      this.store();
      scheduleCheck();
      this.onChange();
    });
    this.example.addEventListener('change', () => {
      if (this.example.value) {
        this.loadExample(this.example.value);
      }
    });
    this.fileError = document.getElementById('settings-file-error');
    this.file.addEventListener('change', async () => {
      const [file] = this.file.files;
      this.file.value = '';
      if (file) {
        await this.loadFile(file);
      }
    });
    document.getElementById('save-settings').addEventListener('click', () => {
      download(new Blob([this.value], { type: 'text/plain' }), this.name);
    });
  }

  get value() {
    return this.text.value;
  }

  /** The settings kept from the last visit, else the first example. */
  async restore() {
    const last = stored();
    if (last) {
      this.set(last.text, last.name, last.example ?? '');
    } else {
      await this.loadExample(FIRST_EXAMPLE);
    }
  }

  // A file that is not a settings file (a pocket query's zip, a GPX file)
  // is refused beside the control, as the check tells it by its first
  // bytes, and the settings stay as they are. No settings file is larger.
  async loadFile(file) {
    this.fileError.textContent = '';
    let refusal = null;
    if (file.size > MAX_SETTINGS_BYTES) {
      refusal = `${file.name} is no settings file: it is ${formatSize(file.size)} long.`;
    } else {
      const text = await file.text();
      const head = await this.engine.request({ op: 'check', settings: text.slice(0, HEAD_CHARS), name: file.name });
      if (head.status !== NOT_SETTINGS) {
        this.set(text, file.name, '');
        return;
      }
      refusal = `${file.name} is no settings file: ${notSettingsWords(head)} The settings are kept as they were.`;
    }
    this.fileError.textContent = refusal;
    this.file.focus();
  }

  async loadExample(path) {
    const response = await fetch(path);
    if (!response.ok) {
      this.summary.textContent = `${lastPart(path)} could not be loaded (${response.status}).`;
      return;
    }
    this.set(await response.text(), lastPart(path), path);
  }

  /** The text changed by the page's own controls, checked at once. */
  edit(text) {
    this.text.value = text;
    this.example.value = '';
    this.store();
    this.check();
    this.onChange();
  }

  set(text, name, example) {
    this.text.value = text;
    this.name = name;
    this.example.value = example;
    this.store();
    this.check();
    this.onChange();
  }

  store() {
    const value = { text: this.text.value, name: this.name, example: this.example.value };
    try {
      localStorage.setItem(STORAGE_KEY, JSON.stringify(value));
    } catch {
      // Storage that is off or full: the settings last for this visit.
    }
  }

  async check() {
    const number = ++this.checkNumber;
    let result;
    try {
      result = await this.engine.request({ op: 'check', settings: this.value, name: this.name });
    } catch (error) {
      result = { status: -1, summary: '', settings: [], findings: [{ line: 0, code: -1, values: [], text: `The check failed: ${error.message}` }] };
    }
    // A reply to text that has changed since is of no use.
    if (number !== this.checkNumber) {
      return;
    }
    this.onChecked?.(result);
    // The last line of the check: the file's name and what was found (none
    // for a file that is no settings file at all, whose one finding says so).
    this.summary.textContent = result.summary ? `${this.name}: ${result.summary}` : '';
    this.findings.classList.toggle('clean', result.status === 0);
    this.findings.classList.toggle('problems', result.status !== 0);
    const items = result.findings.map((finding) => {
      const item = element('li');
      // A file that is no settings file is so from its start.
      if (finding.line > 0 && !result.otherKind) {
        item.append(element('span', `Line ${finding.line}: `, 'line'));
      }
      item.append(findingText(finding));
      return item;
    });
    this.list.replaceChildren(...items);
  }
}
