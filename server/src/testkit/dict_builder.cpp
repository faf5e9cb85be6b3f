/*
 * Turns word lines into a sorted, byte-coded dictionary in two stages with the Lexicon between
 * them. The reading stage takes each line through headword clean-up, conversion of its phones
 * syllable by syllable, and a least-cost alignment of those phones with the stored headword; a bad
 * line is only reported. The writing stage needs the whole lexicon first, because both symbol
 * tables must be complete before a field can be encoded. The BuildReport passed along collects
 * counts and warnings from both stages.
 */
#include "testkit/dict_builder.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>
#include <set>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "pev/dict/zipdict.h"
#include "pev/tables/lang_tables.h"
#include "tools/common/status.h"

namespace pev {
namespace dict_tool {
namespace {

// A code byte is a symbol's index plus 33, so indices 0 to 222 fill the bytes 33 to 255. A larger
// table would wrap round into the control characters.
constexpr size_t kMaxSymbols = 223;

struct ArpaPhone {
  std::string base;  // upper case, without stress digit
  int stress = -1;   // -1 consonant, else 0, 1, 2
  bool vowel = false;
};

const std::unordered_set<std::string>& arpabet_vowels() {
  static const std::unordered_set<std::string> v = {"AA", "AE", "AH", "AO", "AW", "AX", "AXR", "AY", "EH", "ER",
                                                    "EY", "IH", "IX", "IY", "OW", "OY", "UH",  "UW", "UX"};
  return v;
}

const std::unordered_set<std::string>& arpabet_consonants() {
  static const std::unordered_set<std::string> c = {"B",  "CH", "D", "DH", "F",  "G", "HH", "JH", "K", "L", "M", "N",
                                                    "NG", "P",  "R", "S",  "SH", "T", "TH", "V",  "W", "Y", "Z", "ZH"};
  return c;
}

// Consonant sequences that may begin an English syllable.
const std::set<std::vector<std::string>>& legal_onsets() {
  static const std::set<std::vector<std::string>> onsets = [] {
    std::set<std::vector<std::string>> s;
    // A lone NG is left out, so between two vowels it closes the first syllable: S IH1 NG ER0 is
    // cut after NG, not before it.
    for (const auto& c : arpabet_consonants())
      if (c != "NG") s.insert({c});
    for (const char* a : {"P", "B", "T", "D", "K", "G", "F", "TH", "SH"}) s.insert({a, "R"});
    for (const char* a : {"P", "B", "K", "G", "F", "S"}) s.insert({a, "L"});
    for (const char* a : {"T", "D", "K", "G", "S", "TH"}) s.insert({a, "W"});
    for (const char* a : {"P", "B", "F", "V", "K", "G", "M", "HH"}) s.insert({a, "Y"});
    for (const char* a : {"P", "T", "K", "M", "N", "F"}) s.insert({"S", a});
    s.insert({"S", "P", "R"});
    s.insert({"S", "T", "R"});
    s.insert({"S", "K", "R"});
    s.insert({"S", "P", "L"});
    s.insert({"S", "K", "L"});
    s.insert({"S", "K", "W"});
    s.insert({"S", "P", "Y"});
    s.insert({"S", "K", "Y"});
    return s;
  }();
  return onsets;
}

// Upper-cases the token and strips one final digit from 0 to 2. A vowel without a digit counts as
// unstressed, while a consonant with a digit is refused, so "ah" is read as AH0 and "T1" fails.
// "AH3" fails too, because the 3 stays in the name and matches neither list.
bool parse_arpa(const std::string& token, ArpaPhone& out) {
  std::string t;
  for (char c : token) t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  out.stress = -1;
  if (!t.empty() && t.back() >= '0' && t.back() <= '2') {
    out.stress = t.back() - '0';
    t.pop_back();
  }
  out.base = t;
  if (arpabet_vowels().count(t)) {
    out.vowel = true;
    if (out.stress < 0) out.stress = 0;
    return true;
  }
  out.vowel = false;
  return out.stress < 0 && arpabet_consonants().count(t) > 0;
}

std::string lower(const std::string& s) {
  std::string out;
  for (char c : s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Only AH depends on stress: AH0 gives "ax", AH1 and AH2 give "ah". The stress itself is not
// returned; convert_arpabet puts it on the syllable's first phone.
std::string vowel_phone(const ArpaPhone& p) {
  if (p.base == "AH") return p.stress == 0 ? "ax" : "ah";
  if (p.base == "AX") return "ax";
  if (p.base == "AXR") return "er";
  if (p.base == "IX") return "ih";
  if (p.base == "UX") return "uw";
  return lower(p.base);
}

// Internal phones of one syllable (onset, nucleus, coda) with cluster and
// rhotic joins applied.
std::vector<std::string> syllable_phones(const std::vector<ArpaPhone>& onset, const ArpaPhone* nucleus,
                                         const std::vector<ArpaPhone>& coda, const BuildOptions& options) {
  std::vector<std::string> out;
  for (size_t i = 0; i < onset.size(); ++i) {
    const std::string& b = onset[i].base;
    // The extra step over i consumes the R, so the onset S T R becomes "s", "tr".
    if (options.merge_clusters && i + 1 < onset.size() && onset[i + 1].base == "R" && (b == "T" || b == "D")) {
      out.push_back(b == "T" ? "tr" : "dr");
      ++i;
      continue;
    }
    out.push_back(lower(b));
  }
  size_t coda_start = 0;
  if (nucleus != nullptr) {
    std::string v = vowel_phone(*nucleus);
    // Only an R in the same syllable's coda is joined. In S P IH1 R IH0 T the R has already gone
    // to the second syllable's onset, so the vowel stays "ih"; in HH IH1 R it becomes "ir", and
    // coda_start then skips the R so that it is not written twice.
    if (options.rhotic_vowels && !coda.empty() && coda[0].base == "R") {
      const std::string& b = nucleus->base;
      std::string joined;
      if (b == "IH" || b == "IY") joined = "ir";
      if (b == "EH") joined = "ar";
      if (b == "UH") joined = "ur";
      if (!joined.empty()) {
        v = joined;
        coda_start = 1;
      }
    }
    out.push_back(v);
  }
  for (size_t i = coda_start; i < coda.size(); ++i) {
    const std::string& b = coda[i].base;
    // Both consonants must be in one coda: K AE1 T S ends in "ts", but a T and an S on either side
    // of a syllable boundary stay apart.
    if (options.merge_clusters && i + 1 < coda.size() &&
        ((b == "T" && coda[i + 1].base == "S") || (b == "D" && coda[i + 1].base == "Z"))) {
      out.push_back(b == "T" ? "ts" : "dz");
      ++i;
      continue;
    }
    out.push_back(lower(b));
  }
  return out;
}

// ---- Spelling alignment ----

const std::unordered_map<std::string, std::vector<std::string>>& known_graphemes() {
  // Keyed by the internal phones, including the joined tr, dr, ts and dz. Vowels have no entry and
  // are costed by their letters in grapheme_cost. Runs must be lower case and not empty, since
  // their last letter is read there.
  static const std::unordered_map<std::string, std::vector<std::string>> g = {
      {"b", {"b", "bb"}},
      {"ch", {"ch", "tch", "t", "c", "cz"}},
      {"d", {"d", "dd", "ed"}},
      {"dh", {"th"}},
      {"f", {"f", "ff", "ph", "gh"}},
      {"g", {"g", "gg", "gh", "gu", "gue"}},
      {"hh", {"h", "wh"}},
      {"jh", {"j", "g", "dg", "dge", "ge", "gi", "d"}},
      {"k", {"k", "c", "ck", "ch", "q", "qu", "cc", "x", "kk"}},
      {"l", {"l", "ll", "le"}},
      {"m", {"m", "mm", "mb", "mn", "lm", "me"}},
      {"n", {"n", "nn", "kn", "gn", "pn", "ne"}},
      {"ng", {"ng", "n"}},
      {"p", {"p", "pp"}},
      {"r", {"r", "rr", "wr", "rh", "re"}},
      {"s", {"s", "ss", "c", "sc", "ce", "se", "x"}},
      {"sh", {"sh", "s", "ti", "ci", "ch", "ss", "si", "sci", "c"}},
      {"t", {"t", "tt", "ed", "th", "pt"}},
      {"th", {"th"}},
      {"v", {"v", "vv", "f", "ph", "ve"}},
      {"w", {"w", "u", "wh", "o"}},
      {"y", {"y", "i", "j", "u"}},
      {"z", {"z", "zz", "s", "ss", "x", "ze", "se"}},
      {"zh", {"s", "g", "z", "si", "ge", "j"}},
      {"tr", {"tr", "ttr"}},
      {"dr", {"dr", "ddr"}},
      {"ts", {"ts", "tz", "z", "tts"}},
      {"dz", {"ds", "dz", "des"}},
  };
  return g;
}

// strchr also finds the terminating zero of its string, so a zero character has to be ruled out
// separately.
bool is_vowel_letter(char c) { return std::strchr("aeiouy", c) != nullptr && c != 0; }

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_vowel_phone(const std::string& p) { return in_list(en_vowels, p); }

// What the spelling costs read of one phone, looked up once per phone.
struct PhoneSpelling {
  const std::vector<std::string>* known = nullptr;  // its usual letter runs, if listed
  bool vowel = false;
  bool er = false;
};

// The pointer leads into the static grapheme table, which is not changed after it is built, so it
// stays valid in copies of the result.
PhoneSpelling spelling_of(const std::string& p) {
  PhoneSpelling s;
  const auto& known = known_graphemes();
  const auto it = known.find(p);
  if (it != known.end()) s.known = &it->second;
  s.vowel = is_vowel_phone(p);
  s.er = p == "er";
  return s;
}

// Cost of spelling a phone with the letters `g` (lower case).
double grapheme_cost(const PhoneSpelling& p, const std::string& g) {
  // Marks, digits and other non-letters inside a run are silent.
  double silent = 0.0;
  std::string letters;
  for (size_t i = 0; i < g.size(); ++i) {
    if (is_letter(g[i])) {
      letters += g[i];
    } else {
      // A mark is dear at the start of a run and cheap after a letter, so it joins the phone
      // before it: in "don't", the run "n'" costs 0.3 for n, while "'t" would cost 3.0 for t.
      silent += i == 0 ? 3.0 : 0.3;
    }
  }
  if (letters.empty()) return 8.0 + silent;
  if (p.known != nullptr) {
    for (const auto& k : *p.known)
      if (k == letters) return silent + 0.2 * static_cast<double>(letters.size() - 1);
    // A consonant letter doubled or followed by a silent e or h.
    if (letters.size() >= 2) {
      // The rest after a listed run may be one silent letter or a repeat of the run's last letter:
      // "te" for t costs 0.8, against 8.0 if no rule matched.
      for (const auto& k : *p.known) {
        if (letters.compare(0, k.size(), k) == 0) {
          const std::string rest = letters.substr(k.size());
          if (rest == "e" || rest == "h" || rest == std::string(1, k.back())) return silent + 0.8;
        }
      }
    }
  }
  if (p.vowel) {
    // A vowel phone has to start on a vowel letter, y included; only "er" may also start on r, as
    // in the "re" of "centre".
    if (!is_vowel_letter(letters[0]) && !(p.er && letters[0] == 'r')) return silent + 4.0 * letters.size();
    bool vowels_only = true;
    bool soft = true;
    for (char c : letters) {
      vowels_only = vowels_only && is_vowel_letter(c);
      soft = soft && (is_vowel_letter(c) || c == 'w' || c == 'h' || c == 'r' || c == 'g');
    }
    // Each letter after the first adds 0.4, and a run with w, h, r or g among its vowels adds 0.6
    // once. So "ea" costs 0.4, "ow" 1.0 and "igh" 1.4.
    const double extra = 0.4 * static_cast<double>(letters.size() - 1);
    if (vowels_only) return silent + extra;
    if (soft) return silent + 0.6 + extra;
  }
  // An unlikely run is dear but never impossible, so odd spellings still get an alignment.
  return silent + 4.0 * letters.size();
}

}  // namespace

std::string headword_of(const std::string& word) {
  std::string w = word;
  // "word(2)" names the second variant of "word".
  if (w.size() > 3 && w.back() == ')') {
    const size_t open = w.rfind('(');
    // The bracket needs text before it and at least one digit inside: "read(2)" becomes "read",
    // while "(2)" and "read()" keep their brackets.
    if (open != std::string::npos && open > 0) {
      bool digits = open + 1 < w.size() - 1;
      for (size_t i = open + 1; i + 1 < w.size(); ++i)
        digits = digits && std::isdigit(static_cast<unsigned char>(w[i]));
      if (digits) w.erase(open);
    }
  }
  for (char& c : w) {
    const unsigned char u = static_cast<unsigned char>(c);
    // The file separates its fields with tabs and its entries with line breaks, so a headword
    // holding either would break the layout. Bytes from 0x80 up pass unchanged, which keeps UTF-8
    // sequences whole.
    if (u <= 0x20 || u == 0x7f) return std::string();
    if (u < 0x80) c = static_cast<char>(std::tolower(u));
  }
  return w;
}

// Collects the vowels as syllable nuclei, fixes the syllable boundaries between them, then renders
// each syllable. The output is cleared first, so a failed call leaves it empty.
bool convert_arpabet(const std::vector<std::string>& arpabet, const BuildOptions& options, Pronunciation& out,
                     std::string& error) {
  out = Pronunciation();
  std::vector<ArpaPhone> phones;
  for (const auto& token : arpabet) {
    ArpaPhone p;
    if (!parse_arpa(token, p)) {
      error = "unknown phone \"" + token + "\"";
      return false;
    }
    phones.push_back(p);
  }
  if (phones.empty()) {
    error = "no phones";
    return false;
  }
  std::vector<size_t> nuclei;
  for (size_t i = 0; i < phones.size(); ++i)
    if (phones[i].vowel) nuclei.push_back(i);

  // Syllable k spans [starts[k], starts[k + 1]); the consonants between two
  // nuclei go to the next syllable as far as they form a legal onset.
  std::vector<size_t> starts;
  // A word without vowels becomes one syllable made only of an onset, without a stress mark.
  if (nuclei.empty()) {
    starts.push_back(0);
  } else {
    starts.push_back(0);
    for (size_t k = 1; k < nuclei.size(); ++k) {
      const size_t a = nuclei[k - 1] + 1;
      const size_t b = nuclei[k];
      size_t split = b;
      // The longest candidate is tried first, so the first hit is the longest legal onset. In EH1
      // K S T R AH0, K S T R is not legal but S T R is, which gives "'eh k - s tr ax". With no
      // hit, as between two adjacent vowels, the next syllable starts on its vowel.
      for (size_t s = a; s < b; ++s) {
        std::vector<std::string> onset;
        for (size_t i = s; i < b; ++i) onset.push_back(phones[i].base);
        if (legal_onsets().count(onset)) {
          split = s;
          break;
        }
      }
      starts.push_back(split);
    }
  }
  starts.push_back(phones.size());

  std::string text;
  for (size_t k = 0; k + 1 < starts.size(); ++k) {
    std::vector<ArpaPhone> onset, coda;
    const ArpaPhone* nucleus = nullptr;
    for (size_t i = starts[k]; i < starts[k + 1]; ++i) {
      if (phones[i].vowel && nucleus == nullptr) {
        nucleus = &phones[i];
      } else if (nucleus == nullptr) {
        onset.push_back(phones[i]);
      } else {
        coda.push_back(phones[i]);
      }
    }
    const std::vector<std::string> syl = syllable_phones(onset, nucleus, coda, options);
    if (syl.empty()) continue;
    if (!text.empty()) text += " - ";
    const std::string mark = nucleus == nullptr ? "" : nucleus->stress == 1 ? "'" : nucleus->stress == 2 ? "," : "";
    for (size_t i = 0; i < syl.size(); ++i) {
      if (i > 0) text += ' ';
      if (i == 0) text += mark;
      text += syl[i];
      out.plain.push_back(syl[i]);
    }
  }
  out.phones = text;
  return true;
}

// Finds the cheapest split of the word into runs of letters, one per phone in order, by dynamic
// programming over letters used and phones placed. It then walks back from the end to read off the
// run lengths. Positions count bytes, so a multi-byte character takes up several.
std::vector<std::string> align_spelling(const std::string& word, const std::vector<std::string>& phones) {
  const size_t n = word.size();
  const size_t m = phones.size();
  std::vector<std::string> tokens;
  if (m == 0) return tokens;
  // With no letters to point at, each phone still gets a token, so the result has one entry per
  // phone.
  if (n == 0) {
    tokens.assign(m, "1");
    return tokens;
  }
  const std::string w = lower(word);
  const double inf = 1e18;
  constexpr size_t kMaxRun = 5;
  constexpr double kShareCost = 2.5;
  // cost[i][j]: best cost of spelling the first j phones with the first i letters.
  std::vector<std::vector<double>> cost(n + 1, std::vector<double>(m + 1, inf));
  // How phone j-1 was placed: run length (0 = shares the letters before).
  std::vector<std::vector<int>> run(n + 1, std::vector<int>(m + 1, -1));
  cost[0][0] = 0.0;
  std::vector<PhoneSpelling> spelling;
  spelling.reserve(m);
  for (const std::string& p : phones) spelling.push_back(spelling_of(p));
  for (size_t j = 0; j < m; ++j) {
    // Two phones from one letter (x -> k s, u -> y uw); cheaper after a
    // consonant than after a vowel.
    const double share = spelling[j - (j > 0 ? 1 : 0)].vowel ? kShareCost + 1.0 : kShareCost;
    for (size_t i = 0; i <= n; ++i) {
      if (cost[i][j] >= inf) continue;
      // Sharing needs an earlier phone and a letter already used, so the first phone always takes
      // at least one letter. The strict comparisons keep the candidate found first: on a tie the
      // longer run wins, and a run wins over sharing.
      if (j > 0 && i > 0 && cost[i][j] + share < cost[i][j + 1]) {
        cost[i][j + 1] = cost[i][j] + share;
        run[i][j + 1] = 0;
      }
      for (size_t len = 1; len <= kMaxRun && i + len <= n; ++len) {
        const double c = cost[i][j] + grapheme_cost(spelling[j], w.substr(i, len));
        if (c < cost[i + len][j + 1]) {
          cost[i + len][j + 1] = c;
          run[i + len][j + 1] = static_cast<int>(len);
        }
      }
    }
  }
  size_t end = n;
  // Runs hold at most 5 letters, so 12 letters for one phone cannot be covered. The walk back then
  // starts from the furthest reachable letter, 5, and the token loop stretches the last phone to
  // give "1_12".
  if (cost[n][m] >= inf) {
    // More letters than the runs can cover: the last phone takes the rest.
    end = 0;
    for (size_t i = 0; i <= n; ++i)
      if (cost[i][m] < inf) end = i;
  }
  std::vector<int> lens(m, 0);
  size_t at = end;
  // A length of 0 leaves the position where it is, so the phone before is looked up at the same
  // letter.
  for (size_t j = m; j > 0; --j) {
    const int len = run[at][j];
    lens[j - 1] = len < 0 ? 0 : len;
    if (len > 0) at -= static_cast<size_t>(len);
  }
  size_t pos = 0;
  // Both values outlive the loop step, so a phone with no letters of its own repeats the token
  // before it: "box" gives 1, 2, 3, 3.
  size_t first = 1, last = 1;
  for (size_t j = 0; j < m; ++j) {
    if (lens[j] > 0) {
      first = pos + 1;
      last = pos + static_cast<size_t>(lens[j]);
      pos = last;
    }
    if (j + 1 == m && last < n) last = n;
    tokens.push_back(first == last ? std::to_string(first) : std::to_string(first) + "_" + std::to_string(last));
  }
  return tokens;
}

void read_word_list(std::istream& in, const BuildOptions& options, Lexicon& lexicon, BuildReport& report) {
  std::string line;
  size_t number = 0;
  while (std::getline(in, line)) {
    // Ignored lines are counted too, so a warning's number is the position in the input;
    // report.lines counts only the word lines.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream fields(line);
    std::string word;
    if (!(fields >> word)) continue;
    if (word.compare(0, 3, ";;;") == 0 || word[0] == '#') continue;
    ++report.lines;
    std::vector<std::string> arpabet;
    std::string phone;
    while (fields >> phone) {
      if (phone[0] == '#') break;  // trailing comment
      arpabet.push_back(phone);
    }
    const std::string head = headword_of(word);
    Pronunciation pron;
    std::string error;
    if (head.empty()) {
      error = "word cannot be stored";
    } else if (!convert_arpabet(arpabet, options, pron, error)) {
      // error set by the converter
    }
    if (!error.empty()) {
      ++report.skipped;
      // Only the messages stop at 100; report.skipped goes on counting.
      if (report.warnings.size() < 100) report.warnings.push_back("line " + std::to_string(number) + ": " + error);
      continue;
    }
    // The entry is made only after the line has passed, so a rejected word leaves no empty
    // headword behind.
    auto& variants = lexicon[head];
    bool seen = false;
    // Converted phones are compared, not the input tokens, so AH0 and AX in the same place count
    // as the same pronunciation.
    for (const auto& v : variants) seen = seen || v.first == pron.phones;
    if (seen) {
      ++report.duplicates;
      continue;
    }
    std::string spelling;
    // Aligned with the cleaned headword, so that the positions refer to the text that is stored.
    for (const auto& token : align_spelling(head, pron.plain)) {
      if (!spelling.empty()) spelling += ' ';
      spelling += token;
    }
    variants.emplace_back(pron.phones, spelling);
  }
}

namespace {

// Symbol -> code byte; grows the table as symbols appear.
struct SymbolTable {
  std::vector<std::string> symbols;
  std::unordered_map<std::string, size_t> index;

  void add(const std::string& s) {
    // A symbol's index is its position in the list; adding a known symbol changes nothing, so
    // existing codes stay valid.
    if (index.emplace(s, symbols.size()).second) symbols.push_back(s);
  }
  // Writes one byte per token with nothing between them; index 0 becomes 33, "!". Every token must
  // have been added before, since at() throws on an unknown one.
  std::string encode(const std::string& field) const {
    std::string codes;
    std::istringstream in(field);
    std::string token;
    while (in >> token) codes += static_cast<char>(static_cast<unsigned char>(index.at(token) + 33));
    return codes;
  }
};

// Spelling tokens in reading order: by first position, then last.
bool spelling_less(const std::string& a, const std::string& b) {
  auto parse = [](const std::string& t) {
    const size_t u = t.find('_');
    // Compared as numbers, because as text "10" would come before "2". A single position counts as
    // a range of one, so "2" sorts before "2_3".
    const unsigned long f = std::stoul(t.substr(0, u));
    const unsigned long l = u == std::string::npos ? f : std::stoul(t.substr(u + 1));
    return std::make_pair(f, l);
  };
  return parse(a) < parse(b);
}

}  // namespace

int write_dictionary(std::ostream& out, const Lexicon& lexicon, const BuildOptions& options, BuildReport& report) {
  SymbolTable phones;
  // Every phone is entered plain and with both stress marks, used or not, so the phone table does
  // not depend on the lexicon. With the "-", that allows 74 phones: 3 * 74 + 1 = 223.
  for (const auto& p : en_phones) {
    phones.add(p);
    phones.add("'" + p);
    phones.add("," + p);
  }
  phones.add("-");

  std::set<std::string> spelling_set;
  for (const auto& entry : lexicon) {
    for (const auto& v : entry.second) {
      std::istringstream in(v.second);
      std::string token;
      while (in >> token) spelling_set.insert(token);
    }
  }
  std::vector<std::string> spelling_list(spelling_set.begin(), spelling_set.end());
  std::sort(spelling_list.begin(), spelling_list.end(), spelling_less);
  SymbolTable spellings;
  for (const auto& s : spelling_list) spellings.add(s);
  // Checked before the first byte is written, so an overflow leaves the stream untouched.
  if (phones.symbols.size() > kMaxSymbols || spellings.symbols.size() > kMaxSymbols) {
    report.warnings.push_back("symbol table overflow: " + std::to_string(phones.symbols.size()) + " phone and " +
                              std::to_string(spellings.symbols.size()) + " spelling symbols (at most 223)");
    return pev::kErrFailed;
  }
  // Points at the map's own keys, which stay in place while the lexicon is unchanged.
  std::vector<std::pair<uint32_t, const std::string*>> order;
  order.reserve(lexicon.size());
  size_t variants = 0;
  for (const auto& entry : lexicon) {
    if (entry.second.empty()) continue;
    order.emplace_back(dict::headword_hash(entry.first), &entry.first);
    variants += entry.second.size();
  }
  // Equal hashes are ordered by headword, which makes the output repeatable and puts colliding
  // words side by side for the check below. Three words with one hash count as two collisions.
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : *a.second < *b.second;
  });
  for (size_t i = 1; i < order.size(); ++i) {
    if (order[i].first == order[i - 1].first) {
      ++report.hash_collisions;
      report.warnings.push_back("hash collision: \"" + *order[i - 1].second + "\" and \"" + *order[i].second +
                                "\" share one hash (kept apart by headword)");
    }
  }

