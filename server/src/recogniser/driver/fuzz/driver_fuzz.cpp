// Outside input of the recogniser driver, built from the fuzzer's bytes:
// score table files, voice-activity answers, and streams of PCM packets of
// any size, rate and flags through packet intake and the streaming pass
// (with scripted neighbours answering from the same bytes).
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "recogniser/driver/internal.h"
#include "recogniser/driver/score_tables.h"
#include "recogniser/driver/tests/scripted.h"
#include "testkit/fuzzing/data_provider.h"

using pev::fuzzing::FuzzedDataProvider;

namespace {

using d2azer::scripted::Rig;

// One set of lines goes to all three parsers, so text shaped for one table is malformed input for
// the others. Calls with a callback and with a null one are both covered.
void tables(FuzzedDataProvider& in) {
  std::istringstream text(in.ConsumeRemainingBytesAsString());
  const std::vector<d2azer::TableLine> lines = d2azer::read_table_lines(text);
  d2azer::CtcWeightTable weights;
  d2azer::SimilarPhoneTable similar;
  d2azer::ForceScoreTable forced;
  size_t bad = 0;
  d2azer::parse_ctc_weights(lines, weights, [&bad](size_t, const std::string&) { ++bad; });
  d2azer::parse_similar_phones(lines, similar, nullptr);
  d2azer::parse_force_scores(lines, forced);
}

// The result is ignored because refusing the text is as valid an outcome as reading it.
void verdict(FuzzedDataProvider& in) {
  bool final = false;
  int eos = 0;
  d2azer::driver::parse_vad_verdict(in.ConsumeRemainingBytesAsString(), final, eos);
}

// The upper bound 7 drawn in packets must follow this list's length. preprocess queues word,
// phoneme and wordcheck packets at once; the other modes can go through the speech-start search.
const char* const kModes[] = {"word", "sentence", "phoneme", "wordcheck", "sentencecheck", "qa", "recite", "chapter"};
const char* const kLangs[] = {"en-US", "zh-cmn-Hans-CN"};
// Half of the entries are 16000, the one rate whose samples intake reads. 0 and -1 reach the
// branch that avoids dividing by the rate.
const int kRates[] = {16000, 16000, 16000, 0, -1, 8000};

// Answers of the scripted neighbours: verdicts, units the search emits.
void script(FuzzedDataProvider& in, Rig& rig) {
  for (int i = in.ConsumeIntegralInRange<int>(0, 4); i > 0; --i) {
    // The shortest verdict parse_vad_verdict accepts has 31 characters, so a string of at most 24
    // always plays a neighbour whose answer is refused.
    rig.vad->verdicts.push_back(in.ConsumeBool() ? "{\"final\":true,\"eos_position\":" +
                                                       std::to_string(in.ConsumeIntegralInRange<int>(0, 400)) + "}"
                                                 : in.ConsumeRandomLengthString(24));
  }
  for (auto* units : {&rig.search->phone_script, &rig.search->word_script}) {
    // Units come from the list of the same branch, which must not be empty: size() - 1 is the
    // upper bound of the draw.
    const std::vector<std::string>& names = units == &rig.search->phone_script ? rig.phone_units : rig.word_units;
    units->resize(in.ConsumeIntegralInRange<size_t>(0, 3));
    for (auto& segment : *units) {
      for (int i = in.ConsumeIntegralInRange<int>(0, 6); i > 0; --i) {
        segment.push_back(
            {names[in.ConsumeIntegralInRange<size_t>(0, names.size() - 1)], in.ConsumeIntegralInRange<int>(-2, 80)});
      }
    }
  }
  rig.rescorer->choice = in.ConsumeIntegralInRange<size_t>(0, 3);
  rig.profanity->probability = in.ConsumeProbability<double>();
}

// The order of the draws is the format of the saved corpus: adding or moving one changes what
// every later byte of a stored input means.
void packets(FuzzedDataProvider& in) {
  const bool two_output = in.ConsumeBool();
  const int chunk = in.ConsumeIntegralInRange<int>(0, 20);
  const int max_len = in.ConsumeIntegralInRange<int>(0, 3);
  Rig rig(kLangs[in.ConsumeIntegralInRange<int>(0, 1)], two_output, [chunk, max_len](pev::Option& o) {
    o.decoding_chunk_size = chunk;
    o.vad_max_len = max_len;
  });
  rig.reset(kModes[in.ConsumeIntegralInRange<int>(0, 7)], d2azer::scripted::words_of({"a", "b"}),
            in.ConsumeIntegralInRange<int>(0, 1500), in.ConsumeIntegralInRange<int>(0, 1500), {{"aa b"}, {"k"}});
  script(in, rig);
  d2azer::Process& p = *rig.driver;
  std::vector<int16_t> audio;
  std::vector<pev::WordInfo> words;
  while (in.remaining_bytes() > 0) {
    const bool last = in.ConsumeIntegralInRange<int>(0, 15) == 0;
    const int rate = kRates[in.ConsumeIntegralInRange<int>(0, 5)];
    const size_t n = in.ConsumeIntegralInRange<size_t>(0, 12000);
    // Loud or quiet runs of one value, or the input's own bytes.
    std::vector<uint8_t> bytes;
    if (in.ConsumeBool()) {
      bytes = d2azer::scripted::constant_pcm(n / 2, in.ConsumeBool() ? 3000 : 0);
    } else {
      bytes = in.ConsumeBytes<uint8_t>(n);
    }
    // Collects the samples of the whole take, low byte first: 0x34 0x12 becomes 0x1234. An odd
    // last byte is left out.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      audio.push_back(static_cast<int16_t>(static_cast<uint16_t>(bytes[i]) | static_cast<uint16_t>(bytes[i + 1]) << 8));
    }
    const int rc = p.preprocess("asr", rate, last, bytes);
    // Any other code skips the streaming pass for this packet, but its samples stay in audio and
    // are handed over with the next pass.
    if (rc == 0 || rc == -11010) p.process(words, "asr", audio, last, 0);
    if (last) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      tables(in);
      break;
    case 1:
      verdict(in);
      break;
    // Values 2 and 3 both land here, giving the stateful packet streams twice the share of either
    // parser target.
    default:
      packets(in);
      break;
  }
  return 0;
}
