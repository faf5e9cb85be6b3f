// The engine requests of every script method, on a stand-in engine that
// records each call.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { Worker } from 'node:worker_threads';
import { Recording, loadModule } from './helpers.mjs';

const modulePath = process.env.QUORVEL_RECORDED_MODULE;
const sdk = loadModule(modulePath);

// resetSession arguments with the given overrides (by argument name).
function resetArgs(o = {}) {
  const v = {
    newId: 'n1', unused2: 'x', lang: 'en-US', looseness: 4, scale: 100, sampleRate: 16000, format: 'pcm',
    unused8: null, ratio: 1, params: '{"mode":"sentence","refText":"hello"}', realtime: false,
    maxPrefixSilence: 0, maxSuffixSilence: 0, connti: 1, maxPrefixSilenceMs: 3000, maxSuffixSilenceMs: 2000,
    precision: '0.5', pauseInterval: 400, ...o,
  };
  return [v.newId, v.unused2, v.lang, v.looseness, v.scale, v.sampleRate, v.format, v.unused8, v.ratio, v.params,
    v.realtime, v.maxPrefixSilence, v.maxSuffixSilence, v.connti, v.maxPrefixSilenceMs, v.maxSuffixSilenceMs,
    v.precision, v.pauseInterval];
}

test('every method sends its exact compact request with its buffer size', () => {
  const rec = new Recording('requests');
  const version = sdk.get_version('ignored');
  const session = sdk.initModel('/m/pev.conf', 'en-US', 16000);
  const reset = sdk.resetSession(...resetArgs({ ratio: 1.2, realtime: true }));
  const data = sdk.setData('en-US', 16000, new ArrayBuffer(640), 'n1');
  const empty = sdk.setData('en-US', 16000, new ArrayBuffer(0), 'n1');
  const result = sdk.getResult('en-US', 16000, 'n1');
  assert.equal(sdk.releaseModelAll(), undefined);
  const success = '{"error_code":0,"message":"Success."}';
  assert.deepEqual([version, session, data, empty, result], [success, success, success, success, success]);
  assert.equal(reset, '{"error_code":0,"message":"Success.","uuid":"n1"}');

  const calls = rec.calls().map((c) => [c.fn, c.request, c.len, c.data_bytes]);
  assert.deepEqual(calls, [
    ['pev_get_version', '', 15000, undefined],
    ['pev_init_model', '{"config_path":"/m/pev.conf","lang":"en-US","sample_rate":"16000"}', 15000, undefined],
    ['pev_init_session', '{"lang":"en-US","sample_rate":"16000","uuid":""}', 15000, undefined],
    ['pev_reset_session',
      '{"connti":1,"format":"pcm","lang":"en-US","looseness":4,"maxPrefixSilence":0,"maxPrefixSilenceMs":3000,' +
      '"maxSuffixSilence":0,"maxSuffixSilenceMs":2000,"new_id":"env1:en-US:n1","old_id":"","params":{"mode":"sentence",' +
      '"refText":"hello"},"pauseInterval":400,"precision":"0.5","ratio":1.2,"realtime":true,"sample_rate":"16000",' +
      '"scale":100}', 15000, undefined],
    ['pev_set_data',
      '{"bool_last_packet":false,"lang":"en-US","sample_rate":"16000","uuid":"env1:en-US:n1","wav_data_size":640}',
      1000000, 640],
    ['pev_set_data',
      '{"bool_last_packet":false,"lang":"en-US","sample_rate":"16000","uuid":"env1:en-US:n1","wav_data_size":0}',
      1000000, 0],
    ['pev_get_result', '{"lang":"en-US","sample_rate":"16000","uuid":"env1:en-US:n1"}', 1000000, undefined],
    ['pev_release_all', '', 0, undefined],
  ]);
});

test('integer settings are truncated toward zero and the ratio keeps its fraction', () => {
  const rec = new Recording('truncate');
  sdk.resetSession(...resetArgs({ lang: 'tr-TR', looseness: 4.9, scale: 99.5, sampleRate: 16000.7, ratio: 0.85,
    pauseInterval: -3.5 }));
  const request = JSON.parse(rec.calls()[0].request);
  assert.deepEqual([request.looseness, request.scale, request.sample_rate, request.ratio, request.pauseInterval],
    [4, 99, '16000', 0.85, -3]);
});

