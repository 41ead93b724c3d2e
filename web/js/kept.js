// The receiver's folder kept between visits: the browser's handle of the
// folder chosen (its name and the browser's note of which folder it is, no
// file of it), in this site's IndexedDB, so that a reload can offer the same
// receiver again. The browser asks for permission to write into it again
// when it is used. Where IndexedDB is off, or cannot keep a handle, nothing
// is kept and the folder is chosen again.

const DATABASE = 'trailmark';
const STORE = 'receiver';
const KEY = 'folder';

function open() {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(DATABASE, 1);
    request.onupgradeneeded = () => request.result.createObjectStore(STORE);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

// `change(store)` in a transaction of the store; resolves to the request's
// result once the transaction is done, null where it fails.
async function withStore(mode, change) {
  try {
    const database = await open();
    return await new Promise((resolve) => {
      const transaction = database.transaction(STORE, mode);
      const request = change(transaction.objectStore(STORE));
      transaction.oncomplete = () => resolve(request.result ?? null);
      transaction.onerror = () => resolve(null);
      transaction.onabort = () => resolve(null);
    }).finally(() => database.close());
  } catch {
    return null;
  }
}

/** Keeps `directory`, the receiver's folder chosen. */
export function keepReceiver(directory) {
  return withStore('readwrite', (store) => store.put(directory, KEY));
}

/** The receiver's folder kept, or null. */
export function keptReceiver() {
  if (typeof indexedDB === 'undefined') {
    return Promise.resolve(null);
  }
  return withStore('readonly', (store) => store.get(KEY));
}

/** Keeps no receiver's folder any longer. */
export function forgetReceiver() {
  return withStore('readwrite', (store) => store.delete(KEY));
}
