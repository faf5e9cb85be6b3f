/*
 * Edits the JSON reply of a take in place: placeholder results for free speech without words, the
 * tip, the grammar score and the reference phoneme string. The rules share no state but the reply
 * itself, chiefly the tip under result.audioInfo, which later rules read and may replace, so their
 * order matters. Session::finish_rules runs the profanity, no-hypothesis and no-speech rules in
 * that order, and the grammar score last because it depends on the tip they leave.
 */
#include "session_rules.h"

#include "core/lang.h"
#include "writers/presentation.h"

namespace pev {

namespace {

using nlohmann::json;

const char kTipKey[] = "tipId";

// The literals fix the number type in the reply: 0.0 is written as a float and 0 as an integer.
json zero_fluency() { return {{"overall", 0.0}, {"pause", 0}, {"speed", 0}}; }

// With phonemes off the syllables key is absent; with it on the key is there with an empty array.
json english_sentence(bool phonemes) {
  json word = {{"endTime", 0}, {"hypothesis", "***"}, {"score", 0.0}, {"startTime", 0}};
  if (phonemes) word["syllables"] = json::array();
  return {{"endTime", 0}, {"hypothesis", "***"},       {"startTime", 0},
          {"score", 0.0}, {"fluency", zero_fluency()}, {"wordInfo", json::array({word})}};
}

json mandarin_sentence(bool phonemes) {
  json character = {{"endTime", 0},        {"hypothesis", "***"},
                    {"overall", 0.0},      {"startTime", 0},
                    {"toneRef", 0},        {"toneScore", 0.0},
                    {"rawPinyin", "***"},  {"toneSoundLike", -1},
                    {"tonePinyin", "***"}, {"pause", {{"duration", 0}, {"type", 0}}},
                    {"pinyin", "***"},     {"phn", 0.0}};
  if (phonemes) character["phonemes"] = json::array();
  return {{"endTime", 0},   {"hypothesis", "***"},       {"startTime", 0},
          {"overall", 0.0}, {"fluency", zero_fluency()}, {"characters", json::array({character})}};
}

// Appends and never replaces, so a second call on the same result leaves two sentences.
void append_sentence(json& result, json sentence) {
  json& list = result["sentenceInfo"];
  if (!list.is_array()) list = json::array();
  list.push_back(std::move(sentence));
}

// The result's tip, or empty when it has none.
std::string tip_of(const json& out) {
  auto r = out.find("result");
  if (r == out.end() || !r->is_object()) return {};
  auto a = r->find("audioInfo");
  if (a == r->end() || !a->is_object()) return {};
  auto t = a->find(kTipKey);
  return t != a->end() && t->is_string() ? t->get<std::string>() : std::string();
}

// Levels that are missing or not objects are replaced by empty ones; existing objects keep their
// other keys.
void set_tip(json& out, const char* tip) {
  json& result = out["result"];
  if (!result.is_object()) result = json::object();
  json& audio = result["audioInfo"];
  if (!audio.is_object()) audio = json::object();
  audio[kTipKey] = tip;
}

// An empty tip is not neutral, so a reply without a tip does not gain one from the profanity rule.
bool neutral_tip(const std::string& tip) { return tip == "90001" || tip == "00000"; }

}  // namespace

// Languages other than Mandarin and English leave the result untouched. Without `full`, scores,
// times and audioInfo already in the result stay as they are; with it they are overwritten, and
// audioInfo is replaced whole, dropping its other keys.
void empty_freedom_result(json& result, const std::string& lang, bool phonemes, uint64_t audio_length_ms, bool full) {
  const bool zh = util::Lang::normalize(lang) == kZhTag;
  if (!zh && !util::Lang::is_en(lang)) return;
  if (zh) {
    result["phn"] = 0.0;
    result["pinyin"] = "***";
  }
  result["wpm"] = 0;
  result["waveTime"] = audio_length_ms;
  if (full) {
    result["accuracy"] = 0.0;
    result["overall"] = 0.0;
    result["startTime"] = 0;
    result["endTime"] = 0;
    result["fluency"] = zero_fluency();
    result["hypothesis"] = "***";
    result["audioInfo"] = {{"clip", 0.0}, {"snr", 0.0}, {kTipKey, "90002"}, {"volume", 0.0}};
  }
  append_sentence(result, zh ? mandarin_sentence(phonemes) : english_sentence(phonemes));
}

// Mandarin replaces a neutral tip whatever the score. English also needs an overall value, below
// 70 unless the mode is freedom: in another mode 69 gets the tip and 70 does not.
void profanity_tip(json& out, const std::string& lang, const std::string& mode, int verdict,
                   const std::vector<std::string>& personal_places) {
  const std::string tip = tip_of(out);
  if (verdict == 0 || tip == "90003") return;
  if (util::Lang::normalize(lang) == kZhTag) {
    if (neutral_tip(tip)) set_tip(out, "90006");
    return;
  }
  if (!util::Lang::is_en(lang)) return;
  const json& result = out["result"];
  auto overall = result.find("overall");
  if (overall == result.end() || !(*overall < 70 || mode == "freedom")) return;
  if (mode == "freedom" && !personal_places.empty()) {
    auto h = result.find("hypothesis");
    std::string hypothesis = h != result.end() && h->is_string() ? h->get<std::string>() : std::string();
    // Only the hypothesis is lowered, and only A to Z, so a listed place must be in lower case to
    // match. The search is by substring: "york" also matches inside "yorkshire".
    for (char& c : hypothesis) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const std::string& place : personal_places) {
      if (hypothesis.find(place) != std::string::npos) return;
    }
  }
  if (neutral_tip(tip)) set_tip(out, "90006");
}

