// The module loaded into several Node.js worker threads at once. Each script
// environment takes with engine sessions of its own: a worker's first reset
// of a language that another thread loaded makes the worker's session, its
// resets chain from that session's id, and the session is released when the
// worker ends.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { Worker } from 'node:worker_threads';
import { loadModule, scratchDir } from './helpers.mjs';

const modulePath = process.env.QUORVEL_MODULE;
const sdk = loadModule(modulePath);
const dir = scratchDir('workers');
const toolEnv = { ...process.env, LD_PRELOAD: '' };

// Writes the language's folder (coded with `coded`: the network hears coded
// audio exactly, and the take of `coded.text` goes to `coded.wav`); the
// option file's path.
function modelFolder(lang, coded) {
  const args = [path.join(dir, lang), lang];
  if (coded) args.push('--coded-take', coded.wav, coded.text);
  return execFileSync(process.env.PEV_MODEL_TOOL, args, { encoding: 'utf8', env: toolEnv }).trim();
}

const resetArgs = (id, lang, params) => [id, '', lang, 4, 100, 16000, 'pcm', null, 1, JSON.stringify(params), false,
  0, 0, 1, 0, 0, '1', 400];

// The document of a take fed on the main thread alone, in 640-byte packets.
function soloTake(t) {
  const id = `solo-${t.id}`;
  const reset = JSON.parse(sdk.resetSession(...resetArgs(id, t.lang, { mode: 'freedom' })));
  assert.equal(reset.error_code, 0, JSON.stringify(reset));
  const pcm = fs.readFileSync(t.wav).subarray(44);
  for (let at = 0; at < pcm.length; at += 640) {
    const packet = new Uint8Array(640);
    packet.set(pcm.subarray(at, Math.min(at + 640, pcm.length)));
    assert.equal(JSON.parse(sdk.setData(t.lang, 16000, packet.buffer, id)).error_code, 0);
  }
  return JSON.parse(sdk.getResult(t.lang, 16000, id)).result;
}

// Runs `code` in a worker that loaded the module as `sdk`; resolves with its message.
function runWorker(code, data) {
  const source = `
const { parentPort, workerData } = require('node:worker_threads');
const fs = require('node:fs');
const mod = { exports: {} };
process.dlopen(mod, workerData.modulePath);
const sdk = mod.exports;
${code}`;
  return new Promise((resolve, reject) => {
    const worker = new Worker(source, { eval: true, workerData: { modulePath, ...data } });
    let message = null;
    worker.on('message', (m) => { message = m; });
    worker.on('error', reject);
    worker.on('exit', (c) => (c === 0 ? resolve(message) : reject(new Error(`worker exit ${c}`))));
  });
}

test('four workers resetting one language at once: each reset finds the id its worker stored', async () => {
  const config = modelFolder('en-US');
  const session = JSON.parse(sdk.initModel(config, 'en-US', 16000));
  assert.equal(session.error_code, 0, JSON.stringify(session));
  const resets = `
const replies = [];
for (let i = 0; i < workerData.resets; ++i) {
  const id = 'w' + workerData.index + '-' + i;
  const reply = JSON.parse(sdk.resetSession(id, '', 'en-US', 4, 100, 16000, 'pcm', null, 1,
    JSON.stringify({ mode: 'word', refText: 'hello' }), false, 0, 0, 0, 0, 0, '1', 400));
  replies.push([reply.error_code, reply.uuid, id]);
}
parentPort.postMessage(replies);`;
  const all = await Promise.all([0, 1, 2, 3].map((index) => runWorker(resets, { index, resets: 40 })));
  for (const replies of all) {
    assert.equal(replies.length, 40);
    for (const [code, uuid, id] of replies) assert.deepEqual([code, uuid], [0, id]);
  }
  // The main thread's session kept its own id through all of it.
  const next = JSON.parse(sdk.resetSession(...resetArgs('main', 'en-US', { mode: 'word', refText: 'hello' })));
  assert.deepEqual([next.error_code, next.uuid], [0, 'main'], JSON.stringify(next));
  sdk.releaseModelAll();
});

test('two workers taking English at once and a Mandarin worker beside them each hear their own take', async () => {
  // Before, the workers shared each language's one session: the second
  // English reset renamed it under the first worker, whose data calls then
  // found no session (-11002) and whose take had no result.
  const takes = [
    { lang: 'en-US', id: 'en-a', text: 'hh ax l ow : hello | w er l d : wor@@ ld', heard: 'Hello world.',
      units: 'wordInfo', words: ['hello', 'world'] },
    { lang: 'en-US', id: 'en-b', text: 'g uh d : good | m ao r n ih ng : morning', heard: 'Good morning.',
      units: 'wordInfo', words: ['good', 'morning'] },
    { lang: 'zh-cmn-Hans-CN', id: 'zh-a', text: 'n i2 h ao3 : 你 好', heard: '你好。', units: 'characters',
      words: ['你', '好'] },
  ];
  const configs = {};
  for (const t of takes) {
    t.wav = path.join(dir, `${t.id}.wav`);
    configs[t.lang] = modelFolder(t.lang, { wav: t.wav, text: t.text });
  }
  for (const lang of Object.keys(configs)) {
    const load = JSON.parse(sdk.initModel(configs[lang], lang, 16000));
    assert.equal(load.error_code, 0, JSON.stringify(load));
  }
  // Every worker resets before any of them feeds its take.
  const gate = new SharedArrayBuffer(4);
  const take = `
const { lang, id, wav, workers } = workerData;
const ready = new Int32Array(workerData.gate);
const reset = JSON.parse(sdk.resetSession(id, '', lang, 4, 100, 16000, 'pcm', null, 1,
  JSON.stringify({ mode: 'freedom' }), false, 0, 0, 1, 0, 0, '1', 400));
Atomics.add(ready, 0, 1);
Atomics.notify(ready, 0);
for (let v = Atomics.load(ready, 0); v < workers; v = Atomics.load(ready, 0)) Atomics.wait(ready, 0, v, 10000);
const pcm = fs.readFileSync(wav).subarray(44);
const codes = new Set();
for (let at = 0; at < pcm.length; at += 640) {
  const packet = new Uint8Array(640);
  packet.set(pcm.subarray(at, Math.min(at + 640, pcm.length)));
  codes.add(JSON.parse(sdk.setData(lang, 16000, packet.buffer, id)).error_code);
}
const result = JSON.parse(sdk.getResult(lang, 16000, id));
parentPort.postMessage({ reset: reset.error_code, data: [...codes], code: result.error_code, result: result.result });`;
  const replies = await Promise.all(takes.map((t) =>
    runWorker(take, { lang: t.lang, id: t.id, wav: t.wav, workers: takes.length, gate })));
  takes.forEach((t, i) => {
    const r = replies[i];
    assert.deepEqual([r.reset, r.data, r.code], [0, [0], 0], `${t.id}: ${JSON.stringify(r).slice(0, 300)}`);
    assert.equal(r.result.hypothesis, t.heard, t.id);
    assert.deepEqual(r.result.sentenceInfo[0][t.units].map((w) => w.hypothesis), t.words, t.id);
    // The whole document (times, scores) is the one the take gets alone.
    assert.deepEqual(r.result, soloTake(t), t.id);
  });
  sdk.releaseModelAll();
});
