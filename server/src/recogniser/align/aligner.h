// Alignments of the recogniser driver: CTC phone scores and tone helpers,
// recognised-text helpers, the phone alignment against a reference lattice,
// the unit sequence alignment and the two recite alignments.
//
// They read only the error logger, the language tag, the similar-phone table
// and (for the scores) the phone unit map, so the scorer and the evaluation
// driver use them without a recogniser running. The recite alignments also
// keep the recite state of an utterance. The driver builds on this class.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/logging.h"
#include "core/record.h"
#include "recogniser/align/reading_order.h"
#include "tools/common/status.h"

namespace d2azer {

// Similar-phone table: reference phone -> one-entry maps {recognised phone:
// weight}, one per table line, in file order.
using SimilarPhoneTable = std::unordered_map<std::string, std::vector<std::unordered_map<std::string, float>>>;

// Number of floats of a CTC score record.
constexpr size_t kCtcScoreSize = 7;

// Bounds of the word path's phone alignment over a long stretch of speech:
// a stretch whose grid (lattice phones x heard phones) is larger than
// `whole_cells` is aligned window by window, so its cost grows with its
// length instead of with the square of it.
struct AlignmentBounds {
  uint64_t whole_cells = 4000000;  // largest grid aligned in one go (8 MB of two-byte cells)
  uint64_t window_rows = 1024;     // lattice phones of one window (it always holds one word)
};

// The grid of an earlier open-end alignment, kept by its caller between
// calls against the same text whose heard phones start alike (a partial
// pass maps the same finished segments again with more of the current
// segment's phones): a grid column depends only on the heard phones up to
// it, so the next call fills the grid again only from the first column
// whose heard phone or costs differ. It keeps the columns up to the last
// heard phone of the finished segments (ReadingOrder::earlier_heard); the
// alignment owns its layout.
struct AlignmentGrid {
  bool valid = false;
  // What the kept columns were filled from.
  std::vector<std::string> ref, hyp, said_before;
  std::vector<uint64_t> word_starts;
  std::vector<std::vector<uint64_t>> predecessors;
  std::vector<bool> sentence_ends;
  const void* similar = nullptr;
  std::vector<uint64_t> scale;                 // the cost fields' units
  std::vector<uint64_t> again;                 // per column, its edits beyond its own
  std::vector<std::vector<uint32_t>> repeats;  // per column, the repeats it may end
  // The kept columns of every row: costs of both states, steps, and the
  // sentences' runs left out; the steps' tables by row, column and state.
  size_t columns = 0;
  std::vector<uint64_t> heard, deleted;
  std::vector<uint8_t> steps;
  std::vector<std::vector<uint32_t>> entry_pick;
  std::unordered_map<uint64_t, uint16_t> repeat_length;
  std::unordered_map<uint64_t, uint32_t> far;
};

// Reading order of a text read aloud, for the phone alignment against its
// lattice.
struct ReadingOrder {
  // In: per slot, whether the text breaks after it as at a sentence or
  // clause end (slots beyond: as at a word end).
  std::vector<bool> sentence_ends;
  // Out: per stretch of heard phones said again right after themselves at
  // the end of a reading (a sentence said twice), the heard phones [first,
  // end) of the second saying, which the alignment leaves beside the text
  // (insertions after the words said first).
  std::vector<std::pair<uint64_t, uint64_t>> repeats;
  // In: the last heard phones before the first heard phone (an earlier
  // segment's, those of the sentence read last): the heard phones may start
  // by saying them again (a sentence said twice across a pause), which costs
  // as a repeat.
  std::vector<std::string> said_before;
  // In: the heard phones of an earlier segment the heard phones start with
  // (0: none; a partial pass that maps the last segment again). A word
  // under way then follows a phone of the current segment: a reading does
  // not go on across the pause before it.
  size_t earlier_heard = 0;
  // In/out: the grid of the caller's last such alignment (null: none kept).
  AlignmentGrid* grid = nullptr;
};

// Where the recognised phones of a lattice alignment end: at the end of the
// lattice (every reference word is due), or at whichever word end suits them
// best (a reading still under way: the words after it are not due yet, and
// each is deleted whole without cost to the choice).
enum class LatticeEnd { kWhole, kAnyWordEnd };

class Aligner {
 public:
  Aligner() = default;
  Aligner(const std::string& lang, const pev::Logger& err_logger, const SimilarPhoneTable* similar,
          const std::map<std::string, std::string>* phone_unit_map);

  // --- CTC phone scores and tone helpers ---

  // Score record of `phone` at the posterior row starting at `offset` of
  // `posteriors` (`count` floats in all): tone shares 0-4 in percent, the log
  // probability, the log share of the own tone. A read outside the posteriors
  // counts as probability 0. Always 0.
  int get_ctc_score(const float* posteriors, size_t count, const uint64_t& offset, const std::string& phone,
                    float* out) const;
  // The same with tone 1 as the own tone (neutral finals heard as tone 1);
  // writes at most the vector's first seven elements, never resizing it.
  int change_ctc_score(const float* posteriors, size_t count, const uint64_t& offset, const std::string& phone,
                       std::vector<float>& out) const;

  static std::string remove_tone(const std::string& phone);
  static std::string erase_tone_not_recite(const std::string& phone);
  static void erase_tone(std::string& phone);
  static bool is_same_vowel(const std::string& first, const std::string& second, const std::string& before);

