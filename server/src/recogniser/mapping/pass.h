// One pass of the result mapping over the driver's state: the entry and
// dispatch, the phone path, the Mandarin elective mapping, the word path and
// the common tail. Each section is a member that reads and writes the
// driver's members and this pass's locals; a section that returns false ends
// the pass with `status_` (the tail does not run).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/logger.h>

#include "core/record.h"
#include "recogniser/driver/process.h"
#include "recogniser/mapping/lattice.h"
#include "recogniser/mapping/recite_order.h"
#include "recogniser/mapping/rules.h"

namespace d2azer {
namespace mapping {

// A posterior matrix read in rows of its column count (no rows without a
// shape).
struct Matrix {
  const float* data = nullptr;
  size_t count = 0;
  size_t cols = 0;
  size_t rows() const { return cols == 0 ? 0 : count / cols; }
  static Matrix of(const vorozeruduv::nuvex::Tensor* t);
};

// Score record of one phone at one frame (tone shares, log probability,
// log share of the own tone).
struct Score {
  float v[7] = {0, 0, 0, 0, 0, -10.0f, 0};
  float gwpp() const { return v[5]; }
};

// What a pass reads of the heard phones: the segment's on a partial pass,
// the utterance's on the final pass, or both on a partial pass that maps
// the whole take heard so far or the last finished segment's with the
// current one's (the current segment's posterior rows then follow the
// finished segments' rows, from `later_from` on).
struct Heard {
  const Strings* phones = nullptr;
  const std::vector<uint64_t>* peaks = nullptr;  // CTC frame (posterior row) of each phone
  const FramePairs* times = nullptr;             // start and end of each phone, ms
  Matrix matrix;
  Matrix later;
  uint64_t later_from = UINT64_MAX;
};

// The heard phones of the finished segments followed by the current
// segment's, with frames counted as the segment end will store them.
struct HeardSoFar {
  Strings phones;
  std::vector<uint64_t> peaks;
  FramePairs times;
};

// English recite: a recognised word with the heard phones of its own reading
// (`item` the word), or a run of heard phones between recognised words that
// matched none of them (`item` empty); their peak frames and times.
struct SpokenWord {
  std::string item;
  Strings phones;
  std::vector<uint64_t> peaks;
  FramePairs times;
  size_t first = SIZE_MAX;  // the heard phones it holds: [first, end)
  size_t end = 0;
};

// A heard final that differs from the reference final `cand` only by its
// tone, taken when one of the word's readings ends with it; else `cand`.
std::string heard_reading(const std::string& cand, const std::string& heard, const Strings& readings);

class MappingPass {
 public:
  MappingPass(Process& driver, Words& words, bool eos, int connti, bool final);
  int run();

 private:
  // --- Entry ---
  int run_sections();
  bool enter();
  void restore_reference_labels();

  // --- Phone path ---
  // Mandarin recite is aligned unit by unit by the recite alignment, every
  // pass over the whole take heard so far (a partial lists what the final
  // result would list for the audio so far); recite in another language is
  // aligned as a plain reading of the reference.
  bool recite_alignment() const { return zh_ && d_.mode_ == "recite"; }
  bool phone_path();
  bool align_input_phones(Alignment& a, std::vector<int>& unit_hyp_index);
  bool times_after_alignment(const Alignment& a, const std::vector<int>& unit_hyp_index, std::vector<uint64_t>& ts,
                             FramePairs& bt);
  void label_words(Alignment& a, const std::vector<uint64_t>& ts, const FramePairs& bt);
  Strings said_before(size_t first) const;
  // Wordspell: the phones heard before (`before`) or after a letter's own
  // that belong to no letter of the reference; they are spelled as letters
  // of their own, listed as inserted at their place.
  struct ExtraLetters {
    size_t word = 0;
    bool before = false;
    Phones phones;
  };
  void keep_outer_letters(size_t k, const Phones& phones, std::vector<ExtraLetters>& extra) const;
  void insert_extra_letters(const std::vector<ExtraLetters>& extra);
  std::vector<std::pair<std::string, Phones>> spelled_letters(const Phones& run);
  void label_position(pev::WordInfo& w, size_t k, Alignment& a, size_t i, const std::pair<uint64_t, uint64_t>& span,
                      const std::vector<uint64_t>& ts, const FramePairs& bt, PhoneCounts& c, bool& final_seen);
  void best_unit(pev::PhoneInfo& p, const std::string& cand, uint64_t frame, bool japanese_vowels, PhoneCounts& c);
  std::string adopt_reading(const std::string& cand, const std::string& heard, size_t k) const;
  void measure_tone(pev::WordInfo& w, const std::string& cand, uint64_t frame, const Score& sc);
  int r_colouring(const Alignment& a, size_t i, uint64_t last, const FramePairs& bt) const;
  void mark_r_colouring(pev::WordInfo& w, const Alignment& a, size_t i, uint64_t last, const FramePairs& bt) const;

