// Runs the engine's worker (web/worker/engine-worker.js, as the web build
// puts it into site/worker/) under node, in a global scope made to look like
// a dedicated worker's: importScripts, FileReaderSync over files of the file
// system, fetch of the wasm beside the worker, postMessage back to this
// program, and directory handles of folders of the file system (a
// receiver's drive, the Origin Private File System). As a program it sends one request and writes every reply on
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

// The errors of the File System Access API, by their names.
function domError(name, message) {
  const error = new Error(message);
  error.name = name;
  return error;
}

// A name a directory handle takes for an entry, as the browser checks it.
function checkedName(name) {
  if (name === '' || name === '.' || name === '..' || /[/\\]/.test(name)) {
    throw new TypeError(`Name is not allowed: ${name}`);
  }
  return name;
}

// A FileSystemFileHandle of a file of the file system: read as a File,
// written through a writable stream that replaces it when closed, moved,
// and written and read at offsets through a synchronous access handle.
class DiskFileHandle {
  constructor(file) {
    this.path = file;
    this.kind = 'file';
    this.name = path.basename(file);
  }
  async getFile() {
    return new PathFile(this.path);
  }
  async createWritable() {
    const staged = `${this.path}.crswap`;
    fs.writeFileSync(staged, '');
    return {
      write: async (chunk) => fs.appendFileSync(staged, chunk),
      close: async () => fs.renameSync(staged, this.path),
      abort: async () => fs.rmSync(staged, { force: true }),
    };
  }
  async move(name) {
    const moved = path.join(path.dirname(this.path), checkedName(name));
    fs.renameSync(this.path, moved);
    this.path = moved;
    this.name = name;
  }
  async createSyncAccessHandle() {
    const fd = fs.openSync(this.path, 'r+');
    return {
      write: (view, { at }) => fs.writeSync(fd, view, 0, view.length, at),
      read: (view, { at }) => fs.readSync(fd, view, 0, view.length, at),
      close: () => fs.closeSync(fd),
    };
  }
}

// A FileSystemDirectoryHandle of a folder of the file system, as the page
// gets one for a receiver's drive and the worker for its Origin Private
// File System.
class DiskDirectoryHandle {
  constructor(folder) {
    this.path = folder;
    this.kind = 'directory';
    this.name = path.basename(folder);
  }
  async *entries() {
    for (const entry of fs.readdirSync(this.path, { withFileTypes: true })) {
      const at = path.join(this.path, entry.name);
      yield [entry.name, entry.isDirectory() ? new DiskDirectoryHandle(at) : new DiskFileHandle(at)];
    }
  }
  entryAt(name, kind, create) {
    const at = path.join(this.path, checkedName(name));
    if (fs.existsSync(at)) {
      if (fs.statSync(at).isDirectory() !== (kind === 'directory')) {
        throw domError('TypeMismatchError', `${name} is not a ${kind}`);
      }
    } else if (!create) {
      throw domError('NotFoundError', `${name} not found`);
    } else if (kind === 'directory') {
      fs.mkdirSync(at);
    } else {
      fs.writeFileSync(at, '');
    }
    return kind === 'directory' ? new DiskDirectoryHandle(at) : new DiskFileHandle(at);
  }
  async getDirectoryHandle(name, options = {}) {
    return this.entryAt(name, 'directory', options.create);
  }
  async getFileHandle(name, options = {}) {
    return this.entryAt(name, 'file', options.create);
  }
  async removeEntry(name) {
    fs.rmSync(path.join(this.path, checkedName(name)), { recursive: true });
  }
}

// Loads the worker of `workerDir` into this process's global scope, its
// Origin Private File System the folder `privateFolder` when given. Returns
// a function that sends one request (its `files` paths of files) and gives
// every reply to it, the last its result, each output's blob a Blob.
function loadWorker(workerDir, privateFolder = undefined) {
  const workerFile = path.resolve(workerDir, 'engine-worker.js');
  if (privateFolder) {
    const root = new DiskDirectoryHandle(privateFolder);
    Object.defineProperty(global, 'navigator', {
      value: { storage: { getDirectory: async () => root } },
      configurable: true,
    });
  }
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

module.exports = { loadWorker, DiskDirectoryHandle };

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
