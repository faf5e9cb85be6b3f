// English connected-speech rules at word junctions. Each rule looks at the
// last phone of one word and the first phone of the next, decides from the
// reference's linking mark whether the two were expected to link, and
// adjusts both phones' types, labels, scores and link flags. A phone that an
// earlier rule examined is left alone by the later rules that test the flag.
#include <algorithm>
#include <string>

#include "recogniser/mapping/rules.h"

namespace d2azer {
namespace mapping {

namespace {

using pev::PhoneInfo;
using pev::WordInfo;

constexpr float kLinkedScore = -0.01f;  // score of a phone the rule accepts as linked
constexpr float kPenalty = 1.5f;        // subtracted from a phone whose link went wrong
constexpr int kCloseMs = 250;           // phones this close count as run together

bool in(const Strings& set, const std::string& phone) { return std::find(set.begin(), set.end(), phone) != set.end(); }

bool normal_or_replaced(const PhoneInfo& p) { return p.err_type == pev::kErrNormal || p.err_type == pev::kErrReplace; }
bool word_ok(const WordInfo& w) { return w.err_type == pev::kErrNormal || w.err_type == pev::kErrReplace; }
bool deleted(const PhoneInfo& p) { return p.err_type == pev::kErrDelete; }

// Expected, not expected, or no information, from the first word's linking
// mark and the request's connti.
enum class Decision { kExpected, kNotExpected, kOpen };

Decision decide(const WordInfo& first, int connti) {
  const int mark = first.linking.reference;
  if (mark == 1 || (connti == 1 && mark != 0)) return Decision::kExpected;
  if (mark == 0) return Decision::kNotExpected;
  return Decision::kOpen;
}

// Index of the last / first phone that is not inserted; -1 when none.
long final_index(const Phones& ph) {
  for (size_t i = ph.size(); i-- > 0;) {
    if (ph[i].err_type != pev::kErrInsert) return static_cast<long>(i);
  }
  return -1;
}

long initial_index(const Phones& ph) {
  for (size_t i = 0; i < ph.size(); ++i) {
    if (ph[i].err_type != pev::kErrInsert) return static_cast<long>(i);
  }
  return -1;
}

// The effects a rule applies to a phone.
enum Effect : unsigned {
  kExamine = 1u << 0,   // link_junction
  kFix = 1u << 1,       // link_raised
  kLink = 1u << 2,      // linked
  kAccept = 1u << 3,    // normal, label := reference
  kNormal = 1u << 4,    // normal, label unchanged
  kScoreSet = 1u << 5,  // gwpp := -0.01
  kScoreLess = 1u << 6,
  kScoreHalf = 1u << 7,
};

void apply(PhoneInfo& p, unsigned effects) {
  if (effects & kExamine) p.link_junction = true;
  if (effects & kFix) p.link_raised = true;
  if (effects & kLink) p.linked = true;
  if (effects & kAccept) {
    p.err_type = pev::kErrNormal;
    p.label = p.ref_label;
  }
  if (effects & kNormal) p.err_type = pev::kErrNormal;
  if (effects & kScoreSet) p.gwpp_ = kLinkedScore;
  if (effects & kScoreLess) p.gwpp_ -= kPenalty;
  if (effects & kScoreHalf) p.gwpp_ *= 0.5f;
}

// One effect per decision, for a rule whose table depends on one condition.
struct Row {
  unsigned when_true;
  unsigned when_false;
};
struct Table {
  Row expected, not_expected, open;
  unsigned pick(Decision d, bool condition) const {
    const Row& r = d == Decision::kExpected ? expected : d == Decision::kNotExpected ? not_expected : open;
    return condition ? r.when_true : r.when_false;
  }
};

// The junction of words i and i + 1 with the indices every rule needs.
struct Junction {
  WordInfo& a;
  WordInfo& b;
  Phones& pa;
  Phones& pb;
  long fin;   // final phone of a, or -1
  long init;  // initial phone of b, or -1
};

template <typename Rule>
void each_junction(Words& words, Rule rule) {
  // A word without syllables has no phones; it is not given any here.
  Phones none_a, none_b;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    Phones& pa = words[i].syllables.empty() ? none_a : words[i].syllables[0].phones;
    Phones& pb = words[i + 1].syllables.empty() ? none_b : words[i + 1].syllables[0].phones;
    Junction j{words[i], words[i + 1], pa, pb, final_index(pa), initial_index(pb)};
    rule(j);
  }
}

// Rule 1: the same consonant ends one word and starts the next.
void same_consonant(Words& words, int connti, const PhoneSets& sets) {
  each_junction(words, [&](Junction& j) {
    if (!word_ok(j.a) || !word_ok(j.b) || j.fin < 0 || j.pb.empty() || j.init != 0) return;
    PhoneInfo& k = j.pa[static_cast<size_t>(j.fin)];
    PhoneInfo& h = j.pb[0];
    if (!in(sets.consonants, k.ref_label) || h.ref_label != k.ref_label || (deleted(k) && deleted(h))) return;
    const bool bad = deleted(k) || deleted(h) || h.gwpp_ < -2.5f || k.gwpp_ < -2.5f;
    const Decision d = decide(j.a, connti);
    if (bad && d != Decision::kNotExpected) {
      // Merge: both phones become the better of the two, marked linked.
      PhoneInfo merged = h.gwpp_ > k.gwpp_ ? h : k;
      merged.link_junction = true;
      merged.linked = true;
      k = merged;
      h = merged;
      return;
    }
    static const Table t{{0, kExamine | kFix | kScoreLess}, {kExamine | kFix | kLink | kScoreLess, kExamine}, {0, 0}};
    const unsigned e = t.pick(d, bad);
    apply(k, e);
    apply(h, e);
  });
}

// Rule 2: a consonant before "hh".
void consonant_before_hh(Words& words, int connti, const PhoneSets& sets) {
  each_junction(words, [&](Junction& j) {
    if (!word_ok(j.a) || !word_ok(j.b) || j.fin < 0 || j.pb.empty() || j.init != 0) return;
    PhoneInfo& k = j.pa[static_cast<size_t>(j.fin)];
    PhoneInfo& h = j.pb[0];
    if (deleted(k) || !in(sets.consonants, k.ref_label) || h.ref_label != "hh") return;
    const bool weak = deleted(h) || h.gwpp_ < -2.5f;
    const Decision d = decide(j.a, connti);
    static const Table on_h{{kAccept | kScoreSet | kExamine | kLink, kScoreLess | kExamine},
                            {kScoreLess | kExamine | kLink, kExamine},
                            {kAccept | kScoreSet | kExamine, 0}};
    static const Table on_k{
        {kExamine | kLink, kExamine | kFix}, {kExamine | kFix | kLink, kExamine}, {kExamine | kLink, 0}};
    if (weak && d != Decision::kNotExpected) {
      // The dropped "hh" takes the consonant's times.
      h.start_time = k.start_time;
      h.end_time = k.end_time;
    }
    apply(h, on_h.pick(d, weak));
    apply(k, on_k.pick(d, weak));
  });
}

// Rule 3: "d", "t", "z", "s" before "y" run together into a palatal.
void palatal(Words& words, int connti, const PhoneSets&) {
  each_junction(words, [&](Junction& j) {
    if (j.pa.size() < 2 || j.fin < 0 || j.pb.empty()) return;
    PhoneInfo& k = j.pa[static_cast<size_t>(j.fin)];
    PhoneInfo& f = j.pb[0];
    if (k.link_junction || f.link_junction) return;
    const std::string pair = k.ref_label + f.ref_label;
    const bool palatal_pair = pair == "dy" || pair == "ty" || pair == "zy" || pair == "sy";
    const bool realised = (pair == "dy" && k.hyp_label == "jh") || (pair == "ty" && k.label == "ch") ||
                          (pair == "zy" && k.label == "zh") || (pair == "sy" && k.label == "sh") ||
                          (static_cast<double>(f.gwpp_) <= -0.2 && static_cast<double>(k.gwpp_) < -0.2);
    const auto linked = [&] {
      apply(k, kNormal | kScoreSet | kExamine | kLink);
      apply(f, kAccept | kScoreSet | kExamine | kLink);
    };
    const Decision d = decide(j.a, connti);
    if (d == Decision::kExpected) {
      if (normal_or_replaced(k) && palatal_pair && realised) {
        linked();
      } else if (palatal_pair) {
        apply(k, kScoreLess | kExamine | kFix);
        apply(f, kScoreLess | kExamine | kFix);
      }
      return;
    }
    if (!normal_or_replaced(k)) return;
    if (d == Decision::kNotExpected && (k.gwpp_ < -0.5f || f.gwpp_ < -0.5f)) {
      if ((palatal_pair || k.hyp_label == "jh") && k.err_type == pev::kErrNormal && f.err_type == pev::kErrNormal) {
        apply(k, kScoreLess | kExamine | kFix | kLink);
        apply(f, kScoreLess | kExamine | kFix | kLink);
      }
      return;
    }
    if (palatal_pair && realised) linked();
  });
}

// Rule 4: a final stop before a consonant (other than "hh").
void stop_before_consonant(Words& words, int connti, const PhoneSets& sets) {
  each_junction(words, [&](Junction& j) {
    if (j.pa.empty() || !word_ok(j.a) || j.fin < 0 || j.pb.empty()) return;
    PhoneInfo& k = j.pa[static_cast<size_t>(j.fin)];
    const PhoneInfo& f = j.pb[0];
    if (!in(sets.stops, k.ref_label) || k.link_junction) return;
    if (!in(sets.consonants, f.ref_label) || f.ref_label == "hh") return;
    const bool clear = k.err_type == pev::kErrNormal && k.gwpp_ > -0.5f;
    static const Table t{{kScoreLess | kFix | kExamine, kAccept | kScoreSet | kLink | kExamine},
                         {kScoreHalf | kExamine, kScoreLess | kExamine | kFix | kLink},
                         {kScoreHalf | kExamine, kAccept | kScoreSet | kExamine | kLink}};
    apply(k, t.pick(decide(j.a, connti), clear));
  });
}

// Rule 11: a consonant before a vowel.
void consonant_before_vowel(Words& words, int connti, const PhoneSets& sets) {
  each_junction(words, [&](Junction& j) {
    if (j.a.err_type != pev::kErrNormal || j.b.err_type != pev::kErrNormal || j.fin < 0 || j.init < 0) return;
    PhoneInfo& k = j.pa[static_cast<size_t>(j.fin)];
    PhoneInfo& v = j.pb[static_cast<size_t>(j.init)];
    if (k.link_junction || v.link_junction) return;
    if (!(v.err_type == pev::kErrReplace || (k.err_type == pev::kErrNormal && v.err_type == pev::kErrNormal))) return;
    if (in(sets.vowels, k.ref_label) || !in(sets.vowels, v.ref_label)) return;
    const bool close = v.end_time - k.start_time <= kCloseMs;
    static const Table t{
        {kLink, kScoreLess | kExamine | kFix}, {kScoreLess | kExamine | kFix | kLink, kExamine}, {kLink, 0}};
    const unsigned e = t.pick(decide(j.a, connti), close);
    apply(k, e);
    apply(v, e);
  });
}

// --- Vowel and r junctions --------------------------------------------------

const Strings kWeakHWords = {"him", "her", "he", "his", "have", "has"};

// Whether `target` was heard as an inserted phone right after the final
// phone of the first word, or right before the initial phone of the second.
bool heard(const Junction& j, const std::string& target) {
  std::string after, before;
  for (size_t i = static_cast<size_t>(j.fin) + 1; i < j.pa.size(); ++i) {
    if (j.pa[i].err_type == pev::kErrInsert) {
      after = j.pa[i].label;
      break;
    }
  }
  // The first phone of the second word is its first inserted one only when
  // it stands before the initial phone.
  if (!j.pb.empty() && j.pb[0].err_type == pev::kErrInsert) before = j.pb[0].label;
  return after == target || before == target;
}

// Rule 5: "h" of a weak form dropped after a vowel.
void weak_h(Words& words, int connti, const PhoneSets& sets) {
  each_junction(words, [&](Junction& j) {
    if (!word_ok(j.a) || !word_ok(j.b) || !in(kWeakHWords, j.b.label) || j.fin < 0 || j.init < 0) return;
    const PhoneInfo& k = j.pa[static_cast<size_t>(j.fin)];
    PhoneInfo& h = j.pb[static_cast<size_t>(j.init)];
    if (deleted(k) || !in(sets.vowels, k.ref_label) || !in(sets.vowels, k.label)) return;
    if (h.ref_label != "hh" || h.link_junction) return;
    const int mark = j.a.linking.reference;
    if ((deleted(h) || h.gwpp_ <= -2.5f) && mark != 0) {
      apply(h, kAccept | kScoreSet | kExamine | kLink);
    } else if (h.gwpp_ >= -1.0f && connti == 1 && mark != 0) {
      apply(h, kScoreLess | kExamine | kFix);
    } else if (mark == 1) {
      apply(h, kScoreLess | kExamine | kFix);
    } else if (mark == 0 && h.gwpp_ < -1.0f) {
      apply(h, kExamine | kFix | kLink);
    } else if (mark == 0) {
      apply(h, kExamine);
    }
  });
}

// Rules 6 and 7 share one table over whether the linking sound was heard.
const Table kHeardTable{{kAccept | kScoreHalf | kExamine | kLink, kExamine | kFix | kScoreLess},
                        {kExamine | kFix | kLink | kScoreLess, kExamine},
                        {kScoreHalf | kExamine | kLink, 0}};

// Rule 6: a linking "r" after "ax" before a vowel.
void linking_r(Words& words, int connti, const PhoneSets& sets) {
  each_junction(words, [&](Junction& j) {
    if (!word_ok(j.a) || !word_ok(j.b) || j.fin < 0 || j.init < 0) return;
    PhoneInfo& k = j.pa[static_cast<size_t>(j.fin)];
    PhoneInfo& v = j.pb[static_cast<size_t>(j.init)];
    if (!normal_or_replaced(v) || !in(sets.vowels, v.ref_label)) return;
    if (deleted(k) || k.link_junction || k.ref_label != "ax") return;
    const unsigned e = kHeardTable.pick(decide(j.a, connti), heard(j, "r"));
    apply(k, e);
    apply(v, e);
  });
}

// Rule 7: a "y" or "w" glide between two vowels.
void glide(Words& words, int connti, const PhoneSets& sets) {
  static const Strings& kYGlide = *new Strings{"ih", "iy", "ey", "ay"};
  static const Strings& kWGlide = *new Strings{"uw", "uh", "ow", "aw"};
  each_junction(words, [&](Junction& j) {
    if (!word_ok(j.a) || !word_ok(j.b) || j.fin < 0 || j.init < 0) return;
    PhoneInfo& k = j.pa[static_cast<size_t>(j.fin)];
    PhoneInfo& v = j.pb[static_cast<size_t>(j.init)];
    if (!normal_or_replaced(k) || !normal_or_replaced(v) || !in(sets.vowels, v.ref_label)) return;
    const char* sound = in(kYGlide, k.ref_label) ? "y" : in(kWGlide, k.ref_label) ? "w" : nullptr;
    if (sound == nullptr) return;
    const unsigned e = kHeardTable.pick(decide(j.a, connti), heard(j, sound));
    apply(k, e);
    apply(v, e);
  });
}

// The earliest of a closing run of normal or replaced phones with reference
// `ref` that end the word (only inserted phones between them); -1 when the
// final phone is not such a phone.
long closing_run(const Phones& ph, long fin, const std::string& ref) {
  if (fin < 0 || !normal_or_replaced(ph[static_cast<size_t>(fin)]) || ph[static_cast<size_t>(fin)].ref_label != ref) {
    return -1;
  }
  long at = fin;
  for (long i = fin - 1; i >= 0; --i) {
    const PhoneInfo& p = ph[static_cast<size_t>(i)];
    if (p.err_type == pev::kErrInsert) continue;
    if (!normal_or_replaced(p) || p.ref_label != ref) break;
    at = i;
  }
  return at;
}

// Rule 8: the "ng" of a word ending in "ing" before a vowel.
void ing_before_vowel(Words& words, int connti, const PhoneSets& sets) {
  each_junction(words, [&](Junction& j) {
    if (!word_ok(j.a) || !word_ok(j.b) || j.pb.empty()) return;
    const std::string& label = j.a.label;
    const size_t at = label.find("ing");
    if (label.size() < 3 || at == std::string::npos || at + 3 != label.size() || !j.a.ref_phoneme.empty()) return;
    const long n_at = closing_run(j.pa, j.fin, "ng");
    if (n_at < 0) return;
    if (j.init >= 0) {
      const PhoneInfo& v = j.pb[static_cast<size_t>(j.init)];
      if (!normal_or_replaced(v) || !in(sets.vowels, v.ref_label)) return;
    }
    PhoneInfo& n = j.pa[static_cast<size_t>(n_at)];
    const std::string s = n.label;
    switch (decide(j.a, connti)) {
      case Decision::kExpected:
        if (s == "n")
          apply(n, kAccept | kScoreSet | kExamine);
        else if (s == "ng" && n.gwpp_ > -1.0f)
          apply(n, kExamine | kFix | kScoreLess);
        break;
      case Decision::kNotExpected:
        if (s == "n") apply(n, kExamine | kFix | kLink | kScoreLess);
        break;
      case Decision::kOpen:
        if (s == "n") apply(n, kAccept | kScoreSet | kExamine | kLink);
        break;
    }
  });
}

// Rule 9: a final "t" before a vowel.
void t_before_vowel(Words& words, int connti, const PhoneSets& sets) {
  each_junction(words, [&](Junction& j) {
    if (!word_ok(j.a) || !word_ok(j.b) || j.init < 0) return;
    const long t_at = closing_run(j.pa, j.fin, "t");
    if (t_at < 0) return;
    PhoneInfo& t = j.pa[static_cast<size_t>(t_at)];
    const PhoneInfo& v = j.pb[static_cast<size_t>(j.init)];
    if (!normal_or_replaced(v) || !in(sets.vowels, v.ref_label) || t.link_junction) return;
    const std::string s = t.hyp_label.empty() ? t.label : t.hyp_label;
    const bool weak_t = static_cast<double>(t.gwpp_) <= -0.2;
    const bool near = v.end_time - t.start_time <= kCloseMs;
    const bool as_d = s == "d";
    const bool as_t = s == "t";
    const bool close = as_d || (as_t && (weak_t || near)) || (!as_d && !as_t && near);
    switch (decide(j.a, connti)) {
      case Decision::kExpected:
        apply(t, close ? kAccept | kScoreSet | kExamine | kLink : kExamine | kFix | kScoreLess);
        break;
      case Decision::kNotExpected:
        if (as_d || (as_t && (weak_t || near)))
          apply(t, kExamine | kFix | kLink | kScoreLess);
        else if (as_t)
          apply(t, kExamine);
        break;
      case Decision::kOpen:
        apply(t, close ? kNormal | kScoreSet | kExamine | kLink : kExamine);
        break;
    }
  });
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Rule 10: a written "r" at the end of a word before a vowel.
void written_r(Words& words, int connti, const PhoneSets& sets) {
  each_junction(words, [&](Junction& j) {
    if (j.a.err_type == pev::kErrDelete) return;
    const std::string& label = j.a.label;
    if (label.size() < 3 || !(ends_with(label, "r") || ends_with(label, "re"))) return;
    if (j.pa.size() < 2 || j.fin < 0 || j.pb.empty() || j.init < 0) return;
    PhoneInfo& k = j.pa[static_cast<size_t>(j.fin)];
    const PhoneInfo& v = j.pb[static_cast<size_t>(j.init)];
    if (!in(sets.vowels, v.ref_label) || !(k.label == "r" || k.label == "ir") || k.link_junction) return;
    const bool near = v.end_time - k.start_time <= kCloseMs;
    bool realised = near;
    if (j.pa.back().err_type == pev::kErrInsert) {
      realised = true;
    } else if (j.init == 0 && normal_or_replaced(v)) {
      realised = v.gwpp_ < -0.5f || near;
    }
    const bool good = realised && k.err_type == pev::kErrNormal;
    static const Table t{{kAccept | kScoreSet | kExamine | kLink, kExamine | kFix | kScoreLess},
                         {kScoreLess | kExamine | kFix | kLink, kExamine},
                         {kAccept | kScoreSet | kExamine | kLink, kExamine}};
    apply(k, t.pick(decide(j.a, connti), good));
  });
}

}  // namespace

const PhoneSets& english_phone_sets() {
  static const Strings& consonants =
      *new Strings{"b", "d", "g", "v", "z", "dh", "zh", "jh", "m",  "n",  "ng", "l",  "r",  "y",
                   "w", "p", "t", "k", "f", "s",  "th", "sh", "ch", "hh", "tr", "ts", "dr", "dz"};
  static const Strings& vowels = *new Strings{"aa", "ae", "ah", "ao", "ar", "aw", "ax", "ay", "eh", "er",
                                              "ey", "ih", "ir", "iy", "oo", "ow", "oy", "uh", "ur", "uw"};
  static const Strings& stops = *new Strings{"p", "b", "t", "d", "k", "g"};
  static const PhoneSets sets{consonants, vowels, stops};
  return sets;
}

void apply_link_rule(LinkRule rule, Words& words, int connti, const PhoneSets& sets) {
  using Fn = void (*)(Words&, int, const PhoneSets&);
  static const Fn kRules[] = {
      same_consonant,   consonant_before_hh, palatal,   stop_before_consonant, weak_h, linking_r, glide,
      ing_before_vowel, t_before_vowel,      written_r, consonant_before_vowel};
  kRules[static_cast<size_t>(rule)](words, connti, sets);
}

void apply_link_rules(Words& words, int connti, const PhoneSets& sets) {
  static const LinkRule kChain[] = {LinkRule::kSameConsonant,
                                    LinkRule::kConsonantBeforeHh,
                                    LinkRule::kPalatal,
                                    LinkRule::kStopBeforeConsonant,
                                    LinkRule::kWeakH,
                                    LinkRule::kLinkingR,
                                    LinkRule::kGlide,
                                    LinkRule::kIngBeforeVowel,
                                    LinkRule::kTBeforeVowel,
                                    LinkRule::kWrittenR,
                                    LinkRule::kConsonantBeforeVowel};
  for (LinkRule r : kChain) apply_link_rule(r, words, connti, sets);
}

}  // namespace mapping
}  // namespace d2azer
