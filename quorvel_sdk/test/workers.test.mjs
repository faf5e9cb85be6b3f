// The module loaded into several Node.js worker threads at once. Each script
// environment takes with engine sessions of its own: a worker's first reset
// of a language that another thread loaded makes the worker's session, its
// resets chain from that session's id, and the session is released when the
// worker ends. A script's ids are its environment's own: workers that use
// the same id each reach their own session.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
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
  return mainTake(t, `solo-${t.id}`);
}

// The document of a take fed on the main thread under the id `id`.
function mainTake(t, id) {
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

// Four English takes that say different words (coded: the folder hears
// exactly these).
const englishTakes = [
  { text: 'hh ax l ow : hello | w er l d : wor@@ ld', words: ['hello', 'world'] },
  { text: 'g uh d : good | m ao r n ih ng : morning', words: ['good', 'morning'] },
  { text: 'dh ax : the | k w ih k : quick | b r aw n : brown | f aa k s : fox', words: ['the', 'quick', 'brown', 'fox'] },
  { text: 'dh ax : the | k ae t : cat', words: ['the', 'cat'] },
];

// Writes the coded English folder with the WAV of the first take in
// `takes`, and the WAVs of the others (each beside a folder of its own, so
// that the loaded folder is written once); the option file's path.
function englishFolder(takes) {
  let config = '';
  takes.forEach((t, i) => {
    t.lang = 'en-US';
    t.wav = path.join(dir, `take-${i}.wav`);
    const folder = path.join(dir, i === 0 ? 'en-US' : `take-${i}`);
    const written = execFileSync(process.env.PEV_MODEL_TOOL, [folder, 'en-US', '--coded-take', t.wav, t.text],
      { encoding: 'utf8', env: toolEnv }).trim();
    if (i === 0) config = written;
  });
  return config;
}

// One take in a worker: reset to `id`, wait at the gate until `workers` have
// reset (when a gate is given), feed the WAV in 640-byte packets, fetch the
// result.
const takeInWorker = `
const { id, wav, workers } = workerData;
const reset = JSON.parse(sdk.resetSession(id, '', 'en-US', 4, 100, 16000, 'pcm', null, 1,
  JSON.stringify({ mode: 'freedom' }), false, 0, 0, 1, 0, 0, '1', 400));
if (workerData.gate) {
  const ready = new Int32Array(workerData.gate);
  Atomics.add(ready, 0, 1);
  Atomics.notify(ready, 0);
  for (let v = Atomics.load(ready, 0); v < workers; v = Atomics.load(ready, 0)) Atomics.wait(ready, 0, v, 10000);
}
const pcm = fs.readFileSync(wav).subarray(44);
const data = [];
for (let at = 0; at < pcm.length; at += 640) {
  const packet = new Uint8Array(640);
  packet.set(pcm.subarray(at, Math.min(at + 640, pcm.length)));
  const reply = JSON.parse(sdk.setData('en-US', 16000, packet.buffer, id));
  data.push([reply.error_code, reply.uuid]);
}
const result = JSON.parse(sdk.getResult('en-US', 16000, id));
parentPort.postMessage({ reset: [reset.error_code, reset.uuid], data, result });
// The worker, and so its session, stays until every take has ended.
const end = new Int32Array(workerData.end);
while (Atomics.load(end, 0) === 0) Atomics.wait(end, 0, 0, 10000);`;

// Starts `code` in a worker as runWorker does; `took` resolves with its
// first message, `ended` once it has exited.
function startWorker(code, data) {
  const source = `
const { parentPort, workerData } = require('node:worker_threads');
const fs = require('node:fs');
const mod = { exports: {} };
process.dlopen(mod, workerData.modulePath);
const sdk = mod.exports;
${code}`;
  const worker = new Worker(source, { eval: true, workerData: { modulePath, ...data } });
  const took = new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.on('error', reject);
    worker.on('exit', (c) => reject(new Error(`worker exit ${c} before its take ended`)));
  });
  const ended = new Promise((resolve, reject) => {
    worker.on('error', reject);
    worker.on('exit', (c) => (c === 0 ? resolve() : reject(new Error(`worker exit ${c}`))));
  });
  return { took, ended };
}

