// Mistyped and missing script arguments: each throws a TypeError naming the
// method, the argument and the expected type, before any engine call.
import assert from 'node:assert/strict';
import test from 'node:test';
import { Recording, loadModule } from './helpers.mjs';

const sdk = loadModule(process.env.QUORVEL_RECORDED_MODULE);

const reset = ['n1', 'x', 'en-US', 4, 100, 16000, 'pcm', null, 1, '{"mode":"word"}', false, 0, 0, 0, 0, 0, '1', 400];
const withArg = (args, index, value) => args.map((v, i) => (i === index ? value : v));
const deep = (levels) => '['.repeat(levels) + ']'.repeat(levels);

const STRING = 'must be a string';
const INTEGER = 'must be a finite number within the 32-bit integer range';
const NUMBER = 'must be a finite number';
const BUFFER = 'Failed to retrieve ArrayBuffer data';

const cases = [
  ['add: too few arguments', 'add', [1], `add: argument 2 (b) ${NUMBER}`],
  ['add: NaN', 'add', [NaN, 1], `add: argument 1 (a) ${NUMBER}`],
  ['add: string for a number', 'add', ['1', 2], `add: argument 1 (a) ${NUMBER}`],
  ['initModel: no arguments', 'initModel', [], `initModel: argument 1 (configPath) ${STRING}`],
  ['initModel: number for the tag', 'initModel', ['/m', 7, 16000], `initModel: argument 2 (lang) ${STRING}`],
  ['initModel: string for the rate', 'initModel', ['/m', 'en-US', '16000'],
    `initModel: argument 3 (sampleRate) ${INTEGER}`],
  ['initModel: infinite rate', 'initModel', ['/m', 'en-US', Infinity], `initModel: argument 3 (sampleRate) ${INTEGER}`],
  ['initModel: rate past 32 bits', 'initModel', ['/m', 'en-US', 2 ** 31], `initModel: argument 3 (sampleRate) ${INTEGER}`],
  ['resetSession: too few arguments', 'resetSession', reset.slice(0, 17),
    'resetSession: argument 18 (pauseInterval) ' + INTEGER],
  ['resetSession: number for the new id', 'resetSession', withArg(reset, 0, 5), `resetSession: argument 1 (newId) ${STRING}`],
  ['resetSession: NaN looseness', 'resetSession', withArg(reset, 3, NaN),
    `resetSession: argument 4 (looseness) ${INTEGER}`],
  ['resetSession: string ratio', 'resetSession', withArg(reset, 8, '1.2'), `resetSession: argument 9 (ratio) ${NUMBER}`],
  ['resetSession: params not JSON', 'resetSession', withArg(reset, 9, '{mode'),
    'resetSession: argument 10 (params) must be a string holding a JSON object'],
  ['resetSession: params not an object', 'resetSession', withArg(reset, 9, '[1]'),
    'resetSession: argument 10 (params) must be a string holding a JSON object'],
  ['resetSession: params as an object', 'resetSession', withArg(reset, 9, { mode: 'word' }),
    'resetSession: argument 10 (params) must be a string holding a JSON object'],
  ['resetSession: NUL in the new id', 'resetSession', withArg(reset, 0, 'n\u00001'),
    'resetSession: argument 1 (newId) holds a NUL character'],
  ['resetSession: NUL in a params string', 'resetSession', withArg(reset, 9, '{"mode":"word","refText":"a\\u0000b"}'),
    'resetSession: argument 10 (params) holds a NUL character in "refText"'],
  ['resetSession: params holding 64 nested arrays', 'resetSession', withArg(reset, 9, `{"mode":"word","deep":${deep(64)}}`),
    'resetSession: argument 10 (params) is nested too deeply at "deep"'],
  ['resetSession: params 100000 levels deep', 'resetSession', withArg(reset, 9, deep(100000)),
    'resetSession: argument 10 (params) is nested too deeply'],
  ['setData: NUL in the id', 'setData', ['en-US', 16000, new ArrayBuffer(2), 's\u0000'],
    'setData: argument 4 (sessionId) holds a NUL character'],
  ['resetSession: number for realtime', 'resetSession', withArg(reset, 10, 1),
    'resetSession: argument 11 (realtime) must be a boolean'],
  ['resetSession: number for precision', 'resetSession', withArg(reset, 16, 0.5),
    `resetSession: argument 17 (precision) ${STRING}`],
  ['setData: Node Buffer', 'setData', ['en-US', 16000, Buffer.alloc(640), 's'], BUFFER],
  ['setData: typed array', 'setData', ['en-US', 16000, new Int16Array(320), 's'], BUFFER],
  ['setData: missing audio', 'setData', ['en-US', 16000], BUFFER],
  ['setData: number for the id', 'setData', ['en-US', 16000, new ArrayBuffer(2), 9],
    `setData: argument 4 (sessionId) ${STRING}`],
  ['getResult: too few arguments', 'getResult', ['en-US', 16000], `getResult: argument 3 (sessionId) ${STRING}`],
  ['getResult: string for the rate', 'getResult', ['en-US', 'x', 's'], `getResult: argument 2 (sampleRate) ${INTEGER}`],
];

for (const [name, method, args, message] of cases) {
  test(name, () => {
    const rec = new Recording('args');
    assert.throws(() => sdk[method](...args), (e) => e instanceof TypeError && e.message === message);
    assert.deepEqual(rec.calls(), [], 'no engine call follows a rejected argument');
  });
}

// "params" becomes a member of the reset request (level 1): 63 arrays inside
// it reach level 64 below the request's top, the most the engine reads.
test('params holding 63 nested arrays reach the engine', () => {
  const rec = new Recording('deep');
  sdk.resetSession(...withArg(reset, 9, `{"mode":"word","deep":${deep(63)}}`));
  const calls = rec.calls();
  assert.equal(calls.length, 1);
  assert.equal(JSON.stringify(JSON.parse(calls[0].request).params.deep), deep(63));
});

test('arguments that are never read take any value', () => {
  const rec = new Recording('unread');
  sdk.resetSession(...withArg(withArg(reset, 1, Symbol('x')), 7, { any: 1 }));
  assert.equal(typeof sdk.get_version(1, 2, 3), 'string');
  assert.equal(sdk.releaseModelAll('x'), undefined);
  assert.deepEqual(rec.calls().map((c) => c.fn), ['pev_reset_session', 'pev_get_version', 'pev_release_all']);
});
