// The page: the receiver, the files given, the settings, the preview that
// follows both, and saving, into the receiver's drive or as downloads. The
// engine runs in two workers: one checks the settings as they are typed,
// the other reads the files, so that a check never waits behind a big
// preview.

import { Choices } from './choices.js';
import { Cancelled, Engine } from './engine.js';
import { forgetReceiver, keepReceiver, keptReceiver } from './kept.js';
import { PreviewTable } from './preview.js';
import { Settings } from './settings.js';
import { debounce, download, element, formatCount, formatSize } from './util.js';
import { failureText, messageText, summaryLines } from './words.js';

// A preview follows a change of the settings this soon after the last key.
const PREVIEW_DELAY_MS = 40;
// Work that ends sooner than this shows no progress bar, which would only
// flicker.
const PROGRESS_DELAY_MS = 300;
// Every row of the preview: the panel draws those in view.
const ROW_LIMIT = 0x7fffffff;

const byId = (id) => document.getElementById(id);

const checker = new Engine();
const reader = new Engine();
const table = new PreviewTable();

// Every file given, in order, with the words of its failure; a failed file
// stays in the list but is left out of the set the engine reads.
const inputs = [];
let previewNumber = 0;
let saving = false;
let previewAfterSave = false;
// The receiver chosen for this visit: its folder and what the engine read
// of it.
let receiver = null;
// The preview last shown, for the counts the save bar compares with the
// unit's limits.
let lastPreview = null;

const settings = new Settings(checker, debounce(() => updatePreview(), PREVIEW_DELAY_MS));
const choices = new Choices(settings);
settings.onChecked = (result) => choices.show(result);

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
      inputs.push({ file, message: null, note: null });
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
    } else if (input.note !== null) {
      item.append(element('p', input.note, 'note'));
    }
    return item;
  });
  byId('file-list').replaceChildren(...items);
  showSaveControls();
}