  // --- Mandarin elective ---
  bool zh_elective();
  bool elective_group(LatticeBuilder& lattice, size_t first, size_t last);
  void elective_word(pev::WordInfo& w, size_t k, Alignment& a, const std::pair<uint64_t, uint64_t>& span,
                     const std::vector<uint64_t>& ts, const FramePairs& bt);

  // --- Word path ---
  bool word_path();
  void word_items();
  void english_item_phones();
  void mandarin_item_phones();
  bool empty_text_result();
  bool word_groups();
  int align_word_slots(Alignment& a);
  int align_run(size_t slot_begin, size_t slot_end, size_t phone_begin, size_t phone_end, Alignment& out);
  void open_mode_words();
  bool check_mode_words();
  bool check_word_alignment(Strings& ref_side, Strings& spoken_side, std::vector<int>& types);
  bool check_matched_word(pev::WordInfo& w, int type, const std::string& spoken, size_t& s, size_t& h, size_t& a);
  void mark_unspoken(pev::WordInfo& w, size_t h, bool keep_label_when_oov);
  // English recite on the word path (the word branch on): every pass maps
  // the whole take heard so far afresh, so that a partial lists what the
  // final pass would list for the same audio.
  bool en_recite_word_path() const { return en_ && d_.two_output_ && d_.mode_ == "recite"; }
  // English recite, with or without the word branch: mapped by
  // en_recite_words (without it, by the phones heard alone).
  bool en_recite() const { return en_ && d_.mode_ == "recite"; }
  // The final pass, or a partial pass of recite over the whole take so far.
  bool whole_take() const { return final_ || whole_partial_; }
  void hear_whole_take();
  // A partial pass of a text read aloud (several sentences) after a
  // finished segment with phones: it maps the window's finished segments'
  // phones again with the current segment's, from the word the oldest
  // one's passes started at (the window is a few segments back, so its cost
  // does not grow with the take).
  bool revises_last_segment() const;
  void hear_since(size_t first_phone);
  size_t first_word() const;
  bool en_recite_words();
  void recite_spoken_words();
  SpokenWord heard_between(size_t first, size_t end) const;
  bool recite_word(pev::WordInfo& w, size_t r, const SpokenWord& spoken);
  bool sub_phone_alignment(const Strings& heard, const Strings& readings, Alignment& out);
  // The lattice alignment of `heard`; on a whole-take partial pass looked up
  // by `key` (the slots' readings and the heard phones) among the last
  // pass's alignments, and kept for the next pass.
  int lattice_alignment(const Lattice& lattice, const std::string& key, const Strings& heard, Alignment& out);
  void keep_alignments();

  // --- Tail ---
  void tail();
  bool keeps_recited(const pev::WordInfo& now, const pev::WordInfo& kept) const;
  void finish();
  void name_spelled_letters();
  std::string letter_read_as(const std::string& phones);
  const std::vector<Strings>& letter_readings();

  // --- Helpers ---
  Score score(uint64_t frame, const std::string& phone);
  const Strings* hotword_entry(size_t k) const;
  std::string word_text() const;
  template <typename... Args>
  void debug(const char* fmt, const Args&... args) const {
    if (std::getenv("PEV_MAP_TRACE"))
      if (d_.logger_) d_.logger_->debug(fmt, args...);
  }
  template <typename... Args>
  void info(const char* fmt, const Args&... args) const {
    if (d_.logger_) d_.logger_->info(fmt, args...);
  }
  void error(const std::string& message) const;
  bool fail(const std::string& message, int code);
  bool stop();

  Process& d_;
  Words& words_;
  const bool eos_;
  const int connti_;
  const bool final_;
  int status_ = 0;
  // An open mode's partial pass: words_ starts with the earlier segments'
  // words, this many (SIZE_MAX for other passes).
  size_t earlier_words_ = SIZE_MAX;
  bool en_ = false;
  bool zh_ = false;
  bool ja_ = false;
  bool whole_partial_ = false;  // a partial pass over the whole take so far
  bool revising_ = false;       // a partial pass that maps the last segment again (see revises_last_segment)
  size_t earlier_phones_ = 0;   // the finished segments' heard phones the pass maps
  // Of those, the heard phones before the window's second segment (0: the
  // window holds one).
  size_t second_segment_phones_ = 0;
  Heard heard_;
  HeardSoFar so_far_;
  int er_dur_ms_ = 200;

  // Word path locals.
  Strings items_;
  Words post_words_;
  std::vector<Strings> item_phones_;
  Strings slot_texts_;  // the recognised text of each slot of item_phones_
  Alignment word_alignment_;
  std::vector<Strings> groups_;
  std::vector<SpokenWord> spoken_;
  // Wordspell: the readings of the letters a to z, made when first needed.
  std::vector<Strings> letter_readings_;
};

}  // namespace mapping
}  // namespace d2azer
