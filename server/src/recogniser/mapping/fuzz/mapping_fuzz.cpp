// Random but well-typed driver state for the result mapping: reference words
// with random flags, groups and readings, hot-word lists that may not match
// them, heard phones with peak frames and times that may not fit the
// posterior matrix or each other, word texts with contractions and "|"
// items, recite state of any size, every mode and four languages, partial
// and final passes (the final one twice). The mapping must return a status,
// never read outside a list, never hang.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "recogniser/mapping/mapping.h"
#include "testkit/driver_state.h"
#include "testkit/fuzz_support.h"
#include "testkit/fuzzing/data_provider.h"

using pev::fuzzing::FuzzedDataProvider;

namespace {

using pev::testdata::DriverState;
using pev::testdata::HeardPhone;
using Strings = std::vector<std::string>;

// Indexed with a draw of 0 to 3, and state_for keeps one slot for each, so a language added here
// needs both widened.
const char* const kLangs[] = {"en-US", "zh-cmn-Hans-CN", "ja-JP", "fr-FR"};
const char* const kModes[] = {"phoneme",   "word", "sentence", "chapter", "wordcheck", "sentencecheck",
                              "wordspell", "qa",   "topic",    "retell",  "choice",    "extchoice",
                              "elective",  "poem", "recite",   "freedom"};
// English phones, toned Mandarin finals and kana share one list, so a language also meets phones
// foreign to it. OOV and the empty string get no unit in state_for.
const Strings kPhones = {"dh", "ax", "k",  "ae", "t", "ng",  "n",   "r",  "hh",   "iy",  "ow", "w",  "y",   "d", "g",
                         "l",  "s",  "ih", "ah", "h", "ao3", "ao2", "i3", "uar1", "er2", "あ", "い", "OOV", ""};
const Strings kWords = {"the",   "cat",   "big",    "game",   "sing", "far", "away", "him", "see", "you're",
                        "we're", "a|b|c", "zork|z", "zork's", "你",   "好",  "あ",   "",    "a b", "10"};

class EchoPost : public d2azer::TextPost {
 public:
  int process(const std::string& in, std::string& out, bool, bool, bool) override {
    out = in + (in.empty() ? "" : ".");
    return 0;
  }
};

// The state for a language is built on first use and kept for the life of the process, so that
// cost is paid once. Driver fields therefore carry over from one input to the next unless the
// entry function or a DriverState call sets them again.
DriverState& state_for(size_t lang) {
  static std::unique_ptr<DriverState> states[4];
  if (!states[lang]) {
    pev::testdata::DriverStateSpec spec;
    spec.lang = kLangs[lang];
    spec.dir = pev::fuzzing::scratch_path("lang" + std::to_string(lang));
    std::filesystem::create_directories(spec.dir);
    spec.ctc_weights = {"ah\tax\t0.8", "あ\tい\t0.5"};
    spec.similar_weights = {"ax\tah\t0.6", "uar1\tua1\t0.7"};
    spec.force_scores = {"cat\tk ae t\tk ah t\t-0.5"};
    states[lang] = std::make_unique<DriverState>(spec);
    Strings units = {"<blank>", "<unk>", "<s>"};
    for (const std::string& p : kPhones) {
      if (!p.empty() && p != "OOV") units.push_back(p);
    }
    units.push_back("</s>");
    states[lang]->set_units(units);
    states[lang]->driver().post_ = std::make_unique<EchoPost>();
    d2azer::connect_result_mapping(states[lang]->driver());
  }
  return *states[lang];
}

// The list must not be empty: size() - 1 would wrap round to the largest size_t and the draw would
// run past the end.
std::string pick(FuzzedDataProvider& in, const Strings& from) {
  return from[in.ConsumeIntegralInRange<size_t>(0, from.size() - 1)];
}

// An empty phone may be picked, so blanks can double or stand at an end: k, empty, ae gives two
// blanks between k and ae. A count of 0 gives an empty reading.
std::string reading(FuzzedDataProvider& in) {
  std::string r;
  const size_t n = in.ConsumeIntegralInRange<size_t>(0, 4);
  for (size_t i = 0; i < n; ++i) r += (i ? " " : "") + pick(in, kPhones);
  return r;
}

std::string text(FuzzedDataProvider& in, size_t max_words) {
  std::string t;
  const size_t n = in.ConsumeIntegralInRange<size_t>(0, max_words);
  for (size_t i = 0; i < n; ++i) t += (i ? " " : "") + pick(in, kWords);
  return t;
}

pev::PhoneInfo phone(FuzzedDataProvider& in) {
  pev::PhoneInfo p;
  p.label = pick(in, kPhones);
  p.ref_label = in.ConsumeBool() ? p.label : pick(in, kPhones);
  // Drawn apart from the labels, so the error type can contradict them. The two times below are
  // independent as well, so a phone may end before it begins.
  p.err_type = in.ConsumeIntegralInRange<int>(0, 5);
  p.gwpp_ = -in.ConsumeFloatingPointInRange<float>(0.0f, 12.0f);
  p.start_time = in.ConsumeIntegralInRange<int>(0, 3000);
  p.end_time = in.ConsumeIntegralInRange<int>(0, 3000);
  return p;
}

pev::WordInfo word(FuzzedDataProvider& in) {
  pev::WordInfo w;
  w.label = pick(in, kWords);
  w.ref_label = in.ConsumeBool() ? w.label : pick(in, kWords);
  w.raw_label = in.ConsumeBool() ? std::string() : pick(in, kWords);
  w.err_type = in.ConsumeIntegralInRange<int>(0, 5);
  w.linking.reference = in.ConsumeIntegralInRange<int>(-1, 1);
  w.er.reference = in.ConsumeIntegralInRange<int>(-1, 1);
  w.answer_end = in.ConsumeBool();
  w.from_reading = in.ConsumeBool();
  w.span_start = in.ConsumeBool();
  w.span_size = in.ConsumeIntegralInRange<int>(-1, 4);
  w.group_text = pick(in, kWords);
  w.chn_label = pick(in, {"hua", "huar", "ni", ""});
  w.chn_ref_label = pick(in, {"h uar1", "n i3", "a0", ""});
  w.ref_phoneme = in.ConsumeBool() ? std::string() : reading(in);
  // The flag and the list are drawn separately: the flag may be set with no candidates, or clear
  // with two.
  w.has_candidates = in.ConsumeBool();
  const size_t candidates = in.ConsumeIntegralInRange<size_t>(0, 2);
  for (size_t c = 0; c < candidates; ++c) {
    Strings said;
    const size_t n = in.ConsumeIntegralInRange<size_t>(0, 3);
    for (size_t k = 0; k < n; ++k) said.push_back(pick(in, kWords));
    w.candidates.push_back(said);
  }
  if (in.ConsumeIntegralInRange<int>(0, 5) == 0) {
    w.syllables.clear();
  } else {
    // The loop below relies on a new WordInfo already having one syllable, since none is added
    // here. A count of 0 leaves that syllable without phones, a different case from having no
    // syllable at all.
    const size_t n = in.ConsumeIntegralInRange<size_t>(0, 4);
    for (size_t k = 0; k < n; ++k) w.syllables[0].phones.push_back(phone(in));
  }
  return w;
}

std::vector<pev::WordInfo> words(FuzzedDataProvider& in, size_t max) {
  std::vector<pev::WordInfo> out(in.ConsumeIntegralInRange<size_t>(0, max));
  for (auto& w : out) w = word(in);
  return out;
}

std::vector<HeardPhone> heard(FuzzedDataProvider& in) {
  std::vector<HeardPhone> out(in.ConsumeIntegralInRange<size_t>(0, 14));
  uint64_t t = 0;
  for (HeardPhone& h : out) {
    h.phone = pick(in, kPhones);
    // A phone starts no earlier than the last one ended: after an end of 500, draws of 100 and 0
    // give a phone from 600 to 600, with no length.
    h.start_ms = t + in.ConsumeIntegralInRange<uint64_t>(0, 300);
    h.end_ms = h.start_ms + in.ConsumeIntegralInRange<uint64_t>(0, 400);
    t = h.end_ms;
    h.prob = in.ConsumeProbability<float>();
    if (in.ConsumeBool()) h.others = {{pick(in, kPhones), in.ConsumeProbability<float>()}};
  }
  return out;
}

// Random damage to the lists that normally run together.
template <typename T>
void maybe_cut(FuzzedDataProvider& in, std::vector<T>& v) {
  // One non-empty list in eight is cut. The new size may equal the old, which changes nothing, and
  // is never larger, so no blank entries are appended.
  if (!v.empty() && in.ConsumeIntegralInRange<int>(0, 7) == 0) v.resize(in.ConsumeIntegralInRange<size_t>(0, v.size()));
}

// One call in six replaces the frames with values from 0 to 40, in no order and with possible
// repeats; the list keeps its length.
void scramble_frames(FuzzedDataProvider& in, std::vector<uint64_t>& frames) {
  if (in.ConsumeIntegralInRange<int>(0, 5) != 0) return;
  for (uint64_t& f : frames) f = in.ConsumeIntegralInRange<uint64_t>(0, 40);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const size_t lang = in.ConsumeIntegralInRange<size_t>(0, 3);
  DriverState& st = state_for(lang);
  d2azer::Process& d = st.driver();
  const std::string mode = kModes[in.ConsumeIntegralInRange<size_t>(0, 15)];
  d.two_output_ = in.ConsumeBool();
  const bool final = in.ConsumeBool();
  const bool eos = in.ConsumeBool();
  const int connti = in.ConsumeIntegralInRange<int>(0, 2);

  std::vector<pev::WordInfo> reference = words(in, 8);
  // Half the time one list per reference word, otherwise 0 to 10 lists whatever the word count, so
  // either side may run out first.
  std::vector<Strings> hotwords(in.ConsumeBool() ? reference.size() : in.ConsumeIntegralInRange<size_t>(0, 10));
  for (Strings& list : hotwords) {
    const size_t n = in.ConsumeIntegralInRange<size_t>(0, 3);
    for (size_t k = 0; k < n; ++k) list.push_back(reading(in));
  }
  st.reference(reference, hotwords, mode);
  if (in.ConsumeBool()) {
    d.ref_words_copy_ = words(in, 8);
    ++d.ref_copy_version_;
  }
  if (in.ConsumeBool()) d.recite_result_ = in.ConsumeBool() ? d.ref_words_ : words(in, 8);
  // Each list is cut on its own draw, so lists that normally share an index can end at different
  // places.
  maybe_cut(in, d.recite_list_types_);
  maybe_cut(in, d.recite_unit_types_);
  maybe_cut(in, d.recite_aligned_);
  maybe_cut(in, d.recite_spans_);
  for (int& t : d.recite_list_types_) t = in.ConsumeBool() ? 2 : 0;
  for (auto& span : d.recite_spans_) {
    // Both ends come from 0 to 255, so a changed span may be reversed, such as 200 to 3, or point
    // far outside the lists.
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0)
      span = {in.ConsumeIntegral<uint8_t>(), in.ConsumeIntegral<uint8_t>()};
  }
  d.recite_next_slot_ = in.ConsumeIntegralInRange<uint64_t>(0, 12);
  const size_t seen = in.ConsumeIntegralInRange<size_t>(0, 2);
  for (size_t k = 0; k < seen; ++k) d.recite_seen_frames_[{in.ConsumeIntegralInRange<uint64_t>(0, 5)}] = d.segment_no_;

