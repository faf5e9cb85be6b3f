// Shared helpers of the module's tests: loading the addon, the recording
// engine's log and script files, and scratch folders.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export function loadModule(file) {
  const module = { exports: {} };
  process.dlopen(module, file);
  return module.exports;
}

export function scratchDir(name) {
  const root = process.env.TEST_TMPDIR || os.tmpdir();
  const dir = fs.mkdtempSync(path.join(root, `${name}-`));
  return dir;
}

// A recording session of the stand-in engine: every call is logged to a
// fresh file; `script` answers calls by function name.
export class Recording {
  constructor(name, script = {}) {
    this.dir = scratchDir(name);
    this.log = path.join(this.dir, 'calls.jsonl');
    this.scriptFile = path.join(this.dir, 'script.json');
    fs.writeFileSync(this.scriptFile, JSON.stringify(script));
    process.env.PEV_RECORD_LOG = this.log;
    process.env.PEV_RECORD_SCRIPT = this.scriptFile;
  }

  calls() {
    if (!fs.existsSync(this.log)) return [];
    return fs.readFileSync(this.log, 'utf8').split('\n').filter((l) => l).map((l) => JSON.parse(l));
  }
}
