// The engine's worker: answers the page's requests (web/PROTOCOL.md) with the
// engine compiled to WebAssembly (trailmark-engine.js and .wasm beside this
// file). The wasm is compiled once, by the page that hands it over or by the
// worker itself; every request gets an instance of its own, since a failure ends the instance it happens in, as it ends the
// command line. Files are read in slices as the engine asks for them, never
// whole (but the small ones, kept between previews); outputs come out in
// blocks, as Blob parts or into a file of the Origin Private File System.
// A receiver's folder is the engine's to decide on: the worker lists the
// folders and reads the files the engine asks for, calling it again with the
// answers until it asks for nothing more, and once a run into it has
// succeeded takes the steps the engine gives (make this folder, put that
// output at this path under this temporary name), moving bytes only.
'use strict';

importScripts('trailmark-engine.js');

// Files up to this size are kept whole between requests, so that a preview
// after a change of the settings reads nothing again.
const KEPT_FILE_LIMIT = 32 * 1024 * 1024;
// The most kept of all files together. Only the files of the request
// answered last are kept, and a file that would take the total above this
// is not kept but read in slices, as a larger one is: dropping one kept
// before it would only have it read again, whole, in the same request.
// Two files of the largest kept size fit.
const KEPT_TOTAL_LIMIT = 64 * 1024 * 1024;
// Progress replies at most this often, in milliseconds.
const PROGRESS_INTERVAL = 100;
// The engine's record kinds (src/engine.hpp).
const RECORD = {
  row: 1,
  rowCount: 2,
  section: 3,
  summary: 4,
  finding: 5,
  checkSummary: 6,
  receiver: 7,
  warning: 9,
  receiverLimits: 10,
  previewCounts: 11,
  emptyInput: 12,
  setting: 13,
  notSettings: 14,
  list: 15,
  read: 16,
  makeFolder: 17,
  place: 18,
  replace: 19,
  notice: 20,
  leftOut: 21,
  nearest: 22,
  failure: 23,
};
const OUTPUT_KINDS = { gpx: 1, zip: 2, ggz: 3 };
const BLOB_TYPES = { gpx: 'application/gpx+xml', zip: 'application/zip', ggz: 'application/octet-stream' };
// What an unfinished output of this worker is called in the Origin Private
// File System; a new worker removes what a terminated one left.
const SPOOL_PREFIX = 'trailmark-spool-';
// The most of an output held in memory while it is copied into a receiver.
const COPY_BLOCK = 1 << 20;

const encoder = new TextEncoder();
const fileReader = new FileReaderSync();
const keptFiles = new Map();
// The compiled engine, once it is compiled: a failed compile (a fetch that
// failed offline, a server that stopped) is not kept, so that the next
// request tries again.
let compiled = null;
let compiling = null;

// The wasm compiled by this worker, unless the page has handed it one
// (`module` of a request, web/PROTOCOL.md).
function compileEngine() {
  if (compiled) return Promise.resolve(compiled);
  if (!compiling) {
    const url = new URL('trailmark-engine.wasm', self.location.href);
    compiling = WebAssembly.compileStreaming(fetch(url))
      .catch(() =>
        // A server that does not say application/wasm: compiled from the bytes.
        fetch(url)
          .then((response) => {
            if (response.ok === false) throw new Error(`the engine cannot be loaded (${response.status})`);
            return response.arrayBuffer();
          })
          .then((bytes) => WebAssembly.compile(bytes)),
      )
      .then((module) => {
        compiled = module;
        return module;
      })
      .finally(() => {
        compiling = null;
      });
  }
  return compiling;
}

// A fresh instance of the engine; what it writes on standard error goes into
// `messages`, a line at a time.
async function newEngine(messages) {
  const module = await compileEngine();
  return createTrailmarkEngine({
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module));
      return {};
    },
    print() {},
    printErr(line) {
      messages.push(line + '\n');
    },
  });
}

