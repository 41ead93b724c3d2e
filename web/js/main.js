// The page: the files given, the settings, the preview that follows both,
// and saving, to downloads or into a receiver's drive. The engine runs in
// two workers: one checks the settings as they are typed, the other reads
// the files, so that a check never waits behind a big preview.

import { Cancelled, Engine } from './engine.js';
import { ROW_LIMIT, clearPreview, showPreview } from './preview.js';
import { Settings } from './settings.js';
import { debounce, download, element, formatSize } from './util.js';

// A preview follows a change of the settings this soon after the last key:
// with the engine's 100 ms or so for a query of 1,000 caches, the table
// follows within a quarter of a second.
const PREVIEW_DELAY_MS = 80;
// Work that ends sooner than this shows no progress bar, which would only
// flicker.
const PROGRESS_DELAY_MS = 300;

const byId = (id) => document.getElementById(id);

const checker = new Engine();
const reader = new Engine();

// Every file given, in order, with the message of its failure; a failed
// file stays in the list but is left out of the set the engine reads.
const inputs = [];
let previewNumber = 0;
let saving = false;
let previewAfterSave = false;
let receiver = null;

const settings = new Settings(checker, debounce(() => updatePreview(), PREVIEW_DELAY_MS));

function goodInputs() {
  return inputs.filter((input) => input.message === null);
}

function sameFile(a, b) {
  return a.name === b.name && a.size === b.size && a.lastModified === b.lastModified;
}

function addFiles(files) {
  let added = false;
  for (const file of files) {
    if (!inputs.some((input) => sameFile(input.file, file))) {
      inputs.push({ file, message: null });
      added = true;
    }
  }
  if (added) {
    showFiles();
    suggestOutputName();
    updatePreview();
  }
}

function showFiles() {
  const items = inputs.map((input, index) => {
    const item = element('li');
    item.append(element('span', input.file.name, 'name'), element('span', formatSize(input.file.size), 'size'));
    const remove = element('button', 'Remove', 'remove');
    remove.type = 'button';
    remove.setAttribute('aria-label', `Remove ${input.file.name}`);
    remove.addEventListener('click', () => {
      inputs.splice(index, 1);
      showFiles();
      suggestOutputName();
      updatePreview();
      byId('file-input').focus();
    });
    item.append(remove);
    if (input.message !== null) {
      item.classList.add('failed');
      item.append(element('p', input.message, 'message'));
    }
    return item;
  });
  byId('file-list').replaceChildren(...items);
  const usable = goodInputs().length > 0;
  byId('download').disabled = !usable;
  const zip = outputKind() === 'zip';
  byId('save-receiver').disabled = !usable || zip;
  byId('receiver-hint').hidden = !zip || byId('save-receiver').hidden;
}

// The engine says which input failed; that file is marked with the message
// and the rest go on without it.
function markFailed(sent, result) {
  const input = sent[result.failedInput];
  if (!input) {
    return false;
  }
  input.message = result.messages.trimEnd();
  showFiles();
  return true;
}

const progress = {
  area: byId('progress-area'),
  bar: byId('progress'),
  label: byId('progress-label'),
  text: byId('progress-text'),
  timer: null,
  // The spoken text changes by tenths, not with every slice read.
  tenth: -1,

  start(label) {
    clearTimeout(this.timer);
    this.label.textContent = label;
    this.bar.removeAttribute('value');
    this.text.textContent = '';
    this.tenth = -1;
    this.timer = setTimeout(() => {
      this.area.hidden = false;
    }, PROGRESS_DELAY_MS);
  },

  update(read, total) {
    if (total > 0) {
      this.bar.max = total;
      this.bar.value = read;
      const tenth = Math.floor((10 * read) / total);
      if (tenth !== this.tenth) {
        this.tenth = tenth;
        this.text.textContent = `${formatSize(read)} of ${formatSize(total)}`;
      }
    }
  },

  stop() {
    clearTimeout(this.timer);
    this.area.hidden = true;
  },
};

byId('cancel').addEventListener('click', () => {
  reader.cancel();
  byId('file-input').focus();
});

// The worker keeps files up to this size between requests (web/PROTOCOL.md),
// so that a preview after a change of the settings reads none of them
// again. Terminating it drops them: a preview of such files in flight is
// waited for, one of bigger files is cancelled, as it is worth less than
// the time it still takes.
const KEPT_BYTES = 32 * 1024 * 1024;
let previewRunning = false;
let previewAgain = false;