  st.hear_segment(heard(in), in.ConsumeIntegralInRange<uint64_t>(0, 3));
  st.hear_utterance(heard(in), in.ConsumeIntegralInRange<uint64_t>(0, 3));
  // Frames and phone times are damaged separately, so their lengths and values need not agree
  // afterwards.
  scramble_frames(in, d.timestamp_);
  scramble_frames(in, d.all_timestamp_);
  maybe_cut(in, d.chunk_phone_times_);
  maybe_cut(in, d.phone_times_all_);
  maybe_cut(in, d.timestamp_);
  maybe_cut(in, d.all_timestamp_);
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0) d.phone_result_.clear();
  st.say(text(in, 5), text(in, 8));
  d.post_text_ = in.ConsumeBool() ? std::string() : text(in, 3);
  d.word_info_offset_ = in.ConsumeIntegralInRange<int64_t>(-2, 10);
  d.hotwords_offset_ = in.ConsumeIntegralInRange<int64_t>(-2, 10);
  const size_t asr_words = in.ConsumeIntegralInRange<size_t>(0, 2);
  d.asr_words_.assign(asr_words, "x");
  // One time in ten there is one phone list more than words: 2 words then get 3 lists.
  d.asr_word_phones_.assign(in.ConsumeIntegralInRange<int>(0, 9) == 0 ? asr_words + 1 : asr_words, Strings{"x"});

  std::vector<pev::WordInfo> out = d.ref_words_copy_;
  d.update_word_info(out, eos, connti, final);
  // The second final pass gets the words the first one already changed, along with the driver
  // state it left behind, so the mapping must cope with its own output. The status is not checked:
  // an input fails only by a crash, a sanitizer report or an exceeded limit.
  if (final) d.update_word_info(out, eos, connti, final);
  return 0;
}
