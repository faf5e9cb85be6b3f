// Coded takes through the module over the real engine: the model tool
// writes a coded English folder and the WAV of a coded take
// (testkit/coded_audio.h), and the result says exactly what the take
// sounded.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { loadModule, scratchDir } from './helpers.mjs';

const sdk = loadModule(process.env.QUORVEL_MODULE);
const dir = scratchDir('coded');
const toolEnv = { ...process.env, LD_PRELOAD: '' };

// Writes the coded folder with the take of `text`; the option file's path.
function codedTake(text, wav) {
  return execFileSync(process.env.PEV_MODEL_TOOL, [path.join(dir, 'en-US'), 'en-US', '--coded-take', wav, text],
    { encoding: 'utf8', env: toolEnv }).trim();
}

const resetArgs = (id, params) => [id, '', 'en-US', 4, 100, 16000, 'pcm', null, 1, JSON.stringify(params), false,
  0, 0, 1, 0, 0, '1', 400];

// Feeds the WAV's samples in whole 640-byte packets and returns the result.
function runTake(config, wav, id, params) {
  const load = JSON.parse(sdk.initModel(config, 'en-US', 16000));
  assert.equal(load.error_code, 0, JSON.stringify(load));
  const reset = JSON.parse(sdk.resetSession(...resetArgs(id, params)));
  assert.equal(reset.error_code, 0, JSON.stringify(reset));
  const pcm = fs.readFileSync(wav).subarray(44);
  for (let at = 0; at < pcm.length; at += 640) {
    const packet = Buffer.alloc(640);
    pcm.copy(packet, 0, at, Math.min(at + 640, pcm.length));
    const reply = JSON.parse(sdk.setData('en-US', 16000, packet.buffer.slice(packet.byteOffset,
      packet.byteOffset + 640), id));
    assert.equal(reply.error_code, 0, JSON.stringify(reply));
  }
  const result = JSON.parse(sdk.getResult('en-US', 16000, id));
  sdk.releaseModelAll();
  assert.equal(result.error_code, 0, JSON.stringify(result).slice(0, 400));
  return result.result;
}

test('a coded free-speech take: the words heard are the words coded', () => {
  const wav = path.join(dir, 'hello_world.wav');
  const config = codedTake('hh ax l ow : hello | w er l d : wor@@ ld', wav);
  const result = runTake(config, wav, 'coded-free', { mode: 'freedom' });
  assert.equal(result.hypothesis, 'Hello world.');
  const words = result.sentenceInfo[0].wordInfo.map((w) => w.hypothesis);
  assert.deepEqual(words, ['hello', 'world']);
  assert.equal(result.accuracy, 100);
});

test('a coded choice take: the coded answer is hit, the distractor not', () => {
  const wav = path.join(dir, 'good_morning.wav');
  const config = codedTake('g uh d : good | m ao r n ih ng : morning', wav);
  const answer = [{ point: 1, text: 'hello world' }, { point: 0, text: 'good morning' }];
  const result = runTake(config, wav, 'coded-choice', { mode: 'choice', answer });
  assert.equal(result.hitAnswer, 1);
});
