// Word path, first stage: the recognised word text becomes a list of word
// items (in mode "freedom" through the post-processor and the language's
// preprocessor), and every item gets its possible pronunciations. Also the
// result of an open mode that heard no text: one word carrying every heard
// phone.
#include "core/lang.h"
#include "pev/dict/zipdict.h"
#include "pev/preprocess/clitics.h"
#include "pev/preprocess/preprocess.h"
#include "pev/tables/lang_tables.h"
#include "recogniser/mapping/pass.h"
#include "tools/common/common.h"

namespace d2azer {
namespace mapping {

namespace {

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Dictionary phones without syllable and stress marks, single-blank joined.
std::string clean_phones(const std::string& phones) {
  std::string bare;
  for (char c : phones) {
    if (c != ',' && c != '-' && c != '\'') bare += c;
  }
  Strings pieces;
  vorozeruduv::common::split(bare, pieces, " ", true);
  return vorozeruduv::common::merge_vec(pieces, " ", "", "");
}

// No clitic after a word (a row past the contractions table).
constexpr size_t kNoClitic = static_cast<size_t>(-1);

// Every dictionary pronunciation of `word`, cleaned, each followed by the
// clitic of row `clitic` of the contractions table as it sounds after it.
Strings dictionary_readings(const pev::dict::ZipDict* dict, const std::string& word, size_t clitic = kNoClitic) {
  Strings out;
  std::vector<pev::syllable> entries;
  if (dict == nullptr || !dict->get_syllable(entries, word)) return out;
  for (const pev::syllable& e : entries)
    out.push_back(clean_phones(pev::pre::clitic_after(clean_phones(e.phones), clitic)));
  return out;
}

// `text` without the sentence and clause marks, ASCII or full-width.
std::string without_marks(std::string text) {
  static const char* const kMarks[] = {"。", "？", "！", "；", "，", "、", "?", "!", ".", ";", ","};
  for (const char* m : kMarks) text = vorozeruduv::common::replace_str(text, m, "");
  return text;
}

std::string trimmed(std::string s) {
  vorozeruduv::common::trim(s);
  return s;
}

}  // namespace

bool MappingPass::word_path() {
  word_items();
  if (zh_) {
    mandarin_item_phones();
  } else if (en_) {
    english_item_phones();
  }
  if (!word_groups()) return false;
  if (d_.mode_ == "sentencecheck" || d_.mode_ == "wordspell") return check_mode_words();
  if (d_.mode_ == "recite" && en_) return en_recite_words();
  open_mode_words();
  return true;
}

void MappingPass::word_items() {
  const std::string text = word_text();
  debug(final_ ? "all words = {}" : "words = {}", text);
  vorozeruduv::common::split(text, items_, " ", false);
  // No word text: no word was heard (not one empty word, which no reading has).
  if (text.empty()) items_.clear();
  if (d_.mode_ != "freedom" || !(eos_ || final_)) return;

  std::string post;
  if (d_.post_ == nullptr || d_.post_->process(text, post, true, true, false) != 0) post = text;
  if (final_) {
    post = Aligner::update_post_output(d_.post_text_, post, d_.lang_);
  } else {
    d_.post_text_ += post;
  }
  post = trimmed(post);
  info("after post : {} -> {}", text, post);

  Strings marks;
  if (final_ && en_) marks = {"?", "!", ".", ";"};
  if (final_ && zh_) marks = {"。", "？", "！", "；"};
  // The English dictionary goes only to the English preprocessor.
  const void* dict = en_ ? static_cast<const void*>(d_.dict_) : nullptr;
  if (d_.pre_ != nullptr) d_.pre_->process(post_words_, post, d_.mode_, dict, {}, marks, "", d_.symbol_);
  // A character's text is the character: the punctuation the preprocessor
  // leaves on an unknown one belongs to the sentence (its end mark).
  if (zh_) {
    for (pev::WordInfo& w : post_words_) w.ref_text = without_marks(w.ref_text);
  }
  items_.clear();
  for (const pev::WordInfo& w : post_words_) {
    if (w.ref_phoneme.empty() || !en_ || (d_.dict_ != nullptr && d_.dict_->find(w.label))) {
      items_.push_back(w.label);
    } else {
      items_.push_back(w.label + "|" + w.ref_phoneme);
    }
  }
}

void MappingPass::mandarin_item_phones() {
  Words records;
  const Words* source = &post_words_;
  if (post_words_.empty()) {
    // The pass's own word text (the segment's text is already handed over
    // to the utterance's at a segment end).
    const std::string text = vorozeruduv::common::replace_str(word_text(), " ", "");
    if (d_.pre_ != nullptr) {
      status_ = d_.pre_->process(records, text, d_.mode_, nullptr, {}, {}, "", d_.symbol_);
      if (status_ != 0 && d_.err_logger_) {
        d_.err_logger_->error("[update_word_info] [{}] text : {}, error : {}", d_.uuid_, text, status_);
      }
    }
    source = &records;
    // The items are the front end's words, as on a pass that ran it over
    // the post-processed text: the word pieces of the text need not be one
    // per word (a piece it drops, a number it reads as several characters),
    // and every item needs its slot.
    items_.clear();
    for (const pev::WordInfo& w : records) items_.push_back(w.label);
  }
  for (const pev::WordInfo& w : *source) {
    item_phones_.push_back({w.err_type == pev::kErrOov ? std::string("OOV") : w.chn_ref_label});
    slot_texts_.push_back(w.label);
  }
}

void MappingPass::english_item_phones() {
  size_t i = 0;
  while (i < items_.size()) {
    std::string& item = items_[i];
    if (d_.dict_ != nullptr && d_.dict_->find(item)) {
      item_phones_.push_back(dictionary_readings(d_.dict_, item));
    } else if (item.find('|') != std::string::npos) {
      Strings pieces;
      vorozeruduv::common::split(item, pieces, "|", true);
      item = pieces.empty() ? std::string() : pieces[0];
      if (pieces.size() != 2) continue;  // examined again as the plain first piece
      item_phones_.push_back({clean_phones(pieces[1])});
    } else if (item.find('\'') != std::string::npos) {
      Strings readings;
      for (size_t row = 0; row < pev::contractions.size(); ++row) {
        const std::string& suffix = pev::contractions[row].first;
        if (!ends_with(item, suffix)) continue;
        const std::string stem = item.substr(0, item.size() - suffix.size());
        if (d_.dict_ != nullptr && d_.dict_->find(stem)) readings = dictionary_readings(d_.dict_, stem, row);
        break;
      }
      if (readings.empty()) readings = {"OOV"};
      item_phones_.push_back(std::move(readings));
    } else {
      item_phones_.push_back({"OOV"});
    }
    ++i;
  }
  slot_texts_ = items_;  // each item is its word by now
}

bool MappingPass::empty_text_result() {
  pev::WordInfo w;
  w.label = word_text();
  w.gwpp = -10.0f;
  w.err_type = pev::kErrNormal;
  const Strings& phones = *heard_.phones;
  if (phones.empty() || d_.mode_ == "freedom") return false;
  Phones& out = phones_of(w);
  for (size_t i = 0; i < phones.size(); ++i) {
    pev::PhoneInfo p;
    p.label = Aligner::remove_tone(phones[i]);
    p.gwpp_ = score(i < heard_.peaks->size() ? (*heard_.peaks)[i] : UINT64_MAX, phones[i]).gwpp();
    if (i < heard_.times->size()) {
      p.start_time = static_cast<int>((*heard_.times)[i].first);
      p.end_time = static_cast<int>((*heard_.times)[i].second);
    }
    p.err_type = pev::kErrNormal;
    out.push_back(std::move(p));
  }
  words_.push_back(std::move(w));
  return false;
}

}  // namespace mapping
}  // namespace d2azer