// What ended a call, from its FAILURE record (web/PROTOCOL.md): its code,
// the archive member it is of and its values; code 0 where the engine gave
// none. Null for a call that succeeded.
function failureOf(status, records) {
  if (status === 0) return null;
  const record = records.filter((r) => r.kind === RECORD.failure).pop();
  if (!record) return { code: 0, member: '', values: [] };
  return { code: record.number, member: record.texts[0], values: record.texts.slice(1) };
}

// A warning or notice record as the page words it: its code, its values
// and the command line's text.
function messageOf(record) {
  return { code: record.number, values: record.texts.slice(1), text: record.texts[0] };
}

// Runs `call` on a fresh engine whose host is `host`: the status it returns,
// or the one the engine ended with, and what it wrote on standard error.
async function callEngine(host, call) {
  const messages = [];
  const engine = await newEngine(messages);
  engine.host = host;
  let status;
  try {
    status = call(engine);
  } catch (failure) {
    if (!failure || failure.name !== 'ExitStatus') throw failure;
    status = failure.status;
  }
  return { status, messages: messages.join('') };
}

function keyOf(file) {
  return `${file.name}\u0000${file.size}\u0000${file.lastModified}`;
}

// The bytes of all files kept.
function keptTotal() {
  let total = 0;
  for (const kept of keptFiles.values()) total += kept.length;
  return total;
}

// The inputs of a request: names, sizes and reads of `files`, with the
// progress of the reads.
function inputsOf(files, onRead) {
  const kept = new Map();
  for (const [key, bytes] of keptFiles) {
    if (files.some((file) => keyOf(file) === key)) kept.set(key, bytes);
  }
  keptFiles.clear();
  for (const [key, bytes] of kept) keptFiles.set(key, bytes);
  return {
    names: files.map((file) => encoder.encode(file.name)),
    sizes: files.map((file) => file.size),
    read(index, offset, size) {
      const file = files[index];
      const end = Math.min(file.size, offset + size);
      try {
        let bytes;
        const key = keyOf(file);
        let whole = keptFiles.get(key);
        if (!whole && file.size <= KEPT_FILE_LIMIT && keptTotal() + file.size <= KEPT_TOTAL_LIMIT) {
          whole = new Uint8Array(fileReader.readAsArrayBuffer(file));
          keptFiles.set(key, whole);
        }
        if (whole) {
          bytes = whole.subarray(offset, end);
        } else {
          bytes = new Uint8Array(fileReader.readAsArrayBuffer(file.slice(offset, end)));
        }
        onRead(bytes.length);
        return bytes;
      } catch (failure) {
        return null;
      }
    },
  };
}

// Reports the bytes read of `total`, at most every PROGRESS_INTERVAL.
function progressOf(id, files) {
  const total = files.reduce((sum, file) => sum + file.size, 0);
  let read = 0;
  let last = 0;
  return {
    total,
    add(bytes) {
      read += bytes;
      const now = performance.now();
      if (now - last >= PROGRESS_INTERVAL) {
        last = now;
        self.postMessage({ id, op: 'progress', read: Math.min(read, total), total });
      }
    },
    done() {
      self.postMessage({ id, op: 'progress', read: total, total });
    },
  };
}

// The host of one engine call (web/worker/engine_exports.cpp). A failure
// belongs to the input read last, but not one of writing the outputs.
function hostOf(texts, inputs, records, outputs) {
  let failedInput = null;
  let outputFailed = false;
  const output = (done) => {
    if (!done) outputFailed = true;
    return done;
  };
  const host = {
    bytes(key) {
      if (key.startsWith('input:')) return inputs.names[Number(key.slice(6))];
      const value = texts[key];
      if (value === undefined || value === null) return null;
      return typeof value === 'string' ? encoder.encode(value) : value;
    },
    sizes: inputs ? inputs.sizes : [],
    read: (index, offset, size) => inputs.read(index, offset, size),
    reading(index) {
      failedInput = index;
    },
    open: (name) => output(outputs.open(name)),
    write: (view) => output(outputs.write(view)),
    close: (commit) => output(outputs.close(commit)),
    record(kind, number, strings) {
      records.push({ kind, number, texts: strings });
    },
    get failedInput() {
      return outputFailed ? null : failedInput;
    },
  };
  return host;
}

