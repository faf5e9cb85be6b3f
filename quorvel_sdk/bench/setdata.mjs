// Cost of the module's "setData" per 640-byte chunk (20 ms of audio), on the
// recording stand-in engine so the engine's own work is excluded. Compare
// with pev_quorvel_c_bench (the same engine calls made from C): the
// difference is the module's own cost.
//   node quorvel_sdk/bench/setdata.mjs <build>/quorvel_sdk/test/libquorvel_sdk_recorded.so
const file = process.argv[2];
if (!file) {
  console.error('usage: node setdata.mjs <path of libquorvel_sdk_recorded.so>');
  process.exit(2);
}
delete process.env.PEV_RECORD_LOG;
delete process.env.PEV_RECORD_SCRIPT;
const m = { exports: {} };
process.dlopen(m, file);
const sdk = m.exports;
const chunk = new ArrayBuffer(640);
for (let i = 0; i < 200; ++i) sdk.setData('en-US', 16000, chunk, 'bench');
const rounds = 5;
for (let r = 0; r < rounds; ++r) {
  const n = 2000;
  const start = process.hrtime.bigint();
  for (let i = 0; i < n; ++i) sdk.setData('en-US', 16000, chunk, 'bench');
  const us = Number(process.hrtime.bigint() - start) / 1000 / n;
  console.log(`setData, 640-byte chunk: ${us.toFixed(1)} us per call`);
}
