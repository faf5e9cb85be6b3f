// The reference check: every word ends with reference phones or is marked
// out of vocabulary; compounds, clitics and sub-word units fill the gaps.
#include <algorithm>

#include "core/option.h"
#include "core/record.h"
#include "pev/dict/zipdict.h"
#include "pev/preprocess/clitics.h"
#include "pev/preprocess/en/pre.h"
#include "pev/tables/lang_tables.h"

namespace pev {
namespace pre {

namespace {

// Words longer than this are not searched for two dictionary halves.
constexpr size_t kMaxCompoundBytes = 100;

// A word whose clitic ("'s", "'ll", ...) was split off by the token builder.
bool has_clitic(const pev::WordInfo& word) {
  return word.abbreviations_index >= 0 && static_cast<size_t>(word.abbreviations_index) < contractions.size();
}

// The word without its last clitic: "they'd" of "they'd've".
std::string stem_of(const pev::WordInfo& word) {
  const std::string& label = word.label;
  if (has_clitic(word)) {
    const std::string& clitic = contractions[static_cast<size_t>(word.abbreviations_index)].first;
    if (label.size() > clitic.size() && label.compare(label.size() - clitic.size(), clitic.size(), clitic) == 0) {
      return label.substr(0, label.size() - clitic.size());
    }
  }
  return label.substr(0, label.find('\''));
}

bool ends_with_text(const std::string& text, const std::string& tail) {
  return text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The last phone of a phone string without its stress mark ("" for none).
std::string last_phone(const std::string& phones) {
  std::vector<std::string> tokens;
  vorozeruduv::common::split(phones, tokens, " ", true);
  for (size_t k = tokens.size(); k-- > 0;) {
    std::string p = tokens[k];
    if (p == "-") continue;
    if (!p.empty() && (p[0] == '\'' || p[0] == ',')) p.erase(0, 1);
    return p;
  }
  return std::string();
}

// Whether a phone string's last blank-separated piece is `phone`.
bool ends_with_phone(const std::string& phones, const std::string& phone) {
  const size_t n = phones.size(), k = phone.size();
  return n >= k && phones.compare(n - k, k, phone) == 0 && (n == k || phones[n - k - 1] == ' ');
}

// Whether the last phone of a phone string is a vowel.
bool ends_in_vowel(const std::string& phones) { return in_list(en_vowels, last_phone(phones)); }

// How deep clitics are looked for inside clitics ("y'all'd've").
constexpr int kMaxCliticDepth = 4;

bool letters_or_apostrophe(const std::string& w) {
  return std::all_of(w.begin(), w.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\''; });
}

}  // namespace

std::string clitic_after(const std::string& stem_phones, size_t row) {
  if (row >= contractions.size()) return stem_phones;
  const std::string& written = contractions[row].first;
  const std::string& sound = contractions[row].second;
  // "'ve", "'d" and "'ll" after a consonant take a weak vowel: "they'd've"
  // is "they'd" "ax v".
  if ((written == "'ve" || written == "'d" || written == "'ll") && !ends_in_vowel(stem_phones)) {
    return stem_phones + " ax" + sound;
  }
  if (written != "'s") return stem_phones + sound;
  // "'s" takes the voice of the sound before it ("dog's" z, "cat's" s) and a
  // vowel after a sibilant ("boss's" ih z). A final "t s" or "d z" is one
  // phone, as the dictionary writes "cats" (k ae ts) and "beds" (b eh dz).
  const std::string last = last_phone(stem_phones);
  if (in_list(en_sibilants, last)) return stem_phones + " ih z";
  const std::string consonant = in_list(en_voiceless, last) ? "s" : "z";
  static const char* const kJoined[][3] = {{"t", "s", "ts"}, {"d", "z", "dz"}};
  for (const auto& j : kJoined) {
    if (last == j[0] && consonant == j[1] && ends_with_phone(stem_phones, last)) {
      return stem_phones.substr(0, stem_phones.size() - last.size()) + j[2];
    }
  }
  return stem_phones + " " + consonant;
}

std::string EnPreProcess::with_clitic(const pev::WordInfo& word, const std::string& stem_phones) {
  return has_clitic(word) ? clitic_after(stem_phones, static_cast<size_t>(word.abbreviations_index)) : stem_phones;
}

std::vector<std::string> EnPreProcess::stem_phones(const pev::dict::ZipDict& zip, const std::string& stem, int& fake,
                                                   int depth) const {
  std::vector<std::string> phones = variant_phones(zip, stem);
  if (!phones.empty() || depth >= kMaxCliticDepth) return phones;
  // "couldn't": the negation after its verb.
  if (ends_with_text(stem, "n't")) {
    for (const auto& p : stem_phones(zip, stem.substr(0, stem.size() - 3), fake, depth + 1)) {
      phones.push_back(p + (ends_in_vowel(p) ? " n t" : " ax n t"));
    }
    if (!phones.empty()) return phones;
  }
  // A stem with a clitic of its own: "they'd" of "they'd've".
  for (size_t row = 0; row < contractions.size(); ++row) {
    if (!ends_with_text(stem, contractions[row].first)) continue;
    const std::string inner = stem.substr(0, stem.size() - contractions[row].first.size());
    for (const auto& p : stem_phones(zip, inner, fake, depth + 1)) phones.push_back(clitic_after(p, row));
    if (!phones.empty()) return phones;
  }
  // The stem as two dictionary words.
  const size_t split = compound_split(stem);
  if (split != 0) {
    const size_t n = stem.size();
    vorozeruduv::common::split(generate_refphoneme({variant_phones(zip, stem.substr(0, n - split)),
                                                    variant_phones(zip, stem.substr(n - split))}),
                               phones, "|", true);
    fake = kFakeCompound;
  }
  return phones;
}

int EnPreProcess::check(std::vector<pev::WordInfo>& words, const std::string& mode, const void* dict) {
  static const pev::dict::ZipDict& kEmptyDict = *new pev::dict::ZipDict();
  const pev::dict::ZipDict& zip = dict != nullptr ? *static_cast<const pev::dict::ZipDict*>(dict) : kEmptyDict;

  if (words.empty()) return kErrNotReady;

  if (mode == "phoneme") {
    if (!check_phones(words)) return kErrAllOov;
  } else {
    find_compounds(words, zip);
    read_clitics(words, zip);
    read_subwords(words);
    if (std::all_of(words.begin(), words.end(), [](const auto& w) { return w.err_type == kErrOov; })) {
      return kErrAllOov;
    }
  }

  // The recogniser leaves the hot words of a word without phones out.
  for (auto& w : words) w.no_ref_phones = w.ref_phoneme.empty();

  if ((mode == "sentence" || mode == "sentencecheck") && words.back().err_type != kErrOov &&
      words.back().tone.reference == -1) {
    words.back().tone.reference = 1;
    words.back().tone.has_reference = true;
  }
  if (log_level() < 2 && logger) {
    for (const auto& w : words) {
      nlohmann::json j;
      pev::to_json(j, w);
      logger->debug("[pre::EnPreProcess::check] preprocess result wordinfo : {}",
                    j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
  }
  return kOk;
}

bool EnPreProcess::check_phones(std::vector<pev::WordInfo>& words) const {
  bool any_phone = false;
  for (auto& w : words) {
    if (w.err_type == kErrOov || !in_list(en_phones, w.label)) {
      if (logger) logger->debug("[preprocess] change oov phoneme {} to s", w.raw_text);
      w.backup_text = w.raw_text;
      w.err_type = kErrOov;
      w.oov = true;
      w.raw_text = "s";
      w.label = "s";
    } else {
      any_phone = true;
    }
  }
  return any_phone;
}

void EnPreProcess::find_compounds(std::vector<pev::WordInfo>& words, const pev::dict::ZipDict& zip) const {
  for (auto& word : words) {
    if (all_words.count(word.label) != 0 || !word.ref_phoneme.empty()) continue;
    // A word with a clitic is read from its stem (read_clitics): its clitic
    // is no second word, even where the dictionary lists it ("'s").
    if (has_clitic(word)) continue;
    word.oov = true;
    const std::string w = lowered(word.label);
    const size_t n = w.size();
    const size_t split = compound_split(w);
    if (split != 0) {
      word.ref_phoneme =
          generate_refphoneme({variant_phones(zip, w.substr(0, n - split)), variant_phones(zip, w.substr(n - split))});
    }
    word.ref_phoneme = trimmed(word.ref_phoneme);
    if (!word.ref_phoneme.empty()) {
      word.oov = false;
      word.fake_pron = kFakeCompound;
      word.err_type = kErrNormal;
    } else {
      word.fake_pron = kFakeMissing;
      word.err_type = kErrOov;
    }
  }
}

size_t EnPreProcess::compound_split(const std::string& w) const {
  const size_t n = w.size();
  if (n < 3 || n > kMaxCompoundBytes || !letters_or_apostrophe(w)) return 0;
  // Two common words first, then any two dictionary words.
  const bool use_common = !common_words.empty();
  for (int search = 0; search < 2; ++search) {
    for (size_t k = 1; k + 2 <= n; ++k) {
      const std::string left = w.substr(0, n - k);
      const std::string right = w.substr(n - k);
      if (all_words.count(left) == 0 || all_words.count(right) == 0) continue;
      if (search == 0 && use_common && (common_word_set.count(left) == 0 || common_word_set.count(right) == 0)) {
        continue;
      }
      return k;
    }
  }
  return 0;
}

void EnPreProcess::read_clitics(std::vector<pev::WordInfo>& words, const pev::dict::ZipDict& zip) const {
  for (auto& word : words) {
    if (!has_clitic(word) || !word.ref_phoneme.empty()) continue;
    // The stem as a dictionary word, a word with clitics of its own, or
    // two dictionary words, then the clitic's sound.
    int fake = kFakeNone;
    const std::vector<std::string> alternatives = stem_phones(zip, lowered(word.label), fake, 0);
    if (alternatives.empty()) continue;  // sub-word units of the stem follow
    word.ref_phoneme = vorozeruduv::common::merge_vec(alternatives, "|");
    // The word now has phones of dictionary words: it is no longer out of
    // vocabulary.
    word.oov = false;
    word.fake_pron = fake;
    word.err_type = kErrNormal;
  }
}

void EnPreProcess::read_subwords(std::vector<pev::WordInfo>& words) const {
  for (auto& word : words) {
    if (all_words.count(word.label) != 0 || !word.ref_phoneme.empty()) continue;
    word.oov = true;
    // A word with a clitic: units of its stem, then the clitic's sound.
    const bool clitic = has_clitic(word);
    word.ref_phoneme = subword_phones(clitic ? stem_of(word) : word.label);
    if (!word.ref_phoneme.empty() && clitic) word.ref_phoneme = with_clitic(word, word.ref_phoneme);
    if (!word.ref_phoneme.empty()) {
      word.fake_pron = kFakeSubword;
      word.err_type = kErrNormal;
    } else {
      word.fake_pron = kFakeMissing;
      word.err_type = kErrOov;
    }
  }
}

std::string EnPreProcess::subword_phones(const std::string& word) const {
  std::vector<std::string> units;
  bpe_segment(units, word, bpe_ranks);
  std::string phones;
  for (size_t u = 0; u < units.size(); ++u) {
    const auto it = pre_bpe_table.find(units[u]);
    if (it != pre_bpe_table.end()) {
      phones += it->second + ' ';
      continue;
    }
    // A unit without phones is read letter by letter; a letter without
    // phones leaves the whole word without them, never with the phones of
    // only some of its letters.
    const bool last_unit = u + 1 == units.size();
    const std::string unit = last_unit ? units[u] : units[u].substr(0, units[u].size() - 2);
    const std::vector<std::string> letters = chars_of(unit);
    if (letters.empty()) return "";
    for (size_t k = 0; k < letters.size(); ++k) {
      const bool word_end = last_unit && k + 1 == letters.size();
      const auto letter = pre_bpe_table.find(word_end ? letters[k] : letters[k] + "@@");
      if (letter == pre_bpe_table.end()) return "";
      phones += letter->second + ' ';
    }
  }
  return trimmed(phones);
}

}  // namespace pre
}  // namespace pev
