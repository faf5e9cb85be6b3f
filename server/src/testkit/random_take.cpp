#include "testkit/random_take.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <map>
#include <random>
#include <sstream>

#include "testkit/dict_builder.h"

namespace pev {
namespace testdata {

namespace {

constexpr const char* kZhTag = "zh-cmn-Hans-CN";
constexpr int kFrameMs = 10;
constexpr size_t kMostAnswers = 32;  // right readings listed at most (besides the plan drawn)

// ---- The vocabularies ----------------------------------------------------

// English words: ARPAbet readings (the dictionary's first reading first) and
// the word branch's pieces of the coded folders. Every reading sounds unlike
// every other word's, and no phone pair merges in the dictionary (tr, ts, a
// vowel before a coda r).
struct EnglishWord {
  const char* text;
  std::vector<const char*> arpabet;
  std::vector<std::string> pieces;
};

const std::vector<EnglishWord>& english_words() {
  static const std::vector<EnglishWord> words = {
      {"a", {"AH0", "EY1"}, {}},
      {"the", {"DH AH0", "DH IY0"}, {"the"}},
      {"read", {"R IY1 D", "R EH1 D"}, {}},
      {"can", {"K AE1 N", "K AH0 N"}, {}},
      {"was", {"W AA1 Z", "W AH0 Z"}, {}},
      {"to", {"T UW1", "T AH0"}, {}},
      {"them", {"DH EH1 M", "DH AH0 M"}, {}},
      {"she", {"SH IY1"}, {}},
      {"he", {"HH IY1"}, {}},
      {"we", {"W IY1"}, {}},
      {"i", {"AY1"}, {}},
      {"you", {"Y UW1"}, {}},
      {"they", {"DH EY1"}, {}},
      {"go", {"G OW1"}, {}},
      {"home", {"HH OW1 M"}, {}},
      {"swim", {"S W IH1 M"}, {}},
      {"see", {"S IY1"}, {}},
      {"cat", {"K AE1 T"}, {"cat"}},
      {"dog", {"D AO1 G"}, {}},
      {"book", {"B UH1 K"}, {}},
      {"sun", {"S AH1 N"}, {}},
      {"hot", {"HH AA1 T"}, {}},
      {"sat", {"S AE1 T"}, {}},
      {"ran", {"R AE1 N"}, {}},
      {"like", {"L AY1 K"}, {}},
      {"it", {"IH1 T"}, {}},
      {"big", {"B IH1 G"}, {}},
  };
  return words;
}

const std::vector<const char*>& english_sentences() {
  static const std::vector<const char*> sentences = {
      "She can swim.",        "He can swim.",      "We go home.",        "I can read a book.", "The cat sat.",
      "The dog ran to them.", "The sun was hot.",  "She read the book.", "He was home.",       "We can see them.",
      "You like the cat.",    "It was a big dog.", "I like to swim.",    "They see a cat.",
  };
  return sentences;
}

// Mandarin sentences: each character's readings as said right (ü written
// v, as the text front end writes it), separated by "/" where the text
// accepts several (了 ending a clause after 到), and the characters
// separated by ",". No two third tones meet (the texts need no
// tone change), no two characters share a syllable, and no character is
// part of a word the dictionary reads otherwise than its characters.
struct MandarinSentence {
  const char* text;
  const char* readings;
};

const std::vector<MandarinSentence>& mandarin_sentences() {
  static const std::vector<MandarinSentence> sentences = {
      {"他来了", "t a1, l ai2, l e0"},
      {"天气很热", "t ian1, q i4, h en3, r e4"},
      {"我们走", "w o3, m en0, z ou3"},
      {"他去上学", "t a1, q v4, sh ang4, x ve2"},
      {"我去上学", "w o3, q v4, sh ang4, x ve2"},
      {"老师来了", "l ao3, sh i1, l ai2, l e0"},
      {"我们吃饭", "w o3, m en0, ch i1, f an4"},
      {"他们喝茶", "t a1, m en0, h e1, ch a2"},
      {"我爱中国", "w o3, ai4, zh ong1, g uo2"},
      {"今天下雨", "j in1, t ian1, x ia4, y v3"},
      {"学生来了", "x ve2, sh eng1, l ai2, l e0"},
      {"他到了", "t a1, d ao4, l e0/l iao3"},
      {"我们去北京", "w o3, m en0, q v4, b ei3, j ing1"},
      {"老师喝茶", "l ao3, sh i1, h e1, ch a2"},
      {"他在家里", "t a1, z ai4, j ia1, l i3"},
      {"明天吃饭", "m ing2, t ian1, ch i1, f an4"},
  };
  return sentences;
}

// Characters the Mandarin word branch of the coded folders hears.
bool zh_piece(const std::string& ch) { return ch == "我" || ch == "们" || ch == "中" || ch == "国"; }

// A word of a drawn text: what it is written and its readings' phones.
struct TextWord {
  std::string text;
  std::vector<std::vector<std::string>> readings;
  std::vector<std::string> pieces;
};
using TextSentence = std::vector<TextWord>;

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, by)) {
    const size_t a = part.find_first_not_of(' '), b = part.find_last_not_of(' ');
    out.push_back(a == std::string::npos ? std::string() : part.substr(a, b - a + 1));
  }
  return out;
}

