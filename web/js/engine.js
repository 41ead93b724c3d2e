// The page's side of the engine's worker: numbered requests, each answered
// by a result with the same id, progress replies passed to the caller on
// the way. Cancelling terminates the worker, since the engine runs a
// request to its end once started, and starts a fresh one for what comes
// next.
//
// The page compiles the engine's wasm once and hands the compiled module to
// every worker it starts, so that neither a second worker nor one started
// after a cancel compiles it again. A compile that failed (offline before
// the site was kept, a server that went away) is not kept: the next request
// tries again, and meanwhile the worker compiles the wasm itself.

const WORKER_URL = new URL('../worker/engine-worker.js', import.meta.url);
const WASM_URL = new URL('../worker/trailmark-engine.wasm', import.meta.url);

let compiled = null;
let compiling = null;

/** The engine's module compiled by the page; null when it cannot be compiled now. */
function compiledEngine() {
  if (compiled || typeof WebAssembly?.compileStreaming !== 'function') {
    return Promise.resolve(compiled);
  }
  if (!compiling) {
    compiling = WebAssembly.compileStreaming(fetch(WASM_URL))
      .then(
        (module) => {
          compiled = module;
          return module;
        },
        () => null,
      )
      .finally(() => {
        compiling = null;
      });
  }
  return compiling;
}

/** The reason a request ends when its worker was terminated. */
export class Cancelled extends Error {
  constructor() {
    super('Cancelled');
    this.name = 'Cancelled';
  }
}

export class Engine {
  constructor(url = WORKER_URL) {
    this.url = url;
    this.nextId = 1;
    this.pending = new Map();
    this.start();
  }

  start() {
    this.worker = new Worker(this.url);
    this.handed = false;
    this.worker.addEventListener('message', (event) => this.receive(event.data));
    // A worker that fails to load, or whose engine throws, ends every
    // request it holds; the next request gets a fresh worker.
    this.worker.addEventListener('error', (event) => {
      event.preventDefault();
      this.restart(new Error(event.message || 'The engine stopped.'));
    });
  }

  receive(reply) {
    const request = this.pending.get(reply.id);
    if (!request) {
      return;
    }
    if (reply.op === 'progress') {
      request.onProgress?.(reply.read, reply.total, reply.placing === true);
      return;
    }
    this.pending.delete(reply.id);
    // An error is a request the worker could not make sense of, or an
    // engine that did not load: a fault of the page or the site, not of
    // the user's files.
    if (reply.op === 'error') {
      request.reject(new Error(reply.message));
    } else {
      request.resolve(reply);
    }
  }

  /** Sends `message` with an id of its own; resolves to the worker's result. */
  request(message, onProgress = null) {
    const id = this.nextId++;
    const worker = this.worker;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, onProgress });
      compiledEngine().then((module) => {
        // A worker cancelled meanwhile has ended the request already.
        if (worker !== this.worker || !this.pending.has(id)) {
          return;
        }
        const handing = module && !this.handed;
        this.handed ||= Boolean(module);
        worker.postMessage(handing ? { ...message, id, module } : { ...message, id });
      });
    });
  }

  get busy() {
    return this.pending.size > 0;
  }

  /** Ends every request in flight with Cancelled and starts a fresh worker. */
  cancel() {
    this.restart(new Cancelled());
  }

  restart(reason) {
    this.worker.terminate();
    const requests = [...this.pending.values()];
    this.pending.clear();
    this.start();
    for (const request of requests) {
      request.reject(reason);
    }
  }
}