const noOutputs = { open: () => false, write: () => false, close: () => false };

// Outputs kept as Blob parts, one Blob each.
function blobOutputs(type) {
  const done = [];
  let current = null;
  return {
    done,
    open(name) {
      current = { name, parts: [] };
      return true;
    },
    write(view) {
      current.parts.push(view.slice());
      return true;
    },
    close(commit) {
      if (commit) done.push({ name: current.name, blob: new Blob(current.parts, { type }) });
      current = null;
      return true;
    },
  };
}

// Outputs written one after the other into one file of the Origin Private
// File System through a synchronous access handle, as the engine runs:
// nothing is held in memory. Each committed output is a range of it. The
// handle stays open until the spool is removed, which keeps a new worker's
// removeLeftSpools from taking the file while it is copied.
async function spoolOutputs() {
  const root = await navigator.storage.getDirectory();
  const name = `${SPOOL_PREFIX}${Date.now()}-${Math.random().toString(36).slice(2)}.part`;
  const handle = await root.getFileHandle(name, { create: true });
  const access = await handle.createSyncAccessHandle();
  const done = [];
  let position = 0;
  let current = null;
  return {
    done,
    open(outputName) {
      current = { name: outputName, start: position };
      return true;
    },
    write(view) {
      try {
        position += access.write(view, { at: position });
        return true;
      } catch (failure) {
        return false;
      }
    },
    close(commit) {
      if (commit) done.push({ name: current.name, start: current.start, end: position });
      current = null;
      return true;
    },
    // Writes the bytes of `output` into `writable`, a block at a time.
    async copy(output, writable) {
      const block = new Uint8Array(Math.min(COPY_BLOCK, Math.max(1, output.end - output.start)));
      for (let at = output.start; at < output.end; ) {
        const size = access.read(block.subarray(0, Math.min(block.length, output.end - at)), { at });
        if (size <= 0) throw new Error('the spooled output cannot be read');
        await writable.write(block.slice(0, size));
        at += size;
      }
    },
    async remove() {
      try {
        access.close();
      } catch (failure) {
        // Closed already.
      }
      await root.removeEntry(name).catch(() => {});
    },
  };
}

// Removes what a terminated worker left in the Origin Private File System;
// a file another worker still writes cannot be removed, and stays.
async function removeLeftSpools() {
  if (typeof navigator === 'undefined' || !navigator.storage || !navigator.storage.getDirectory) return;
  try {
    const root = await navigator.storage.getDirectory();
    for await (const [name] of root.entries()) {
      if (name.startsWith(SPOOL_PREFIX)) await root.removeEntry(name).catch(() => {});
    }
  } catch (failure) {
    // No Origin Private File System here.
  }
}

// ---- a receiver's folder, as the engine asks for it ----------------------

// Texts joined for the engine by NUL bytes (web/worker/engine_exports.cpp).
function joined(texts) {
  return texts.join('\u0000');
}

// The handle at `path` below `directory` (components separated by `/`,
// each spelled as the engine spells it), a file's when `kind` is 'file';
// null when there is none.
async function handleAt(directory, path, kind = 'directory') {
  const parts = path.split('/').filter((part) => part !== '');
  let handle = directory;
  try {
    for (const [index, part] of parts.entries()) {
      handle =
        kind === 'file' && index === parts.length - 1
          ? await handle.getFileHandle(part)
          : await handle.getDirectoryHandle(part);
    }
  } catch (failure) {
    return null;
  }
  return handle;
}

