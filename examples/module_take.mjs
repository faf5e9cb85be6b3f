// A whole take through the script module: load it, load a language, reset
// the language's session for a sentence, feed a 16 kHz 16-bit mono WAV file
// (44-byte header) in 20 ms packets and print the result.
//   usage: node module_take.mjs <libquorvel_sdk.so> <option file> <take.wav> <reference text>
import fs from 'node:fs';

const [library, config, wav, text] = process.argv.slice(2);
const m = { exports: {} };
process.dlopen(m, library);
const sdk = m.exports;

// Every method answers the engine's reply text; error_code 0 is success.
function ok(reply) {
  const body = JSON.parse(reply);
  if (body.error_code !== 0) throw new Error(reply);
  return body;
}

const lang = 'en-US';
const id = 'take-1';
ok(sdk.initModel(config, lang, 16000));
const params = JSON.stringify({ mode: 'sentence', refText: text });
// newId, (unused), lang, looseness, scale, sampleRate, format, (unused), ratio, params, realtime,
// maxPrefixSilence, maxSuffixSilence, connti, maxPrefixSilenceMs, maxSuffixSilenceMs, precision, pauseInterval
ok(sdk.resetSession(id, null, lang, 4, 100, 16000, 'wav', null, 1, params, false, 0, 0, 1, 0, 0, '1', 400));
const pcm = fs.readFileSync(wav).subarray(44);
for (let at = 0; at < pcm.length; at += 640) {
  const packet = pcm.subarray(at, at + 640);
  ok(sdk.setData(lang, 16000, packet.buffer.slice(packet.byteOffset, packet.byteOffset + packet.length), id));
}
console.log(JSON.stringify(ok(sdk.getResult(lang, 16000, id)))); // ends the take: the last packet is implied
sdk.releaseModelAll();