  const std::string tag = std::to_string(options.accent < 0 || options.accent > 3 ? 0 : options.accent);
  std::string info = options.info;
  if (info.empty())
    info = "pev English pronunciation dictionary: " + std::to_string(order.size()) + " words, " +
           std::to_string(variants) + " pronunciations";
  out << info << '\n' << order.size() << '\n';
  for (size_t i = 0; i < phones.symbols.size(); ++i) out << (i ? "\t" : "") << phones.symbols[i];
  out << '\n';
  for (size_t i = 0; i < spellings.symbols.size(); ++i) out << (i ? "\t" : "") << spellings.symbols[i];
  out << '\n';
  for (const auto& o : order) {
    out << *o.second;
    for (const auto& v : lexicon.at(*o.second)) {
      // Each variant adds three tab-separated fields. Codes start at 33, so they cannot contain a
      // tab or a line break.
      out << '\t' << phones.encode(v.first) << '\t' << spellings.encode(v.second) << '\t' << tag;
    }
    out << '\n';
  }
  report.words = order.size();
  report.variants = variants;
  return out ? 0 : pev::kErrFailed;
}

// The input is read in full before the output is opened, so a missing input leaves an existing
// output file as it was. Opening the output empties it, even if the symbol tables then overflow.
int build_dictionary(const std::string& input, const std::string& output, const BuildOptions& options,
                     BuildReport& report) {
  std::ifstream in(input, std::ios::binary);
  if (!in) return pev::kErrFileMissing;
  Lexicon lexicon;
  read_word_list(in, options, lexicon, report);
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  if (!out) {
    report.warnings.push_back("cannot write " + output);
    return pev::kErrFailed;
  }
  const int rc = write_dictionary(out, lexicon, options, report);
  // Buffered data may only reach the file on closing, so the stream is tested once more
  // afterwards.
  out.close();
  if (rc == 0 && !out) return pev::kErrFailed;
  return rc;
}

}  // namespace dict_tool
}  // namespace pev