// What a worker's take must give: its own words, every reply naming its own
// id, and the document of the same take alone.
function assertOwnTake(r, t, id, solo, name) {
  assert.deepEqual(r.reset, [0, id], name);
  for (const d of r.data) assert.deepEqual(d, [0, id], name);
  assert.deepEqual([r.result.error_code, r.result.uuid], [0, id], `${name}: ${JSON.stringify(r.result).slice(0, 300)}`);
  const heard = r.result.result.sentenceInfo[0].wordInfo.map((w) => w.hypothesis);
  assert.deepEqual(heard, t.words, name);
  assert.deepEqual(r.result.result, solo, name);
}

test('two, three and four workers, at once and one after another, with one id or their own: each hears its own take', async () => {
  // Before, a worker's reset gave its session the script's id as it was;
  // data and result calls then reached the first session of that id, so a
  // worker taking after another with the same id got the other's result
  // (-32768), and workers taking at once got each other's.
  const takes = englishTakes.map((t) => ({ ...t }));
  const config = englishFolder(takes);
  assert.equal(JSON.parse(sdk.initModel(config, 'en-US', 16000)).error_code, 0);
  const solo = takes.map((t) => soloTake({ ...t, id: 'solo' }));
  for (const workers of [2, 3, 4]) {
    for (const together of [false, true]) {
      for (const sameId of [true, false]) {
        const name = `${workers} workers ${together ? 'at once' : 'one after another'}, ${sameId ? 'one id' : 'own ids'}`;
        const ids = takes.slice(0, workers).map((t, i) => (sameId ? 'take-1' : `take-${i + 1}`));
        const gate = together ? new SharedArrayBuffer(4) : null;
        const end = new SharedArrayBuffer(4);
        const started = [];
        const replies = [];
        for (let i = 0; i < workers; ++i) {
          started.push(startWorker(takeInWorker, { id: ids[i], wav: takes[i].wav, workers, gate, end }));
          if (!together) replies.push(await started[i].took);
        }
        if (together) replies.push(...await Promise.all(started.map((w) => w.took)));
        Atomics.store(new Int32Array(end), 0, 1);
        Atomics.notify(new Int32Array(end), 0);
        await Promise.all(started.map((w) => w.ended));
        replies.forEach((r, i) => assertOwnTake(r, takes[i], ids[i], solo[i], `${name}, worker ${i + 1}`));
      }
    }
  }
  sdk.releaseModelAll();
});

test('a worker taking with the id the main thread took with hears its own take', async () => {
  const takes = englishTakes.slice(0, 2).map((t) => ({ ...t }));
  const config = englishFolder(takes);
  assert.equal(JSON.parse(sdk.initModel(config, 'en-US', 16000)).error_code, 0);
  const main = mainTake(takes[0], 'take-1');
  assert.deepEqual(main.sentenceInfo[0].wordInfo.map((w) => w.hypothesis), takes[0].words);
  const solo = soloTake({ ...takes[1], id: 'solo' });
  const end = new SharedArrayBuffer(4);
  Atomics.store(new Int32Array(end), 0, 1);
  const r = await runWorker(takeInWorker, { id: 'take-1', wav: takes[1].wav, workers: 1, gate: null, end });
  assertOwnTake(r, takes[1], 'take-1', solo, 'worker after the main thread');
  // And the main thread's next take with that id is its own again.
  assert.deepEqual(mainTake(takes[0], 'take-1'), main);
  sdk.releaseModelAll();
});