// Answers the engine's LIST or READ `record` for `directory` into `answers`
// (by path): a folder's entries, each its kind's letter and its name; the
// bytes of a file, one more than the engine takes at most; or nothing.
async function answerRecord(directory, record, answers) {
  const path = record.texts[0];
  answers.set(path, { kind: 'none' });
  if (record.kind === RECORD.list) {
    const folder = await handleAt(directory, path);
    if (!folder) return;
    const entries = [];
    try {
      for await (const [name, handle] of folder.entries()) {
        entries.push(`${handle.kind === 'directory' ? 'd' : 'f'}${name}`);
      }
    } catch (failure) {
      return;
    }
    answers.set(path, { kind: 'folder', entries });
    return;
  }
  const file = await handleAt(directory, path, 'file');
  if (!file) return;
  try {
    const bytes = fileReader.readAsArrayBuffer((await file.getFile()).slice(0, record.number + 1));
    answers.set(path, { kind: 'file', bytes: new Uint8Array(bytes) });
  } catch (failure) {
    // Cannot be read: nothing.
  }
}

// The engine's texts of `directory` and the answers given for it.
function mediumTexts(directory, answers) {
  const texts = { folder: directory.name };
  const list = [];
  for (const [path, answer] of answers) {
    if (answer.kind === 'folder') texts[`answer:${list.length / 2}`] = joined(answer.entries);
    if (answer.kind === 'file') texts[`answer:${list.length / 2}`] = answer.bytes;
    list.push(path, answer.kind);
  }
  texts.answers = joined(list);
  return texts;
}

// Calls the engine on `directory` until a call asks for nothing more
// (web/PROTOCOL.md): `attempt(texts)` makes one call with the texts of the
// answers so far and gives its result and records; `answers` grows by what
// each call asks for. The result of the last call, the only one that has
// read the files and written outputs: a call that asks does neither.
async function askEngine(directory, answers, attempt) {
  for (;;) {
    const done = await attempt(mediumTexts(directory, answers));
    const asked = done.records.filter((r) => r.kind === RECORD.list || r.kind === RECORD.read);
    if (asked.length === 0) return done;
    for (const record of asked) await answerRecord(directory, record, answers);
  }
}

// The receiver in `directory`, as `--receiver=NAME` finds it there: its
// model and folders, or the status and message of why there is none to
// use; `answers` keeps what the engine was told of the folder.
async function readReceiver(directory, answers) {
  const { status, messages, records } = await askEngine(directory, answers, async (texts) => {
    const records = [];
    const done = await callEngine(hostOf(texts, null, records, noOutputs), (engine) =>
      engine._trailmark_web_receiver(),
    );
    return { ...done, records };
  });
  const record = records.find((r) => r.kind === RECORD.receiver);
  if (status !== 0 || !record) return { status, messages, failure: failureOf(status, records) };
  const limitsRecord = records.find((r) => r.kind === RECORD.receiverLimits);
  const limit = (text) => (text === '' ? null : Number(text));
  const limits = limitsRecord
    ? {
        gpxFiles: limit(limitsRecord.texts[0]),
        geocaches: limit(limitsRecord.texts[1]),
        readsGgz: limitsRecord.texts[2] === '1',
      }
    : null;
  const [model, gpxFolder, ggzFolder] = record.texts;
  const card = record.number === 1;
  return { status, messages, failure: null, model: model || null, gpxFolder, ggzFolder, card, limits };
}

// Moves the file of `handle` to `name` in its folder: false where the
// browser cannot move it (a file of a user's drive rather than of the
// Origin Private File System, in some browsers).
async function movedTo(handle, name) {
  try {
    await handle.move(name);
    return true;
  } catch (failure) {
    return false;
  }
}

// Writes `output` of `spool` into the file of `handle` through the
// browser's writable stream, which writes beside the file and puts the new
// content in place only when it is closed: a copy that fails (or is
// abandoned) leaves the file as it was.
async function writeThrough(handle, spool, output) {
  const writable = await handle.createWritable();
  try {
    await spool.copy(output, writable);
  } catch (failure) {
    await writable.abort().catch(() => {});
    throw failure;
  }
  await writable.close();
}

// Writes `output` under `name` in `folder` through the writable stream.
// The browser makes the file, empty, before its content can be written: a
// copy that fails removes the file it made (one that stood there before
// keeps its content).
async function writeUnder(folder, name, spool, output) {
  const stood = await folder.getFileHandle(name).then(
    () => true,
    () => false,
  );
  const handle = await folder.getFileHandle(name, { create: true });
  try {
    await writeThrough(handle, spool, output);
  } catch (failure) {
    if (!stood) await folder.removeEntry(name).catch(() => {});
    throw failure;
  }
}

