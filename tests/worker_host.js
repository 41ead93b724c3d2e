// Runs the engine's worker (web/worker/engine-worker.js, as the web build
// puts it into site/worker/) under node, in a global scope made to look like
// a dedicated worker's: importScripts, FileReaderSync over files of the file
// system, fetch of the wasm beside the worker, postMessage back to this
// program. As a program it sends one request and writes every reply on
// standard output, one JSON line each, the outputs' bytes into a folder; as
// a module (loadWorker) it serves the worker's tests (tests/worker_test.js).
//
//   node tests/worker_host.js WORKER_DIR REQUEST_JSON [OUTPUT_DIR]
//
// REQUEST_JSON is the request as the page sends it (web/PROTOCOL.md), with
// `files` the paths of files to give as File objects. A reply's `outputs`
// become [{name, size, type}], their bytes written to OUTPUT_DIR/NAME.
'use strict';

const fs = require('fs');
const path = require('path');
const url = require('url');
const vm = require('vm');

// A File of the file system, or a slice of one, as FileReaderSync reads it.
class PathFile {
  constructor(file, start = 0, end = undefined) {
    this.path = file;
    this.start = start;
    this.end = end === undefined ? fs.statSync(file).size : end;
    this.name = path.basename(file);
    this.lastModified = Math.floor(fs.statSync(file).mtimeMs);
  }
  get size() {
    return this.end - this.start;
  }
  slice(from = 0, to = this.size) {
    return new PathFile(this.path, this.start + Math.min(from, this.size), this.start + Math.min(to, this.size));
  }
}

// Loads the worker of `workerDir` into this process's global scope. Returns
// a function that sends one request (its `files` paths of files) and gives
// every reply to it, the last its result, each output's blob a Blob.
function loadWorker(workerDir) {
  const workerFile = path.resolve(workerDir, 'engine-worker.js');
  global.FileReaderSync = class {
    readAsArrayBuffer(file) {
      const bytes = Buffer.alloc(file.size);
      const fd = fs.openSync(file.path, 'r');
      try {
        fs.readSync(fd, bytes, 0, file.size, file.start);
      } finally {
        fs.closeSync(fd);
      }
      return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length);
    }
  };
  global.self = global;
  // A worker's scope has the Web Crypto random source, a global of node from
  // version 19 on; Debian 12's node 18 has it in its crypto module only.
  if (!global.crypto) global.crypto = require('crypto').webcrypto;
  self.location = { href: url.pathToFileURL(workerFile).href };
  global.importScripts = (...names) => {
    for (const name of names) {
      const file = path.resolve(path.dirname(workerFile), name);
      vm.runInThisContext(fs.readFileSync(file, 'utf8'), { filename: file });
    }
  };
  // The wasm beside the worker, as a server gives it without its type.
  global.fetch = async (where) => ({
    arrayBuffer: async () => {
      const bytes = fs.readFileSync(url.fileURLToPath(String(where)));
      return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length);
    },
  });
  const waiting = new Map();
  self.postMessage = (reply) => {
    const request = waiting.get(reply.id);
    request.replies.push(reply);
    if (reply.op !== 'progress') {
      waiting.delete(reply.id);
      request.resolve(request.replies);
    }
  };
  importScripts('engine-worker.js');
  return (message) =>
    new Promise((resolve) => {
      waiting.set(message.id, { replies: [], resolve });
      const files = message.files && message.files.map((file) => new PathFile(file));
      self.onmessage({ data: files ? { ...message, files } : message });
    });
}

module.exports = { loadWorker };

if (require.main === module) {
  const [workerDir, requestJson, outputDir] = process.argv.slice(2);
  loadWorker(workerDir)(JSON.parse(requestJson)).then(async (replies) => {
    for (let reply of replies) {
      if (reply.outputs) {
        const listed = [];
        for (const output of reply.outputs) {
          const bytes = Buffer.from(await output.blob.arrayBuffer());
          if (outputDir) fs.writeFileSync(path.join(outputDir, output.name), bytes);
          listed.push({ name: output.name, size: bytes.length, type: output.blob.type });
        }
        reply = { ...reply, outputs: listed };
      }
      process.stdout.write(JSON.stringify(reply) + '\n');
    }
  });
}
