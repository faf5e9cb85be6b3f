// Driver state for result-mapping tests, fuzz targets and benchmarks: a
// recogniser driver without a network whose members are set the way the
// recognition passes leave them (heard phones, peak frames, ms times, a small
// posterior matrix over named units), with reference words from the real
// English front end (small dictionary) or Mandarin front end (the Mandarin
// text files of a test model folder), or hand-made words, hot-word lists,
// mode, language and offsets. The score adjustment
// tables are written as files in the model folder's format and loaded by the
// driver itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/option.h"
#include "core/record.h"
#include "pev/dict/zipdict.h"
#include "pev/preprocess/en/pre.h"
#include "pev/preprocess/zh/pre.h"
#include "recogniser/driver/process.h"

namespace pev {
namespace testdata {

struct DriverStateSpec {
  std::string lang = "en-US";
  bool two_output = false;
  // Scratch folder for the dictionary and table files (required for an
  // English language or any table).
  std::string dir;
  // English dictionary in ARPAbet ("WORD  PH1 PH2 ..."); empty: a small
  // built-in list.
  std::vector<std::string> word_list;
  // Table lines, tab-separated as in the model folder: reference phone,
  // recognised phone, weight (both weight tables); word, reference phones,
  // recognised phones, score (forced scores). Empty: no table.
  std::vector<std::string> ctc_weights;
  std::vector<std::string> similar_weights;
  std::vector<std::string> force_scores;
  int rhythm_er_dur = 200;  // ms
};

// One heard phone: its text, times in ms and the posteriors of its peak
// frame (its own unit `prob`, further named units, every other unit a
// small floor).
struct HeardPhone {
  std::string phone;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  float prob = 0.9f;
  std::vector<std::pair<std::string, float>> others;
};

using HotwordLists = std::vector<std::vector<std::string>>;

class DriverState {
 public:
  explicit DriverState(const DriverStateSpec& spec);
  ~DriverState();
  DriverState(const DriverState&) = delete;
  DriverState& operator=(const DriverState&) = delete;

  d2azer::Process& driver() { return *driver_; }
  const pev::dict::ZipDict* dict() const { return dict_ok_ ? &dict_ : nullptr; }
  // English front end (null for other languages or without a dictionary).
  pev::pre::EnPreProcess* english() { return english_.get(); }
  // Mandarin front end (null for other languages or when it did not load).
  pev::pre::ZhPreProcess* mandarin() { return mandarin_.get(); }
  // Posterior columns in order; the unit map names each one's column.
  const std::vector<std::string>& units() const { return units_; }
  void set_units(std::vector<std::string> units);

  // Heard phones of the current segment (partial passes): phone i is
  // emitted at frame `first_frame` + i, whose posterior row it fills. The
  // phone text of the segment is set too.
  void hear_segment(const std::vector<HeardPhone>& phones, uint64_t first_frame = 0);
  // Heard phones of the finished segments (the final pass).
  void hear_utterance(const std::vector<HeardPhone>& phones, uint64_t first_frame = 0);
  // Recognised word text of the segment and of the utterance (word branch).
  void say(const std::string& segment_words, const std::string& utterance_words);

  // The reference words through the English front end; their hot-word
  // lists are their reference phones (alternatives split at "|") or their
  // dictionary readings, one empty reading when they have none.
  int reference_en(const std::string& text, const std::string& mode);
  // The reference words through the Mandarin front end; each word's
  // hot-word list is its pinyin phones (one empty reading without them).
  int reference_zh(const std::string& text, const std::string& mode);
  // Reference words and hot-word lists as given.
  void reference(std::vector<pev::WordInfo> words, HotwordLists hotwords, const std::string& mode);
  // The hot-word readings the English reference words get.
  HotwordLists english_hotwords(const std::vector<pev::WordInfo>& words) const;

  // Mandarin reference word: label, toneless pinyin and phones with tone.
  static pev::WordInfo zh_word(const std::string& label, const std::string& pinyin, const std::string& phones);

 private:
  void fill_rows(vorozeruduv::nuvex::Tensor& matrix, const std::vector<HeardPhone>& phones, uint64_t first_frame);
  std::string write_table(const std::string& name, const std::vector<std::string>& lines);

  DriverStateSpec spec_;
  pev::Option option_;
  std::vector<std::string> units_;
  std::map<std::string, std::string> unit_map_;
  std::vector<std::string> word_units_;
  std::map<std::string, std::string> word_unit_map_;
  pev::dict::ZipDict dict_;
  bool dict_ok_ = false;
  std::unique_ptr<pev::pre::EnPreProcess> english_;
  pev::Option zh_option_;
  std::unique_ptr<pev::pre::ZhPreProcess> mandarin_;
  std::unique_ptr<d2azer::Process> driver_;
};

}  // namespace testdata
}  // namespace pev