std::vector<std::string> blanks(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& p : split(text, ' ')) {
    if (!p.empty()) out.push_back(p);
  }
  return out;
}

std::vector<std::string> utf8_characters(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

// The internal phones of an ARPAbet reading, as the dictionary builder
// converts it.
std::vector<std::string> english_phones(const char* arpabet) {
  dict_tool::Pronunciation p;
  std::string error;
  dict_tool::convert_arpabet(blanks(arpabet), dict_tool::BuildOptions(), p, error);
  return p.plain;
}

TextWord english_word(const std::string& written) {
  std::string text;
  for (char c : written) {
    if (std::isalpha(static_cast<unsigned char>(c))) text += static_cast<char>(std::tolower(c));
  }
  for (const EnglishWord& w : english_words()) {
    if (text != w.text) continue;
    TextWord out{text, {}, w.pieces};
    for (const char* r : w.arpabet) out.readings.push_back(english_phones(r));
    return out;
  }
  return TextWord{text, {}, {}};  // not in the vocabulary: the draw never writes one
}

TextSentence english_sentence(size_t i) {
  TextSentence out;
  for (const std::string& w : blanks(english_sentences()[i])) out.push_back(english_word(w));
  return out;
}

TextSentence mandarin_sentence(size_t i) {
  const MandarinSentence& m = mandarin_sentences()[i];
  const std::vector<std::string> chars = utf8_characters(m.text), readings = split(m.readings, ',');
  TextSentence out;
  for (size_t k = 0; k < chars.size() && k < readings.size(); ++k) {
    TextWord w{chars[k], {}, {}};
    for (const std::string& r : split(readings[k], '/')) w.readings.push_back(blanks(r));
    if (zh_piece(chars[k])) w.pieces = {chars[k]};
    out.push_back(std::move(w));
  }
  return out;
}

// ---- Drawing -------------------------------------------------------------

class Dice {
 public:
  explicit Dice(uint64_t seed) : rng_(seed) {}
  // 0 to n - 1 (0 when n is 0).
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng_() % n); }
  // One time in n (never when n is 0).
  bool one_in(unsigned n) { return n != 0 && below(n) == 0; }
  int between(int low, int high) { return low + static_cast<int>(below(static_cast<size_t>(high - low + 1))); }

 private:
  std::mt19937_64 rng_;
};

struct Drawn {
  std::vector<TextSentence> sentences;
  std::vector<std::string> written;  // each sentence as written, with its mark
};

// Sentences of a text: a continuous reading's text is long enough to be
// read for 20 s or more.
size_t sentence_count(bool continuous, const RandomTakeRules& rules, Dice& dice) {
  if (continuous) return static_cast<size_t>(dice.between(16, 20));
  if (dice.one_in(rules.long_text_in)) return static_cast<size_t>(dice.between(10, 12));
  return static_cast<size_t>(
      dice.between(static_cast<int>(rules.fewest_sentences), static_cast<int>(rules.most_sentences)));
}