test('the old id follows the chain of resets', () => {
  const rec = new Recording('chain');
  sdk.initModel('/m/pev.conf', 'zh-cmn-Hans-CN', 16000);
  sdk.resetSession(...resetArgs({ newId: 'a', lang: 'zh-cmn-Hans-CN' }));
  sdk.resetSession(...resetArgs({ newId: 'b', lang: 'zh-cmn-Hans-CN' }));
  // A language never loaded: "" first, and the entry is created.
  sdk.resetSession(...resetArgs({ newId: 'j1', lang: 'ja-JP' }));
  sdk.resetSession(...resetArgs({ newId: 'j2', lang: 'ja-JP' }));
  const olds = rec.calls().filter((c) => c.fn === 'pev_reset_session').map((c) => JSON.parse(c.request).old_id);
  assert.deepEqual(olds, ['', 'env1:zh-cmn-Hans-CN:a', '', 'env1:ja-JP:j1']);
});

test('a refused reset keeps the id the reply names; an unreadable reply keeps the old id', () => {
  const refused = { rc: -11002, reply: { error_code: -11002, message: 'The keyword "scale" out of range.', uuid: 'r0' } };
  const rec = new Recording('refused', {
    pev_reset_session: [{ rc: 0, reply: { error_code: 0, uuid: 'r0' } }, refused,
      { rc: 0, reply_text: 'not json' }, { rc: 0, reply: { error_code: 0, uuid: 'r9' } }],
  });
  sdk.resetSession(...resetArgs({ newId: 'r0', lang: 'de-DE' }));
  sdk.resetSession(...resetArgs({ newId: 'r1', lang: 'de-DE', scale: 0 }));
  sdk.resetSession(...resetArgs({ newId: 'r2', lang: 'de-DE' }));
  sdk.resetSession(...resetArgs({ newId: 'r9', lang: 'de-DE' }));
  const olds = rec.calls().map((c) => JSON.parse(c.request).old_id);
  assert.deepEqual(olds, ['', 'r0', 'r0', 'r0']);
});

test('a result larger than the buffer is asked for again with the size the engine names', () => {
  // The engine keeps a result its reply buffer could not hold and names the
  // size it needs; before, the script got -32767 and the result was lost.
  const big = { error_code: 0, message: 'Success.', result: { overall: 80, text: 'x'.repeat(1200000) } };
  const short = { error_code: -32767, message: 'Insufficient buffer size.', size: 1200100 };
  const rec = new Recording('large-result', { pev_get_result: [{ rc: -32767, reply: short }, { rc: 0, reply: big }] });
  const reply = JSON.parse(sdk.getResult('en-US', 16000, 'n1'));
  assert.equal(reply.error_code, 0);
  assert.equal(reply.result.text.length, 1200000);
  assert.deepEqual(rec.calls().map((c) => [c.fn, c.len]), [['pev_get_result', 1000000], ['pev_get_result', 1200100]]);
  // A size that is no larger, past 64 MiB, or missing: the reply as it is.
  for (const size of [1000000, 64 * 1048576 + 1, undefined]) {
    const r = new Recording('odd-size', { pev_get_result: [{ rc: -32767, reply: { ...short, size } }] });
    assert.equal(JSON.parse(sdk.getResult('en-US', 16000, 'n1')).error_code, -32767);
    assert.equal(r.calls().length, 1);
  }
});

test('releaseModelAll keeps the session ids', () => {
  const rec = new Recording('release');
  sdk.initModel('/m/pev.conf', 'fr-FR', 16000);
  sdk.resetSession(...resetArgs({ newId: 'f1', lang: 'fr-FR' }));
  assert.equal(sdk.releaseModelAll(), undefined);
  sdk.resetSession(...resetArgs({ newId: 'f2', lang: 'fr-FR' }));
  const olds = rec.calls().filter((c) => c.fn === 'pev_reset_session').map((c) => JSON.parse(c.request).old_id);
  assert.deepEqual(olds, ['', 'env1:fr-FR:f1']);
});

test('a failed start-up returns its reply, logs one entry and leaves the session ids', () => {
  // In a child process, so its standard error can be read whole.
  const child = `
    import { Recording, loadModule } from ${JSON.stringify(new URL('./helpers.mjs', import.meta.url).href)};
    const sdk = loadModule(${JSON.stringify(modulePath)});
    const rec = new Recording('start-up', { pev_init_model: [
      { rc: 0, reply: { error_code: 0 } },
      { rc: -12000, reply: { error_code: -12000, message: 'already' } }] });
    sdk.initModel('/m/pev.conf', 'en-US', 16000);
    sdk.resetSession('s1', '', 'en-US', 4, 100, 16000, 'pcm', null, 1, '{}', false, 0, 0, 0, 0, 0, '1', 0);
    process.stdout.write(sdk.initModel('/m/pev.conf', 'en-US', 16000) + '\\n');
    sdk.resetSession('s2', '', 'en-US', 4, 100, 16000, 'pcm', null, 1, '{}', false, 0, 0, 0, 0, 0, '1', 0);
    const olds = rec.calls().filter((c) => c.fn === 'pev_reset_session').map((c) => JSON.parse(c.request).old_id);
    process.stdout.write(JSON.stringify(olds));`;
  const run = spawnSync(process.execPath, ['--input-type=module', '-e', child], { encoding: 'utf8', env: process.env });
  assert.equal(run.status, 0, run.stderr);
  const [reply, olds] = run.stdout.split('\n');
  assert.equal(reply, '{"error_code":-12000,"message":"already"}');
  assert.deepEqual(JSON.parse(olds), ['', 'env1:en-US:s1']);
  const request = '{"config_path":"/m/pev.conf","lang":"en-US","sample_rate":"16000"}';
  assert.equal(run.stderr, `E 0x3200 PEV  initModelInputJson:${request} \n initModelInputJson:${reply}.\n`);
});

