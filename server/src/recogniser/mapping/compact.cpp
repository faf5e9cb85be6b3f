#include "recogniser/mapping/compact.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <tuple>

#include "recogniser/align/aligner.h"
#include "tools/common/common.h"

namespace d2azer {
namespace mapping {

namespace {

constexpr size_t kNone = std::numeric_limits<size_t>::max();
// A word spread over more insertions than this is left as the alignment
// placed it: compaction settles ties between short placements, and the
// bound keeps its cost linear in the take.
constexpr size_t kMostEnclosed = 32;

bool same(const std::string& a, const std::string& b) { return Aligner::remove_tone(a) == Aligner::remove_tone(b); }

// Aligned positions of one span (or of one candidate for it).
struct Piece {
  Strings ref, hyp;
  std::vector<pev::ErrType> types;

  void add(const std::string& r, const std::string& h, pev::ErrType t) {
    ref.push_back(r);
    hyp.push_back(h);
    types.push_back(t);
  }
  uint64_t cost() const {
    uint64_t c = 0;
    for (pev::ErrType t : types) c += t == pev::kErrReplace ? 2 : t == pev::kErrNormal ? 0 : 1;
    return c;
  }
  size_t deletions() const { return static_cast<size_t>(std::count(types.begin(), types.end(), pev::kErrDelete)); }
  // Insertions between the first and the last reference phone.
  size_t enclosed() const {
    size_t first = kNone, last = kNone;
    for (size_t i = 0; i < types.size(); ++i) {
      if (types[i] == pev::kErrInsert) continue;
      if (first == kNone) first = i;
      last = i;
    }
    size_t n = 0;
    for (size_t i = first; first != kNone && i <= last; ++i) n += types[i] == pev::kErrInsert;
    return n;
  }
};

// Edit distances of `reading` against every prefix of `heard`.
std::vector<std::vector<uint64_t>> distances(const Strings& reading, const Strings& heard) {
  const size_t n = reading.size(), m = heard.size();
  std::vector<std::vector<uint64_t>> d(n + 1, std::vector<uint64_t>(m + 1, 0));
  for (size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (size_t i = 1; i <= n; ++i) {
    d[i][0] = i;
    for (size_t j = 1; j <= m; ++j) {
      const uint64_t diagonal = d[i - 1][j - 1] + (same(reading[i - 1], heard[j - 1]) ? 0 : 2);
      d[i][j] = std::min({diagonal, d[i - 1][j] + 1, d[i][j - 1] + 1});
    }
  }
  return d;
}

// `reading` over heard[0, take), the rest of `heard` inserted after it. The
// walk back prefers the diagonal, then a deletion.
Piece candidate(const Strings& reading, const Strings& heard, size_t take,
                const std::vector<std::vector<uint64_t>>& d) {
  Piece back;
  size_t i = reading.size(), j = take;
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0) {
      const bool match = same(reading[i - 1], heard[j - 1]);
      if (d[i][j] == d[i - 1][j - 1] + (match ? 0 : 2)) {
        back.add(reading[i - 1], heard[j - 1], match ? pev::kErrNormal : pev::kErrReplace);
        --i, --j;
        continue;
      }
    }
    if (i > 0 && d[i][j] == d[i - 1][j] + 1) {
      back.add(reading[i - 1], "", pev::kErrDelete);
      --i;
    } else {
      back.add("", heard[j - 1], pev::kErrInsert);
      --j;
    }
  }
  Piece out;
  for (size_t k = back.types.size(); k-- > 0;) out.add(back.ref[k], back.hyp[k], back.types[k]);
  for (size_t k = take; k < heard.size(); ++k) out.add("", heard[k], pev::kErrInsert);
  return out;
}

// How a placement ranks: by cost, then by the insertions it encloses, then
// by its deletions (a heard phone shown as replacing one rather than after a
// deleted one); the first of equals stays.
std::tuple<uint64_t, size_t, size_t> rank(const Piece& p) { return {p.cost(), p.enclosed(), p.deletions()}; }

// The best candidate over every reading and heard prefix; false when none
// ranks above `current` while enclosing fewer insertions. A prefix longer
// than the reading by the insertions `current` encloses would enclose as
// many, so the prefixes stop there.
bool best_candidate(const Strings& readings, const Strings& heard, const Piece& current, Piece& best) {
  auto best_rank = rank(current);
  const size_t enclosed = current.enclosed();
  bool found = false;
  Strings phones;
  for (const std::string& r : readings) {
    vorozeruduv::common::split(r, phones, " ", true);
    if (phones.empty()) continue;
    const size_t longest = std::min(heard.size(), phones.size() + enclosed);
    const auto d = distances(phones, Strings(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(longest)));
    for (size_t take = 0; take <= longest; ++take) {
      if (d[phones.size()][take] + (heard.size() - take) > std::get<0>(best_rank)) continue;
      Piece c = candidate(phones, heard, take, d);
      const auto r_c = rank(c);
      if (!(r_c < best_rank) || c.enclosed() >= enclosed) continue;
      best = std::move(c);
      best_rank = r_c;
      found = true;
    }
  }
  return found;
}

}  // namespace

void compact_spans(Alignment& a, const std::vector<const Strings*>& readings) {
  const size_t n = std::min({a.ref.size(), a.hyp.size(), a.types.size()});
  Alignment out;
  size_t next = 0;  // first position not yet copied
  auto copy_to = [&](size_t end) {
    for (; next < end && next < n; ++next) {
      out.ref.push_back(a.ref[next]);
      out.hyp.push_back(a.hyp[next]);
      out.types.push_back(a.types[next]);
    }
  };
  for (size_t s = 0; s < a.spans.size(); ++s) {
    const auto span = a.spans[s];
    if (span_empty(span) || span.first >= n) {
      // No positions: the empty range sits where the copy stands.
      out.spans.push_back({out.types.size(), out.types.size() - 1});
      continue;
    }
    const size_t first = static_cast<size_t>(span.first), end = std::min<size_t>(span.second + 1, n);
    // From the first reference phone on; insertions before it stay as they are.
    size_t own = first;
    while (own < end && a.types[own] == pev::kErrInsert) ++own;
    Piece current;
    Strings heard;
    for (size_t i = own; i < end; ++i) {
      current.add(a.ref[i], a.hyp[i], a.types[i]);
      if (a.types[i] != pev::kErrDelete) heard.push_back(a.hyp[i]);
    }
    copy_to(first);
    const uint64_t start = out.types.size();
    copy_to(own);
    Piece best;
    const Strings* r = s < readings.size() ? readings[s] : nullptr;
    const size_t enclosed = current.enclosed();
    const bool spread = enclosed > 0 && enclosed <= kMostEnclosed;
    if (r != nullptr && spread && best_candidate(*r, heard, current, best)) {
      out.ref.insert(out.ref.end(), best.ref.begin(), best.ref.end());
      out.hyp.insert(out.hyp.end(), best.hyp.begin(), best.hyp.end());
      out.types.insert(out.types.end(), best.types.begin(), best.types.end());
      next = end;
    } else {
      copy_to(end);
    }
    out.spans.push_back({start, out.types.size() - 1});
  }
  copy_to(n);
  a.ref.swap(out.ref);
  a.hyp.swap(out.hyp);
  a.types.swap(out.types);
  a.spans.swap(out.spans);
}

}  // namespace mapping
}  // namespace d2azer