Drawn draw_text(const std::string& tag, bool continuous, const RandomTakeRules& rules, Dice& dice) {
  const bool zh = tag == kZhTag;
  const size_t pool = zh ? mandarin_sentences().size() : english_sentences().size();
  const size_t n = sentence_count(continuous, rules, dice);
  std::vector<size_t> chosen;
  for (size_t i = 0; i < n; ++i) {
    chosen.push_back(i > 0 && dice.one_in(rules.reuse_in) ? chosen[dice.below(i)] : dice.below(pool));
  }
  Drawn d;
  for (size_t i = 0; i < n; ++i) {
    d.sentences.push_back(zh ? mandarin_sentence(chosen[i]) : english_sentence(chosen[i]));
    if (!zh) {
      d.written.push_back(english_sentences()[chosen[i]]);
      continue;
    }
    // A clause ends with a comma now and then; the text ends with a full stop.
    const bool comma = i + 1 < n && dice.one_in(4);
    d.written.push_back(std::string(mandarin_sentences()[chosen[i]].text) + (comma ? "，" : "。"));
  }
  return d;
}

bool starts_with(const TextSentence& s, const TextSentence& prefix, size_t k) {
  if (s.size() < k) return false;
  for (size_t i = 0; i < k; ++i) {
    if (s[i].text != prefix[i].text) return false;
  }
  return true;
}

// A cut whose words said start the next sentence said reads as a fresh
// start of that sentence: such a cut is read whole instead.
void keep_cuts_apart(const std::vector<TextSentence>& text, std::vector<PlannedSentence>& plan) {
  for (size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].how != SentenceRead::kCut) continue;
    size_t j = i + 1;
    while (j < plan.size() && plan[j].how == SentenceRead::kSkip) ++j;
    if (j < plan.size() && starts_with(text[j], text[i], plan[i].said)) plan[i] = PlannedSentence();
  }
}

std::vector<PlannedSentence> draw_plan(const std::vector<TextSentence>& text, const RandomTakeRules& rules,
                                       Dice& dice) {
  std::vector<PlannedSentence> plan(text.size());
  bool said = false;
  for (size_t i = 0; i < text.size(); ++i) {
    PlannedSentence& p = plan[i];
    if (dice.one_in(rules.skip_in)) {
      p.how = SentenceRead::kSkip;
    } else if (dice.one_in(rules.twice_in)) {
      p.how = SentenceRead::kTwice;
    } else if (text[i].size() > 1 && dice.one_in(rules.cut_in)) {
      p.how = SentenceRead::kCut;
      p.said = 1 + dice.below(text[i].size() - 1);
    }
    said = said || p.how != SentenceRead::kSkip;
  }
  if (!said) plan.front() = PlannedSentence();
  keep_cuts_apart(text, plan);
  return plan;
}

// ---- Saying --------------------------------------------------------------

// Words said of a sentence of n words read in `how`.
size_t said_count(size_t n, const PlannedSentence& how) {
  switch (how.how) {
    case SentenceRead::kSkip:
      return 0;
    case SentenceRead::kTwice:
      return 2 * n;
    case SentenceRead::kThrice:
      return 3 * n;
    case SentenceRead::kFourTimes:
      return 4 * n;
    case SentenceRead::kCut:
      return how.said;
    case SentenceRead::kBegunAgain:
      return n + how.said;
    case SentenceRead::kRead:
      break;
  }
  return n;
}

bool toned_final(const std::string& phone) {
  const char t = phone.empty() ? '0' : phone.back();
  return t >= '1' && t <= '4';
}

