// Small helpers the page's modules share.

/** `fn` called once `ms` milliseconds have passed without another call. */
export function debounce(fn, ms) {
  let timer = null;
  return (...args) => {
    clearTimeout(timer);
    timer = setTimeout(() => fn(...args), ms);
  };
}

/** A byte count as people read it: 812 bytes, 14.2 kB, 78.5 MB. */
export function formatSize(bytes) {
  if (bytes < 1000) {
    return `${bytes} ${bytes === 1 ? 'byte' : 'bytes'}`;
  }
  const units = ['kB', 'MB', 'GB'];
  let value = bytes / 1000;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  return `${value.toFixed(1)} ${units[unit]}`;
}

/** A new element with `text` as its text, never read as markup. */
export function element(tag, text = '', className = '') {
  const node = document.createElement(tag);
  if (text) {
    node.textContent = text;
  }
  if (className) {
    node.className = className;
  }
  return node;
}

/** Offers `blob` as a download named `name`. */
export function download(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  // The download has taken its copy once the click's task is over; a
  // minute leaves room for a slow disk.
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

/** `count` as people read it, with the word it counts: 1 file, 1,428 waypoints. */
export function formatCount(count, one, many) {
  return `${count.toLocaleString('en')} ${count === 1 ? one : many}`;
}
