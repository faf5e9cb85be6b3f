#include "recogniser/mapping/stretches.h"

#include <algorithm>
#include <cmath>

namespace d2azer {
namespace mapping {

namespace {

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray
// continuation byte) and its code point.
size_t utf8_char(const std::string& s, size_t at, uint32_t& code) {
  const unsigned char lead = static_cast<unsigned char>(s[at]);
  size_t n = 1;
  if (lead >= 0xF0) {
    n = 4;
    code = lead & 0x07u;
  } else if (lead >= 0xE0) {
    n = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xC0) {
    n = 2;
    code = lead & 0x1Fu;
  } else {
    code = lead;
    return 1;
  }
  if (at + n > s.size()) {
    code = lead;
    return 1;
  }
  for (size_t k = 1; k < n; ++k) code = (code << 6) | (static_cast<unsigned char>(s[at + k]) & 0x3Fu);
  return n;
}

bool punctuation(uint32_t code) {
  return (code >= 0x2010 && code <= 0x206F) || (code >= 0x3000 && code <= 0x303F) ||
         (code >= 0xFF01 && code <= 0xFF0F) || (code >= 0xFF1A && code <= 0xFF20) ||
         (code >= 0xFF3B && code <= 0xFF40) || (code >= 0xFF5B && code <= 0xFF65);
}

// Phones of a reading (blank-separated, empty entries dropped).
size_t phone_count(const std::string& reading) {
  size_t n = 0;
  bool in = false;
  for (char c : reading) {
    if (c == ' ') {
      in = false;
    } else if (!in) {
      in = true;
      ++n;
    }
  }
  return n;
}

size_t lattice_rows(const Strings& readings) {
  size_t n = 0;
  for (const std::string& r : readings) n += phone_count(r);
  return n;
}

}  // namespace

std::string comparable_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    uint32_t code = 0;
    const size_t n = utf8_char(text, at, code);
    if (n == 1) {
      const char c = text[at];
      if (c >= 'A' && c <= 'Z') {
        out += static_cast<char>(c - 'A' + 'a');
      } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || code >= 0x80) {
        out += c;
      }
    } else if (!punctuation(code)) {
      out.append(text, at, n);
    }
    at += n;
  }
  return out;
}

std::vector<Stretch> segment_stretches(const Strings& slot_texts, const std::string& text,
                                       const std::vector<Process::SegmentEnd>& ends, size_t phones) {
  const size_t slots = slot_texts.size();
  std::vector<Stretch> stretches;
  stretches.push_back({0, slots, 0, phones});
  if (ends.size() < 2 || slots < 2 || phones < 2) return stretches;

  // The comparable text of every segment, one after the other, and where
  // each segment's text starts in it.
  std::string heard;
  std::vector<size_t> text_starts;
  uint64_t text_at = 0, phones_at = 0;
  for (const Process::SegmentEnd& e : ends) {
    if (e.text_end < text_at || e.text_end > text.size() || e.phones_end < phones_at || e.phones_end > phones) {
      return stretches;  // not the lists these ends were recorded for
    }
    text_starts.push_back(heard.size());
    heard += comparable_text(text.substr(text_at, e.text_end - text_at));
    text_at = e.text_end;
    phones_at = e.phones_end;
  }
  heard += comparable_text(text.substr(text_at));

  // Where each slot's text starts: right after the slot before, or a little
  // further on (text the front end dropped); a slot whose text is not found
  // (text the front end changed) and a slot without text start nowhere.
  constexpr size_t kLookAhead = 64;
  std::vector<size_t> start(slots, SIZE_MAX);
  size_t at = 0;
  for (size_t i = 0; i < slots; ++i) {
    const std::string t = comparable_text(slot_texts[i]);
    if (t.empty()) continue;
    const size_t found = heard.compare(at, t.size(), t) == 0 ? at : heard.find(t, at);
    if (found == std::string::npos || found > at + kLookAhead) continue;
    start[i] = found;
    at = found + t.size();
  }

  stretches.clear();
  Stretch current;
  size_t slot = 0;
  for (size_t k = 0; k + 1 < ends.size(); ++k) {
    const size_t next_start = text_starts[k + 1];
    while (slot < slots && (start[slot] == SIZE_MAX || start[slot] < next_start)) ++slot;
    if (slot >= slots) break;
    if (start[slot] != next_start) continue;
    const size_t cut_phone = ends[k].phones_end;
    if (slot > current.slot_begin && cut_phone > current.phone_begin && cut_phone < phones) {
      current.slot_end = slot;
      current.phone_end = cut_phone;
      stretches.push_back(current);
      current = Stretch{slot, 0, cut_phone, 0};
    }
  }
  current.slot_end = slots;
  current.phone_end = phones;
  stretches.push_back(current);
  return stretches;
}