// The phones of one saying: now and then another reading, or (Mandarin) a
// final said with another tone.
SaidWord say(const TextWord& w, size_t sentence, size_t word, bool zh, const RandomTakeRules& rules, Dice& dice) {
  SaidWord s;
  s.sentence = sentence;
  s.word = word;
  if (w.readings.size() > 1 && dice.one_in(rules.other_reading_in)) s.reading = 1 + dice.below(w.readings.size() - 1);
  s.phones = w.readings[s.reading];
  std::string& last = s.phones.back();
  if (zh && toned_final(last) && dice.one_in(rules.slip_in)) {
    const char tone = last.back();
    char other = static_cast<char>('1' + dice.below(3));
    if (other >= tone) ++other;  // one of the three other tones
    last.back() = other;
    s.span.slipped = true;
  }
  return s;
}

// The words said, in order, with the pause before each (frames; the first
// one's is not used).
struct Saying {
  std::vector<SaidWord> words;
  std::vector<int> pauses;
};

void say_sentence(const TextSentence& s, size_t index, size_t count, bool zh, bool continuous,
                  const RandomTakeRules& rules, Dice& dice, Saying& out) {
  for (size_t k = 0; k < count; ++k) {
    const bool opens = k % s.size() == 0;
    out.words.push_back(say(s[k % s.size()], index, k % s.size(), zh, rules, dice));
    out.pauses.push_back(continuous ? dice.between(0, 19) : opens ? dice.between(5, 90) : dice.between(0, 25));
  }
}

Saying say_plan(const std::vector<TextSentence>& text, const std::vector<PlannedSentence>& plan, bool zh,
                bool continuous, const RandomTakeRules& rules, Dice& dice) {
  Saying out;
  for (size_t i = 0; i < text.size(); ++i) {
    say_sentence(text[i], i, said_count(text[i].size(), plan[i]), zh, continuous, rules, dice, out);
  }
  return out;
}

// Codes the words said and puts their spans into them.
CodedTake code_saying(const std::vector<TextSentence>& text, Saying& saying, Dice& dice) {
  CodedTake take;
  for (size_t i = 0; i < saying.words.size(); ++i) {
    const SaidWord& s = saying.words[i];
    CodedWord w;
    for (const std::string& p : s.phones) w.phones.push_back({p, dice.between(kCodedMinUnitFrames, 14)});
    w.pieces = text[s.sentence][s.word].pieces;
    take.words.push_back(std::move(w));
    if (i > 0) take.pauses.push_back(saying.pauses[i]);
  }
  return take;
}

void put_spans(const CodedAudio& audio, std::vector<SaidWord>& said) {
  size_t phone = 0;
  int before = 0;
  for (size_t i = 0; i < said.size() && i < audio.words.size(); ++i) {
    const CodedSpan& w = audio.words[i];
    SaidSpan& s = said[i].span;
    s.start = w.start * kFrameMs;
    s.end = w.end * kFrameMs;
    s.before = before;
    phone += said[i].phones.size();
    s.last_phone = audio.phones.at(phone - 1).start * kFrameMs;
    before = s.last_phone;
  }
}

// ---- The right answers ---------------------------------------------------

// The words of each sentence of a text.
using TextWords = std::vector<std::vector<std::string>>;

TextWords texts_of(const std::vector<TextSentence>& text) {
  TextWords out;
  for (const TextSentence& s : text) {
    out.emplace_back();
    for (const TextWord& w : s) out.back().push_back(w.text);
  }
  return out;
}

// Departures of one sentence's reading: a sentence skipped, cut or said
// twice is one, said three times (said again twice) two, and so is one
// begun again and left (said again, and that saying cut); said four times
// (said again three times) three.
int departures_of_sentence(const PlannedSentence& how) {
  if (how.how == SentenceRead::kRead) return 0;
  if (how.how == SentenceRead::kFourTimes) return 3;
  return how.how == SentenceRead::kThrice || how.how == SentenceRead::kBegunAgain ? 2 : 1;
}

// Readings of the text that give the words said, with the fewest
// departures: per sentence how it was read (a sentence skipped, said twice
// or cut counts one), and the words said that belong to no sentence (one
// each). With an open end (the audio so far of a take under way) the
// sentence the last word said ends in may be cut there and the sentences
// after it are not reached yet: neither is a departure, so a reading gains
// nothing by leaving out text to put what was said on a later sentence.
class Readings {
 public:
  Readings(const TextWords& text, const std::vector<SaidWord>& said, bool open_end = false)
      : text_(text), open_end_(open_end) {
    for (const SaidWord& s : said) said_.push_back(text[s.sentence][s.word]);
  }