  // --- Recognised text helpers ---

  static std::string update_post_output(const std::string& earlier, const std::string& current,
                                        const std::string& lang);
  static int count_number(std::string& text, const std::string& phrase);
  static bool ends_with(const std::string& text, const std::string& suffix);
  static bool is_need_process(const std::vector<std::string>& readings);

  // --- Alignments ---

  // Phone alignment of the recognised phones against a reference lattice:
  // a path of least edit cost, and among those the one that reads the text
  // in order (a stretch not read is left out whole, from sentence end to
  // sentence end where it can be). With `order` (a text read aloud) the
  // text breaks where it says, and a stretch said twice in a row at the end
  // of a reading costs one edit (see ReadingOrder).
  // 0, or pev::kErrFailed (with an error line) for a lattice that breaks its shape or a
  // failed consistency check, or pev::kErrNoResult (no line, outputs empty)
  // when the keep-running flag cleared.
  int do_alignment(const std::vector<uint64_t>& word_starts, const std::vector<std::vector<uint64_t>>& predecessors,
                   const std::vector<std::string>& ref_phones, const std::vector<std::string>& hyp_phones,
                   std::vector<std::string>& aligned_ref, std::vector<std::string>& aligned_hyp,
                   std::vector<pev::ErrType>& types, std::vector<std::pair<uint64_t, uint64_t>>& word_spans,
                   LatticeEnd end = LatticeEnd::kWhole, ReadingOrder* order = nullptr) const;

  // Edit-distance alignment of two unit sequences (exact string matches);
  // pev::kErrNoResult (outputs empty) when the keep-running flag cleared.
  int do_alignment(std::vector<std::string> ref_units, std::vector<std::string> hyp_units,
                   std::vector<std::string>& aligned_ref, std::vector<std::string>& aligned_hyp,
                   std::vector<pev::ErrType>& types) const;

  // Mandarin recite alignment of recognised phones to reference characters,
  // in reading order (`sentence_end[k]`: a sentence or clause ends after
  // slot k). A partial call (not `final_pass`) maps the slots from
  // `word_info_offset_` on; heard syllables may go back to slots before it
  // still open. 0, pev::kErrNoResult when the keep-running flag cleared, or
  // pev::kErrFailed (with an error line, nothing written) when the recite
  // state or `unit_hyp_index` is not sized one entry per slot or unit.
  int do_recite_alignment(const std::vector<std::vector<std::string>>& slots,
                          const std::vector<std::string>& hyp_phones, std::vector<int>& unit_hyp_index, bool final_pass,
                          const std::vector<bool>& sentence_end = {});

  // English recite alignment of recognised words to reference words. 0, or
  // pev::kErrFailed (with an error line, nothing written) when a vector is not sized one
  // entry per reference or recognised word.
  int do_en_recite_alignment(const std::vector<std::string>& ref_words, const std::vector<std::string>& hyp_words,
                             std::vector<int>& ref_hyp_index, std::vector<int>& hyp_matched);
  int do_en_recite_word_compare(const std::string& hyp_word, const std::vector<std::string>& ref_words, int first,
                                float& score) const;
  static int levenshtein_distance(const std::string& a, const std::string& b);

  // Bounds of long alignments (the word path reads them).
  AlignmentBounds alignment_bounds_;

  // The session's keep-running flag (null: keep running). A reset or release
  // of the session clears it; the alignments and the result mapping poll it
  // and stop early (the alignments with pev::kErrNoResult), so that a long
  // final pass gives way at once.
  const std::atomic<bool>* keep_running_ = nullptr;
  bool stopped() const { return keep_running_ != nullptr && !keep_running_->load(std::memory_order_relaxed); }

  // Recite state of an utterance (reset by the driver; read by the mapping).
  int64_t word_info_offset_ = 0;
  std::vector<int> recite_list_types_;
  std::vector<int> recite_unit_types_;
  std::vector<std::string> recite_aligned_;
  uint64_t recite_next_slot_ = 0;
  // The blocks of the recite alignment a pass aligned, for the next pass of
  // the take (a long take's partial passes align only what is new).
  reading_order::BlockCache recite_blocks_;

 protected:
  std::string lang_;
  pev::Logger err_logger_;
  const SimilarPhoneTable* asr_er_ctc_weights_ = nullptr;
  const std::map<std::string, std::string>* phone_unit_map_ = nullptr;

  void log_error(const std::string& message) const;

 private:
  // The Mandarin recite alignment's slots, readings and heard syllables.
  struct ReciteRun;
  static void prepare_recite_run(ReciteRun& run, const std::vector<std::vector<std::string>>& slots,
                                 const std::vector<std::string>& hyp_phones, const std::vector<bool>& sentence_end);
  void record_recite_slot(const ReciteRun& run, size_t k, const reading_order::Said& said,
                          const std::vector<std::string>& hyp_phones, std::vector<int>& unit_hyp_index);

  float unit_probability(const float* posteriors, size_t count, uint64_t offset, const std::string& unit) const;
  void tone_probabilities(const float* posteriors, size_t count, uint64_t offset, const std::string& base,
                          float probs[5]) const;
};

}  // namespace d2azer