function updatePreview() {
  if (saving) {
    previewAfterSave = true;
    return;
  }
  const sent = goodInputs();
  const small = sent.every((input) => input.file.size <= KEPT_BYTES);
  if (previewRunning && small && sent.length > 0) {
    previewAgain = true;
    return;
  }
  if (reader.busy) {
    reader.cancel();
  }
  const number = ++previewNumber;
  previewRunning = sent.length > 0;
  runPreview(number, sent).finally(() => {
    // Only the newest preview ends the running one; an older one was
    // cancelled and has nothing to say.
    if (number !== previewNumber) {
      return;
    }
    previewRunning = false;
    if (previewAgain) {
      previewAgain = false;
      updatePreview();
    }
  });
}

async function runPreview(number, sent) {
  const table = byId('preview');
  const summary = byId('summary');
  const status = byId('preview-status');
  const error = byId('preview-error');
  if (sent.length === 0) {
    clearPreview(table, summary);
    error.textContent = '';
    status.textContent =
      inputs.length === 0
        ? 'Give a GPX file or a pocket-query zip to see what the settings make of its waypoints.'
        : 'None of the files given can be read: each shows why.';
    return;
  }
  status.textContent = 'Reading the files…';
  progress.start('Reading the files');
  let result;
  try {
    result = await reader.request(
      {
        op: 'preview',
        settings: settings.value,
        settingsName: settings.name,
        files: sent.map((input) => input.file),
        rowLimit: ROW_LIMIT,
      },
      (read, total) => {
        if (number === previewNumber) {
          progress.update(read, total);
        }
      },
    );
  } catch (reason) {
    if (number === previewNumber) {
      progress.stop();
      status.textContent = reason instanceof Cancelled ? 'The preview was cancelled.' : '';
      error.textContent = reason instanceof Cancelled ? '' : `The engine stopped: ${reason.message}`;
    }
    return;
  }
  if (number !== previewNumber) {
    return;
  }
  progress.stop();
  // The file that failed is marked and the preview goes on without it.
  if (result.status !== 0 && result.failedInput !== null && markFailed(sent, result)) {
    previewAgain = true;
    return;
  }
  if (result.status !== 0) {
    clearPreview(table, summary);
    status.textContent = 'No preview: the settings or the files cannot be used as they are.';
    error.textContent = result.messages.trimEnd();
    return;
  }
  error.textContent = '';
  const waypoints = `${result.rowCount.toLocaleString('en')} ${result.rowCount === 1 ? 'waypoint' : 'waypoints'}`;
  status.textContent = `${waypoints} in ${sent.length} ${sent.length === 1 ? 'file' : 'files'}.`;
  showPreview(table, byId('preview-caption'), summary, result);
}

function outputKind() {
  return document.querySelector('input[name="output-kind"]:checked').value;
}

const outputName = byId('output-name');
let outputNameTyped = false;

// The name of a zip or GGZ, from the first file given until the user types
// one of their own.
function suggestOutputName() {
  const kind = outputKind();
  byId('output-name-line').hidden = kind === 'gpx';
  if (outputNameTyped || kind === 'gpx') {
    return;
  }
  const [first] = goodInputs();
  const stem = first ? first.file.name.replace(/\.(gpx|zip)$/i, '') : 'geocaches';
  outputName.value = `${stem}.${kind}`;
}

function chosenOutputName() {
  const kind = outputKind();
  const name = outputName.value.trim() || `geocaches.${kind}`;
  return name.toLowerCase().endsWith(`.${kind}`) ? name : `${name}.${kind}`;
}

outputName.addEventListener('input', () => {
  outputNameTyped = outputName.value.trim() !== '';
});

for (const radio of document.querySelectorAll('input[name="output-kind"]')) {
  radio.addEventListener('change', () => {
    if (outputNameTyped) {
      outputName.value = chosenOutputName().replace(/\.(zip|ggz)$/i, `.${outputKind()}`);
    }
    suggestOutputName();
    showFiles();
  });
}

function listOf(title, names) {
  const part = element('div');
  part.append(element('p', title));
  const list = element('ul');
  list.append(...names.map((name) => element('li', name)));
  part.append(list);
  return part;
}

// While the worker writes, or reads the receiver before it writes, a
// preview waits for it instead of cancelling it.
function startSaving() {
  if (reader.busy) {
    reader.cancel();
  }
  saving = true;
  byId('download').disabled = true;
  byId('save-receiver').disabled = true;
}

function endSaving() {
  saving = false;
  showFiles();
  if (previewAfterSave) {
    previewAfterSave = false;
    updatePreview();
  }
}

