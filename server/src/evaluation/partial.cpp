// Partial results of a real-time take. The words the recogniser has aligned
// so far are copied into the partial record and only the copy is changed:
// the unspoken tail is cut, times become 10 ms frames that never go
// backwards, and the recognised text and the two phone strings are built.
// The copy is scored and written, and the document is shaped for the host.
// A document written from an unchanged record is kept and given again.
#include "core/lang.h"
#include "evaluation/post_process.h"
#include "evaluation/process.h"
#include "tools/common/json_text.h"
#include "tools/common/status.h"

namespace pev {

namespace {

using nlohmann::json;
using vorozeruduv::common::replace_str;

// A phone longer than this many frames at the start of a word is cut to it
// (long leading silence or a held onset would stretch the word).
constexpr int kMaxLeadFrames = 35;

// An inserted word counts as deleted in a partial result.
bool heard(int err_type) { return err_type != kErrDelete && err_type != kErrOov && err_type != kErrInsert; }

// Frames of a phone, raised to the floor; the floor moves to its end.
void phone_to_frames(PhoneInfo& p, int& floor) {
  p.start_time = std::max(p.start_time / 10, floor);
  p.end_time = std::max(p.end_time / 10, floor);
  floor = p.end_time;
}

// The word spans its phones, the first one cut to the longest lead.
void span_phones(WordInfo& w) {
  std::vector<PhoneInfo>& phones = w.syllables.front().phones;
  PhoneInfo& first = phones.front();
  if (first.end_time - first.start_time > kMaxLeadFrames) first.start_time = first.end_time - kMaxLeadFrames;
  w.start_time = first.start_time;
  w.end_time = phones.back().end_time;
}

}  // namespace

std::string Process::written_part(const WordInfo& w, bool mandarin) {
  const std::string& shown = !w.raw_text.empty() ? w.raw_text : !w.ref_text.empty() ? w.ref_text : w.label;
  std::string part = shown == "***" ? std::string() : shown;
  return mandarin ? replace_str(part, " ", "") : part + " ";
}

int Process::partial_time_floor(const std::vector<WordInfo>& words, size_t n, size_t& index) {
  for (size_t i = 0; i < n && i < words.size(); ++i) {
    const WordInfo& w = words[i];
    if (heard(w.err_type) && !w.syllables.empty() && !w.syllables.front().phones.empty()) {
      index = i;
      return w.syllables.front().phones.front().start_time / 10;
    }
  }
  index = SIZE_MAX;
  return 0;
}

void Process::parse_partial_word(WordInfo& word, int& floor, std::string& content, std::string& ref_phones,
                                 std::string& asr_phones) const {
  if (word.err_type == kErrInsert) word.err_type = kErrDelete;
  if (heard(word.err_type) && word.label != "***") content += word.label + " ";
  if (mandarin() && word.only_consonant) process_only_consonant(word);
  if (word.syllables.empty()) return;
  for (PhoneInfo& p : word.syllables.front().phones) {
    if (p.err_type == kErrDelete) {
      ref_phones += p.ref_label + " ";
      p.label = "***";
      continue;
    }
    if (p.err_type != kErrInsert) ref_phones += p.ref_label + " ";
    asr_phones += p.label + " ";
    phone_to_frames(p, floor);
  }
  if (!word.syllables.front().phones.empty()) span_phones(word);
}

void Process::finish_partial_texts(std::string& content, std::string& ref_phones, std::string& asr_phones) const {
  if ((mandarin() || japanese()) && config_.mode != "phoneme") content = replace_str(content, " ", "");
  vorozeruduv::common::trim(content);
  vorozeruduv::common::trim(ref_phones);
  vorozeruduv::common::trim(asr_phones);
  if (res_.log) {
    res_.log->debug("[partialprocess] asr result asr content : {}", content);
    res_.log->debug("[partialprocess] asr result ref phonemes : {}", ref_phones);
    res_.log->debug("[partialprocess] asr result asr phonemes : {}", asr_phones);
  }
}

int Process::parse_asr_partial_result(std::vector<WordInfo>& w, std::string& content, std::string& ref_phones,
                                      std::string& asr_phones) const {
  const bool dump = res_.option != nullptr && res_.option->log_level < 2 && res_.log;
  for (WordInfo& word : w) {
    if (word.err_type == kErrInsert) word.err_type = kErrDelete;
    if (dump) res_.log->debug("[partialprocess] asr result : {}", nlohmann::json(word).dump());
  }
  // The unspoken tail: every word after the last normal one.
  size_t keep = 0;
  for (size_t i = 0; i < w.size(); ++i) {
    if (w[i].err_type == kErrNormal) keep = i + 1;
  }
  w.resize(keep);
  size_t first = 0;
  int floor = partial_time_floor(w, w.size(), first);
  for (WordInfo& word : w) {
    parse_partial_word(word, floor, content, ref_phones, asr_phones);
    if (dump) res_.log->debug("[partialprocess] asr result wordinfo : {}", nlohmann::json(word).dump());
  }
  finish_partial_texts(content, ref_phones, asr_phones);
  return kOk;
}

int Process::partialprocess(const std::atomic<bool>* run, json& result, uint64_t time_offset,
                            const PartialShape& shape) {
  KeptPartial& k = kept_partial_;
  // Only a document written into an empty result is the alignment's alone.
  const bool fresh = result.is_object() && result.empty();
  const bool same = k.valid && k.version == record_version_ && k.time_offset == time_offset &&
                    k.shaped == shape.shaped && k.whole_reference == shape.whole_reference;
  if (!(fresh && same)) {
    int rc = kOk;
    std::string text;
    const bool written = fresh && config_.mode == "freedom" && free_speech_partial(run, text, rc);
    if (!written) {
      free_speech_.valid = false;
      rc = partial_document(run, result, time_offset);
      if (shape.shaped) shape_partial(result, shape);
    }
    // A pass stopped by the keep-running flag wrote less than the alignment
    // holds: it is not kept.
    k.valid = fresh && run != nullptr && *run;
    if (!k.valid) {
      if (written) result = json::parse(text);
      return rc;
    }
    k.version = record_version_;
    k.time_offset = time_offset;
    k.shaped = shape.shaped;
    k.whole_reference = shape.whole_reference;
    k.code = rc;
    k.document = written ? json() : std::move(result);
    if (written) {
      k.text = std::move(text);
    } else {
      try {
        k.text = vorozeruduv::common::dump_compact(k.document);
      } catch (const json::exception&) {
        k.text.clear();  // the reply writer refuses it as the tree, too
      }
    }
  }
  if (shape.as_text && !k.text.empty()) {
    result = vorozeruduv::common::json_text(k.text);
  } else {
    if (k.document.is_null()) k.document = json::parse(k.text);
    result = k.document;
  }
  return k.code;
}

size_t Process::spoken_words() const {
  const std::vector<WordInfo>& w = words();
  size_t n = 0;
  for (size_t i = 0; i < w.size(); ++i) {
    if (w[i].err_type == kErrNormal) n = i + 1;
  }
  return n;
}

void Process::start_partial_record(size_t n) {
  SentInfo& source = chap_info_.sentences.front();
  // The sentence without its words, then the words wanted: the unspoken
  // tail (all the reference not read yet) is not copied.
  std::vector<WordInfo> aligned = std::move(source.words);
  partial_record_.sentences.assign(1, source);
  source.words = std::move(aligned);
  std::vector<WordInfo>& words = partial_record_.sentences.front().words;
  words.assign(source.words.begin(), source.words.begin() + static_cast<std::ptrdiff_t>(n));
}

int Process::partial_document(const std::atomic<bool>* run, json& result, uint64_t time_offset) {
  start_partial_record(spoken_words());
  SentInfo& s0 = partial_record_.sentences.front();
  std::string content, ref_phones, asr_phones;
  parse_asr_partial_result(s0.words, content, ref_phones, asr_phones);
  partial_words_written_ = s0.words.size();
  s0.label = content;
  if (config_.mode == "freedom") {
    s0.ref_label.clear();
    for (const WordInfo& w : s0.words) s0.ref_label += written_part(w, mandarin());
  }
  if (run == nullptr || !*run) {
    if (res_.err_log) res_.err_log->error("[partialprocess] [{}] Forced abort during execution.", config_.uuid);
    return kOk;
  }
  return post_process_->partialprocess(run, result, partial_record_, config_, time_offset);
}

// Deleted entries leave (unless the whole reference is asked for), unheard
// entries show their word as written, and the rest of the reference may
// follow.
void Process::shape_partial(json& result, const PartialShape& shape) const {
  const std::string& mode = config_.mode;
  json& info = result["wordInfo"];
  if (mode == "freedom") return;
  static const std::vector<WordInfo>& kNoReference = *new std::vector<WordInfo>();
  const std::vector<WordInfo>& reference = shape.reference != nullptr ? *shape.reference : kNoReference;
  const bool spell = mode == "wordspell";
  if (!shape.whole_reference && info.is_array()) {
    json filtered = json::array();
    for (json& e : info) {
      if (e.is_object() && e.value("type", std::string()) == "delete") continue;
      if (spell && e.is_object()) e.erase("type");
      filtered.push_back(std::move(e));
    }
    info = std::move(filtered);
  }
  if (info.is_null()) info = json::array();
  for (size_t i = 0; info.is_array() && i < info.size(); ++i) {
    json& e = info[i];
    if (!e.is_object()) continue;
    if (e.value("refText", std::string()) == "***" && i < reference.size()) e["refText"] = reference[i].raw_text;
    if (spell) e.erase("refText");
  }
  if (!shape.whole_reference || spell || !info.is_array()) return;
  const bool en = english();
  for (size_t i = info.size(); i < reference.size(); ++i) {
    const WordInfo& w = reference[i];
    json e = {{"index", i},       {"refText", w.raw_text},       {"score", 0.0},
              {"type", "delete"}, {"startIndex", w.start_index}, {"endIndex", w.end_index}};
    if (mandarin() && w.err_type == kErrOov) e["type"] = "oov";
    if (en) {
      e["fakePron"] = w.fake_pron;
      if (w.fake_pron == 2) e["type"] = "oov";
    }
    info.push_back(std::move(e));
  }
}

}  // namespace pev
