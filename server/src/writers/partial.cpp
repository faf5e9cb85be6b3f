// Partial results of the real-time modes, written after every processed
// chunk: the words so far, without fluency, syllables or phones.
#include "tools/common/common.h"
#include "writers/writer_util.h"
#include "writers/writers.h"

namespace pev {
namespace writer {

namespace {

namespace common = vorozeruduv::common;

// Spelling mode writes "confidence", "hypothesis" and times, where the other modes write "score"
// and the start and end index. The sentence overload of to_partial_json relies on "hypothesis"
// being present in spelling mode.
void partial_word(json& out, const WordInfo& word, const Ctx& ctx, const std::string& mode) {
  const bool wordspell = mode == "wordspell";
  out["refText"] = word.ref_text;
  if (ctx.cls == LangClass::kEnglish && (mode == "sentence" || mode == "chapter" || mode == "recite")) {
    out["fakePron"] = word.fake_pron;
  }
  const float x = ctx.scaled(word.score);
  if (wordspell) {
    const double confidence = ctx.round(x);
    out["confidence"] = confidence;
    // The raw label is shown only when it exists and the rounded confidence is above 1. Otherwise
    // the plain label is shown, and that may be the "***" which the sentence text leaves out.
    out["hypothesis"] = (!word.raw_label.empty() && confidence > 1.0) ? word.raw_label : word.label;
    // Letter times carry no offset here.
    out["startTime"] = static_cast<uint64_t>(10) * static_cast<uint64_t>(int64_t{word.start_time});
    out["endTime"] = static_cast<uint64_t>(10) * static_cast<uint64_t>(int64_t{word.end_time});
  } else {
    out["score"] = ctx.round(x);
  }
  // An English word out of the vocabulary still takes its type from the error when fake_pron is 1.
  // Without that it becomes "oov", as do words of other languages. In spelling mode such a word
  // gets no type at all.
  const bool typed_by_error = ctx.cls == LangClass::kMandarin || ctx.cls == LangClass::kJapanese ||
                              (ctx.cls == LangClass::kEnglish && (!word.oov || word.fake_pron == 1));
  if (typed_by_error) {
    out["type"] = type_name(word.err_type);
  } else if (!wordspell) {
    out["type"] = "oov";
  }
  if (!wordspell) {
    out["startIndex"] = word.start_index;
    out["endIndex"] = word.end_index;
  }
}

// A word of free speech shows its text; a word of a segment still being
// spoken has none yet (the recogniser gives it at the segment's end) and
// shows the word heard.
void freedom_partial_word(json& out, const WordInfo& word, const Ctx& ctx) {
  // When both the reference text is empty and the label is "***", the hypothesis is the empty
  // reference text, not the placeholder.
  const bool unnamed = word.ref_text.empty() && word.label != "***";
  out["hypothesis"] = unnamed ? word.label : word.ref_text;
  out["score"] = ctx.present(word.score);
}

// A word after a sentence end starts with a capital (a single letter is
// upper-cased whole).
std::string sentence_start(const std::string& text) {
  std::string h = common::trim(text);
  if (h.size() == 1) {
    ascii_upper(h);
  } else {
    capitalise_first(h);
  }
  return h;
}

}  // namespace

}  // namespace writer

void to_partial_json(nlohmann::json& out, const WordInfo& word, const unsigned long& scale,
                     const unsigned long& time_offset, const float& ratio, const std::string& lang, std::string mode,
                     const double& precision) {
  // Built on the first call and never destroyed, so the reference stays valid for every context,
  // even while the program is shutting down.
  static const std::string& kNoNotation = *new std::string();
  const writer::Ctx ctx(scale, time_offset, ratio, lang, precision, kNoNotation);
  writer::partial_word(out, word, ctx, mode);
}

void to_partial_json(nlohmann::json& out, const SentInfo& sentence, const unsigned long& scale,
                     const unsigned long& time_offset, const float& ratio, const std::string& lang,
                     const std::string& mode, const double& precision) {
  using namespace writer;
  static const std::string& kNoNotation = *new std::string();
  const Ctx ctx(scale, time_offset, ratio, lang, precision, kNoNotation);
  const bool wordspell = mode == "wordspell";
  std::string text;
  json entries = json::array();
  for (size_t i = 0; i < sentence.words.size(); ++i) {
    const WordInfo& w = sentence.words[i];
    // A replaced word joins the text only with a raw score above 0.1. Deleted and inserted words
    // still get an entry below, but add nothing to the text.
    const bool heard = w.err_type == kErrNormal || (w.err_type == kErrReplace && static_cast<double>(w.score) > 0.1);
    // English words are separated by a blank. Labels of other languages are joined directly.
    if (!wordspell && heard) text += w.label + (ctx.cls == LangClass::kEnglish ? " " : "");
    json e = json::object();
    partial_word(e, w, ctx, mode);
    if (wordspell) {
      // The spelling text is built from the hypothesis just written, not from the label, so the
      // choice between raw and plain label in partial_word also holds for the text.
      const json& h = member(e, "hypothesis");
      if (h != "***") text += (h.is_string() ? h.get<std::string>() : std::string()) + " ";
    } else {
      // The position in the sentence, counting the words that were left out of the text too.
      e["index"] = i;
    }
    entries.push_back(std::move(e));
  }
  if (mode == "recite" && ctx.cls == LangClass::kEnglish) {
    // Each English piece was added with one blank after it, so a text that is not empty ends in
    // that blank and exactly one character has to go.
    if (!text.empty()) text.pop_back();  // the trailing blank; the text is not trimmed
  } else {
    common::trim(text);
  }
  out["hypothesis"] = text;
  out["wordInfo"] = std::move(entries);
}

void to_freedom_partial_json(nlohmann::json& out, const WordInfo& word, const unsigned long& scale,
                             const unsigned long& time_offset, const float& ratio, const std::string& lang,
                             const double& precision) {
  static const std::string& kNoNotation = *new std::string();
  const writer::Ctx ctx(scale, time_offset, ratio, lang, precision, kNoNotation);
  writer::freedom_partial_word(out, word, ctx);
}

// Writes one entry and returns the piece that the word adds to the sentence text. The piece
// replaces the old content of text_part, so the caller has to append it before the next call.
void to_freedom_partial_entry(nlohmann::json& out, std::string& text_part, const WordInfo& word, bool first,
                              bool after_end, const unsigned long& scale, const unsigned long& time_offset,
                              const float& ratio, const std::string& lang, const double& precision) {
  using namespace writer;
  static const std::string& kNoNotation = *new std::string();
  const Ctx ctx(scale, time_offset, ratio, lang, precision, kNoNotation);
  freedom_partial_word(out, word, ctx);
  std::string h = out["hypothesis"].get<std::string>();
  if (after_end) {
    h = sentence_start(h);
    out["hypothesis"] = h;
  }
  // The piece is taken after the sentence-start capital but before the first-word capital. For a
  // first word "hello" the piece is "hello " while the entry shows "Hello". The English text gets
  // its capital later in freedom_partial_hypothesis.
  text_part = h + " ";
  if (first) {
    // After the text took the word: the text is capitalised as a whole.
    capitalise_first(h);
    out["hypothesis"] = h;
  }
}

// English joins the collected pieces and Mandarin takes the sentence's own text. For other
// languages the result is false, the output string is untouched, and the caller writes no
// "hypothesis".
bool freedom_partial_hypothesis(std::string& out, const std::string& text_parts, const std::string& sentence_text,
                                const std::string& lang) {
  using namespace writer;
  switch (lang_class(lang)) {
    case LangClass::kEnglish:
      out = common::trim(text_parts);
      capitalise_first(out);
      return true;
    case LangClass::kMandarin:
      out = sentence_text;
      return true;
    default:
      return false;
  }
}

void to_freedom_partial_json(nlohmann::json& out, const SentInfo& sentence, const unsigned long& scale,
                             const unsigned long& time_offset, const float& ratio, const std::string& lang,
                             const double& precision) {
  std::string text, part;
  nlohmann::json entries = nlohmann::json::array();
  for (size_t i = 0; i < sentence.words.size(); ++i) {
    nlohmann::json e = nlohmann::json::object();
    // The first word is never treated as following a sentence end. Its capital comes from the
    // separate flag for the first word.
    const bool after_end = i > 0 && sentence.words[i - 1].sent_end;
    to_freedom_partial_entry(e, part, sentence.words[i], i == 0, after_end, scale, time_offset, ratio, lang, precision);
    text += part;
    entries.push_back(std::move(e));
  }
  std::string hypothesis;
  if (freedom_partial_hypothesis(hypothesis, text, sentence.ref_label, lang)) out["hypothesis"] = hypothesis;
  out["wordInfo"] = std::move(entries);
}

}  // namespace pev