void append_alignment(Alignment& out, const Alignment& run, size_t positions, size_t spans) {
  const uint64_t base = out.types.size();
  positions = std::min({positions, run.ref.size(), run.hyp.size(), run.types.size()});
  out.ref.insert(out.ref.end(), run.ref.begin(), run.ref.begin() + static_cast<std::ptrdiff_t>(positions));
  out.hyp.insert(out.hyp.end(), run.hyp.begin(), run.hyp.begin() + static_cast<std::ptrdiff_t>(positions));
  out.types.insert(out.types.end(), run.types.begin(), run.types.begin() + static_cast<std::ptrdiff_t>(positions));
  // An empty span (first above last, also 0 and the largest value) stays
  // empty: both ends move by the same amount in unsigned arithmetic.
  for (size_t s = 0; s < spans && s < run.spans.size(); ++s) {
    out.spans.emplace_back(run.spans[s].first + base, run.spans[s].second + base);
  }
}

int align_stretch(const Stretch& stretch, const std::vector<Strings>& slots, const AlignmentBounds& bounds,
                  const RunAligner& align, Alignment& out) {
  size_t rows = 0;
  for (size_t s = stretch.slot_begin; s < stretch.slot_end; ++s) rows += lattice_rows(slots[s]);
  const size_t heard = stretch.phone_end - stretch.phone_begin;
  Alignment run;
  if (static_cast<double>(rows + 1) * static_cast<double>(heard + 1) <= static_cast<double>(bounds.whole_cells)) {
    const int rc = align(stretch.slot_begin, stretch.slot_end, stretch.phone_begin, stretch.phone_end, run);
    if (rc != 0) return rc;
    append_alignment(out, run, run.types.size(), run.spans.size());
    return 0;
  }

  // Heard phones each slot is expected to take: its first reading's, scaled
  // so that the stretch's slots take the stretch's phones.
  std::vector<double> expected(stretch.slot_end - stretch.slot_begin);
  double total = 0.0;
  for (size_t s = stretch.slot_begin; s < stretch.slot_end; ++s) {
    const double e = slots[s].empty() ? 0.0 : static_cast<double>(phone_count(slots[s][0]));
    expected[s - stretch.slot_begin] = e;
    total += e;
  }
  const double scale = total > 0.0 ? static_cast<double>(heard) / total : 1.0;

  size_t s = stretch.slot_begin, h = stretch.phone_begin;
  while (s < stretch.slot_end) {
    size_t w = s, window_rows = 0;
    double want = 0.0;
    while (w < stretch.slot_end && (w == s || window_rows < bounds.window_rows)) {
      window_rows += lattice_rows(slots[w]);
      want += expected[w - stretch.slot_begin] * scale;
      ++w;
    }
    const bool last = w == stretch.slot_end;
    const size_t take = static_cast<size_t>(std::ceil(want + std::max(16.0, want / 4.0)));
    const size_t phone_end = last ? stretch.phone_end : std::min(stretch.phone_end, h + take);
    run = Alignment();
    const int rc = align(s, w, h, phone_end, run);
    if (rc != 0) return rc;
    if (last || run.spans.size() != w - s) {
      append_alignment(out, run, run.types.size(), run.spans.size());
      return 0;
    }
    // The first half of the window's slots is kept, with every position up
    // to the end of the last kept slot's span (insertions after it too).
    const size_t keep = std::max<size_t>(1, (w - s) / 2);
    const size_t positions = std::min<size_t>(run.types.size(), run.spans[keep - 1].second + 1);
    size_t used = 0;
    for (size_t i = 0; i < positions; ++i) used += run.types[i] != pev::kErrDelete;
    append_alignment(out, run, positions, keep);
    s += keep;
    h += used;
  }
  return 0;
}

}  // namespace mapping
}  // namespace d2azer
