// The module over the real engine library and a generated English model
// folder.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import test from 'node:test';
import { loadModule, scratchDir } from './helpers.mjs';

const sdk = loadModule(process.env.QUORVEL_MODULE);
const folder = path.join(scratchDir('engine'), 'en-US');
// The model tool is a program of its own: it must not inherit a sanitizer
// runtime preloaded for this process.
const toolEnv = { ...process.env, LD_PRELOAD: '' };
const config = execFileSync(process.env.PEV_MODEL_TOOL, [folder, 'en-US'], { encoding: 'utf8', env: toolEnv }).trim();

const resetArgs = (id, scale = 100) => [id, '', 'en-US', 4, scale, 16000, 'pcm', null, 1,
  JSON.stringify({ mode: 'sentence', refText: 'hello world' }), true, 0, 0, 1, 0, 0, '1', 400];

test('version reply of the engine', () => {
  const reply = JSON.parse(sdk.get_version());
  assert.equal(reply.error_code, 0);
  assert.match(reply.version, /^\d+\.\d+\.\d+/);
});

test('start-up, resets, a refused reset and a restart', () => {
  const session = JSON.parse(sdk.initModel(config, 'en-US', 16000));
  assert.equal(session.error_code, 0, JSON.stringify(session));

  const first = JSON.parse(sdk.resetSession(...resetArgs('take-1')));
  assert.deepEqual([first.error_code, first.uuid], [0, 'take-1']);
  // Refused before the rename: the session keeps its id, and the next reset
  // still finds it.
  const refused = JSON.parse(sdk.resetSession(...resetArgs('take-2', 0)));
  assert.deepEqual([refused.error_code, refused.uuid], [-11002, 'take-1']);
  const next = JSON.parse(sdk.resetSession(...resetArgs('take-3')));
  assert.deepEqual([next.error_code, next.uuid], [0, 'take-3'], JSON.stringify(next));

  assert.equal(sdk.releaseModelAll(), undefined);
  const again = JSON.parse(sdk.initModel(config, 'en-US', 16000));
  assert.equal(again.error_code, 0);
  // The new session is registered under the empty id again.
  const fresh = JSON.parse(sdk.resetSession(...resetArgs('take-4')));
  assert.deepEqual([fresh.error_code, fresh.uuid], [0, 'take-4']);
  // A second start-up of a loaded language is refused; its session stays.
  const twice = JSON.parse(sdk.initModel(config, 'en-US', 16000));
  assert.deepEqual([twice.error_code, twice.message], [-10000, 'Config file not exist.']);
  const after = JSON.parse(sdk.resetSession(...resetArgs('take-5')));
  assert.deepEqual([after.error_code, after.uuid], [0, 'take-5']);
  sdk.releaseModelAll();
});

test('a session id too long for the engine leaves the language usable', () => {
  // A 20,000-character new id renamed the session, but even the short reply
  // did not fit the reset buffer: the module kept the old id and every later
  // call answered -11002. The engine now refuses ids over 256 bytes.
  assert.equal(JSON.parse(sdk.initModel(config, 'en-US', 16000)).error_code, 0);
  const long = JSON.parse(sdk.resetSession(...resetArgs('n'.repeat(20000))));
  assert.deepEqual([long.error_code, long.message, long.uuid], [-11002, 'The keyword "new_id" out of range.', '']);
  const next = JSON.parse(sdk.resetSession(...resetArgs('take-6')));
  assert.deepEqual([next.error_code, next.uuid], [0, 'take-6'], JSON.stringify(next));
  const data = JSON.parse(sdk.setData('en-US', 16000, new ArrayBuffer(640), 'take-6'));
  assert.equal(data.error_code, 0, JSON.stringify(data));
  sdk.releaseModelAll();
});

// A real-time take: data calls answer partial results once a recognition
// pass ran; the result call ends the take with the sentence document.
test('a real-time take: partial results, then the result', () => {
  const session = JSON.parse(sdk.initModel(config, 'en-US', 16000));
  assert.equal(session.error_code, 0, JSON.stringify(session));
  const reset = JSON.parse(sdk.resetSession(...resetArgs('take-rt')));
  assert.equal(reset.error_code, 0, JSON.stringify(reset));
  const pcm = Buffer.alloc(640);
  let partials = 0;
  for (let k = 0; k < 75; ++k) {
    for (let i = 0; i < 320; ++i) {
      pcm.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 200 * (k * 320 + i)) / 16000)), 2 * i);
    }
    const packet = pcm.buffer.slice(pcm.byteOffset, pcm.byteOffset + pcm.length);
    const reply = JSON.parse(sdk.setData('en-US', 16000, packet, 'take-rt'));
    assert.equal(reply.error_code, 0, JSON.stringify(reply));
    if (reply.result) {
      partials += 1;
      assert.equal(typeof reply.result.hypothesis, 'string');
      assert.ok(Array.isArray(reply.result.wordInfo));
    }
  }
  assert.ok(partials > 0, 'no partial result');
  const result = JSON.parse(sdk.getResult('en-US', 16000, 'take-rt'));
  assert.equal(result.error_code, 0, JSON.stringify(result).slice(0, 300));
  assert.ok(result.result.audioInfo);
  assert.ok(Array.isArray(result.result.wordInfo));
  sdk.releaseModelAll();
});