// The engine says which input failed; that file is marked with the words of
// its failure and the rest go on without it.
function markFailed(sent, result) {
  const input = sent[result.failedInput];
  if (!input) {
    return false;
  }
  input.message = failureText(result);
  showFiles();
  byId('file-alert').textContent = `${input.file.name} cannot be used: ${input.message}`;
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
    byId('cancel').disabled = false;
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
    this.timer = null;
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

function showNoPreview(words) {
  progress.stop();
  table.clear();
  byId('summary').replaceChildren();
  byId('preview-error').textContent = '';
  byId('preview-status').textContent = words;
  lastPreview = null;
  showSaveControls();
}

async function runPreview(number, sent) {
  const status = byId('preview-status');
  const error = byId('preview-error');
  if (sent.length === 0) {
    showNoPreview(
      inputs.length === 0
        ? 'Give a GPX file or a pocket-query zip to see what the settings make of its waypoints.'
        : 'None of the files given can be read: each shows why.',
    );
    return;
  }
  status.textContent = 'Reading the files…';
  progress.start('Reading the files');
  // Files too big for the worker to keep are read once for the preview and
  // the downloads both: the preview's pass also writes what Download would
  // save now, which Download then hands over as long as nothing changed.
  const big = sent.some((input) => input.file.size > KEPT_BYTES);
  const output = big && receiver === null ? currentOutput() : null;
  prepared = null;
  let result;
  try {
    result = await reader.request(
      {
        op: 'preview',
        settings: settings.value,
        settingsName: settings.name,
        files: sent.map((input) => input.file),
        rowLimit: ROW_LIMIT,
        output,
        directory: receiver?.directory ?? null,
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
      error.textContent = reason instanceof Cancelled ? '' : `The page's engine stopped: ${reason.message}`;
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
    table.clear();
    byId('summary').replaceChildren();
    lastPreview = null;
    status.textContent = 'No preview: the settings or the files cannot be used as they are.';
    error.textContent = failureText(result);
    showSaveControls();
    return;
  }
  error.textContent = '';
  // A file of no waypoints is taken, with a note beside it.
  let notes = false;
  sent.forEach((input, index) => {
    const note = result.emptyInputs.includes(index) ? 'It holds no waypoints.' : null;
    notes ||= note !== input.note;
    input.note = note;
  });
  if (notes) {
    showFiles();
  }
  status.textContent = `The preview of ${formatCount(sent.length, 'file', 'files')}:`;
  byId('summary').replaceChildren(...summaryLines(result).map((line) => element('li', line)));
  table.show(result);
  lastPreview = result;
  if (output && result.outputs.length > 0) {
    prepared = { key: saveKey(sent, output), outputs: result.outputs, notices: result.notices ?? [] };
  }
  showSaveControls();
}

// ---- saving -------------------------------------------------------------------

const kindControl = byId('output-kind');
const outputName = byId('output-name');
let outputNameTyped = false;

function outputKind() {
  return kindControl.value;
}

// What a download saves now: its kind and name.
function currentOutput() {
  const kind = outputKind();
  return { kind, name: kind === 'gpx' ? '' : chosenOutputName() };
}

// The outputs a preview's pass wrote, for a download of the same files,
// settings and output; null when there are none.
let prepared = null;

function saveKey(sent, output) {
  return JSON.stringify([
    settings.value,
    settings.name,
    output,
    sent.map(({ file }) => [file.name, file.size, file.lastModified]),
  ]);
}

// The ending of a kind's files, and any ending of a kind the page writes.
const ENDINGS = /\.(gpx|zip|ggz)$/i;

function stemOf(name) {
  return name.replace(ENDINGS, '');
}

// The name of a zip or GGZ, from the first file given until the user types
// one of their own. It is never the first file's own name: a zip saved
// under a pocket query's name would stand beside it as `NAME (1).zip`.
function suggestOutputName() {
  const kind = outputKind();
  byId('output-name-line').hidden = kind === 'gpx';
  if (outputNameTyped || kind === 'gpx') {
    return;
  }
  const [first] = goodInputs();
  const stem = first ? stemOf(first.file.name) : 'geocaches';
  outputName.value = `${stem}-trailmark.${kind}`;
}

// The name typed, with the ending of the kind chosen: one ending, whatever
// kinds were chosen before.
function chosenOutputName() {
  const kind = outputKind();
  const stem = stemOf(outputName.value.trim());
  return `${stem || 'geocaches'}.${kind}`;
}

outputName.addEventListener('input', () => {
  outputNameTyped = outputName.value.trim() !== '';
});

kindControl.addEventListener('change', () => {
  if (outputNameTyped) {
    outputName.value = chosenOutputName();
  }
  suggestOutputName();
  showSaveControls();
});

// What the receiver reads decides what is offered: no zip for any unit, no
// GGZ for one that reads none; a unit that reads GGZ gets it first.
function showSaveControls() {
  const usable = goodInputs().length > 0;
  const limits = receiver?.limits ?? null;
  const zip = kindControl.querySelector('option[value="zip"]');
  const ggz = kindControl.querySelector('option[value="ggz"]');
  zip.disabled = receiver !== null;
  ggz.disabled = receiver !== null && limits !== null && !limits.readsGgz;
  if (kindControl.selectedOptions[0]?.disabled) {
    kindControl.value = 'gpx';
    suggestOutputName();
  }
  byId('download').disabled = !usable || saving;
  const into = byId('save-receiver');
  into.hidden = receiver === null;
  into.classList.toggle('primary', receiver !== null);
  byId('download').classList.toggle('primary', receiver === null);
  into.disabled = !usable || saving;
  const hint = byId('kind-hint');
  const words = [];
  if (receiver !== null && limits !== null && !limits.readsGgz) {
    words.push(`The ${receiver.model} reads GPX files only.`);
  }
  if (receiver !== null && limits?.geocaches && lastPreview) {
    const count = lastPreview.counts.geocaches;
    const over = count > limits.geocaches;
    words.push(
      `${formatCount(count, 'geocache', 'geocaches')} to save; the ${receiver.model} shows ${formatCount(limits.geocaches, 'geocache', 'geocaches')} at most${over ? ': choose what goes onto it in the settings.' : '.'}`,
    );
  }
  hint.textContent = words.join(' ');
  hint.hidden = words.length === 0;
  hint.classList.toggle('warning', words.length > 0 && /choose what/.test(hint.textContent));
}

function listOf(title, names, className = '') {
  const part = element('div', '', className);
  part.append(element('p', title));
  const list = element('ul');
  list.append(...names.map((name) => element('li', name)));
  part.append(list);
  return part;
}

// The files a save put into the receiver: the new ones, and those it
// replaced, `when` said after each title.
function placedLists(reply, when = '') {
  const parts = [];
  const fresh = reply.written.filter((path) => !reply.replaced.includes(path));
  if (fresh.length > 0) {
    parts.push(listOf(`Written to the receiver${when}:`, fresh, 'done'));
  }
  if (reply.replaced.length > 0) {
    parts.push(listOf(`Replaced on the receiver${when}:`, reply.replaced, 'done'));
  }
  return parts;
}

// While the worker writes, or reads the receiver before it writes, a
// preview waits for it instead of cancelling it.
function startSaving() {
  if (reader.busy) {
    reader.cancel();
  }
  saving = true;
  showSaveControls();
}

function endSaving() {
  saving = false;
  showSaveControls();
  if (previewAfterSave) {
    previewAfterSave = false;
    updatePreview();
  }
}

// What a save says once it is done (the waypoints the choices left out),
// after what it saved.
function noticeParts(notices) {
  return notices.map((notice) => element('p', messageText(notice), 'notice'));
}

// Hands `outputs` to the browser to save, and says so.
function showDownloads(outputs, notices) {
  for (const output of outputs) {
    download(output.blob, output.name);
  }
  showSaveResult([
    listOf(
      outputs.length === 1 ? 'Handed to the browser to save:' : 'Handed to the browser to save, each a file:',
      outputs.map((output) => output.name),
      'done',
    ),
    ...noticeParts(notices),
  ]);
}

// The result of a save, in place of the one before it; a failure is read
// out at once.
function showSaveResult(parts, failed = false) {
  const result = byId('save-result');
  result.setAttribute('role', failed ? 'alert' : 'status');
  result.replaceChildren(...parts);
}

async function save(into) {
  const sent = goodInputs();
  if (sent.length === 0) {
    return;
  }
  showSaveResult([element('p', into ? 'Writing into the receiver…' : 'Writing…')]);
  const output = currentOutput();
  if (!into && prepared?.key === saveKey(sent, output)) {
    showDownloads(prepared.outputs, prepared.notices);
    return;
  }
  progress.start('Writing');
  try {
    const reply = await reader.request(
      {
        op: 'run',
        settings: settings.value,
        settingsName: settings.name,
        files: sent.map((input) => input.file),
        output,
        directory: into ? into.directory : null,
      },
      (read, total, placing) => {
        progress.update(read, total);
        // What the worker puts into the receiver from now on stays there:
        // it is not cancelled, so that the page can say what was saved.
        if (placing) {
          byId('cancel').disabled = true;
        }
      },
    );
    if (reply.status !== 0) {
      if (reply.failedInput !== null) {
        markFailed(sent, reply);
      }
      // The files put into the receiver before the failure stay there, each
      // whole: named as they are, and the one that failed is not there.
      const parts = [
        element('p', reply.written.length > 0 ? 'Not everything was saved:' : 'Nothing was saved:', 'error'),
        element('p', failureText(reply), 'error'),
        ...placedLists(reply, ' before the failure'),
      ];
      showSaveResult(parts, true);
      return;
    }
    if (reply.outputs.length > 0) {
      showDownloads(reply.outputs, reply.notices);
      return;
    }
    // What the unit will not read comes first, where it is seen at once.
    const parts = [];
    if (reply.warnings.length > 0) {
      parts.push(listOf('Warnings:', reply.warnings.map((warning) => messageText(warning, into.directory.name)), 'warning'));
    }
    parts.push(...placedLists(reply), ...noticeParts(reply.notices));
    showSaveResult(parts);
  } catch (reason) {
    showSaveResult(
      [
        element(
          'p',
          reason instanceof Cancelled ? 'Saving was cancelled; nothing was saved.' : `The page's engine stopped: ${reason.message}`,
          'error',
        ),
      ],
      true,
    );
  } finally {
    progress.stop();
  }
}

byId('download').addEventListener('click', async () => {
  startSaving();
  await save(null);
  endSaving();
  byId('download').focus();
});

// ---- the receiver -----------------------------------------------------------

function showReceiver() {
  const info = byId('receiver-info');
  // The unit's own finds are read from the unit chosen.
  byId('found-logs').disabled = receiver === null;
  byId('forget-receiver').hidden = receiver === null;
  byId('choose-receiver').textContent = receiver ? 'Choose another receiver' : "Choose the receiver's drive";
  if (!receiver) {
    info.replaceChildren();
    showSaveControls();
    return;
  }
  const what = receiver.model
    ? `${receiver.model} in ${receiver.directory.name}`
    : receiver.card
      ? `A memory card in ${receiver.directory.name}`
      : `A receiver that names no model, in ${receiver.directory.name}`;
  const lines = [element('p', what, 'receiver-name')];
  lines.push(element('p', `GPX files go to ${receiver.gpxFolder}, GGZ files to ${receiver.ggzFolder}.`));
  const limits = receiver.limits;
  if (limits) {
    const reads = [limits.readsGgz ? 'It reads GPX and GGZ files' : 'It reads GPX files, not GGZ'];
    if (limits.geocaches) {
      reads.push(`shows ${formatCount(limits.geocaches, 'geocache', 'geocaches')} at most`);
    }
    if (limits.gpxFiles) {
      reads.push(`and reads ${formatCount(limits.gpxFiles, 'GPX file', 'GPX files')} at most from its folder`);
    }
    lines.push(element('p', `${reads.join(', ')}.`));
  }
  info.replaceChildren(...lines);
  // A unit that reads GGZ files holds more caches as one GGZ.
  if (limits?.readsGgz && outputKind() === 'gpx' && !outputNameTyped) {
    kindControl.value = 'ggz';
    suggestOutputName();
  }
  showSaveControls();
}

async function readReceiver(directory) {
  const reply = await reader.request({ op: 'receiver', directory });
  if (reply.status !== 0) {
    return { failure: failureText(reply) };
  }
  return {
    directory,
    model: reply.model,
    card: reply.card,
    gpxFolder: reply.gpxFolder,
    ggzFolder: reply.ggzFolder,
    limits: reply.limits,
  };
}

// The receiver's folder is asked for once and kept, also for the next
// visit (kept.js); the browser may want its permission confirmed again
// before each write.
async function chooseReceiver() {
  const error = byId('receiver-error');
  let directory;
  try {
    directory = await window.showDirectoryPicker({ id: 'receiver', mode: 'readwrite' });
  } catch (reason) {
    if (reason.name !== 'AbortError') {
      error.textContent = `The folder cannot be opened: ${reason.message}`;
    }
    return;
  }
  await takeReceiver(directory);
}

// The receiver in `directory`, read and shown, and kept for the next visit.
async function takeReceiver(directory) {
  const error = byId('receiver-error');
  error.textContent = '';
  byId('same-receiver').hidden = true;
  startSaving();
  try {
    const found = await readReceiver(directory);
    if (found.failure) {
      error.textContent = found.failure;
      receiver = null;
    } else {
      receiver = found;
      await keepReceiver(directory);
    }
  } catch (reason) {
    error.textContent = reason instanceof Cancelled ? '' : `The page's engine stopped: ${reason.message}`;
  } finally {
    // The preview is of a run into the unit chosen (its limits, its finds).
    previewAfterSave = true;
    endSaving();
    showReceiver();
    byId('choose-receiver').focus();
  }
}

// The receiver of the last visit, offered again: the browser asks for
// permission to use its folder on the click, as it must.
async function offerKeptReceiver() {
  const directory = await keptReceiver();
  if (!directory || receiver !== null || typeof directory.requestPermission !== 'function') {
    return;
  }
  const button = byId('same-receiver');
  button.textContent = `Use ${directory.name} again`;
  button.hidden = false;
  button.onclick = async () => {
    let granted = false;
    try {
      granted = (await directory.requestPermission({ mode: 'readwrite' })) === 'granted';
    } catch {
      // A folder that is gone, or a browser that asks nothing: choose again.
    }
    if (!granted) {
      byId('receiver-error').textContent = `The browser may not use ${directory.name} now: choose the receiver's drive again.`;
      button.hidden = true;
      byId('choose-receiver').focus();
      return;
    }
    await takeReceiver(directory);
  };
}

async function saveToReceiver() {
  if (!receiver) {
    return;
  }
  const mode = { mode: 'readwrite' };
  const { directory } = receiver;
  if ((await directory.queryPermission(mode)) !== 'granted' && (await directory.requestPermission(mode)) !== 'granted') {
    showSaveResult([element('p', `The browser may not write into ${directory.name}.`, 'error')], true);
    return;
  }
  startSaving();
  try {
    // The unit as it is now: its folders may have changed since it was chosen.
    const found = await readReceiver(directory);
    if (found.failure) {
      showSaveResult([element('p', 'Nothing was saved:', 'error'), element('p', found.failure, 'error')], true);
      return;
    }
    receiver = found;
    showReceiver();
    await save(receiver);
  } catch (reason) {
    showSaveResult([element('p', reason instanceof Cancelled ? '' : `The page's engine stopped: ${reason.message}`, 'error')], true);
  } finally {
    endSaving();
    byId('save-receiver').focus();
  }
}

if ('showDirectoryPicker' in window) {
  byId('receiver-section').hidden = false;
  byId('choose-receiver').addEventListener('click', chooseReceiver);
  byId('save-receiver').addEventListener('click', saveToReceiver);
  byId('forget-receiver').addEventListener('click', () => {
    receiver = null;
    forgetReceiver();
    byId('receiver-error').textContent = '';
    showReceiver();
    updatePreview();
    byId('choose-receiver').focus();
  });
  offerKeptReceiver();
} else {
  // Without a receiver step the others are numbered from one.
  for (const number of document.querySelectorAll('.step-number')) {
    number.textContent = String(Number(number.textContent) - 1);
  }
}

// ---- files given ----------------------------------------------------------------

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

// Files opened with the installed page (the manifest's file handlers).
if ('launchQueue' in window) {
  window.launchQueue.setConsumer(async (params) => {
    const files = await Promise.all((params.files ?? []).map((handle) => handle.getFile()));
    addFiles(files);
  });
}

checker.request({ op: 'version' }).then(
  (reply) => {
    byId('version').textContent = `trailmark ${reply.version}`;
  },
  () => {},
);

// What scrolls into view (a control reached by Tab, a message) stops above
// the save bar, which would cover it.
const saveBar = byId('save-section');
new ResizeObserver(() => {
  document.documentElement.style.scrollPaddingBottom = `${saveBar.offsetHeight + 8}px`;
}).observe(saveBar);

settings.restore();
suggestOutputName();
showSaveControls();

// Offline once loaded: the service worker keeps the site's files.
if ('serviceWorker' in navigator) {
  navigator.serviceWorker.register(new URL('../sw.js', import.meta.url)).catch(() => {});
}
