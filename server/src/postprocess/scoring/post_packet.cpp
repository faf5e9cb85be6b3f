/*
 * Fills one scoring packet from the files its options name, then creates the detectors for its
 * language. The constructor drives it all: it classes the language, loads the tables, reads the
 * dictionary words, adds three English word lists, and creates the detectors last, handing them
 * addresses of duration tables already loaded. Failures that the table loaders report go through
 * one logging helper and don't stop construction, so a packet can exist with empty tables.
 * Teardown reverses the dependency, with detectors released before the tables they point into.
 */
#include "postprocess/scoring/post_packet.h"

#include <algorithm>

#include "core/lang.h"
#include "core/option.h"
#include "tools/common/file.h"

namespace pev {

namespace {

const char kZh[] = "zh-cmn-Hans-CN";

}  // namespace

// Only the dictionary pointer is stored here and nothing is looked up through it, so it may still
// be empty at this point. The option pointer is dereferenced at once and must not be null.
PostPacket::PostPacket(const Option* option_in, const dict::ZipDict* dict, const Logger& run, const Logger& err)
    : dictionary(dict), option(option_in), run_logger(run), err_logger(err) {
  // The two flags can't both be true, because the Mandarin test runs only after the English one
  // fails. Any other language leaves both false: its tables still load, but it gets no detectors
  // and align_syl returns kOk without touching the sentence.
  english_ = util::Lang::is_en(option->lang);
  mandarin_ = !english_ && util::Lang::normalize(option->lang) == kZh;
  load_phone_gop();
  load_phone_duration();
  load_update();
  load_common_date();
  // align_syl treats an English word absent from this set as outside the vocabulary, unless the
  // word is marked deleted.
  get_all_words(option->cmu_dict_path, dict_words);
  if (english_) {
    load_word_synonym();
    load_word_stopwords();
    load_word_stemmer();
  }
  // Must stay after load_phone_duration, so that the detectors are handed filled tables.
  create_detectors();
}

PostPacket::~PostPacket() {
  // Detectors first, in their fixed order; the tables they point into go
  // afterwards with the other members.
  tone.reset();
  // The explicit resets matter because members are destroyed in reverse order of declaration. The
  // duration tables are declared after the detectors, so without these lines they would be
  // destroyed while the detectors still held pointers to them.
  zh_tone.reset();
  extend.reset();
  word_stress.reset();
  sent_stress.reset();
  lexical_stress.reset();
  sense.reset();
  linking.reset();
}

// With no error logger set the message is dropped, and loading goes on either way.
void PostPacket::log_missing(const char* step, const std::string& path) const {
  if (err_logger) err_logger->error("[{}] error open file : {}", step, path);
}

// Detectors receive addresses of this packet's own members. Those stay valid because the class can
// be neither copied nor moved; making it movable would leave the pointers aimed at the old object.
void PostPacket::create_detectors() {
  if (english_) {
    tone = std::make_unique<post::EvalTone>(option, &sent_phone_duration, run_logger, err_logger);
    word_stress = std::make_unique<post::EvalStress>(option, &word_phone_duration, run_logger, err_logger);
    sent_stress = std::make_unique<post::EvalStress>(option, &sent_phone_duration, run_logger, err_logger);
    lexical_stress = std::make_unique<post::EvalLexicalStress>(option, &word_phone_duration, run_logger, err_logger);
    sense = std::make_unique<post::EvalSense>(option, &sent_phone_duration, run_logger, err_logger);
    linking = std::make_unique<post::EvalLinking>(option, &sent_phone_duration, run_logger, err_logger);
  } else if (mandarin_) {
    // Mandarin shares the sense detector with English. The slots not set in this branch stay null,
    // so code using them has to test the pointer or the language first.
    sense = std::make_unique<post::EvalSense>(option, &sent_phone_duration, run_logger, err_logger);
    zh_tone = std::make_unique<post::Eval_Zh_Tone>(option, &sent_phone_duration, run_logger, err_logger);
    extend = std::make_unique<post::EvalExtend>(option, &sent_phone_duration, run_logger, err_logger);
  }
}

// Each table loads on its own: a missing file costs its own error line and
// empties only its own table (a file that stopped the loader would leave
// later thresholds empty and scoring would divide by them).
void PostPacket::load_phone_gop() {
  const Option& o = *option;
  // An empty path means the table is not configured: the && stops before the loader, so nothing is
  // loaded and nothing is logged. The other path checks in this function work the same way.
  if (!o.word_gwpp_weight_file.empty() && !tables::load_weight_table(o.word_gwpp_weight_file, word_gwpp_weight)) {
    log_missing("post::load_word_gwpp_weight", o.word_gwpp_weight_file);
  }
  const std::string& place = o.personal_place_weight_file;
  // This list is optional even when its path is set: unless file_exist returns 0 it stays empty
  // without an error line. Only a failed load of a file that passed the check is logged.
  if (!place.empty() && vorozeruduv::common::file_exist(place) == 0 &&
      !tables::load_line_list(place, personal_place_words)) {
    log_missing("post::load_word_gwpp_weight", place);
  }
  if (!o.chn_phoneme_weight_file.empty() && !tables::load_weight_table(o.chn_phoneme_weight_file, chn_phoneme_weight)) {
    log_missing("post::load_chn_phoneme_weight", o.chn_phoneme_weight_file);
  }
  // The rows hold references, so loading through a row fills the member table itself. The const
  // array fixes the rows, not the tables they refer to.
  const struct {
    const std::string& path;
    tables::GopTable& table;
    const char* step;
  } gops[] = {{o.word_phone_gop_file, word_phone_gop, "post::load_word_phone_gop"},
              {o.sent_phone_gop_file, sent_phone_gop, "post::load_sent_phone_gop"},
              {o.advanced_phone_gop_file, advanced_phone_gop, "post::load_advanced_phone_gop"}};
  for (const auto& g : gops) {
    if (!g.path.empty() && !tables::load_gop_table(g.path, g.table)) log_missing(g.step, g.path);
  }
  // Both tone tables log under the same step name, so only the path in the message tells which one
  // failed.
  for (const auto& t :
       {std::make_pair(&o.word_tone_gop_file, &word_tone_gop), std::make_pair(&o.sent_tone_gop_file, &sent_tone_gop)}) {
    if (!t.first->empty() && !tables::load_tone_gop_table(*t.first, *t.second)) {
      log_missing("post::load_tone_gop", *t.first);
    }
  }
}

void PostPacket::load_phone_duration() {
  const Option& o = *option;
  const struct {
    const std::string& path;
    PhoneDurationTable& table;
    const char* step;
  } durations[] = {
      {o.word_phone_duration_file, word_phone_duration, "post::word_load_phone_duration"},
      {o.sent_phone_duration_file, sent_phone_duration, "post::sent_load_phone_duration"},
      {o.advanced_phone_duration_file, advanced_phone_duration, "post::advanced_load_phone_duration"},
  };
  for (const auto& d : durations) {
    if (!d.path.empty() && !tables::load_duration_table(d.path, d.table)) log_missing(d.step, d.path);
  }
}

void PostPacket::load_update() {
  const Option& o = *option;
  // Two arrays of one unnamed row type, split so that the tone weight table loads between them.
  // This fixes the order of the loads, and so of any error lines: phoneme and word tables, tone
  // weights, then the sentence, chapter, qa and advanced tables.
  const struct {
    const std::string& path;
    tables::CalibrationTable& table;
    const char* step;
  } first[] =
      {
          {o.phoneme_overall_update, phoneme_overall_update, "post::load_update::phoneme_overall_update"},
          {o.word_overall_update, word_overall_update, "post::load_update::word_overall_update"},
      },
    rest[] = {
        {o.sent_overall_update, sent_overall_update, "post::load_update::sent_overall_update"},
        {o.sent_fluency_update, sent_fluency_update, "post::load_update::sent_fluency_update"},
        {o.sent_accuracy_update, sent_accuracy_update, "post::load_update::sent_accuracy_update"},
        {o.sent_integrity_update, sent_integrity_update, "post::load_update::sent_integrity_update"},
        {o.chap_overall_update, chap_overall_update, "post::load_update::chap_overall_update"},
        {o.chap_fluency_update, chap_fluency_update, "post::load_update::chap_fluency_update"},
        {o.chap_accuracy_update, chap_accuracy_update, "post::load_update::chap_accuracy_update"},
        {o.chap_integrity_update, chap_integrity_update, "post::load_update::chap_integrity_update"},
        {o.qa_overall_update, qa_overall_update, "post::load_update::qa_overall_update"},
        {o.qa_fluency_update, qa_fluency_update, "post::load_update::qa_fluency_update"},
        {o.qa_accuracy_update, qa_accuracy_update, "post::load_update::qa_accuracy_update"},
        {o.qa_integrity_update, qa_integrity_update, "post::load_update::qa_integrity_update"},
        {o.advanced_overall_update, advanced_overall_update, "post::load_update::advanced_overall_update"},
        {o.advanced_fluency_update, advanced_fluency_update, "post::load_update::advanced_fluency_update"},
        {o.advanced_accuracy_update, advanced_accuracy_update, "post::load_update::advanced_accuracy_update"},
        {o.advanced_integrity_update, advanced_integrity_update, "post::load_update::advanced_integrity_update"},
    };
  for (const auto& u : first) {
    if (!u.path.empty() && !tables::load_calibration_table(u.path, u.table)) log_missing(u.step, u.path);
  }
  if (!o.word_tone_gwpp_weight_file.empty() &&
      !tables::load_tone_weight_table(o.word_tone_gwpp_weight_file, word_tone_weight)) {
    log_missing("post::load_update::word_overall_update", o.word_tone_gwpp_weight_file);
  }
  for (const auto& u : rest) {
    if (!u.path.empty() && !tables::load_calibration_table(u.path, u.table)) log_missing(u.step, u.path);
  }
  // One file fills both the map and its separate key list, which have to stay in step.
  if (!o.advanced_toupper_freedom_file.empty() &&
      !tables::load_freedom_table(o.advanced_toupper_freedom_file, freedom_toupper, freedom_toupper_keys)) {
    log_missing("post::load_update::advanced_freedom_toupper_file_", o.advanced_toupper_freedom_file);
  }
}

void PostPacket::load_common_date() {
  if (option->common_word_path.empty()) return;
  const std::vector<std::string> lines = tables::read_table_lines(option->common_word_path, true);
  // Lines are appended in the order they were read, and repeated words are not removed here.
  common_words.insert(common_words.end(), lines.begin(), lines.end());
}

void PostPacket::get_all_words(const std::string& path, std::unordered_set<std::string>& words) const {
  tables::read_dictionary_words(path, words);
}

// Called only for English. Unlike the table loaders above, the three word list loaders don't test
// for an empty path; it goes straight to the load function, and a failure reported there is
// logged.
void PostPacket::load_word_synonym() {
  if (!tables::load_synonym_table(option->synonym, synonyms)) log_missing("post::load_word_synonym", option->synonym);
}

void PostPacket::load_word_stopwords() {
  if (!tables::load_stopword_table(option->stopwords, stopwords)) {
    log_missing("post::load_word_stopwords", option->stopwords);
  }
}

void PostPacket::load_word_stemmer() {
  if (!tables::load_stemmer_table(option->stemmer, stemmer)) log_missing("post::load_word_stemmer", option->stemmer);
}

// Both directions are tried because the table may list a pair on one side only. If "big" lists
// "large" and "large" has no entry, are_synonym("large", "big") fails on the first look-up and
// succeeds on the second.
bool PostPacket::are_synonym(const std::string& a, const std::string& b) const {
  if (a == b) return true;
  const auto lists = [](const std::vector<std::string>& list, const std::string& w) {
    return std::find(list.begin(), list.end(), w) != list.end();
  };
  const auto ia = synonyms.find(a);
  const auto ib = synonyms.find(b);
  if (ia != synonyms.end() && lists(ia->second, b)) return true;
  if (ib != synonyms.end() && lists(ib->second, a)) return true;
  return false;
}

}  // namespace pev