// Runs `code` in a worker thread that loaded the module as `sdk`; resolves
// with the message it posted once the worker has ended.
function inWorker(code) {
  const source = `
const { parentPort, workerData } = require('node:worker_threads');
const mod = { exports: {} };
process.dlopen(mod, workerData.modulePath);
const sdk = mod.exports;
${code}`;
  return new Promise((resolve, reject) => {
    const worker = new Worker(source, { eval: true, workerData: { modulePath } });
    let message = null;
    worker.on('message', (m) => { message = m; });
    worker.on('error', reject);
    worker.on('exit', (c) => (c === 0 ? resolve(message) : reject(new Error(`worker exit ${c}`))));
  });
}

test("a worker's session is made on its first reset and released when the worker ends", async () => {
  const rec = new Recording('worker-session');
  sdk.initModel('/m/pev.conf', 'en-US', 16000);
  const code = `
const reply = JSON.parse(sdk.resetSession('w-1', '', 'en-US', 4, 100, 16000, 'pcm', null, 1,
  JSON.stringify({ mode: 'word', refText: 'hello' }), false, 0, 0, 0, 0, 0, '1', 400));
parentPort.postMessage(reply.uuid);`;
  assert.equal(await inWorker(code), 'w-1');
  // The main thread's session is its own: its first reset still names "".
  sdk.resetSession(...resetArgs({ newId: 'm-1', params: '{"mode":"word","refText":"hello"}' }));
  const calls = rec.calls().map((c) => [c.fn, c.fn === 'pev_init_model' ? {} : JSON.parse(c.request)]);
  const made = calls[2][1].uuid;
  assert.notEqual(made, '');
  assert.deepEqual(calls.map(([fn, r]) => [fn, r.uuid, r.old_id, r.new_id]), [
    ['pev_init_model', undefined, undefined, undefined],
    ['pev_init_session', '', undefined, undefined],
    ['pev_init_session', made, undefined, undefined],
    ['pev_reset_session', undefined, made, 'env2:en-US:w-1'],
    ['pev_release_session', 'env2:en-US:w-1', undefined, undefined],
    ['pev_reset_session', undefined, '', 'env1:en-US:m-1'],
  ]);
  sdk.releaseModelAll();
});

test("a script's ids reach the engine under its environment's prefix; replies name the script's ids", async () => {
  // Before, the script's ids went to the engine as they were: a worker that
  // used the id another environment's session held reached that session.
  const taken = { error_code: 0, message: 'Success.', result: { uuid: 'env1:en-US:t', words: ['x'] } };
  const rec = new Recording('scoped-ids', {
    pev_set_data: [{ rc: 0, reply: { error_code: 0, uuid: 'env1:en-US:t' } },
      { rc: 0, reply: { error_code: 0, uuid: 'other' } }],
    pev_get_result: [{ rc: 0, reply: { ...taken, uuid: 'env1:en-US:t' } }],
  });
  sdk.initModel('/m/pev.conf', 'en-US', 16000);
  const reset = JSON.parse(sdk.resetSession(...resetArgs({ newId: 't' })));
  const data = JSON.parse(sdk.setData('en-US', 16000, new ArrayBuffer(2), 't'));
  const other = JSON.parse(sdk.setData('en-US', 16000, new ArrayBuffer(2), 't'));
  const result = JSON.parse(sdk.getResult('en-US', 16000, 't'));
  // The top-level id is the script's; an id inside the result and a reply
  // naming another id are left as the engine wrote them.
  assert.deepEqual([reset.uuid, data.uuid, other.uuid, result.uuid], ['t', 't', 'other', 't']);
  assert.deepEqual(result.result, taken.result);
  // A worker with the same id: its own prefix.
  const code = `
const reply = JSON.parse(sdk.resetSession('t', '', 'en-US', 4, 100, 16000, 'pcm', null, 1,
  JSON.stringify({ mode: 'word', refText: 'hello' }), false, 0, 0, 0, 0, 0, '1', 400));
parentPort.postMessage(reply.uuid);`;
  assert.equal(await inWorker(code), 't');
  const sent = rec.calls().filter((c) => c.fn !== 'pev_init_model' && c.fn !== 'pev_release_session')
    .map((c) => { const r = JSON.parse(c.request); return [c.fn, r.new_id ?? r.uuid]; });
  assert.deepEqual(sent.slice(0, 5), [
    ['pev_init_session', ''],
    ['pev_reset_session', 'env1:en-US:t'],
    ['pev_set_data', 'env1:en-US:t'],
    ['pev_set_data', 'env1:en-US:t'],
    ['pev_get_result', 'env1:en-US:t'],
  ]);
  assert.match(sent[5][1], /^quorvel-env\d+-en-US$/);
  assert.match(sent[6][1], /^env\d+:en-US:t$/);
  assert.notEqual(sent[6][1], 'env1:en-US:t');
  sdk.releaseModelAll();
});