test("the main thread's exit while a worker waits for a long take's result: the process ends with its code", () => {
  // The worker's result call waits for the recognition of a minute of
  // audio; the main thread exits meanwhile. Node.js joins the worker before
  // the process ends: the module's exit handler lets the call run 3 s, then
  // ends the take, so the call answers (the result, or that the take was
  // ended) and the process ends with the code it was given.
  const takes = englishTakes.map((t) => ({ ...t }));
  const config = englishFolder(takes);
  const out = path.join(dir, 'exit-reply.json');
  const child = `
    import { Worker } from 'node:worker_threads';
    import { loadModule } from ${JSON.stringify(new URL('./helpers.mjs', import.meta.url).href)};
    const modulePath = ${JSON.stringify(modulePath)};
    const sdk = loadModule(modulePath);
    const load = JSON.parse(sdk.initModel(${JSON.stringify(config)}, 'en-US', 16000));
    if (load.error_code !== 0) process.exit(2);
    const flags = new Int32Array(new SharedArrayBuffer(8));
    new Worker(\`
      const { workerData } = require('node:worker_threads');
      const fs = require('node:fs');
      const mod = { exports: {} };
      process.dlopen(mod, workerData.modulePath);
      const sdk = mod.exports;
      const flags = workerData.flags;
      sdk.resetSession('long', '', 'en-US', 4, 100, 16000, 'pcm', null, 1, '{"mode":"freedom"}', false, 0, 0, 1,
        0, 0, '1', 400);
      const parts = workerData.wavs.map((w) => fs.readFileSync(w).subarray(44));
      let pcm = Buffer.concat(parts);
      while (pcm.length < 60 * 32000) pcm = Buffer.concat([pcm, ...parts]);
      for (let at = 0; at < pcm.length; at += 64000) {
        const part = new Uint8Array(pcm.subarray(at, Math.min(at + 64000, pcm.length)));
        sdk.setData('en-US', 16000, part.buffer, 'long');
      }
      Atomics.store(flags, 1, 1);
      Atomics.notify(flags, 1);
      const result = sdk.getResult('en-US', 16000, 'long');
      fs.writeFileSync(workerData.out, result);
      Atomics.store(flags, 0, 1);
      Atomics.notify(flags, 0);\`, { eval: true, execArgv: [], workerData: { modulePath, flags,
        wavs: ${JSON.stringify(takes.map((t) => t.wav))}, out: ${JSON.stringify(out)} } });
    while (Atomics.load(flags, 1) === 0) Atomics.wait(flags, 1, 0, 1000);
    // The worker's next step is the result call; give it time to enter it.
    Atomics.wait(flags, 0, 0, 1000);
    process.on('exit', () => Atomics.wait(flags, 0, 0, 60000));
    process.exit(7);`;
  // A worker that a loaded machine kept from its result call until after the
  // exit gets the exit's refusal (no engine call): that run is sound but
  // tests nothing here, so it runs again.
  let reply;
  for (let attempt = 0; attempt < 5; ++attempt) {
    const run = spawnSync(process.execPath, ['--input-type=module', '-e', child],
      { encoding: 'utf8', env: process.env, timeout: 300000 });
    assert.equal(run.status, 7, `${run.signal ?? ''} ${run.stderr}`);
    reply = JSON.parse(fs.readFileSync(out, 'utf8'));
    if (reply.error_code !== -11000) break;
    assert.equal(reply.message, 'Model for this language is not loaded.');
  }
  assert.equal(reply.uuid, 'long');
  if (reply.error_code === 0) {
    // The result came within the 3 s: what the take said, cycle after cycle
    // (a sentence's first word written with a capital, as the free-speech
    // text writes it after the first sentence).
    const said = new Set(takes.flatMap((t) => t.words));
    const heard = reply.result.sentenceInfo.flatMap((s) => (s.wordInfo ?? []).map((w) => w.hypothesis));
    assert.ok(heard.length > 0 && heard.every((w) => said.has(w.toLowerCase())), JSON.stringify(heard));
  } else {
    assert.deepEqual([reply.error_code, reply.message], [-20100, 'No valid result.']);
  }
});