// Puts `output` of `spool` at `name` in `folder`, where nothing stands: all
// of it written into `staged`, the new file of the temporary name
// `temporary` there, and then moved to its own. Where the browser has no
// move() for a file of the drive, it is written under its own name
// (writeUnder) instead, the temporary file left empty, and where move()
// fails, written again so. The temporary file is removed whatever happens.
async function placeNew(folder, name, staged, temporary, spool, output) {
  try {
    if (typeof staged.move === 'function') {
      await writeThrough(staged, spool, output);
      if (await movedTo(staged, name)) return;
    }
    await writeUnder(folder, name, spool, output);
  } finally {
    await folder.removeEntry(temporary).catch(() => {});
  }
}

// Takes the engine's steps `steps` of a run into `directory` whose outputs
// are in `spool`, in their order: folders made, and each output put at its
// path, a new file by placeNew, a file that is replaced through the
// writable stream (writeThrough). `written` lists the files put in place,
// `replaced` those of them that were there before; a step that fails ends
// the steps and leaves its file as it was (a new one is not there).
async function takeSteps(directory, spool, steps) {
  const written = [];
  const replaced = [];
  // The worker's own failures, named and worded as the command line's
  // (kTargetFolder 44, kOutputOpen 42, kOutputWrite 41 of src/facts.hpp).
  const result = (status, messages, code = 0, values = []) => ({
    status,
    messages,
    failure: status === 0 ? null : { code, member: '', values },
    written,
    replaced,
  });
  for (const step of steps) {
    const [path, temporary] = step.texts;
    const slash = path.lastIndexOf('/');
    const name = path.slice(slash + 1);
    const shown = `${directory.name}/${path}`;
    const folder = await handleAt(directory, path.slice(0, Math.max(0, slash)));
    if (step.kind === RECORD.makeFolder) {
      try {
        if (!folder) throw new Error('The folder above it is missing.');
        await folder.getDirectoryHandle(name, { create: true });
      } catch (failure) {
        return result(4, `Error opening target directory: ${shown}\n${failure.message}\n`, 44, [shown, failure.message]);
      }
      continue;
    }
    const output = spool.done[step.number];
    const replacing = step.kind === RECORD.replace;
    let handle;
    try {
      if (!folder) throw new Error('The folder is missing.');
      handle = await folder.getFileHandle(replacing ? name : temporary, { create: !replacing });
    } catch (failure) {
      return result(4, `Error opening output file: ${shown}\n${failure.message}\n`, 42, [shown, failure.message]);
    }
    try {
      if (replacing) {
        await writeThrough(handle, spool, output);
      } else {
        await placeNew(folder, name, handle, temporary, spool, output);
      }
    } catch (failure) {
      return result(7, `Error writing output file: ${shown}\n${failure.message}\n`, 41, [shown, failure.message]);
    }
    written.push(path);
    if (replacing) replaced.push(path);
  }
  return result(0, '');
}

// ---- the requests -----------------------------------------------------------

function check(request) {
  const records = [];
  const host = hostOf({ settings: request.settings, settingsName: request.name }, null, records, noOutputs);
  return callEngine(host, (engine) => engine._trailmark_web_check()).then(({ status, messages }) => ({
    status,
    messages,
    failure: status === 0 || status === 8 || status === 14 ? null : failureOf(status, records),
    findings: records
      .filter((r) => r.kind === RECORD.finding)
      .map((r) => ({ line: r.number, text: r.texts[0], code: Number(r.texts[1]), values: r.texts.slice(2) })),
    summary: (records.find((r) => r.kind === RECORD.checkSummary) || { texts: [''] }).texts[0],
    otherKind: (records.find((r) => r.kind === RECORD.notSettings) || { number: 0 }).number,
    settings: records
      .filter((r) => r.kind === RECORD.setting)
      .map((r) => ({ line: r.number, key: r.texts[0], value: r.texts[1] })),
  }));
}

