// The benchmark's side of the page (bench/web_bench.py): requests to the
// engine's worker as the page makes them (web/PROTOCOL.md), timed from the
// request to its result, and what came back, with a SHA-256 of each output.
'use strict';

let worker = new Worker('../worker/engine-worker.js');
let nextId = 1;

function request(message, onProgress) {
  return new Promise((resolve) => {
    const id = nextId++;
    const receive = (event) => {
      if (event.data.id !== id) return;
      if (event.data.op === 'progress') {
        if (onProgress) onProgress(event.data);
        return;
      }
      worker.removeEventListener('message', receive);
      resolve(event.data);
    };
    worker.addEventListener('message', receive);
    worker.postMessage({ ...message, id });
  });
}

function files() {
  return Array.from(document.getElementById('files').files);
}

async function sha256(blob) {
  const digest = await crypto.subtle.digest('SHA-256', await blob.arrayBuffer());
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}

async function timed(message) {
  const progress = [];
  const start = performance.now();
  const result = await request(message, (p) => progress.push(p.read));
  return { ms: performance.now() - start, result, progress };
}

self.bench = {
  // A fresh worker, its wasm compiled and an instance started once, as a
  // page has it before its first request.
  async restart() {
    worker.terminate();
    worker = new Worker('../worker/engine-worker.js');
    const start = performance.now();
    const { result } = await timed({ op: 'version' });
    return { ms: performance.now() - start, version: result.version };
  },

  async run(settings, kind, name) {
    const { ms, result, progress } = await timed({
      op: 'run',
      settings,
      files: files(),
      output: { kind, name },
      directory: null,
    });
    const outputs = [];
    for (const output of result.outputs || []) {
      outputs.push({ name: output.name, size: output.blob.size, sha256: await sha256(output.blob) });
    }
    return { ms, status: result.status, messages: result.messages, outputs, progress };
  },

  async preview(settings, rowLimit) {
    const { ms, result } = await timed({ op: 'preview', settings, files: files(), rowLimit });
    return {
      ms,
      status: result.status,
      messages: result.messages,
      rows: result.rows.length,
      rowCount: result.rowCount,
      summary: result.summary,
    };
  },
};
