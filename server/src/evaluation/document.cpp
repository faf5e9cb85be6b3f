// Rewrites of a written result document: the per-language clean-up of the
// final result and the failed result over low-scored English documents.
#include "core/lang.h"
#include "evaluation/process.h"

namespace pev {

namespace {

using nlohmann::json;

// Number of elements of an array or object; anything else counts as none.
size_t element_count(const json& v) { return v.is_array() || v.is_object() ? v.size() : 0; }

// The entry's "hypothesis" as compact JSON text without its first and last
// character (a string: its text with escapes kept).
std::string hypothesis_text(const json& entry) {
  auto it = entry.find("hypothesis");
  const std::string text = it == entry.end() ? std::string("null") : it->dump();
  return text.size() < 2 ? std::string() : text.substr(1, text.size() - 2);
}

// A member of an object entry; null when absent or not an object.
json member(const json& entry, const char* key) {
  // Returns a copy and never indexes a missing key, so two entries can be compared through it
  // without adding members. Two absent members both come back null and so compare equal.
  if (!entry.is_object()) return json();
  auto it = entry.find(key);
  return it == entry.end() ? json() : *it;
}

// A missing or non-string type gives an empty string, which matches none of the type names.
// kept_entries therefore keeps such an entry but adds none of its text.
std::string type_of(const json& entry) {
  auto it = entry.find("type");
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool type_in(const json& entry, std::initializer_list<const char*> types) {
  const std::string t = type_of(entry);
  for (const char* one : types) {
    if (t == one) return true;
  }
  return false;
}

// The joined hypotheses without the final blank; empty leaves `target` as it was.
void store_hypothesis(json& target, std::string joined) {
  // Callers end each appended text with a blank, so exactly one character has to go. The string is
  // taken by value: the caller's copy keeps its blank, which the chapter branch relies on when it
  // chains sentences.
  if (joined.empty()) return;
  joined.pop_back();
  target["hypothesis"] = joined;
}

// The entries of `list` that are not inserted; the hypotheses of the normal,
// replaced and repeated ones joined into `joined`.
json kept_entries(const json& list, std::string& joined) {
  // A list that is absent or not an array yields an empty array, and callers write that back in
  // its place.
  json kept = json::array();
  if (!list.is_array()) return kept;
  for (const json& e : list) {
    if (type_of(e) == "insert") continue;
    // Normal "the", inserted "uh", deleted "big" and replaced "cat" give the text "the cat " and
    // three kept entries: a deleted word stays in the list but not in the text.
    if (type_in(e, {"normal", "replace", "repeat"})) joined += hypothesis_text(e) + " ";
    kept.push_back(e);
  }
  return kept;
}

// Only reads the list, so the entries stay in the document. The filter is a plain function
// pointer, so a lambda passed here cannot capture.
void join_where(const json& list, std::string& joined, bool (*take)(const json&)) {
  if (!list.is_array()) return;
  for (const json& e : list) {
    if (take(e)) joined += hypothesis_text(e) + " ";
  }
}

// Word-check entries of type delete or normal whose heard phone differs
// from the reference become replaced; a deleted entry heard as its own
// phone shows "***".
void rewrite_wordcheck(json& result) {
  std::string joined;
  json& list = result["phonemes"];
  if (list.is_array()) {
    for (json& e : list) {
      // Entries already shown as "***" add nothing to the joined text and keep their type.
      if (!e.is_object() || member(e, "hypothesis") == "***") continue;
      const std::string type = type_of(e);
      const json hyp = member(e, "hypothesis");
      const json ref = member(e, "phoneme");
      // The type is tested on the value read before any change. A deleted entry with phoneme "ae"
      // and hypothesis "eh" becomes replaced and adds "eh "; with "ae" on both sides it stays
      // deleted, shows "***" and adds nothing.
      if (type == "delete" && hyp != ref) {
        e["type"] = "replace";
        joined += hypothesis_text(e) + " ";
      } else if (type == "normal" && ref != hyp) {
        e["type"] = "replace";
        joined += hypothesis_text(e) + " ";
      } else if (type == "delete") {
        e["hypothesis"] = "***";
      } else {
        joined += hypothesis_text(e) + " ";
      }
    }
  }
  store_hypothesis(result, joined);
}

void set_zero_scores(json& o, std::initializer_list<const char*> keys) {
  for (const char* k : keys) o[k] = 0.0;
}

// An entry of the failed result: no score, heard as nothing, deleted unless
// it was out of vocabulary.
void fail_entry(json& e) {
  if (!e.is_object()) return;
  e["score"] = 0.0;
  e["hypothesis"] = "***";
  if (type_of(e) != "oov") e["type"] = "delete";
}

// Sets only the heard text and score of the phones; their type stays as written. Indexing a
// missing key creates it as null, which the array tests then turn away.
void fail_phonemes_of_syllables(json& word) {
  json& syllables = word["syllables"];
  if (!syllables.is_array()) return;
  for (json& s : syllables) {
    json& phonemes = s["phonemes"];
    if (!phonemes.is_array()) continue;
    for (json& p : phonemes) {
      if (!p.is_object()) continue;
      p["hypothesis"] = "***";
      p["score"] = 0.0;
    }
  }
}

}  // namespace

// Turns the document into a failed result when the overall score is under a limit that depends on
// the length of the reference text. At scale 100 the limit is 40 for up to 10 words and 20 from 11
// on: an overall of 30 fails with 8 words and stands with 12. A score equal to the limit stands.
void Process::change_score(json& result, int scale) const {
  auto ref = result.find("refText");
  std::vector<std::string> pieces;
  // The dumped text keeps its quotes, but they cling to the first and last word and add no piece.
  // A missing refText counts as one piece, so the limit for short texts applies.
  vorozeruduv::common::split(ref == result.end() ? std::string("null") : ref->dump(), pieces, " ", true);
  const size_t n = pieces.size();
  // Multiplying before the integer division matters, since 40 / 100 alone would be 0. Both limits
  // round down: scale 4 gives 1 and 0.
  const int t1 = scale * 40 / 100;
  const int t2 = scale / 5;
  auto overall = result.find("overall");
  if (overall == result.end() || !overall->is_number()) return;
  if (!((*overall < t1 && n <= 10) || (*overall < t2 && n >= 11))) return;
  const std::string& mode = config_.mode;
  if (mode == "sentence" || mode == "word") {
    set_zero_scores(result, {"overall", "accuracy"});
    if (mode == "sentence") {
      result["integrity"] = 0.0;
      result["fluency"]["overall"] = 0.0;
      json& rhythm = result["rhythm"];
      rhythm["overall"] = 0.0;
      for (const char* k : {"stress", "tone", "sense"}) rhythm[k] = 0;
    }
    json& words = result["wordInfo"];
    if (!words.is_array()) return;
    for (json& w : words) {
      if (!w.is_object()) continue;
      fail_entry(w);
      w["accuracy"] = 0.0;
      if (mode == "sentence") w["integrity"] = 0.0;
      fail_phonemes_of_syllables(w);
    }
  } else if (mode == "phoneme") {
    set_zero_scores(result, {"overall", "accuracy", "integrity"});
    json& phonemes = result["phonemes"];
    if (!phonemes.is_array()) return;
    for (json& p : phonemes) fail_entry(p);
  } else if (mode == "chapter") {
    set_zero_scores(result, {"overall", "accuracy", "integrity"});
    json& fluency = result["fluency"];
    // Fluency may be an object or a plain value here. Setting a key on a number would throw, so
    // the shape is tested first; a missing one arrives as null and becomes 0.0.
    if (fluency.is_object()) {
      for (const char* k : {"overall", "pause", "speed"}) fluency[k] = 0;
    } else {
      fluency = 0.0;
    }
    json& sentences = result["sentenceInfo"];
    if (!sentences.is_array()) return;
    for (json& s : sentences) {
      if (!s.is_object()) continue;
      s["score"] = 0.0;
      s["hypothesis"] = "***";
      s["fluency"]["overall"] = 0.0;
      json& words = s["wordInfo"];
      if (!words.is_array()) continue;
      // Words inside a chapter get the entry-level changes only; their syllables are not visited
      // as they are in word and sentence mode.
      for (json& w : words) fail_entry(w);
    }
  }
}

// Runs after the writers have filled the document. Languages other than English and Mandarin pass
// through unchanged, and only the English path reads or clears the detection flag.
void Process::rewrite_document(json& result, int* detection_flag) const {
  if (english()) {
    english_rewrite(result, detection_flag);
    return;
  }
  if (!mandarin()) return;
  const std::string& mode = config_.mode;
  // The joined text is thrown away, so the Mandarin clean-up leaves every "hypothesis" as the
  // writer set it.
  auto drop_inserted = [](json& holder) {
    std::string unused;
    holder["characters"] = kept_entries(holder["characters"], unused);
  };
  if (mode == "word" || mode == "sentence" || mode == "elective" || mode == "recite") {
    drop_inserted(result);
  } else if (mode == "chapter" || mode == "poem") {
    json& sentences = result["sentenceInfo"];
    if (!sentences.is_array()) return;
    for (json& s : sentences) {
      if (s.is_object()) drop_inserted(s);
    }
  }
}

void Process::english_rewrite(json& result, int* detection_flag) const {
  const std::string& mode = config_.mode;
  const std::vector<WordInfo>& w = words();
  const bool flagged_mode = mode == "sentence" || mode == "word" || mode == "chapter";
  // One well-spoken long word is enough to clear a raised flag, and with it the failed result
  // below. This looks at the word records, not at the document, and needs at least three of them.
  if (detection_flag != nullptr && *detection_flag != 0 && w.size() >= 3 && flagged_mode) {
    for (const WordInfo& word : w) {
      const int e = word.err_type;
      if ((e != kErrNormal && e != kErrReplace && e != kErrRepeat) || word.syllables.size() < 2) continue;
      size_t count = 0;
      bool clear = true;
      // Starts at the second syllable, so phones of the first count neither for nor against the
      // word. Syllables of 2, 2 and 1 phones give a count of 3, which suffices if all three are
      // normal or replaced; 2 and 2 give only 2.
      for (size_t s = 1; s < word.syllables.size(); ++s) {
        for (const PhoneInfo& p : word.syllables[s].phones) {
          ++count;
          clear = clear && (p.err_type == kErrNormal || p.err_type == kErrReplace);
        }
      }
      if (count >= 3 && clear) {
        *detection_flag = 0;
        break;
      }
    }
  }
  // Read after the loop so that a flag cleared there also stops change_score here. The caller sees
  // the cleared value too, through the pointer.
  const bool flagged = detection_flag != nullptr && *detection_flag != 0;
  std::string joined;
  if (mode == "word" || mode == "sentence") {
    json kept = kept_entries(result["wordInfo"], joined);
    store_hypothesis(result, joined);
    // The filtered list must be back in place before the count and change_score, so that inserted
    // words neither help reach the minimum of three nor get rewritten as deleted ones.
    result["wordInfo"] = std::move(kept);
    if (flagged && element_count(result["wordInfo"]) >= 3) {
      const bool log = mode == "sentence" && res_.log;
      if (log) res_.log->debug("[postprocess] before change_core,result: {}", result.dump());
      change_score(result, config_.scale);
      if (log) res_.log->debug("[postprocess] after change_core,result: {}", result.dump());
    }
  } else if (mode == "chapter") {
    std::string chapter;
    json& sentences = result["sentenceInfo"];
    if (sentences.is_array()) {
      for (json& s : sentences) {
        if (!s.is_object()) continue;
        std::string one;
        json kept = kept_entries(s["wordInfo"], one);
        store_hypothesis(s, one);
        if (!one.empty()) chapter += one;  // one still ends with its blank
        s["wordInfo"] = std::move(kept);
      }
    }
    store_hypothesis(result, chapter);
    // The minimum of three applies to sentences here, however many words they hold.
    if (flagged && element_count(result["sentenceInfo"]) >= 3) change_score(result, config_.scale);
  } else if (mode == "phoneme") {
    json kept = kept_entries(result["phonemes"], joined);
    if (flagged && element_count(result["phonemes"]) >= 3) change_score(result, config_.scale);
    vorozeruduv::common::trim(joined);
    result["phonemes"] = std::move(kept);
    if (!joined.empty()) result["hypothesis"] = joined;
  } else if (mode == "wordcheck") {
    rewrite_wordcheck(result);
  } else if (mode == "sentencecheck") {
    // Inserted words are part of the text in this mode, and deleted ones too as long as something
    // was heard for them. The list itself is not filtered.
    join_where(result["wordInfo"], joined, [](const json& e) {
      return type_in(e, {"insert", "replace", "normal", "repeat", "delete"}) && member(e, "hypothesis") != "***";
    });
    store_hypothesis(result, joined);
  } else if (mode == "recite") {
    // Inserted and deleted words are left out of the text, yet their entries stay in the list.
    join_where(result["wordInfo"], joined, [](const json& e) { return type_in(e, {"replace", "normal", "repeat"}); });
    store_hypothesis(result, joined);
  }
}

}  // namespace pev
