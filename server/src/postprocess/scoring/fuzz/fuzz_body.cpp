/*
 * Turns a byte string into a complete scoring setup and runs the scorer's read-aloud, answer-mode
 * and partial passes on it. Reader hands out the bytes in order, and the read_ helpers build
 * words, phones, answers and table files from them, so the order of the reads is the input format:
 * moving one changes what a stored input means. A fixture built once supplies the dictionary, the
 * model file and the logger to each run, while options, packet, scorer and records are made anew.
 * Results are not compared with anything; a run only has to get through.
 */
#include "postprocess/scoring/fuzz/fuzz_body.h"

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/option.h"
#include "pev/dict/zipdict.h"
#include "postprocess/scoring/evaltype.h"
#include "postprocess/scoring/post_packet.h"
#include "recogniser/align/aligner.h"
#include "testkit/dict_builder.h"
#include "testkit/scratch.h"

namespace scoring_fuzz {

namespace {

using pev::WordInfo;

const char* const kLangs[] = {"en-US", "zh-cmn-Hans-CN", "ja-JP", "ko-KR"};
// run picks an entry with below(16), so that bound has to follow the length of this list. The same
// holds for the other label lists and their bounds.
const char* const kModes[] = {"phoneme",   "word",   "sentence",  "chapter", "wordcheck", "sentencecheck",
                              "wordspell", "poem",   "recite",    "freedom", "qa",        "topic",
                              "retell",    "choice", "extchoice", "elective"};
const char* const kWords[] = {"hello", "base", "baseball", "asda", "re-do", "Dogs", "big", "large",
                              "***",   "",     "york,",    "a",    "the",   "cat",  "new", "zz-"};
const char* const kPhones[] = {"k", "ae", "t", "hh", "ax", "l", "ow", "s", "d", "***", "", "n", "i3", "b", "a1", "aa"};
const char* const kPronunciations[] = {"",    "hh ax - 'l ow", "'b ey s - ,b ao l", "ax - 'b aw t|k ae t",
                                       "- -", "'ae s - d ax",  "r iy - d uw",       "|||"};

// The table option keys filled from the input, in input order.
std::string pev::Option::*const kTables[] = {
    &pev::Option::word_gwpp_weight_file,
    &pev::Option::chn_phoneme_weight_file,
    &pev::Option::word_phone_gop_file,
    &pev::Option::sent_phone_gop_file,
    &pev::Option::advanced_phone_gop_file,
    &pev::Option::word_tone_gop_file,
    &pev::Option::sent_tone_gop_file,
    &pev::Option::word_phone_duration_file,
    &pev::Option::sent_phone_duration_file,
    &pev::Option::advanced_phone_duration_file,
    &pev::Option::word_tone_gwpp_weight_file,
    &pev::Option::advanced_toupper_freedom_file,
    &pev::Option::synonym,
    &pev::Option::stopwords,
    &pev::Option::stemmer,
    &pev::Option::personal_place_weight_file,
    &pev::Option::phoneme_overall_update,
    &pev::Option::word_overall_update,
    &pev::Option::sent_overall_update,
    &pev::Option::chap_overall_update,
    &pev::Option::qa_overall_update,
    &pev::Option::qa_fluency_update,
    &pev::Option::advanced_overall_update,
    &pev::Option::advanced_accuracy_update,
    &pev::Option::common_word_path,
};

// A linear two-class model in LIBSVM's text format. Its one support vector has coefficient 0, so
// the decision value is 0 - (-2) = 2 whatever the features are, and the first label, 1, is always
// predicted.
const char kConstantModel[] = "kernel_type linear\nnr_class 2\ntotal_sv 1\nrho -2\nlabel 1 0\nnr_sv 1 0\nSV\n0 1:0\n";

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Past the end each read gives 0, so an input of any length, even an empty one, decodes to a
  // full setup.
  int byte() { return at_ < size_ ? data_[at_++] : 0; }
  // n must be above 0. One byte is consumed, so the result never exceeds 255, however large n is.
  int below(int n) { return byte() % n; }
  std::string text(size_t n) {
    // at_ never passes size_, so the subtraction cannot wrap; a text cut off by the end of the
    // input is simply shorter.
    const size_t take = std::min(n, size_ - at_);
    std::string out(reinterpret_cast<const char*>(data_ + at_), take);
    at_ += take;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A scratch folder (removed at exit), quiet loggers and a small dictionary,
// made once.
struct Fixture {
  Fixture() : scratch("pev_scoring_fuzz_"), root(scratch.path()) {
    log = std::make_shared<spdlog::logger>("scoring_fuzz", std::make_shared<spdlog::sinks::null_sink_mt>());
    log->set_level(spdlog::level::debug);  // every log line is formatted
    const pev::dict_tool::Lexicon lexicon = {
        {"hello", {{"hh ax - 'l ow", "1 2 3_4 5"}, {"hh eh - 'l ow", "1 2 9_4 5"}}},
        {"base", {{"'b ey s", "1 2 3"}}},
        {"ball", {{"'b ao l", "1 2 3_4"}}},
        {"baseball", {{"'b ey s - ,b ao l", "1 2 3_4 5 6 7_8"}}},
        {"asda", {{"'ae s - d ax", "1 2 3 4"}}},
        {"re", {{"'r iy", "1 2"}}},
        {"do", {{"'d uw", "1"}}},
        {"cat", {{"k ae t", "1 2 3"}, {"'k ae t s", "1 2 3 3"}}},
    };
    pev::dict_tool::BuildOptions build;
    pev::dict_tool::BuildReport report;
    dict_path = root + "dict.txt";
    std::ofstream out(dict_path, std::ios::binary);
    pev::dict_tool::write_dictionary(out, lexicon, build, report);
    // Closing flushes the file, which has to be complete before init opens it by path.
    out.close();
    dict.init(dict_path);
    model_path = write("one.model", kConstantModel);
  }
  std::string write(const std::string& name, const std::string& text) const {
    const std::string path = root + name;
    // The temporary stream closes at the end of this statement, so the file is whole when the path
    // is returned. Truncating keeps a shorter table from ending in the remains of an earlier run's
    // longer one.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }

  // Declared first because root is initialised from it, and therefore destroyed last, after the
  // dictionary.
  pev::testdata::ScratchDir scratch;
  std::string root;  // ends with '/'
  std::string dict_path;
  std::string model_path;
  pev::Logger log;
  pev::dict::ZipDict dict;
};

// Built on the first call and kept until exit, so later runs don't pay for the dictionary again.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// References range from -1 to 2 and first detections from -1 to 1. The tone's detections are then
// all overwritten with 0 to 99, so the value the loop gave the first one does not last.
void read_verdicts(Reader& in, WordInfo& w) {
  for (pev::ProsodicInfo* v : {&w.stress, &w.tone, &w.zh_tone, &w.sense, &w.linking, &w.extend}) {
    v->reference = in.below(4) - 1;
    v->detection[0] = in.below(3) - 1;
    v->has_reference = in.below(2) == 1;
  }
  for (int& d : w.tone.detection) d = in.below(100);
}

// Times are deliberately loose: a phone starts 2 frames before to 5 after the running time and
// lasts -10 to 245 frames. At time 20, bytes 0 and 70 give 18 to 78, which is 60 frames and beyond
// the 45 that time_phones allows.
pev::PhoneInfo read_phone(Reader& in, int& time) {
  pev::PhoneInfo p;
  p.ref_label = kPhones[in.below(16)];
  p.label = in.below(4) == 0 ? kPhones[in.below(16)] : p.ref_label;
  p.err_type = in.below(5);
  p.gwpp_ = static_cast<float>(in.byte() - 128) / 32.0f;
  const int flags = in.byte();
  p.link_junction = flags & 1;
  p.link_raised = flags & 2;
  p.start_time = time + in.below(8) - 2;
  p.end_time = p.start_time + in.byte() - 10;
  time = p.end_time;
  return p;
}

// Phones all go into the first syllable entry, and the word's span comes from its first and last
// phone. A word without phones has zero length at the current time. Up to 59 frames are then added
// before the next word, enough to reach the pause rules.
WordInfo read_word(Reader& in, int& time) {
  WordInfo w;
  w.label = kWords[in.below(16)];
  w.ref_label = w.ref_text = in.below(3) == 0 ? kWords[in.below(16)] : w.label;
  w.err_type = in.below(8);
  const int flags = in.byte();
  w.sent_end = flags & 1;
  w.answer_end = flags & 2;
  w.matched = flags & 4;
  w.acc_mark = flags & 8;
  w.fake_pron = flags & 16 ? 3 : 0;
  if (flags & 32) w.raw_label = kWords[in.below(16)];
  w.ref_phoneme = kPronunciations[in.below(8)];
  w.merge_status = in.below(2);
  w.tone.confidence = static_cast<float>(in.byte() - 128) / 16.0f;
  read_verdicts(in, w);
  const int phones = in.below(6);
  for (int i = 0; i < phones; ++i) w.syllables[0].phones.push_back(read_phone(in, time));
  w.start_time = phones > 0 ? w.syllables[0].phones.front().start_time : time;
  w.end_time = phones > 0 ? w.syllables[0].phones.back().end_time : time;
  time += in.below(60);
  return w;
}

// most is inclusive, and an empty list is a possible result.
std::vector<WordInfo> read_words(Reader& in, int most) {
  std::vector<WordInfo> words;
  int time = in.below(20);
  const int n = in.below(most + 1);
  for (int i = 0; i < n; ++i) words.push_back(read_word(in, time));
  return words;
}

// Fills the first count keys of kTables and leaves the rest at their defaults. Each text is at
// most 255 bytes of raw input, so the loaders also meet malformed tables.
void read_tables(Reader& in, pev::Option& option, const Fixture& f) {
  const int count = in.below(static_cast<int>(sizeof(kTables) / sizeof(kTables[0])) + 1);
  for (int i = 0; i < count; ++i) {
    const std::string text = in.text(static_cast<size_t>(in.byte()));
    option.*kTables[i] = f.write("table" + std::to_string(i), text);
  }
}

// Answers and keywords, key points and distractors of the answer modes.
struct AnswerInputs {
  std::vector<pev::AnswerInfo> answers, keywords;
  pev::Points points;
  std::vector<std::string> distractors;
};

AnswerInputs read_answers(Reader& in) {
  AnswerInputs a;
  for (auto* list : {&a.answers, &a.keywords}) {
    const int n = in.below(4);
    for (int i = 0; i < n; ++i) {
      pev::AnswerInfo info;
      info.words = read_words(in, 3);
      // Reaches 255 / 200 = 1.275, so ratios above 1 occur as well.
      info.phone_hit_ratio = static_cast<float>(in.byte()) / 200.0f;
      list->push_back(info);
    }
  }
  const int points = in.below(4);
  for (int i = 0; i < points; ++i) {
    pev::PointInfo p;
    p.words = read_words(in, 3);
    p.point = in.below(3) - 1;
    p.phone_hit_ratio = static_cast<float>(in.byte()) / 200.0f;
    a.points.point_list.push_back(p);
  }
  // Ranges from -1 to 3 independently of the number of points, so it may name no entry of the
  // list.
  a.points.index = in.below(5) - 1;
  const int distractors = in.below(3);
  for (int i = 0; i < distractors; ++i) a.distractors.push_back(std::string(kWords[in.below(16)]) + " ?");
  return a;
}

}  // namespace

int run(const uint8_t* data, size_t size) {
  Fixture& f = fixture();
  Reader in(data, size);
  pev::Option option;
  option.lang = kLangs[in.below(4)];
  option.log_level = 1;
  const std::string mode = kModes[in.below(16)];
  // One bit per switch: 1 comparison, 2 ratio filter, 4 accuracy filter, 8 cleared run flag, 16
  // raise, 64 integrity by phone, 128 model files.
  const int flags = in.byte();
  option.use_filter = flags & 2;
  option.use_reject = flags & 4;
  option.calculate_integrity_by_phone = flags & 64;
  option.cmu_dict_path = f.dict_path;
  if (flags & 128) {
    for (std::string* key :
         {&option.tone_svmmodel, &option.stress_svmmodel, &option.sense_svmmodel, &option.linking_svmmodel,
          &option.lexical_stress_svmmodel, &option.zh_tone_svmmodel, &option.extend_svmmodel}) {
      *key = f.model_path;
    }
  }
  // The option has to be complete here, because the packet and the scorer are built from it next.
  read_tables(in, option, f);
  const pev::PostPacket packet(&option, &f.dict, f.log, f.log);
  pev::post::EvalType scorer(&option, f.log, f.log, &packet);
  pev::ChapInfo chapter;
  chapter.reset();
  chapter.sentences[0].words = read_words(in, 12);
  AnswerInputs answers = read_answers(in);
  std::vector<int16_t> samples(static_cast<size_t>(in.byte()) * 320);
  // A fixed pattern from -10000 to 9999 instead of input bytes, so the same input gives the same
  // audio and only its length is read: up to 255 * 320 = 81600 samples.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 7919) % 20000) - 10000;
  // The flag never changes during a run; when it starts cleared, the passes take their early
  // returns.
  const std::atomic<bool> running{!(flags & 8)};
  const int looseness = in.below(51);
  const int pause = in.below(1200);
  pev::AudioInfo audio;
  // Copied before the first pass, which scores chapter in place, so the answer pass starts from
  // unscored words.
  pev::ChapInfo copy = chapter;
  const d2azer::Aligner aligner(option.lang, f.log, nullptr, nullptr);
  scorer.process(&running, chapter, audio, samples, mode, looseness, (flags & 1) != 0, pause);
  scorer.process(&running, copy, audio, samples, mode, looseness, answers.answers, answers.keywords, answers.points,
                 answers.distractors, aligner, (flags & 16) != 0, pause);
  // Takes the chapter the read-aloud pass has already changed, so partial scoring also meets words
  // with cut phones and filled scores.
  scorer.partialprocess(&running, chapter, mode, looseness, pause);
  return 0;
}

}  // namespace scoring_fuzz