  int fewest_departures() { return cost(0, 0); }

  // The readings with the fewest departures, the first kMostAnswers of
  // them; with `fits`, only those whose reading of each sentence it
  // accepts.
  std::vector<std::vector<PlannedSentence>> fewest(const SentenceFits& fits = nullptr) {
    std::vector<std::vector<PlannedSentence>> out;
    std::vector<PlannedSentence> path;
    fits_ = fits;
    if (cost(0, 0) < kNever) walk(0, 0, 0, path, out);
    return out;
  }

 private:
  static constexpr int kNever = 1 << 20;

  // Departures of a sentence read as `how` up to position q of the words
  // said: with an open end, a sentence cut at the last word said is under
  // way.
  int departures(size_t q, const PlannedSentence& how) const {
    if (open_end_ && q == said_.size() && how.how == SentenceRead::kCut) return 0;
    return departures_of_sentence(how);
  }

  // With an open end, the sentences after the last word said are not
  // reached yet.
  bool rest_unreached(size_t p) const { return open_end_ && p == said_.size(); }

  // Words of sentence i said from position p on in `how`: the position
  // after them, or -1 when they are not what was said there.
  long take(size_t i, size_t p, const PlannedSentence& how) const {
    const std::vector<std::string>& s = text_[i];
    const size_t n = said_count(s.size(), how);
    if (p + n > said_.size()) return -1;
    for (size_t k = 0; k < n; ++k) {
      if (said_[p + k] != s[k % s.size()]) return -1;
    }
    return static_cast<long>(p + n);
  }

  std::vector<PlannedSentence> options(size_t i) const {
    std::vector<PlannedSentence> out = {{SentenceRead::kRead, 0, 0, 0},
                                        {SentenceRead::kSkip, 0, 0, 0},
                                        {SentenceRead::kTwice, 0, 0, 0},
                                        {SentenceRead::kThrice, 0, 0, 0},
                                        {SentenceRead::kFourTimes, 0, 0, 0}};
    for (size_t k = 1; k < text_[i].size(); ++k) {
      out.push_back({SentenceRead::kCut, k, 0, 0});
      out.push_back({SentenceRead::kBegunAgain, k, 0, 0});
    }
    return out;
  }

  // Fewest departures from sentence i at position p to the end: the words
  // said after the last sentence belong to no sentence (one each).
  int cost(size_t i, size_t p) {
    if (i == text_.size()) return static_cast<int>(said_.size() - p);
    if (rest_unreached(p)) return 0;
    const auto key = std::make_pair(i, p);
    const auto it = memo_.find(key);
    if (it != memo_.end()) return it->second;
    int best = p < said_.size() ? 1 + cost(i, p + 1) : kNever;  // a word of no sentence
    for (const PlannedSentence& o : options(i)) {
      const long q = take(i, p, o);
      if (q >= 0) best = std::min(best, departures(static_cast<size_t>(q), o) + cost(i + 1, static_cast<size_t>(q)));
    }
    return memo_[key] = best;
  }

  void walk(size_t i, size_t p, size_t extra, std::vector<PlannedSentence>& path,
            std::vector<std::vector<PlannedSentence>>& out) {
    if (i == text_.size() || rest_unreached(p)) {
      const size_t n = path.size();
      path.resize(text_.size(), PlannedSentence{SentenceRead::kSkip, 0, 0, 0});
      if (n < path.size()) path[n].extra = extra;
      if (n == path.size() && n > 0) path.back().after = said_.size() - p;
      if (out.size() < kMostAnswers) out.push_back(path);
      path.resize(n);
      return;
    }
    if (p < said_.size() && 1 + cost(i, p + 1) == cost(i, p)) walk(i, p + 1, extra + 1, path, out);
    for (PlannedSentence o : options(i)) {
      const long q = take(i, p, o);
      if (q < 0 || departures(static_cast<size_t>(q), o) + cost(i + 1, static_cast<size_t>(q)) != cost(i, p)) continue;
      if (fits_ && !fits_(i, o)) continue;
      o.extra = extra;
      path.push_back(o);
      walk(i + 1, static_cast<size_t>(q), 0, path, out);
      path.pop_back();
    }
  }