async function save(directory) {
  const result = byId('save-result');
  const sent = goodInputs();
  if (sent.length === 0) {
    return;
  }
  result.replaceChildren(element('p', 'Writing…'));
  progress.start('Writing');
  const kind = outputKind();
  try {
    const reply = await reader.request(
      {
        op: 'run',
        settings: settings.value,
        settingsName: settings.name,
        files: sent.map((input) => input.file),
        output: { kind, name: kind === 'gpx' ? '' : chosenOutputName() },
        directory,
      },
      (read, total) => progress.update(read, total),
    );
    if (reply.status !== 0) {
      if (reply.failedInput !== null) {
        markFailed(sent, reply);
      }
      result.replaceChildren(element('p', 'Nothing was saved:'), element('p', reply.messages.trimEnd(), 'error'));
      return;
    }
    for (const output of reply.outputs) {
      download(output.blob, output.name);
    }
    const parts = [];
    if (reply.outputs.length > 0) {
      parts.push(listOf('Downloaded:', reply.outputs.map((output) => output.name)));
    }
    const fresh = reply.written.filter((path) => !reply.replaced.includes(path));
    if (fresh.length > 0) {
      parts.push(listOf('Written to the receiver:', fresh));
    }
    if (reply.replaced.length > 0) {
      parts.push(listOf('Replaced on the receiver:', reply.replaced));
    }
    if (reply.warnings.length > 0) {
      parts.push(listOf('Warnings:', reply.warnings));
    }
    parts[0]?.classList.add('done');
    result.replaceChildren(...parts);
  } catch (reason) {
    result.replaceChildren(
      element('p', reason instanceof Cancelled ? 'Saving was cancelled; nothing was saved.' : `The engine stopped: ${reason.message}`),
    );
  } finally {
    progress.stop();
  }
}

byId('download').addEventListener('click', async () => {
  startSaving();
  await save(null);
  endSaving();
});

// The receiver's folder is asked for once and kept for the visit; the
// browser may want its permission confirmed again before each write.
async function saveToReceiver() {
  const info = byId('receiver-info');
  if (!receiver) {
    try {
      receiver = await window.showDirectoryPicker({ id: 'receiver', mode: 'readwrite' });
    } catch (reason) {
      if (reason.name !== 'AbortError') {
        info.textContent = `The folder cannot be opened: ${reason.message}`;
      }
      return;
    }
    byId('other-receiver').hidden = false;
  }
  const mode = { mode: 'readwrite' };
  if ((await receiver.queryPermission(mode)) !== 'granted' && (await receiver.requestPermission(mode)) !== 'granted') {
    info.textContent = `The browser may not write into ${receiver.name}.`;
    return;
  }
  startSaving();
  try {
    const reply = await reader.request({ op: 'receiver', directory: receiver });
    if (reply.status !== 0) {
      info.textContent = reply.messages.trimEnd();
      return;
    }
    const model = reply.model ?? (reply.card ? 'A memory card' : 'A receiver that names no model');
    info.textContent = `${model} in ${receiver.name}: GPX files go to ${reply.gpxFolder}, GGZ files to ${reply.ggzFolder}.`;
    await save(receiver);
  } catch (reason) {
    info.textContent = reason instanceof Cancelled ? '' : `The engine stopped: ${reason.message}`;
  } finally {
    endSaving();
  }
}

if ('showDirectoryPicker' in window) {
  byId('save-receiver').hidden = false;
  byId('save-receiver').addEventListener('click', saveToReceiver);
  byId('other-receiver').addEventListener('click', () => {
    receiver = null;
    byId('other-receiver').hidden = true;
    byId('receiver-info').textContent = '';
    byId('save-receiver').focus();
  });
}

const fileInput = byId('file-input');
fileInput.addEventListener('change', () => {
  addFiles([...fileInput.files]);
  // The same file picked again after a change on disk is a new choice.
  fileInput.value = '';
});

// Files dropped anywhere on the page are given, not opened by the browser.
const dropZone = byId('drop-zone');
document.addEventListener('dragover', (event) => {
  if (event.dataTransfer?.types.includes('Files')) {
    event.preventDefault();
    dropZone.classList.add('dragging');
  }
});
document.addEventListener('dragleave', (event) => {
  if (event.relatedTarget === null) {
    dropZone.classList.remove('dragging');
  }
});
document.addEventListener('drop', (event) => {
  event.preventDefault();
  dropZone.classList.remove('dragging');
  addFiles([...(event.dataTransfer?.files ?? [])]);
});

checker.request({ op: 'version' }).then(
  (reply) => {
    byId('version').textContent = `trailmark ${reply.version}`;
  },
  () => {},
);

settings.restore();
suggestOutputName();

// Offline once loaded: the service worker keeps the site's files.
if ('serviceWorker' in navigator) {
  navigator.serviceWorker.register(new URL('../sw.js', import.meta.url)).catch(() => {});
}
