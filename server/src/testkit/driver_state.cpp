/*
 * Builds a recogniser driver with null pointers in place of its network parts and writes its
 * result members directly, so that result mapping can run on chosen input. The constructor
 * prepares option files, dictionary and front end first, because the driver receives pointers to
 * them. After that, set_units fixes the posterior columns, the hear methods fill phones, times and
 * matrices by those columns, and the reference methods install the words and hot-word lists. Units
 * therefore have to be set before phones are heard.
 */
#include "testkit/driver_state.h"

#include <algorithm>
#include <fstream>

#include <spdlog/sinks/null_sink.h>

#include "core/lang.h"
#include "testkit/dict_builder.h"
#include "testkit/model_folder.h"
#include "tools/common/common.h"

namespace pev {
namespace testdata {

namespace {

// Phones of the built-in dictionary's words, enough for the mapping tests
// and the benchmark chapter.
const char* const kWordList[] = {
    "A  AH0",
    "AND  AH0 N D",
    "APPLES  AE1 P AH0 L Z",
    "AWAY  AH0 W EY1",
    "BIG  B IH1 G",
    "CAT  K AE1 T",
    "DID  D IH1 D",
    "DOG  D AO1 G",
    "FAR  F AA1 R",
    "GAME  G EY1 M",
    "GET  G EH1 T",
    "GO  G OW1",
    "HAVE  HH AE1 V",
    "HE  HH IY1",
    "HELLO  HH AH0 L OW1",
    "HELLO(2)  HH EH0 L OW1",
    "HIM  HH IH1 M",
    "I  AY1",
    "IS  IH1 Z",
    "IT  IH1 T",
    "LIKE  L AY1 K",
    "ON  AA1 N",
    "RED  R EH1 D",
    "SEE  S IY1",
    "SING  S IH1 NG",
    "THE  DH AH0",
    "THE(2)  DH IY0",
    "UP  AH1 P",
    "WE  W IY1",
    "WORLD  W ER1 L D",
    "YOU  Y UW1",
    "YOU'RE  Y UH1 R",
    "HOUSE  HH AW1 S",
    "THEY  DH EY1",
    "WELL  W EH1 L",
    "KNOWN  N OW1 N",
    "TEN  T EH1 N",
    "TWENTY  T W EH1 N T IY0",
    "ONE  W AH1 N",
    "THREE  TH R IY1",
};

// Gives one reading per dictionary entry, in entry order. Commas, hyphens and apostrophes are
// dropped from the phones, and the rest is split at spaces and joined again with single spaces,
// the form in which reference later splits a phrase into units.
std::vector<std::string> cleaned_readings(const std::vector<pev::syllable>& entries) {
  std::vector<std::string> out;
  for (const pev::syllable& e : entries) {
    std::string bare;
    for (char c : e.phones) {
      if (c != ',' && c != '-' && c != '\'') bare += c;
    }
    std::vector<std::string> pieces;
    vorozeruduv::common::split(bare, pieces, " ", true);
    out.push_back(vorozeruduv::common::merge_vec(pieces, " ", "", ""));
  }
  return out;
}

}  // namespace

DriverState::DriverState(const DriverStateSpec& spec) : spec_(spec) {
  option_.lang = spec.lang;
  option_.two_output = spec.two_output;
  option_.rhythm_er_dur = spec.rhythm_er_dur;
  // write_table reads spec_, which the initialiser list has already set. The three paths must be
  // in option_ before the driver is constructed from it at the end.
  option_.asr_ctc_weight_path = write_table("asr_ctc_weight.txt", spec.ctc_weights);
  option_.asr_er_ctc_weight_path = write_table("asr_er_ctc_weight.txt", spec.similar_weights);
  option_.word_phone_force_improve_score_path = write_table("force_score.txt", spec.force_scores);
  if (pev::util::Lang::is_en(spec.lang) && !spec.dir.empty()) {
    const std::string list = spec.dir + "/mapping_words.txt";
    {
      // The inner block destroys the stream, which flushes and closes the list before
      // build_dictionary reads it.
      std::ofstream out(list);
      if (spec.word_list.empty()) {
        for (const char* line : kWordList) out << line << "\n";
      } else {
        for (const std::string& line : spec.word_list) out << line << "\n";
      }
    }
    const std::string dict_file = spec.dir + "/mapping_dict.txt";
    pev::dict_tool::BuildReport report;
    // The dictionary is loaded only if the build returned 0. Without both, dict_ok_ stays false,
    // no English front end is created and the driver gets a null dictionary.
    dict_ok_ = pev::dict_tool::build_dictionary(list, dict_file, pev::dict_tool::BuildOptions(), report) == 0 &&
               dict_.init(dict_file) == 0;
    option_.cmu_dict_path = dict_file;
    if (dict_ok_) english_ = std::make_unique<pev::pre::EnPreProcess>(&option_);
  }
  if (pev::util::Lang::normalize(spec.lang) == pev::kZhTag && !spec.dir.empty()) {
    pev::testdata::ModelFolderSpec zh;
    zh.tag = pev::kZhTag;
    std::string option_path, error;
    if (pev::testdata::write_zh_text_folder(spec.dir + "/zh_text", zh, option_path, error) == 0) {
      zh_option_.parse_option(option_path.c_str());
      mandarin_ = std::make_unique<pev::pre::ZhPreProcess>(&zh_option_);
      std::shared_ptr<spdlog::logger> none;
      // A front end that fails to initialise is dropped, so mandarin() returns null and
      // reference_zh reports -1 instead of using a half-loaded object.
      if (mandarin_->init(&zh_option_, none, none) != 0) mandarin_.reset();
    }
  }
  // The two pointers have different types, so one is cast to the common base for the conditional.
  // The result is null when neither front end exists.
  pev::pre::PreProcess* pre = english_ ? static_cast<pev::pre::PreProcess*>(english_.get()) : mandarin_.get();
  // Loggers at the most detailed level into a null sink: every log line of
  // the mapping is formatted, none is kept.
  const auto sink = std::make_shared<spdlog::sinks::null_sink_mt>();
  auto run_log = std::make_shared<spdlog::logger>("driver_state_run", sink);
  auto err_log = std::make_shared<spdlog::logger>("driver_state_err", sink);
  run_log->set_level(spdlog::level::trace);
  err_log->set_level(spdlog::level::trace);
  driver_ = std::make_unique<d2azer::Process>(&option_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &units_,
                                              &unit_map_, &word_units_, &word_unit_map_, dict_ok_ ? &dict_ : nullptr,
                                              "test", pre, run_log, err_log, "asr");
  driver_->sample_rate_ = 16000;
  driver_->symbol_ = 1;
}

DriverState::~DriverState() = default;

// Returns an empty path, and creates no file, when there are no lines or no scratch folder.
// Otherwise the stream closes on return, so the table is complete by the time the driver is
// constructed.
std::string DriverState::write_table(const std::string& name, const std::vector<std::string>& lines) {
  if (lines.empty() || spec_.dir.empty()) return std::string();
  const std::string path = spec_.dir + "/" + name;
  std::ofstream out(path);
  for (const std::string& line : lines) out << line << "\n";
  return path;
}

// Rebuilds the map from unit name to column number, held as decimal text: for units "A" and "B"
// the map gives "B" the value "1". If a name is repeated, its last column wins. Matrices filled
// earlier keep their old width, so the hear methods have to be called again after a change.
void DriverState::set_units(std::vector<std::string> units) {
  units_ = std::move(units);
  unit_map_.clear();
  for (size_t i = 0; i < units_.size(); ++i) unit_map_[units_[i]] = std::to_string(i);
}

void DriverState::fill_rows(vorozeruduv::nuvex::Tensor& matrix, const std::vector<HeardPhone>& phones,
                            uint64_t first_frame) {
  const size_t cols = units_.size();
  // The matrix starts at frame 0, not at first_frame. Three phones with first_frame 5 need 8 rows:
  // rows 0 to 4 hold only the floor value, and the phones fill rows 5 to 7. With no phones there
  // are no rows at all, whatever first_frame is.
  const size_t rows = phones.empty() ? 0 : static_cast<size_t>(first_frame) + phones.size();
  matrix = vorozeruduv::nuvex::Tensor(std::vector<size_t>{1, rows, cols});
  float* data = matrix.data();
  for (size_t i = 0; i < rows * cols; ++i) data[i] = 0.001f;
  // The data is row-major, so a cell lies at row * cols + column. A unit missing from the map is
  // skipped silently, which leaves a misspelt phone with only floor values in its row.
  const auto put = [&](size_t row, const std::string& unit, float p) {
    const auto it = unit_map_.find(unit);
    if (it != unit_map_.end()) data[row * cols + std::stoul(it->second)] = p;
  };
  for (size_t i = 0; i < phones.size(); ++i) {
    const size_t row = static_cast<size_t>(first_frame) + i;
    put(row, phones[i].phone, phones[i].prob);
    // These are written after the phone's own posterior, so an entry that names the same unit
    // replaces prob.
    for (const auto& o : phones[i].others) put(row, o.first, o.second);
  }
}

// Replaces the previous segment instead of adding to it. Phones, frames and times are parallel
// lists that must keep equal lengths, and the frame stored for phone i is the row that fill_rows
// gives it. The joined text ends with a space, as in "HH IY1 ".
void DriverState::hear_segment(const std::vector<HeardPhone>& phones, uint64_t first_frame) {
  d2azer::Process& d = *driver_;
  d.chunk_phones_.clear();
  d.timestamp_.clear();
  d.chunk_phone_times_.clear();
  d.phone_result_.clear();
  for (size_t i = 0; i < phones.size(); ++i) {
    d.chunk_phones_.push_back(phones[i].phone);
    d.timestamp_.push_back(first_frame + i);
    d.chunk_phone_times_.emplace_back(phones[i].start_ms, phones[i].end_ms);
    d.phone_result_ += phones[i].phone + " ";
  }
  fill_rows(*d.ctc_probs_, phones, first_frame);
}

// Works like hear_segment on the driver's separate utterance members, so setting one leaves the
// other unchanged. There is no joined phone text here.
void DriverState::hear_utterance(const std::vector<HeardPhone>& phones, uint64_t first_frame) {
  d2azer::Process& d = *driver_;
  d.phones_.clear();
  d.all_timestamp_.clear();
  d.phone_times_all_.clear();
  for (size_t i = 0; i < phones.size(); ++i) {
    d.phones_.push_back(phones[i].phone);
    d.all_timestamp_.push_back(first_frame + i);
    d.phone_times_all_.emplace_back(phones[i].start_ms, phones[i].end_ms);
  }
  fill_rows(*d.all_ctc_probs_, phones, first_frame);
}

void DriverState::say(const std::string& segment_words, const std::string& utterance_words) {
  driver_->word_result_ = segment_words;
  driver_->all_word_result_ = utterance_words;
}

// Keeps one list per word, in word order. A reading group of three words puts its alternatives on
// the first and sets followers to 2, so the next two skip both their own phones and the
// dictionary. A ref_phoneme of "AH0|EY1" becomes the two readings "AH0" and "EY1".
HotwordLists DriverState::english_hotwords(const std::vector<pev::WordInfo>& words) const {
  HotwordLists out;
  size_t followers = 0;  // later words of a recite reading: their phones are on its first word
  for (const pev::WordInfo& w : words) {
    std::vector<std::string> readings;
    if (followers > 0) {
      --followers;
    } else if (!w.ref_phoneme.empty()) {
      followers = pev::reading_group_size(w) - 1;
      std::vector<std::string> alts;
      vorozeruduv::common::split(w.ref_phoneme, alts, "|", true);
      for (const std::string& a : alts) readings.push_back(vorozeruduv::common::trim(a));
    } else if (dict_ok_) {
      std::vector<pev::syllable> entries;
      if (dict_.get_syllable(entries, w.label)) readings = cleaned_readings(entries);
    }
    // A word without a reading still gets a list holding one empty string, so list indexes stay in
    // step with word indexes.
    if (readings.empty()) readings.emplace_back();
    out.push_back(std::move(readings));
  }
  return out;
}

int DriverState::reference_en(const std::string& text, const std::string& mode) {
  std::vector<pev::WordInfo> words;
  int status = -1;
  if (english_) status = english_->process(words, text, mode, &dict_, {}, {}, "CMU", 1);
  // The lists are derived before words is moved away on the next line. Without a front end both
  // are empty, yet reference still runs and clears the driver's earlier state, and the status is
  // -1.
  HotwordLists hotwords = english_hotwords(words);
  reference(std::move(words), std::move(hotwords), mode);
  return status;
}

int DriverState::reference_zh(const std::string& text, const std::string& mode) {
  std::vector<pev::WordInfo> words;
  int status = -1;
  if (mandarin_) status = mandarin_->process(words, text, mode, nullptr, {}, {}, "CMU", 1);
  HotwordLists hotwords;
  for (const pev::WordInfo& w : words) hotwords.push_back({w.chn_ref_label});
  reference(std::move(words), std::move(hotwords), mode);
  return status;
}

void DriverState::reference(std::vector<pev::WordInfo> words, HotwordLists hotwords, const std::string& mode) {
  d2azer::Process& d = *driver_;
  d.mode_ = mode;
  // The first assignment copies and the second moves, so their order matters.
  d.ref_words_ = words;
  d.ref_words_copy_ = std::move(words);
  d.hotwords_ = std::move(hotwords);
  d.last_words_.clear();
  d.last_words_appended_ = false;
  d.partial_base_ = d2azer::Process::PartialBase();
  // The version is counted up and not reset, so it differs from the one that belonged to the
  // previous reference words.
  ++d.ref_copy_version_;
  d.recite_result_.clear();
  d.post_text_.clear();
  d.word_info_offset_ = d.pending_word_info_offset_ = 0;
  d.hotwords_offset_ = d.pending_hotwords_offset_ = 0;
  // The recite preparation: every unit of every list, the units' range per
  // list, all open.
  d.recite_units_.clear();
  d.recite_spans_.clear();
  d.recite_seen_frames_.clear();
  std::vector<std::string> pieces;
  for (const std::vector<std::string>& list : d.hotwords_) {
    const uint64_t before = d.recite_units_.size();
    for (const std::string& phrase : list) {
      vorozeruduv::common::split(phrase, pieces, " ", true);
      d.recite_units_.insert(d.recite_units_.end(), pieces.begin(), pieces.end());
    }
    // Both ends of a span are inclusive. A first list of three units gives (0, 2) and a following
    // list of two gives (3, 4).
    d.recite_spans_.emplace_back(before, static_cast<uint64_t>(d.recite_units_.size()) - 1);
  }
  d.recite_unit_types_.assign(d.recite_units_.size(), 2);
  d.recite_list_types_.assign(d.hotwords_.size(), 2);
  d.recite_aligned_.assign(d.recite_units_.size(), std::string());
  d.recite_next_slot_ = 0;
  // Advanced modes keep only the hot-word lists. The reference words are cleared last, after the
  // recite state has been built from those lists.
  if (pev::is_advanced_type(mode, &d.lang_)) {
    d.ref_words_.clear();
    d.ref_words_copy_.clear();
  }
}

pev::WordInfo DriverState::zh_word(const std::string& label, const std::string& pinyin, const std::string& phones) {
  pev::WordInfo w;
  w.label = label;
  w.raw_text = label;
  w.ref_label = label;
  w.chn_label = pinyin;
  w.chn_ref_label = phones;
  return w;
}

}  // namespace testdata
}  // namespace pev