  const TextWords& text_;
  bool open_end_ = false;
  std::vector<std::string> said_;
  std::map<std::pair<size_t, size_t>, int> memo_;
  SentenceFits fits_;
};

bool same_plan(const std::vector<PlannedSentence>& a, const std::vector<PlannedSentence>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].how != b[i].how || a[i].said != b[i].said || a[i].extra != b[i].extra || a[i].after != b[i].after)
      return false;
  }
  return true;
}

int departures_of(const std::vector<PlannedSentence>& plan) {
  int n = 0;
  for (const PlannedSentence& p : plan) n += departures_of_sentence(p);
  return n;
}

// Draws plans until one is among the readings of what it says with the
// fewest departures (a plan whose words said read more simply otherwise is
// not what a teacher would mark it), and says it.
Saying plan_and_say(const std::vector<TextSentence>& text, bool zh, bool continuous, const RandomTakeRules& rules,
                    Dice& dice, std::vector<PlannedSentence>& plan) {
  constexpr int kTries = 50;
  const TextWords words = texts_of(text);
  Saying saying;
  for (int tries = 0; tries < kTries; ++tries) {
    plan = draw_plan(text, rules, dice);
    saying = say_plan(text, plan, zh, continuous, rules, dice);
    if (Readings(words, saying.words).fewest_departures() == departures_of(plan)) break;
  }
  return saying;
}

Answer answer_of(const TextWords& text, const std::vector<PlannedSentence>& plan, const std::vector<SaidWord>& said) {
  Answer a;
  size_t p = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t n = text[i].size();
    const PlannedSentence& how = plan[i];
    p += how.extra;
    for (size_t k = 0; k < n; ++k) {
      ExpectedWord e;
      e.text = text[i][k];
      e.sentence = i;
      const bool again = how.how == SentenceRead::kBegunAgain;
      e.twice = how.how == SentenceRead::kTwice || how.how == SentenceRead::kThrice ||
                how.how == SentenceRead::kFourTimes || (again && k < how.said);
      e.read = how.how == SentenceRead::kRead || again || e.twice || (how.how == SentenceRead::kCut && k < how.said);
      if (e.read) e.spans.push_back(said[p + k].span);
      for (size_t q = 1; e.twice && q < said_count(n, how) / n; ++q) e.spans.push_back(said[p + q * n + k].span);
      if (again && e.twice) e.spans.push_back(said[p + n + k].span);
      a.push_back(std::move(e));
    }
    p += said_count(n, how);
  }
  return a;
}

// ---- Describing ----------------------------------------------------------

const char* how_named(SentenceRead how) {
  switch (how) {
    case SentenceRead::kRead:
      return "read";
    case SentenceRead::kSkip:
      return "skipped";
    case SentenceRead::kTwice:
      return "said twice";
    case SentenceRead::kThrice:
      return "said three times";
    case SentenceRead::kFourTimes:
      return "said four times";
    case SentenceRead::kCut:
      return "cut after";
    case SentenceRead::kBegunAgain:
      return "read, then begun again and left after";
  }
  return "?";
}

std::string plan_text(const std::vector<PlannedSentence>& plan) {
  std::ostringstream out;
  for (size_t i = 0; i < plan.size(); ++i) {
    out << (i ? ", " : "");
    if (plan[i].extra > 0) out << plan[i].extra << " word(s) of no sentence, ";
    out << i + 1 << " " << how_named(plan[i].how);
    if (plan[i].how == SentenceRead::kCut || plan[i].how == SentenceRead::kBegunAgain) out << " " << plan[i].said;
    if (plan[i].after > 0) out << ", " << plan[i].after << " word(s) of no sentence";
  }
  return out.str();
}

}  // namespace

