// The choices of what goes onto the receiver, as controls beside the
// settings. Each control stands for one key: it shows the value the check
// read for that key (its last line), and a change of the control writes that
// line of the text, adds it or removes it, so that the text and the controls
// never disagree.

const YES = 'Yes';

function folded(text) {
  return text.replace(/[A-Z]/g, (c) => c.toLowerCase());
}

export class Choices {
  constructor(settings) {
    this.settings = settings;
    this.controls = [...document.querySelectorAll('#choices [data-key]')];
    // The lines of each key as the last check read them, by folded key.
    this.lines = new Map();
    for (const control of this.controls) {
      const event = control.type === 'checkbox' ? 'change' : 'input';
      control.addEventListener(event, () => this.write(control));
    }
  }

  /** Shows the values of a check's result in the controls. */
  show(result) {
    this.lines = new Map();
    for (const setting of result.settings ?? []) {
      const key = folded(setting.key);
      if (!this.lines.has(key)) {
        this.lines.set(key, []);
      }
      this.lines.get(key).push(setting);
    }
    for (const control of this.controls) {
      // The control being typed in keeps what is typed.
      if (control === document.activeElement && control.type !== 'checkbox') {
        continue;
      }
      const value = this.valueOf(control.dataset.key);
      if (control.type === 'checkbox') {
        control.checked = value !== null && folded(value) === folded(control.dataset.value ?? YES);
      } else {
        control.value = value ?? '';
      }
    }
  }

  valueOf(key) {
    const lines = this.lines.get(folded(key));
    return lines ? lines[lines.length - 1].value : null;
  }

  // The text with the control's key set to what it shows: its last line
  // replaced, or a line added at the end; removed where the control is
  // empty or unticked, every line of the key, so that none of them counts.
  write(control) {
    const key = control.dataset.key;
    const value = control.type === 'checkbox' ? (control.checked ? (control.dataset.value ?? YES) : '') : control.value.trim();
    const lines = this.settings.value.split('\n');
    const ofKey = (this.lines.get(folded(key)) ?? []).map((setting) => setting.line - 1);
    const line = `${key} = ${value}`;
    // The lines known are moved as the text is, until the next check reads
    // it again: a key typed into twice before then is written once.
    const shift = (from, by) => {
      for (const settings of this.lines.values()) {
        for (const setting of settings) {
          if (setting.line - 1 >= from) setting.line += by;
        }
      }
    };
    if (value === '') {
      for (const index of [...ofKey].sort((a, b) => b - a)) {
        lines.splice(index, 1);
        this.lines.delete(folded(key));
        shift(index, -1);
      }
    } else if (ofKey.length > 0) {
      lines[ofKey[ofKey.length - 1]] = line;
    } else {
      const at = lines.length > 0 && lines[lines.length - 1] === '' ? lines.length - 1 : lines.length;
      lines.splice(at, 0, line);
      shift(at, 1);
      this.lines.set(folded(key), [{ line: at + 1, key, value }]);
    }
    this.settings.edit(lines.join('\n'));
  }
}