void no_hypothesis_tip(json& out, const std::string& mode, const Logger& err_log) {
  if (mode != "freedom" && mode != "word") return;
  auto r = out.find("result");
  const json* h = nullptr;
  if (r != out.end() && r->is_object()) {
    auto it = r->find("hypothesis");
    if (it != r->end() && it->is_string()) h = &*it;
  }
  if (h == nullptr) {
    if (err_log) err_log->error("json_output[\"result\"][\"hypothesis\"] does not exist or is not a string.");
    return;
  }
  if (*h != "***" && *h != "") return;
  auto a = r->find("audioInfo");
  if (a == r->end() || !a->is_object()) {
    if (err_log) err_log->error("json_output[\"result\"][\"audioInfo\"] does not exist or is not an object.");
    return;
  }
  // A missing tip reads as null and is set too. "90007" is kept, but "90006" from the profanity
  // rule gives way.
  if (a->value(kTipKey, json()) != "90007") (*a)[kTipKey] = "90002";
}

// Overrides whatever tip stands, including "90006", so grammar_score then computes a score instead
// of writing zero.
void no_speech_tip(json& out, bool no_speech) {
  if (no_speech) set_tip(out, "90007");
}

void grammar_score(json& out, const std::string& lang, const std::string& mode, float grammar, int scale,
                   double precision) {
  if (!util::Lang::is_en(lang) || !(mode == "qa" || mode == "extchoice" || mode == "retell" || mode == "topic")) {
    return;
  }
  json& result = out["result"];
  if (!result.is_object()) result = json::object();
  if (tip_of(out) == "90006") {
    result["grammar"] = 0.0;
    return;
  }
  // A grammar value of 80 with scale 5 gives 80 * 5 / 100 = 4.0 before the precision step.
  const float scaled = grammar * static_cast<float>(scale) / 100.0f;
  result["grammar"] = change_score_by_precision(scaled, precision);
}

// Joins the phonemes with single spaces: entries "k" and "ae" are dumped with their quotes, which
// the last loop strips, giving k ae. An entry without a phoneme adds the word null, and a missing
// or empty list gives an empty string.
void reference_phoneme_string(json& result) {
  std::string text;
  auto phonemes = result.find("phonemes");
  if (phonemes != result.end() && (phonemes->is_array() || phonemes->is_object())) {
    for (const json& e : *phonemes) {
      const auto p = e.is_object() ? e.find("phoneme") : e.end();
      text += (e.is_object() && p != e.end() ? p->dump() : std::string("null")) + " ";
    }
  }
  if (!text.empty()) text.pop_back();
  const size_t lead = text.find_first_not_of(' ');
  text = lead == std::string::npos ? std::string() : text.substr(lead);
  std::string plain;
  for (char c : text) {
    if (c != '"') plain += c;
  }
  result["refPhonemes"] = plain;
}

}  // namespace pev
