// Answer grammar score: the perplexity of the recognised answer text under
// the word language model, mapped to 0..100; long answers sentence by
// sentence.
#include <algorithm>
#include <cmath>

#include "recogniser/driver/internal.h"

namespace d2azer {

namespace {

// At most this many words are scored as one text.
constexpr size_t kWholeTextWords = 15;
// From this many distinct answers on the score is raised by a tenth.
constexpr size_t kManyAnswers = 15;

std::vector<std::string> distinct_answers(const std::vector<pev::WordInfo>& words) {
  std::vector<std::string> answers;
  for (const pev::WordInfo& w : words) {
    if (std::find(answers.begin(), answers.end(), w.label) == answers.end()) answers.push_back(w.label);
  }
  return answers;
}

std::string without_markers(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != '<' && c != '>') out += c;
  }
  return out;
}

void lower_ascii(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// A finished sentence: single blanks, lower case, only blanks and a-z.
std::string tidy_sentence(const std::string& sentence) {
  std::string text = vorozeruduv::common::replace_str(sentence, "  ", " ");
  lower_ascii(text);
  std::string kept;
  for (char c : text) {
    if (c == ' ' || (c >= 'a' && c <= 'z')) kept += c;
  }
  return kept;
}

// Sentences of a punctuated text: '.', '?' and '!' end one (an end mark
// after an empty sentence gives an empty one); the last character ends a
// sentence that is not empty and belongs to it.
std::vector<std::string> split_sentences(const std::string& text) {
  std::vector<std::string> sentences;
  std::string current;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' || c == '?' || c == '!') {
      sentences.push_back(tidy_sentence(current));
      current.clear();
    } else if (i + 1 == text.size() && !current.empty()) {
      current += c;
      sentences.push_back(tidy_sentence(current));
      current.clear();
    } else {
      current += c;
    }
  }
  return sentences;
}

// The stretch of `text` from `pos` on that covers the sentence's characters
// in order (the text still carries the sub-word marks the sentence lost).
std::string stretch_of(const std::string& text, size_t& pos, const std::string& sentence) {
  std::string stretch;
  size_t k = 0;
  while (k < sentence.size() && pos < text.size()) {
    const char c = text[pos++];
    stretch += c;
    if (c == sentence[k]) ++k;
  }
  return stretch;
}

}  // namespace

float Process::grammar_curve(float perplexity) {
  if (std::isnan(perplexity)) return 0.0f;  // no perplexity at all scores nothing
  if (perplexity <= 20.0f) return 100.0f;
  if (perplexity <= 120.0f) return static_cast<float>(112.0 - 0.6 * static_cast<double>(perplexity));
  return 4800.0f / perplexity;
}

void Process::answer_grammar_score(const std::vector<pev::WordInfo>& words) {
  committed_word_result_ = "< " + committed_word_result_ + " >";
  std::string key = model_name_;
  if (two_output_ && key != "default") key += "_word";
  const std::vector<std::string> answers = distinct_answers(words);
  grammar_score_ = 0.0f;
  if (answers.empty()) return;
  if (answers.size() == 1) {
    grammar_score_ = 100.0f;
    return;
  }
  const size_t frames = static_cast<size_t>(search_.word.consumed);
  auto score = [&](const std::string& text) {
    return grammar_curve(ctc_->get_grammer_rscore(&word_encoder_out_, frames, text, key, lang_, mode_, false));
  };
  if (words.size() <= kWholeTextWords) {
    grammar_score_ = score(committed_word_result_);
  } else {
    committed_word_result_ = without_markers(committed_word_result_);
    lower_ascii(committed_word_result_);
    std::string punctuated;
    post_->process(committed_word_result_, punctuated, true, true, false);
    const std::vector<std::string> sentences = split_sentences(punctuated);
    size_t pos = 0;
    float sum = 0.0f;
    for (const std::string& sentence : sentences) {
      sum += score("< " + stretch_of(committed_word_result_, pos, sentence) + " >");
    }
    // Without a sentence the score stays 0.
    if (!sentences.empty()) grammar_score_ = sum / static_cast<float>(sentences.size());
  }
  if (answers.size() >= kManyAnswers) {
    grammar_score_ = static_cast<float>(std::min(100.0, static_cast<double>(grammar_score_) * 1.1));
  }
}

}  // namespace d2azer