async function preview(request) {
  const files = Array.from(request.files);
  const progress = progressOf(request.id, files);
  const texts = { settings: request.settings, settingsName: request.settingsName || 'settings.ini' };
  const rowLimit = Math.max(0, Math.min(request.rowLimit >>> 0, 0x7fffffff));
  // With `output`, the run of that output makes the preview in its own pass
  // (the inputs read once for both); without, the preview alone.
  const kind = request.output && OUTPUT_KINDS[request.output.kind];
  if (request.output && !kind) throw new Error(`unknown output kind: ${request.output.kind}`);
  const outputs = kind ? blobOutputs(BLOB_TYPES[request.output.kind]) : noOutputs;
  if (kind) texts.outputName = request.output.name || '';
  const attempt = async (medium) => {
    const records = [];
    const inputs = inputsOf(files, (bytes) => progress.add(bytes));
    const host = hostOf({ ...texts, ...medium }, inputs, records, outputs);
    const done = await callEngine(host, (engine) =>
      kind ? engine._trailmark_web_run_preview(kind, rowLimit) : engine._trailmark_web_preview(rowLimit),
    );
    return { ...done, records, failedInput: host.failedInput };
  };
  // With `directory`, the preview of a run into the receiver there, the
  // engine asking for what it needs of the folder as a run does.
  let done;
  if (request.directory && !kind) {
    const answers = new Map();
    await readReceiver(request.directory, answers);
    done = await askEngine(request.directory, answers, attempt);
  } else {
    done = await attempt({});
  }
  const { status, messages, records } = done;
  const host = { failedInput: done.failedInput };
  progress.done();
  // A failure of the output, not of the inputs (a name the run refuses):
  // the preview alone, which does not write it.
  if (kind && status !== 0 && host.failedInput === null) {
    return preview({ ...request, output: null });
  }
  if (status !== 0) {
    return {
      status,
      messages,
      failure: failureOf(status, records),
      sections: [],
      rows: [],
      rowCount: 0,
      summary: [],
      counts: null,
      leftOut: [],
      nearest: null,
      emptyInputs: [],
      outputs: [],
      notices: [],
      failedInput: host.failedInput,
    };
  }
  const [counts] = records.filter((r) => r.kind === RECORD.previewCounts).map((r) => r.texts);
  const number = (index) => Number(counts[index]);
  const of = (kind) => records.filter((r) => r.kind === kind);
  return {
    status,
    messages,
    failure: null,
    sections: of(RECORD.section).map((r) => ({ title: r.texts[0], firstRow: r.number })),
    rows: of(RECORD.row).map((r) => ({
      oldName: r.texts[0],
      newName: r.texts[1],
      symbol: r.texts[2],
      description: r.texts[3],
    })),
    rowCount: of(RECORD.rowCount)[0].number,
    summary: of(RECORD.summary).map((r) => r.texts[0]),
    counts: {
      waypoints: number(0),
      geocaches: number(1),
      sharedNames: number(2),
      sharingWaypoints: number(3),
      unnamed: number(4),
      noTypeLetter: number(5),
      suggestUnique: counts[6] === '1',
      missingPrefixKeys: counts.slice(7),
    },
    leftOut: of(RECORD.leftOut).map((r) => ({ reason: r.number, count: Number(r.texts[0]) })),
    nearest: of(RECORD.nearest).map((r) => ({ count: Number(r.texts[0]), farthestKm: r.texts[1] || null }))[0] || null,
    emptyInputs: of(RECORD.emptyInput).map((r) => r.number),
    outputs: kind ? outputs.done : [],
    notices: kind ? of(RECORD.notice).map(messageOf) : [],
    failedInput: null,
  };
}

