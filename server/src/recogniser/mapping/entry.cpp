// Entry of the result mapping: the starting word list of the pass, the
// choice of path by word branch, pass and mode, and the shared helpers.
#include <algorithm>

#include "core/lang.h"
#include "core/option.h"
#include "recogniser/mapping/mapping.h"
#include "recogniser/mapping/pass.h"
#include "tools/common/status.h"

namespace d2azer {

namespace mapping {

Matrix Matrix::of(const vorozeruduv::nuvex::Tensor* t) {
  Matrix m;
  if (t == nullptr || t->shape().empty() || t->data() == nullptr) return m;
  m.data = t->data();
  m.count = t->size();
  m.cols = t->cols();
  return m;
}

namespace {

// The word path serves the modes whose words are what was said (the open
// modes), the check modes and English recite. Every other mode reads a
// reference aloud: its reference words are mapped onto the heard phones,
// with the word branch on or off, so each reference word is listed once and
// nothing recognised is appended after them.
bool word_path_mode(const std::string& mode, const std::string& lang) {
  if (pev::is_advanced_type(mode, &lang)) return true;
  return mode == "sentencecheck" || mode == "wordspell" || (mode == "recite" && pev::util::Lang::is_en(lang));
}

}  // namespace

MappingPass::MappingPass(Process& driver, Words& words, bool eos, int connti, bool final)
    : d_(driver), words_(words), eos_(eos), connti_(connti), final_(final) {
  en_ = pev::util::Lang::is_en(d_.lang_);
  const std::string norm = pev::util::Lang::normalize(d_.lang_);
  zh_ = norm == pev::kZhTag;
  ja_ = norm == "ja-JP";
  if (final_) {
    heard_ = {&d_.phones_, &d_.all_timestamp_, &d_.phone_times_all_, Matrix::of(d_.all_ctc_probs_.get()),
              {},          UINT64_MAX};
  } else if (en_recite() || recite_alignment()) {
    hear_whole_take();
  } else if (revises_last_segment()) {
    revising_ = true;
    hear_since(d_.window_starts_.front().phones);
    if (d_.window_starts_.size() > 1) {
      second_segment_phones_ = d_.window_starts_[1].phones - d_.window_starts_.front().phones;
    }
  } else {
    heard_ = {&d_.chunk_phones_, &d_.timestamp_, &d_.chunk_phone_times_, Matrix::of(d_.ctc_probs_), {}, UINT64_MAX};
  }
  if (d_.option_ != nullptr) er_dur_ms_ = d_.option_->rhythm_er_dur;
}

// A partial pass that maps the whole take heard so far: the finished
// segments' phones, then the current segment's, whose posterior rows are
// counted after the finished segments' rows (as the segment end will store
// them).
void MappingPass::hear_whole_take() {
  whole_partial_ = true;
  hear_since(0);
}

// The finished segments' phones from `first_phone` on, then the current
// segment's.
void MappingPass::hear_since(size_t first_phone) {
  const Matrix before = Matrix::of(d_.all_ctc_probs_.get());
  const uint64_t held = d_.all_timestamp_.empty() ? 0 : before.rows();
  const size_t first = std::min(first_phone, d_.phones_.size());
  earlier_phones_ = d_.phones_.size() - first;
  const auto from = [first](const auto& list) { return list.cbegin() + static_cast<std::ptrdiff_t>(first); };
  so_far_.phones.assign(from(d_.phones_), d_.phones_.cend());
  so_far_.phones.insert(so_far_.phones.end(), d_.chunk_phones_.begin(), d_.chunk_phones_.end());
  so_far_.peaks.assign(from(d_.all_timestamp_), d_.all_timestamp_.cend());
  for (uint64_t frame : d_.timestamp_) so_far_.peaks.push_back(frame + held);
  so_far_.times.assign(from(d_.phone_times_all_), d_.phone_times_all_.cend());
  so_far_.times.insert(so_far_.times.end(), d_.chunk_phone_times_.begin(), d_.chunk_phone_times_.end());
  heard_ = {&so_far_.phones, &so_far_.peaks, &so_far_.times, before, Matrix::of(d_.ctc_probs_), held};
}

// A later segment's audio may show that an earlier one's words were read
// otherwise: the first words of a sentence said again after a pause are
// that sentence said twice when the sentences after it follow, and a later
// sentence of the same words when they do not. The pass maps the window's
// finished segments again (their starts in order, within the phones heard).
bool MappingPass::revises_last_segment() const {
  const std::string& mode = d_.mode_;
  if (final_ || d_.window_starts_.empty() || !(mode == "sentence" || mode == "chapter" || mode == "poem")) return false;
  const Process::SegmentStart& start = d_.window_starts_.front();
  size_t before = start.phones;
  for (const Process::SegmentStart& later : d_.window_starts_) {
    if (!later.set || later.phones < before || later.phones > d_.phones_.size()) return false;
    before = later.phones;
  }
  return start.phones <= d_.phones_.size() && start.phones <= d_.all_timestamp_.size() &&
         start.phones <= d_.phone_times_all_.size() && start.words.size() == d_.ref_words_copy_.size() &&
         start.word_offset >= 0;
}

// The first reference word the pass maps.
size_t MappingPass::first_word() const {
  if (revising_) return static_cast<size_t>(d_.window_starts_.front().word_offset);
  return static_cast<size_t>(std::max<int64_t>(d_.word_info_offset_, 0));
}

int MappingPass::run() {
  const int rc = run_sections();
  if (en_recite()) keep_alignments();
  return rc;
}

int MappingPass::run_sections() {
  if (!enter()) return status_;
  bool go_on = false;
  if (d_.two_output_ && word_path_mode(d_.mode_, d_.lang_)) {
    const bool heard = final_ ? !d_.all_word_result_.empty() && !d_.phones_.empty()
                              : !d_.word_result_.empty() && !d_.phone_result_.empty();
    // English recite maps the phones heard onto its text by their sound even
    // when the word branch heard no word.
    const bool sound_only = en_recite_word_path() && !heard_.phones->empty();
    if (!heard && !sound_only && pev::is_advanced_type(d_.mode_, &d_.lang_)) {
      empty_text_result();
      return status_;
    }
    go_on = word_path();
  } else if (final_ && zh_ && d_.mode_ == "elective") {
    go_on = zh_elective();
  } else if (en_recite()) {
    go_on = en_recite_words();
  } else {
    go_on = phone_path();
  }
  if (go_on) tail();
  return status_;
}

bool MappingPass::enter() {
  d_.asr_phones_ = *heard_.phones;
  if (d_.asr_words_.size() != d_.asr_word_phones_.size()) {
    return fail("asr word and phone of word size error.", pev::kErrWordPhoneCount);
  }
  const bool recite = d_.mode_ == "recite";
  if (whole_take()) {
    words_ = d_.ref_words_;
    if (recite) d_.recite_result_.clear();
    d_.word_info_offset_ = 0;
    d_.hotwords_offset_ = 0;
    return true;
  }
  // An open mode's partial pass appends the segment's words to the words
  // of the segments before; when nobody reads its list, it starts empty.
  const bool open_mode = d_.two_output_ && word_path_mode(d_.mode_, d_.lang_) && d_.mode_ != "sentencecheck" &&
                         d_.mode_ != "wordspell" && !(recite && en_);
  const Process::PartialBase base = d_.partial_base_;
  d_.partial_base_ = Process::PartialBase();  // a pass that fails leaves the list as it may
  const size_t earlier = d_.ref_words_copy_.size();
  if (open_mode && !d_.partial_lists_read_) {
    words_.clear();
  } else if (open_mode && base.list == &words_ && base.version == d_.ref_copy_version_ && words_.size() >= earlier) {
    // The list the last pass filled still starts with the earlier segments'
    // words: only the segment's own words go.
    words_.erase(words_.begin() + static_cast<std::ptrdiff_t>(earlier), words_.end());
  } else if (revising_) {
    words_ = d_.window_starts_.front().words;
  } else {
    words_ = d_.ref_words_copy_;
  }
  if (open_mode && d_.partial_lists_read_) earlier_words_ = earlier;
  if (d_.mode_ == "sentencecheck" || d_.mode_ == "wordspell" || (recite && en_)) {
    if (recite && d_.recite_result_.size() == words_.size()) words_ = d_.recite_result_;
    restore_reference_labels();
  }
  // A Mandarin elective answer is only mapped on the final pass.
  return !(zh_ && d_.mode_ == "elective");
}

// The previous result keeps its inserted words; every other word shows the
// reference word it stands for again.
void MappingPass::restore_reference_labels() {
  size_t j = 0;
  for (pev::WordInfo& w : words_) {
    if (w.err_type == pev::kErrInsert || j >= d_.ref_words_.size()) continue;
    w.label = d_.ref_words_[j].label;
    w.ref_label = d_.ref_words_[j].ref_label;
    ++j;
  }
}

Score MappingPass::score(uint64_t frame, const std::string& phone) {
  Score s;
  const Matrix* m = &heard_.matrix;
  if (frame >= heard_.later_from && frame != UINT64_MAX) {
    m = &heard_.later;
    frame -= heard_.later_from;
  }
  // A frame that is not a row of the matrix reads nothing: the phone keeps
  // the score of a phone never heard.
  if (frame >= m->rows()) return s;
  status_ = d_.get_ctc_score(m->data, m->count, frame * m->cols, phone, s.v);
  return s;
}

const Strings* MappingPass::hotword_entry(size_t k) const {
  return k < d_.hotwords_.size() ? &d_.hotwords_[k] : nullptr;
}

std::string MappingPass::word_text() const {
  if (final_ || !whole_partial_) return final_ ? d_.all_word_result_ : d_.word_result_;
  if (d_.all_word_result_.empty()) return d_.word_result_;
  return d_.word_result_.empty() ? d_.all_word_result_ : d_.all_word_result_ + " " + d_.word_result_;
}

void MappingPass::error(const std::string& message) const {
  if (d_.err_logger_) d_.err_logger_->error("{}", message);
}

bool MappingPass::fail(const std::string& message, int code) {
  if (d_.stopped()) return stop();
  error(message);
  status_ = code;
  return false;
}

// The session's take ended (a reset or release cleared its keep-running
// flag) and an alignment gave way: the pass ends without its tail, and the
// words it leaves are not read (the session answers that the take has no
// result).
bool MappingPass::stop() {
  debug("[update_word_info] the take ended, mapping stopped");
  status_ = 0;
  return false;
}

}  // namespace mapping

namespace {

bool heard(const std::string& label) { return !label.empty() && label != "***"; }

// The take's recognised words after its final mapping, each with the phones
// heard in it: every word mapped as said (not deleted, not out of
// vocabulary) to which the mapping gave at least one heard phone. Reference
// words not said, and reference words an open mode lists untouched beside
// the words it heard, are left out, so a take in which nothing was
// recognised leaves the lists empty.
void record_recognised_words(Process& p, const std::vector<pev::WordInfo>& words) {
  p.asr_words_.clear();
  p.asr_word_phones_.clear();
  for (const pev::WordInfo& w : words) {
    if (w.err_type == pev::kErrDelete || w.err_type == pev::kErrOov || !heard(w.label)) continue;
    std::vector<std::string> phones;
    for (const pev::SyllableInfo& s : w.syllables) {
      for (const pev::PhoneInfo& ph : s.phones) {
        if (ph.err_type != pev::kErrDelete && heard(ph.label)) phones.push_back(ph.label);
      }
    }
    if (phones.empty()) continue;
    p.asr_words_.push_back(w.label);
    p.asr_word_phones_.push_back(std::move(phones));
  }
}

}  // namespace

int map_recognised_result(Process& driver, std::vector<pev::WordInfo>& words, const bool& eos, const int& connti,
                          const bool& final) {
  mapping::MappingPass pass(driver, words, eos, connti, final);
  const int rc = pass.run();
  if (final && rc == 0) {
    record_recognised_words(driver, words);
  } else if (final) {
    driver.asr_words_.clear();
    driver.asr_word_phones_.clear();
  }
  return rc;
}

void connect_result_mapping(Process& driver) { driver.set_result_mapping(map_recognised_result); }

}  // namespace d2azer
