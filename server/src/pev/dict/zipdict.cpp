#include "pev/dict/zipdict.h"

#include <fstream>

#include "tools/common/common.h"
#include "tools/common/file.h"

namespace pev {
namespace dict {
namespace {

// Smallest word line that can hold an entry: headword, tab, phone code, tab,
// spelling code, newline.
constexpr int64_t kMinLineBytes = 6;

// Entry count of line 2: optional white space, optional sign, digits; parsing
// stops at the first other character. Saturates instead of overflowing.
long long parse_count(const std::string& line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n' ||
                             line[i] == '\v' || line[i] == '\f'))
    ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) {
    negative = line[i] == '-';
    ++i;
  }
  long long value = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    if (value < 1000000000000LL) value = value * 10 + (line[i] - '0');
  }
  return negative ? -value : value;
}

void split_tabs(const std::string& text, std::vector<std::string>& out) {
  vorozeruduv::common::split(text, out, "\t", true);
}

bool is_accent_tag(const char* p, size_t n) { return n == 1 && *p >= '0' && *p <= '3'; }

bool is_accent_tag(const std::string& piece) { return is_accent_tag(piece.data(), piece.size()); }

using Span = std::pair<size_t, size_t>;  // offset, length

// Non-empty tab-separated pieces of a text, as spans (no copies).
void tab_spans(const std::string& text, std::vector<Span>& spans) {
  spans.clear();
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == '\t') ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != '\t') ++i;
    if (i > start) spans.emplace_back(start, i - start);
  }
}

bool codes_in_table(const std::string& text, const Span& span, size_t table_size) {
  for (size_t i = span.first; i < span.first + span.second; ++i) {
    if (static_cast<size_t>(static_cast<unsigned char>(text[i] - 33)) >= table_size) return false;
  }
  return true;
}

// Checks every complete group of an entry against both tables.
bool entry_valid(const std::string& entry, size_t phone_count, size_t spelling_count, std::vector<Span>& spans) {
  tab_spans(entry, spans);
  if (spans.empty()) return false;
  const size_t group = is_accent_tag(entry.data() + spans.back().first, spans.back().second) ? 3 : 2;
  for (size_t o = 0; o + group <= spans.size(); o += group) {
    if (!codes_in_table(entry, spans[o], phone_count) || !codes_in_table(entry, spans[o + 1], spelling_count))
      return false;
    if (group == 3 && !is_accent_tag(entry.data() + spans[o + 2].first, spans[o + 2].second)) return false;
  }
  return true;
}

// Appends the pieces of a word line after its headword to an entry, each
// preceded by one tab; the joined pieces are trimmed.
void append_pieces(const std::string& line, const std::vector<Span>& spans, std::string& target) {
  for (size_t i = 1; i < spans.size(); ++i) {
    size_t from = spans[i].first;
    size_t length = spans[i].second;
    while (i == 1 && length > 0 && (line[from] == ' ' || line[from] == '\r' || line[from] == '\n')) {
      ++from;
      --length;
    }
    if (length == 0) continue;
    target += '\t';
    target.append(line, from, length);
  }
}

using SharedEntries = std::unordered_map<uint32_t, std::vector<std::pair<std::string, std::string>>>;

// The entry a word line of `headword` (hash h, the last hash read) goes to.
// Lines of the headword that opened the entry go to the entry itself. A
// second headword of the same hash moves the entry to `shared`, under its
// headword, leaving it empty; from then on every headword of that hash has
// an entry of its own there.
std::string& entry_of(uint32_t h, const std::string& headword, const std::string& entry_head, std::string& entry,
                      SharedEntries& shared) {
  auto words = shared.find(h);
  if (words == shared.end()) {
    if (headword == entry_head) return entry;
    words = shared.emplace(h, std::vector<std::pair<std::string, std::string>>()).first;
    words->second.emplace_back(entry_head, std::move(entry));
    entry.clear();
  }
  for (auto& w : words->second) {
    if (w.first == headword) return w.second;
  }
  words->second.emplace_back(headword, std::string());
  return words->second.back().second;
}

}  // namespace

uint32_t headword_hash(const std::string& key) {
  uint32_t h = 0x811C9DC5u;
  for (char c : key) {
    const int32_t signed_byte = static_cast<int8_t>(static_cast<unsigned char>(c));
    h ^= static_cast<uint32_t>(signed_byte);
    h *= 16777619u;
  }
  return h;
}

int ZipDict::parse_dict(std::vector<std::string>& table, const std::string& line) const {
  std::vector<std::string> pieces;
  split_tabs(line, pieces);
  for (auto& p : pieces) table.push_back(std::move(p));
  return 0;
}

std::string ZipDict::decode(const std::vector<std::string>& table, const std::string& codes) const {
  std::string out;
  bool first = true;
  for (unsigned char c : codes) {
    const size_t index = static_cast<unsigned char>(c - 33);
    if (index >= table.size()) continue;
    if (!first) out += ' ';
    out += table[index];
    first = false;
  }
  return out;
}