async function run(request) {
  const files = Array.from(request.files);
  const kind = request.output && OUTPUT_KINDS[request.output.kind];
  if (!kind) throw new Error(`unknown output kind: ${request.output && request.output.kind}`);
  const failed = (status, messages, failedInput = null, records = []) => ({
    status,
    messages,
    failure: failureOf(status, records),
    outputs: [],
    written: [],
    replaced: [],
    warnings: [],
    notices: [],
    failedInput,
  });
  const texts = {
    settings: request.settings,
    settingsName: request.settingsName || 'settings.ini',
    outputName: request.output.name || '',
  };
  const progress = progressOf(request.id, files);
  const attempt = async (medium, outputs) => {
    const inputs = inputsOf(files, (bytes) => progress.add(bytes));
    const records = [];
    const host = hostOf({ ...texts, ...medium }, inputs, records, outputs);
    const done = await callEngine(host, (engine) => engine._trailmark_web_run(kind));
    return { ...done, records, failedInput: host.failedInput };
  };
  if (!request.directory) {
    const outputs = blobOutputs(BLOB_TYPES[request.output.kind]);
    const { status, messages, records, failedInput } = await attempt({}, outputs);
    progress.done();
    if (status !== 0) return failed(status, messages, failedInput, records);
    const notices = records.filter((r) => r.kind === RECORD.notice).map(messageOf);
    return { ...failed(0, messages), outputs: outputs.done, notices };
  }
  // The receiver first, which asks the engine for little, so that the run
  // finds what it needs of the folder at hand; the run decides, in the
  // command line's order of refusals.
  const answers = new Map();
  if (files.length > 0) await readReceiver(request.directory, answers);
  // Only the call that asks for nothing writes outputs: one spool serves
  // every call.
  const spool = await spoolOutputs();
  try {
    const done = await askEngine(request.directory, answers, (medium) => attempt(medium, spool));
    progress.done();
    if (done.status !== 0) return failed(done.status, done.messages, done.failedInput, done.records);
    // What is put into the folder from here on stays: the page no longer
    // offers to cancel.
    self.postMessage({ id: request.id, op: 'progress', read: progress.total, total: progress.total, placing: true });
    const steps = done.records.filter((r) => [RECORD.makeFolder, RECORD.place, RECORD.replace].includes(r.kind));
    const taken = await takeSteps(request.directory, spool, steps);
    const of = (kind) => (taken.status === 0 ? done.records.filter((r) => r.kind === kind).map(messageOf) : []);
    return {
      ...failed(taken.status, done.messages + taken.messages),
      failure: taken.failure,
      written: taken.written,
      replaced: taken.replaced,
      warnings: of(RECORD.warning),
      notices: of(RECORD.notice),
    };
  } finally {
    await spool.remove();
  }
}

async function receiver(request) {
  const found = await readReceiver(request.directory, new Map());
  return {
    status: found.status,
    messages: found.messages,
    failure: found.failure || null,
    model: found.model === undefined ? null : found.model,
    gpxFolder: found.gpxFolder || '',
    ggzFolder: found.ggzFolder || '',
    card: Boolean(found.card),
    limits: found.limits || null,
  };
}

async function version() {
  const engine = await newEngine([]);
  return { status: 0, version: engine.UTF8ToString(engine._trailmark_web_version()) };
}

const OPERATIONS = { version, check, preview, run, receiver };

async function answer(request) {
  const id = request && request.id;
  // The page compiles the wasm once and hands the module to each worker it
  // starts, so that a new worker (after a cancel) compiles nothing.
  if (request && typeof WebAssembly.Module === 'function' && request.module instanceof WebAssembly.Module) {
    compiled = request.module;
  }
  const operation = request && OPERATIONS[request.op];
  if (!operation) {
    self.postMessage({ id, op: 'error', message: `unknown request: ${request && request.op}` });
    return;
  }
  try {
    const result = await operation(request);
    self.postMessage({ id, op: 'result', ...result });
  } catch (failure) {
    self.postMessage({ id, op: 'error', message: String((failure && failure.message) || failure) });
  }
}

// One request at a time, in the order they come.
let queue = removeLeftSpools();
self.onmessage = (event) => {
  queue = queue.then(() => answer(event.data));
};
