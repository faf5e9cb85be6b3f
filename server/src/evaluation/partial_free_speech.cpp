// Partial results of free speech ("freedom"), written as text a word at a
// time. The list of words heard grows with the take, but between two passes
// only its end changes: the words of the segment being spoken. Every pass
// keeps what it made of each word (the word parsed and scored, its entry, its
// parts of the texts); the next pass compares the aligned words with the ones
// it read and parses, scores and writes only the words from the first one
// that changed. A word's entry depends on nothing after it, so the document
// is the one a pass over all words writes (the English scorer's rules over
// the whole sentence are checked before the words are taken: see
// reusable_words).
#include <algorithm>
#include <cmath>
#include <iterator>

#include "core/lang.h"
#include "evaluation/post_process.h"
#include "evaluation/process.h"
#include "postprocess/scoring/post_packet.h"
#include "tools/common/json_text.h"
#include "tools/common/status.h"
#include "writers/writers.h"

namespace pev {

namespace {

using nlohmann::json;
using vorozeruduv::common::dump_compact;

// English: a sentence whose accuracy is below this is scored as unheard
// whole (every word deleted); a sentence with a word whose phones sum to 1
// or more stays above it while it holds fewer than this many phones.
constexpr double kUnheardAccuracy = 0.00001;
constexpr size_t kMostPhonesOfAHeardSentence = 50000;

bool same(const ProsodicInfo& a, const ProsodicInfo& b) {
  return a.reference == b.reference && a.has_reference == b.has_reference &&
         std::equal(std::begin(a.detection), std::end(a.detection), std::begin(b.detection)) &&
         a.confidence == b.confidence;
}

bool same_base(const InfoType& a, const InfoType& b) {
  return a.start_time == b.start_time && a.end_time == b.end_time && a.pause_duration == b.pause_duration &&
         a.pause_flag == b.pause_flag && a.err_type == b.err_type && a.score == b.score && a.label == b.label &&
         a.hyp_label == b.hyp_label && a.raw_label == b.raw_label && a.ref_label == b.ref_label &&
         a.ref_text == b.ref_text;
}

bool same(const PhoneInfo& a, const PhoneInfo& b) {
  return same_base(a, b) && a.gwpp_ == b.gwpp_ && a.tone == b.tone && a.phid == b.phid && a.ph2alpha == b.ph2alpha &&
         a.link_junction == b.link_junction && a.link_raised == b.link_raised && a.contour_pos == b.contour_pos &&
         a.linked == b.linked && a.stress_mark == b.stress_mark;
}

bool same(const SyllableInfo& a, const SyllableInfo& b) {
  return a.phoneme_offset == b.phoneme_offset && a.spell == b.spell && same(a.lexcial_stress, b.lexcial_stress) &&
         std::equal(a.phones.begin(), a.phones.end(), b.phones.begin(), b.phones.end(),
                    [](const PhoneInfo& x, const PhoneInfo& y) { return same(x, y); });
}

// Every member of the two records, theirs and their syllables' and phones'.
bool same(const WordInfo& a, const WordInfo& b) {
  return same_base(a, b) && a.ref_phoneme == b.ref_phoneme && a.chn_label == b.chn_label &&
         a.chn_ref_label == b.chn_ref_label && same(a.stress, b.stress) && same(a.tone, b.tone) &&
         same(a.zh_tone, b.zh_tone) && same(a.linking, b.linking) && same(a.sense, b.sense) && same(a.er, b.er) &&
         same(a.extend, b.extend) && a.oov == b.oov && a.alt_pron == b.alt_pron && a.fake_pron == b.fake_pron &&
         a.sent_end == b.sent_end && a.only_consonant == b.only_consonant && a.merge_status == b.merge_status &&
         a.answer_end == b.answer_end && a.abbreviations_index == b.abbreviations_index &&
         a.start_index == b.start_index && a.span_start == b.span_start && a.span_size == b.span_size &&
         a.end_index == b.end_index && a.gwpp == b.gwpp && a.has_candidates == b.has_candidates &&
         a.candidates == b.candidates && a.fluency == b.fluency && a.accuracy == b.accuracy &&
         a.integrity == b.integrity && a.ref_tone == b.ref_tone && a.matched == b.matched && a.phn == b.phn &&
         a.acc_mark == b.acc_mark && a.accent == b.accent && a.norm_text == b.norm_text &&
         a.backup_text == b.backup_text && a.raw_text == b.raw_text && a.alt_label == b.alt_label &&
         a.user_pron == b.user_pron && a.from_reading == b.from_reading && a.syllable_closed == b.syllable_closed &&
         a.tone_given == b.tone_given && a.no_ref_phones == b.no_ref_phones && a.group_first == b.group_first &&
         a.group_last == b.group_last && a.group_text == b.group_text && a.recite_start == b.recite_start &&
         a.repeated == b.repeated &&
         std::equal(a.syllables.begin(), a.syllables.end(), b.syllables.begin(), b.syllables.end(),
                    [](const SyllableInfo& x, const SyllableInfo& y) { return same(x, y); });
}

size_t phone_count(const WordInfo& w) {
  size_t n = 0;
  for (const SyllableInfo& s : w.syllables) n += s.phones.size();
  return n;
}

bool has_phones(const WordInfo& w) { return !w.syllables.empty() && !w.syllables.front().phones.empty(); }

// English: a word that holds its sentence's accuracy above the unheard mark.
bool scored_heard(const WordInfo& w) {
  return (w.err_type == kErrNormal || w.err_type == kErrReplace) && has_phones(w) && w.accuracy >= 1.0f;
}

}  // namespace

void Process::PartText::cut(size_t n) {
  if (n >= ends.size()) return;
  text.resize(n == 0 ? 0 : ends[n - 1]);
  ends.resize(n);
}

void Process::PartText::add(const std::string& part) {
  text += part;
  ends.push_back(text.size());
}

// Words from the start that the last pass read as they are now and whose
// entries hold whatever follows them.
size_t Process::reusable_words(const std::vector<WordInfo>& aligned, size_t kept) const {
  const FreeSpeechMemo& m = free_speech_;
  if (!m.valid) return 0;
  const size_t n = std::min({kept, m.floors.size(), m.aligned.size()});
  size_t from = 0;
  while (from < n && same(m.aligned[from], aligned[from])) ++from;
  // The time floor comes from a word kept.
  if (m.first_heard >= from) return 0;
  if (!english()) return from;
  // English: a sentence of one word takes the sentence's score, and one
  // scored below the unheard mark loses every word; neither may hold for
  // the pass that scored the words kept nor for this one.
  size_t phones = from == 0 ? 0 : m.phones[from - 1];
  for (size_t i = from; i < kept; ++i) phones += phone_count(aligned[i]);
  if (m.first_scored >= from || m.floors.size() < 2 || kept < 2 || phones >= kMostPhonesOfAHeardSentence) return 0;
  return from;
}

bool Process::free_speech_partial(const std::atomic<bool>* run, std::string& text, int& code) {
  if (run == nullptr || !*run || res_.post_packet == nullptr) return false;
  const std::vector<WordInfo>& aligned = chap_info_.sentences.front().words;
  const size_t kept = spoken_words();
  size_t from = reusable_words(aligned, kept);
  free_speech_words(aligned, kept, from);
  if (from > 0 && !free_speech_scores(from)) {
    from = 0;
    free_speech_words(aligned, kept, from);
  }
  code = kOk;
  if (from == 0) {
    code = post_process_->scorer().partialprocess(run, partial_record_, config_.mode, config_.looseness,
                                                  config_.pause_interval);
  }
  if (!*run || !free_speech_document(from, text)) {
    free_speech_.valid = false;
    return false;
  }
  return true;
}

void Process::free_speech_words(const std::vector<WordInfo>& aligned, size_t kept, size_t from) {
  FreeSpeechMemo& m = free_speech_;
  if (from == 0) {
    start_partial_record(0);
    m = FreeSpeechMemo();
  }
  SentInfo& s0 = partial_record_.sentences.front();
  s0.words.resize(from);
  m.aligned.resize(from);
  m.aligned.insert(m.aligned.end(), aligned.begin() + static_cast<std::ptrdiff_t>(from),
                   aligned.begin() + static_cast<std::ptrdiff_t>(kept));
  m.floors.resize(from);
  m.phones.resize(from);
  for (PartText* t : {&m.content, &m.ref_phones, &m.asr_phones, &m.entries, &m.english, &m.written}) t->cut(from);
  if (m.first_scored >= from) m.first_scored = SIZE_MAX;
  int floor = from > 0 ? m.floors.back() : partial_time_floor(aligned, kept, m.first_heard);
  const bool dump = res_.option != nullptr && res_.option->log_level < 2 && res_.log;
  for (size_t i = from; i < kept; ++i) {
    WordInfo word = aligned[i];
    if (dump) res_.log->debug("[partialprocess] asr result : {}", json(word).dump());
    std::string content, ref_phones, asr_phones;
    parse_partial_word(word, floor, content, ref_phones, asr_phones);
    if (dump) res_.log->debug("[partialprocess] asr result wordinfo : {}", json(word).dump());
    m.floors.push_back(floor);
    m.phones.push_back((m.phones.empty() ? 0 : m.phones.back()) + phone_count(word));
    m.content.add(content);
    m.ref_phones.add(ref_phones);
    m.asr_phones.add(asr_phones);
    s0.words.push_back(std::move(word));
  }
  std::string content = m.content.text, ref_phones = m.ref_phones.text, asr_phones = m.asr_phones.text;
  finish_partial_texts(content, ref_phones, asr_phones);
  s0.label = content;
}

bool Process::free_speech_scores(size_t from) {
  std::vector<WordInfo>& words = partial_record_.sentences.front().words;
  if (from >= words.size()) return true;
  SentInfo part;
  part.words.assign(std::make_move_iterator(words.begin() + static_cast<std::ptrdiff_t>(from)),
                    std::make_move_iterator(words.end()));
  words.resize(from);
  post::EvalType& scorer = post_process_->scorer();
  scorer.set_mode(config_.mode);
  res_.post_packet->align_syl(part);
  scorer.calc_every_score(part, config_.looseness, true, true, config_.pause_interval);
  words.insert(words.end(), std::make_move_iterator(part.words.begin()), std::make_move_iterator(part.words.end()));
  return !(english() && std::fabs(part.accuracy) < kUnheardAccuracy);
}

bool Process::free_speech_document(size_t from, std::string& text) {
  FreeSpeechMemo& m = free_speech_;
  SentInfo& s0 = partial_record_.sentences.front();
  const std::vector<WordInfo>& words = s0.words;
  const uint64_t scale = static_cast<uint64_t>(std::max(config_.scale, 0));
  try {
    for (size_t i = from; i < words.size(); ++i) {
      json entry = json::object();
      std::string part;
      to_freedom_partial_entry(entry, part, words[i], i == 0, i > 0 && words[i - 1].sent_end, scale, 0, config_.ratio,
                               lang_, config_.precision);
      m.entries.add(dump_compact(entry) + ",");
      m.english.add(part);
      m.written.add(written_part(words[i], mandarin()));
      if (english() && m.first_scored == SIZE_MAX && scored_heard(words[i])) m.first_scored = i;
    }
    partial_words_written_ = words.size() - from;
    s0.ref_label = m.written.text;
    std::string hypothesis;
    text = "{";
    if (freedom_partial_hypothesis(hypothesis, m.english.text, s0.ref_label, lang_)) {
      text += "\"hypothesis\":" + dump_compact(json(hypothesis)) + ",";
    }
    text += "\"wordInfo\":[";
    text.append(m.entries.text, 0, m.entries.text.empty() ? 0 : m.entries.text.size() - 1);
    text += "]}";
  } catch (const json::exception&) {
    return false;  // not UTF-8 throughout: the tree is written and refused as the reply is
  }
  m.valid = true;
  return true;
}

}  // namespace pev