int ZipDict::init(const std::string& path) {
  // A failed load leaves an empty dictionary, never a mix of two files.
  phone_symbols.clear();
  spelling_symbols.clear();
  hashes.clear();
  entries.clear();
  shared.clear();
  info.clear();
  const int exist = vorozeruduv::common::file_exist(path);
  if (exist != 0) return exist;

  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!std::getline(in, line)) return kErrBadInput;
  info = line;
  if (!std::getline(in, line)) return kErrBadInput;
  const long long count = parse_count(line);
  if (count <= 0) return kErrBadData;

  std::vector<std::string> phones;
  std::vector<std::string> spellings;
  if (!std::getline(in, line)) return kErrBadInput;
  parse_dict(phones, line);
  if (!std::getline(in, line)) return kErrBadInput;
  parse_dict(spellings, line);

  // The count is only a hint: never reserve more than the file can hold.
  const int64_t file_size = vorozeruduv::common::get_file_size(path);
  const long long possible = file_size > 0 ? file_size / kMinLineBytes + 1 : 1;
  const size_t reserve = static_cast<size_t>(count < possible ? count : possible);
  std::vector<uint32_t> new_hashes;
  std::vector<std::string> new_entries;
  new_hashes.reserve(reserve);
  new_entries.reserve(reserve);
  std::unordered_map<uint32_t, std::vector<std::pair<std::string, std::string>>> new_shared;

  std::vector<Span> spans;
  std::string headword;
  std::string entry_head;  // the headword of the last entry
  while (std::getline(in, line)) {
    vorozeruduv::common::trim(line);
    if (line.empty()) continue;
    tab_spans(line, spans);
    if (spans.size() < 3) continue;
    headword.assign(line, spans[0].first, spans[0].second);
    const uint32_t h = headword_hash(headword);
    if (!new_hashes.empty() && h < new_hashes.back()) {
      // Lines out of hash order would make lookups miss words silently.
      return kErrBadInput;
    }
    if (new_hashes.empty() || h > new_hashes.back()) {
      new_hashes.push_back(h);
      new_entries.emplace_back();
      entry_head = headword;
    }
    std::string& target = entry_of(h, headword, entry_head, new_entries.back(), new_shared);
    append_pieces(line, spans, target);
  }

  // Reject code bytes outside the symbol tables now rather than meeting them
  // in a lookup during a session.
  for (size_t i = 0; i < new_entries.size(); ++i) {
    if (new_entries[i].empty() && new_shared.count(new_hashes[i]) != 0) continue;
    if (!entry_valid(new_entries[i], phones.size(), spellings.size(), spans)) return kErrBadInput;
  }
  for (const auto& hash_words : new_shared) {
    for (const auto& word : hash_words.second) {
      if (!entry_valid(word.second, phones.size(), spellings.size(), spans)) return kErrBadInput;
    }
  }

  phone_symbols = std::move(phones);
  spelling_symbols = std::move(spellings);
  hashes = std::move(new_hashes);
  entries = std::move(new_entries);
  shared = std::move(new_shared);
  return 0;
}
const std::string* ZipDict::lookup(const std::string& word) const {
  if (hashes.empty()) return nullptr;
  std::string key;
  key.reserve(word.size());
  for (char c : word)
    if (c != ' ') key += c;
  const uint32_t h = headword_hash(key);
  long lo = 0;
  long hi = static_cast<long>(hashes.size()) - 1;
  while (lo <= hi) {
    const long mid = lo + (hi - lo) / 2;
    if (hashes[mid] > h) {
      hi = mid - 1;
    } else if (hashes[mid] == h) {
      if (!entries[mid].empty()) return &entries[mid];
      // A hash of several headwords: only the word's own entry answers.
      const auto words = shared.find(h);
      if (words == shared.end()) return nullptr;
      for (const auto& w : words->second) {
        if (w.first == key) return &w.second;
      }
      return nullptr;
    } else {
      lo = mid + 1;
    }
  }
  return nullptr;
}

bool ZipDict::find(const std::string& word) const { return lookup(word) != nullptr; }

bool ZipDict::get_syllable(std::vector<pev::syllable>& out, const std::string& word) const {
  const std::string* entry = lookup(word);
  if (entry == nullptr) return false;
  std::vector<std::string> pieces;
  split_tabs(*entry, pieces);
  out.clear();
  out.reserve(pieces.size());
  const size_t group = !pieces.empty() && is_accent_tag(pieces.back()) ? 3 : 2;
  for (size_t o = 0; o + group <= pieces.size(); o += group) {
    pev::syllable s;
    s.phones = decode(phone_symbols, pieces[o]);
    s.spelling = decode(spelling_symbols, pieces[o + 1]);
    s.accent = group == 3 ? pieces[o + 2][0] - '0' : 0;
    out.push_back(std::move(s));
  }
  return true;
}

}  // namespace dict
}  // namespace pev