test('a result larger than the buffer names the script id after the engine was asked again', () => {
  const big = { error_code: 0, message: 'Success.', result: { text: 'x'.repeat(1200000) }, uuid: 'env1:en-US:big' };
  const short = { error_code: -32767, message: 'Insufficient buffer size.', size: 1200100, uuid: 'env1:en-US:big' };
  new Recording('large-named', { pev_get_result: [{ rc: -32767, reply: short }, { rc: 0, reply: big }] });
  const reply = JSON.parse(sdk.getResult('en-US', 16000, 'big'));
  assert.deepEqual([reply.error_code, reply.uuid, reply.result.text.length], [0, 'big', 1200000]);
});

test('add returns the sum of two numbers', () => {
  assert.equal(sdk.add(1.25, 2.5), 3.75);
  assert.equal(sdk.add(-1, 1e300), 1e300);
});

test("the main thread's exit ends a worker's result call still running after 3 s; later calls answer at once", () => {
  // In a child process: its main thread exits while a worker waits in a
  // result call that the stand-in holds until a release ends the take.
  // Before, the process waited for that call for ever (Node.js joins its
  // workers before it exits); the test's bound below would end it.
  const child = `
    import fs from 'node:fs';
    import { Worker } from 'node:worker_threads';
    import { Recording, loadModule } from ${JSON.stringify(new URL('./helpers.mjs', import.meta.url).href)};
    const modulePath = ${JSON.stringify(modulePath)};
    loadModule(modulePath);
    const rec = new Recording('exit-wait', { pev_get_result: [{ hold: true, rc: -20100,
      reply: { error_code: -20100, message: 'No valid result.' } }] });
    const out = rec.dir + '/replies.json';
    const flags = new Int32Array(new SharedArrayBuffer(8));
    new Worker(\`
      const { workerData } = require('node:worker_threads');
      const fs = require('node:fs');
      const mod = { exports: {} };
      process.dlopen(mod, workerData.modulePath);
      const sdk = mod.exports;
      const flags = workerData.flags;
      sdk.resetSession('t', '', 'en-US', 4, 100, 16000, 'pcm', null, 1, '{"mode":"word","refText":"a"}',
        false, 0, 0, 0, 0, 0, '1', 400);
      const result = sdk.getResult('en-US', 16000, 't');
      const late = sdk.setData('en-US', 16000, new ArrayBuffer(640), 't');
      fs.writeFileSync(workerData.out, JSON.stringify({ result, late }));
      Atomics.store(flags, 0, 1);
      Atomics.notify(flags, 0);\`, { eval: true, execArgv: [], workerData: { modulePath, flags, out } });
    // (A worker takes this process's --input-type=module unless told not to.)
    // Exit once the worker is inside its result call.
    while (!rec.calls().some((c) => c.fn === 'pev_get_result')) Atomics.wait(flags, 1, 0, 20);
    // Runs after the module's own exit handler: lets the worker write what it got.
    process.on('exit', () => Atomics.wait(flags, 0, 0, 60000));
    process.stdout.write(out + '\\n');
    process.exit(7);`;
  const run = spawnSync(process.execPath, ['--input-type=module', '-e', child],
    { encoding: 'utf8', env: process.env, timeout: 120000 });
  assert.equal(run.status, 7, `${run.signal ?? ''} ${run.stderr}`);
  const out = run.stdout.trim();
  const replies = JSON.parse(fs.readFileSync(out, 'utf8'));
  // The held call answered once the exit had ended the take; the data call
  // after the exit answered without reaching the engine.
  assert.equal(replies.result, '{"error_code":-20100,"message":"No valid result."}');
  assert.equal(replies.late, '{"error_code":-11000,"message":"Model for this language is not loaded."}');
  const calls = JSON.parse('[' + fs.readFileSync(path.join(path.dirname(out), 'calls.jsonl'), 'utf8').trim()
    .split('\n').join(',') + ']').map((c) => c.fn);
  assert.deepEqual(calls, ['pev_reset_session', 'pev_get_result', 'pev_release_all']);
});