std::string random_take_word_list() {
  std::string out = ";;; Words of the random read-aloud takes.\n";
  for (const EnglishWord& w : english_words()) {
    std::string head = w.text;
    for (char& c : head) c = static_cast<char>(std::toupper(c));
    for (size_t r = 0; r < w.arpabet.size(); ++r) {
      out += head + (r ? "(" + std::to_string(r + 1) + ")" : std::string()) + "  " + w.arpabet[r] + "\n";
    }
  }
  return out;
}

RandomTake random_take(const std::string& tag, uint64_t seed, const RandomTakeRules& rules) {
  RandomTake t;
  t.seed = seed;
  t.tag = tag;
  Dice dice(seed * 0x9E3779B97F4A7C15ull + (tag == kZhTag ? 1 : 0));
  const bool continuous = dice.one_in(rules.continuous_in);
  t.continuous = continuous;
  const Drawn d = draw_text(tag, continuous, rules, dice);
  for (size_t i = 0; i < d.written.size(); ++i) t.text += (i && tag != kZhTag ? " " : "") + d.written[i];
  t.sentences = texts_of(d.sentences);
  Saying saying = plan_and_say(d.sentences, tag == kZhTag, continuous, rules, dice, t.plan);
  t.take = code_saying(d.sentences, saying, dice);
  t.audio = coded_take(tag, t.take);
  put_spans(t.audio, saying.words);
  t.said = saying.words;
  Readings readings(t.sentences, t.said);
  t.readings = readings.fewest();
  // The plan drawn is one of them, also where more readings tie than are
  // listed.
  const bool listed = std::any_of(t.readings.begin(), t.readings.end(),
                                  [&](const std::vector<PlannedSentence>& r) { return same_plan(r, t.plan); });
  if (!listed && departures_of(t.plan) == readings.fewest_departures()) t.readings.push_back(t.plan);
  for (const std::vector<PlannedSentence>& reading : t.readings) {
    t.answers.push_back(answer_of(t.sentences, reading, t.said));
  }
  return t;
}

std::vector<Answer> prefix_answers(const RandomTake& take, size_t said, const SentenceFits& fits) {
  const std::vector<SaidWord> prefix(take.said.begin(),
                                     take.said.begin() + static_cast<std::ptrdiff_t>(std::min(said, take.said.size())));
  // Both readings of the audio so far are right: as a whole take (the
  // sentences not reached skipped) and as a take under way.
  std::vector<std::vector<PlannedSentence>> readings = Readings(take.sentences, prefix).fewest(fits);
  for (const std::vector<PlannedSentence>& r : Readings(take.sentences, prefix, true).fewest(fits)) {
    const bool known = std::any_of(readings.begin(), readings.end(),
                                   [&](const std::vector<PlannedSentence>& k) { return same_plan(k, r); });
    if (!known) readings.push_back(r);
  }
  std::vector<Answer> out;
  for (const std::vector<PlannedSentence>& reading : readings)
    out.push_back(answer_of(take.sentences, reading, prefix));
  return out;
}

std::vector<Answer> answers_where(const RandomTake& take, const SentenceFits& fits) {
  std::vector<Answer> out;
  for (const std::vector<PlannedSentence>& reading : Readings(take.sentences, take.said).fewest(fits)) {
    out.push_back(answer_of(take.sentences, reading, take.said));
  }
  return out;
}

std::string RandomTake::describe() const {
  std::ostringstream out;
  out << "seed " << seed << ", " << tag << "\ntext: " << text << "\nplan: " << plan_text(plan)
      << (continuous ? ", read with no pause of 200 ms" : "") << "\nsaid:";
  for (const SaidWord& s : said) {
    out << " " << sentences.at(s.sentence).at(s.word) << "[";
    for (size_t k = 0; k < s.phones.size(); ++k) out << (k ? " " : "") << s.phones[k];
    out << "]" << s.span.start << "-" << s.span.end;
  }
  for (size_t i = 0; i < readings.size(); ++i) out << "\nright reading " << i + 1 << ": " << plan_text(readings[i]);
  return out.str();
}

}  // namespace testdata
}  // namespace pev
