// The module loaded into several Node.js worker threads at once, over the
// real engine library. The engine's sessions belong to the process, and so
// does the module's map of session ids: resets of one language from every
// thread form one chain, each renaming the session from the id the one
// before stored.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import test from 'node:test';
import { Worker } from 'node:worker_threads';
import { loadModule, scratchDir } from './helpers.mjs';

const modulePath = process.env.QUORVEL_MODULE;
const sdk = loadModule(modulePath);
const folder = path.join(scratchDir('workers'), 'en-US');
const toolEnv = { ...process.env, LD_PRELOAD: '' };
const config = execFileSync(process.env.PEV_MODEL_TOOL, [folder, 'en-US'], { encoding: 'utf8', env: toolEnv }).trim();

const WORKERS = 4;
const RESETS = 40;

// Each worker loads the module itself and resets the language's session
// RESETS times under ids of its own; it posts every reply's code and id.
const workerCode = `
const { parentPort, workerData } = require('node:worker_threads');
const mod = { exports: {} };
process.dlopen(mod, workerData.modulePath);
const sdk = mod.exports;
const replies = [];
for (let i = 0; i < workerData.resets; ++i) {
  const id = 'w' + workerData.index + '-' + i;
  const reply = JSON.parse(sdk.resetSession(id, '', 'en-US', 4, 100, 16000, 'pcm', null, 1,
    JSON.stringify({ mode: 'word', refText: 'hello' }), false, 0, 0, 0, 0, 0, '1', 400));
  replies.push([reply.error_code, reply.uuid, id]);
}
parentPort.postMessage(replies);
`;

function runWorker(index) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(workerCode, { eval: true, workerData: { modulePath, index, resets: RESETS } });
    let replies = null;
    worker.on('message', (m) => { replies = m; });
    worker.on('error', reject);
    worker.on('exit', (code) => (code === 0 ? resolve(replies) : reject(new Error(`worker ${index} exit ${code}`))));
  });
}

test('four workers resetting one language: one unbroken chain of ids', async () => {
  const session = JSON.parse(sdk.initModel(config, 'en-US', 16000));
  assert.equal(session.error_code, 0, JSON.stringify(session));
  const all = await Promise.all(Array.from({ length: WORKERS }, (_, i) => runWorker(i)));
  // Every reset found the session under the id the one before it stored.
  for (const replies of all) {
    assert.equal(replies.length, RESETS);
    for (const [code, uuid, id] of replies) assert.deepEqual([code, uuid], [0, id]);
  }
  // The chain goes on from the main thread: the stored id is the one the
  // session holds.
  const next = JSON.parse(sdk.resetSession('main', '', 'en-US', 4, 100, 16000, 'pcm', null, 1,
    JSON.stringify({ mode: 'word', refText: 'hello' }), false, 0, 0, 0, 0, 0, '1', 400));
  assert.deepEqual([next.error_code, next.uuid], [0, 'main'], JSON.stringify(next));
  sdk.releaseModelAll();
});
