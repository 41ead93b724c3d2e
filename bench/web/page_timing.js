// The benchmark's probe of the page itself (bench/web_bench.py), run in the
// page with the driver's execute_async_script: times of what a user waits
// for, from the event the page answers to the moment its answer is drawn.
'use strict';

(() => {
  const byId = (id) => document.getElementById(id);

  // Resolves once `node`'s children change after now, at the next frame.
  function changed(node) {
    return new Promise((resolve) => {
      const observer = new MutationObserver(() => {
        observer.disconnect();
        requestAnimationFrame(() => resolve(performance.now()));
      });
      observer.observe(node, { childList: true });
    });
  }

  // The object URLs the page makes for its downloads, with the time each
  // was made: a download is complete once its blob is handed over.
  const handed = [];
  const create = URL.createObjectURL.bind(URL);
  URL.createObjectURL = (blob) => {
    handed.push({ at: performance.now(), size: blob.size, blob });
    return create(blob);
  };

  let given = 0;
  byId('file-input').addEventListener('change', () => {
    given = performance.now();
  }, true);

  self.pageTiming = {
    // The settings text set as typed.
    async setSettings(text) {
      const area = byId('settings');
      area.value = text;
      area.dispatchEvent(new Event('input', { bubbles: true }));
    },

    // A key typed at the end of the settings: the time until the table
    // shows what it makes.
    async keystroke(key) {
      const area = byId('settings');
      const drawn = changed(byId('preview-body'));
      const start = performance.now();
      area.value += key;
      area.dispatchEvent(new Event('input', { bubbles: true }));
      return (await drawn) - start;
    },

    // Waits for the preview of the files given, then saves them as the
    // page's Download does: the time from the files given to the last
    // output handed over, and each output's SHA-256.
    async saveAfterGiven(outputs) {
      while (!byId('preview-status').textContent.startsWith('The preview of') || byId('download').disabled) {
        await new Promise((resolve) => setTimeout(resolve, 5));
      }
      const previewed = performance.now();
      handed.length = 0;
      byId('download').click();
      while (handed.length < outputs) {
        await new Promise((resolve) => setTimeout(resolve, 5));
      }
      const done = handed[handed.length - 1].at;
      const sums = [];
      for (const { blob } of handed) {
        const digest = await crypto.subtle.digest('SHA-256', await blob.arrayBuffer());
        sums.push(Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join(''));
      }
      return { ms: done - given, previewMs: previewed - given, sha256: sums };
    },

    // Waits for the preview of the files given, and a moment more for any
    // preview that follows it.
    async previewed() {
      while (!byId('preview-status').textContent.startsWith('The preview of')) {
        await new Promise((resolve) => setTimeout(resolve, 5));
      }
      await new Promise((resolve) => setTimeout(resolve, 300));
    },

    // Removes every file given.
    async clearFiles() {
      for (const button of [...document.querySelectorAll('#file-list .remove')]) {
        button.click();
      }
      while (!byId('preview-status').textContent.startsWith('Give a')) {
        await new Promise((resolve) => setTimeout(resolve, 5));
      }
    },
  };
})();
