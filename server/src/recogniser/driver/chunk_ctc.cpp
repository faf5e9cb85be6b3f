// Per-chunk CTC passes: each advances its branch's search by the chunk's
// encoder frames and rebuilds the segment's result from the best prefix.
#include "recogniser/driver/internal.h"
#include "tools/common/status.h"

namespace d2azer {

namespace {

// Built anew for each pass, so a changed setting applies from the next chunk. The branch selects
// the model key and the hot-word switch; the weight is common to both.
CtcCall branch_call(const Process& p, bool word_branch) {
  CtcCall call;
  call.lm_key = driver::lm_key(p, word_branch);
  call.hotwords = word_branch ? p.use_word_hotwords_ : p.use_phone_hotwords_;
  call.hotwords_weight = p.hotwords_weight_;
  call.lang = p.lang_;
  call.mode = p.mode_;
  call.word_branch = word_branch;
  return call;
}

// Removes every occurrence of `what`.
void erase_all(std::string& text, const std::string& what) {
  // The search resumes at the erased position, not after it, because the following text has moved
  // there: "a@@ @@ b" becomes "ab". `what` must not be empty, or the loop would never end.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

}  // namespace

int Process::replace_process(std::string& text) {
  // Order matters: the whole tokens go before the single brackets, otherwise "<unk>" would leave
  // "unk" behind. Removing "@@ " joins word pieces, so "he@@ llo" becomes "hello".
  for (const char* what : {"<UNK>", "<unk>", "<", ">", "@@ "}) erase_all(text, what);
  return 0;
}

int Process::phone_ctc_process() {
  const double start = driver::now_ms();
  const int rc = ctc_->process(&encoder_out_, search_.phone, branch_call(*this, false));
  driver::debug(*this, "phone ctc cost time is : {}", driver::now_ms() - start);
  if (rc < 0) return rc;
  // Named objects let both conditionals below bind a reference without copying the lists.
  static const Prefix& kEmpty = *new Prefix();
  static const std::vector<int>& kNoFrames = *new std::vector<int>();
  const CtcState& s = search_.phone;
  const Prefix& best = s.nbest.empty() ? kEmpty : s.nbest.front();
  const std::vector<int>& frames = s.nbest_times.empty() ? kNoFrames : s.nbest_times.front();
  // A best prefix without a frame per unit keeps the previous chunk's lists.
  if (best.size() != frames.size()) return rc;
  // Cleared before the empty check, so a best prefix without units gives an empty result, not the
  // previous chunk's.
  phone_result_.clear();
  chunk_phones_.clear();
  chunk_phone_times_.clear();
  timestamp_.clear();
  if (best.empty()) return rc;
  driver::build_phone_lists(*this, best, frames);
  driver::clean_text(phone_result_);
  driver::debug(*this, "session uuid is {}, phone ctc result is {} ", uuid_, phone_result_);
  // The three lists run in parallel, one entry per phone; a mismatch fails the pass but leaves
  // them as filled.
  if (timestamp_.size() != chunk_phones_.size() || timestamp_.size() != chunk_phone_times_.size()) {
    driver::error(*this, "ctc timestamp_ and phones size error");
    return pev::kErrFailed;
  }
  return 0;
}

int Process::word_ctc_process() {
  const double start = driver::now_ms();
  const int rc = ctc_->process(&word_encoder_out_, search_.word, branch_call(*this, true));
  driver::debug(*this, "word ctc cost time is : {}", driver::now_ms() - start);
  if (rc < 0) {
    driver::error(*this, "word ctc part error : {}", rc);
    return rc;
  }
  const CtcState& s = search_.word;
  word_result_ = s.nbest.empty() ? std::string() : driver::word_text(*this, s.nbest.front());
  // The text comes from the front of the n-best list, so the choice returns to index 0.
  word_choice_ = 0;
  // The search gave up the words of the previous chunk: keep them.
  if (!last_word_result_.empty() && word_result_.empty()) {
    committed_word_result_ += last_word_result_ + " ";
    erase_all(committed_word_result_, "<");
    erase_all(committed_word_result_, ">");
    // Clearing stops a second empty chunk from committing the same words again.
    last_word_result_.clear();
  }
  // Stored before clean_text runs, which is why the brackets are erased when these words are
  // committed.
  last_word_result_ = word_result_;
  driver::clean_text(word_result_);
  driver::debug(*this, "session uuid is {}, word ctc result is {} ", uuid_, word_result_);
  return 0;
}

}  // namespace d2azer
