/*
 * Loads a back-off n-gram language model and scores words against it. Model::open looks at the
 * first bytes and picks either the ARPA text reader, which builds tables in memory, or the binary
 * reader, which checks and maps a file laid out as write_binary writes it. Both end with the same
 * form: a vocabulary with "<unk>" as id 0 and one sorted table per order, which find searches.
 * FullScore combines those lookups and returns the next state, so a caller scores a sentence by
 * passing each state to the following call.
 */
#include "ngram.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <numeric>
#include <sstream>

namespace lm {
namespace ngram {

namespace detail {

// Line reader over a whole file held in memory; strips CR at line ends.
class Lines {
 public:
  // Keeps a reference and hands out views into the text, so the string must outlive the reader and
  // every line taken from it.
  explicit Lines(const std::string& text) : text_(text) {}
  // A final newline does not produce an extra empty line: "a\r\nb\n" gives "a" and "b" and then
  // false. The counter goes up for blank lines too, which keeps the line numbers in error messages
  // right.
  bool next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    if (end == std::string::npos) end = text_.size();
    line = std::string_view(text_).substr(pos_, end - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = end + 1;
    ++number_;
    return true;
  }
  // Next line that is not blank.
  bool next_content(std::string_view& line) {
    while (next(line)) {
      if (line.find_first_not_of(" \t") != std::string_view::npos) return true;
    }
    return false;
  }
  // Counts from 1 for the line returned last and is 0 before the first read.
  size_t number() const { return number_; }

 private:
  const std::string& text_;
  size_t pos_ = 0;
  size_t number_ = 0;
};

}  // namespace detail

namespace {

using detail::Lines;

// Binary layout (host byte order, checked by a marker):
//   header: magic[8], marker u32, version u32, order u32, vocab_count u32,
//           vocab_bytes u64, counts u64[kMaxOrder], checksum u64
//   vocabulary: vocab_count NUL-terminated words, padded to 4 bytes
//   tables: for n = 1..order, counts[n-1] records of n ids, prob, backoff
//           (u32 each), sorted by ids, oldest word first
constexpr char kMagic[8] = {'P', 'E', 'V', 'N', 'G', 'R', 'M', 'B'};
// On a host with the opposite byte order these bytes read as 0x04030201, so the file is refused
// instead of being misread.
constexpr uint32_t kMarker = 0x01020304u;
constexpr uint32_t kVersion = 1;
// The fixed fields take 40 bytes and each order adds 8, so the size is a multiple of 4 and the
// data after it stays aligned. It must change together with the reads in read_binary_header and
// the writes in write_binary.
constexpr size_t kHeaderSize = 8 + 4 * 4 + 8 + 8 * kMaxOrder + 8;
constexpr float kMissingUnkProb = -100.0f;

// Mixes in one byte at a time, and the product wraps modulo 2^64. Writer and reader share this
// function, so changing a constant makes existing binary files fail their checksum.
uint64_t fnv1a(const unsigned char* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

// Copies the bits so that probabilities can sit in the same uint32_t tables as the word ids;
// bits_float reverses it exactly.
uint32_t float_bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

float bits_float(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
size_t pad4(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

// Compares n ids of two records.
int compare_ids(const uint32_t* a, const uint32_t* b, int n) {
  // The first differing id decides, so the oldest word weighs most. Sorting, the order check and
  // the binary search all use this one order and would disagree if it changed in one place.
  for (int i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// Copies the token because strtof needs a terminated string. The whole token must be a number, and
// NaN is refused while infinities pass; on failure the output is left alone.
bool parse_number(std::string_view token, float& out) {
  std::string s(token);
  char* end = nullptr;
  const float v = std::strtof(s.c_str(), &end);
  if (end == s.c_str() || *end != '\0' || std::isnan(v)) return false;
  out = v;
  return true;
}

// Returns views into the line and reuses the caller's vector, which saves an allocation per
// record. Runs of blanks give no empty tokens.
void split_ws(std::string_view line, std::vector<std::string_view>& out) {
  out.clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
}

// A view of nothing but blanks becomes an empty view.
std::string_view trim_ws(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return std::string_view();
  const size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Sets `why` and returns false, for the steps of the ARPA reader.
bool fail_with(std::string& why, const std::string& reason) {
  why = reason;
  return false;
}

// The "ngram n=count" lines of the \data\ section; `line` is left on the
// first line after them.
bool read_arpa_counts(Lines& lines, std::string_view& line, uint64_t (&declared)[kMaxOrder], int& order,
                      std::string& why) {
  for (;;) {
    if (!lines.next_content(line)) return fail_with(why, "unexpected end of file");
    line = trim_ws(line);
    // Any other line ends the section and stays in the caller's variable, where read_arpa_section
    // expects to find the first section header.
    if (line.substr(0, 6) != "ngram ") break;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail_with(why, "bad ngram count line");
    const std::string n_text(trim_ws(line.substr(6, eq - 6)));
    const std::string c_text(trim_ws(line.substr(eq + 1)));
    char* end = nullptr;
    const long n = std::strtol(n_text.c_str(), &end, 10);
    // Orders must be listed as 1, 2, 3 without gaps or repeats, since order holds the last one
    // accepted. This also keeps the index into declared within bounds.
    if (end == n_text.c_str() || *end != '\0' || n != order + 1 || n > kMaxOrder) {
      return fail_with(why, "bad ngram order");
    }
    const unsigned long long c = std::strtoull(c_text.c_str(), &end, 10);
    // strtoull accepts a minus sign and wraps the value round to a large count, so the sign is
    // tested separately.
    if (end == c_text.c_str() || *end != '\0' || c_text[0] == '-') return fail_with(why, "bad ngram count");
    if (c > (1ull << 32)) return fail_with(why, "ngram count too large");
    declared[order] = c;
    order = static_cast<int>(n);
  }
  // Higher orders may declare zero n-grams, but without a unigram there is no vocabulary.
  if (order == 0 || declared[0] == 0) return fail_with(why, "no unigrams declared");
  return true;
}

// One record line of the n-gram section: probability, n words, optional
// back-off weight (never on the highest order).
bool parse_ngram_line(std::string_view line, int n, int order, std::vector<std::string_view>& tokens, float& prob,
                      float& backoff, std::string& why) {
  split_ws(line, tokens);
  // The field count alone tells whether a back-off weight is present: "-1.2 a b -0.3" has four
  // fields for n = 2, one more than the required three. Without it the caller's initial value of 0
  // stays.
  const bool with_backoff = tokens.size() == static_cast<size_t>(n) + 2;
  if (tokens.size() != static_cast<size_t>(n) + 1 && !with_backoff) return fail_with(why, "bad n-gram line");
  if (with_backoff && n == order) return fail_with(why, "back-off weight on a highest-order n-gram");
  if (!parse_number(tokens[0], prob)) return fail_with(why, "bad probability");
  if (with_backoff && !parse_number(tokens[n + 1], backoff)) return fail_with(why, "bad back-off weight");
  return true;
}

// Header fields of the binary form.
struct BinaryHeader {
  uint32_t marker = 0, version = 0, order = 0, vocab_count = 0;
  uint64_t vocab_bytes = 0, counts[kMaxOrder] = {}, checksum = 0;
};

// Reads the header of a mapped file of `size` bytes (at least kHeaderSize)
// and checks it against the file: sizes, order, counts and checksum.
bool read_binary_header(const unsigned char* base, size_t size, BinaryHeader& h, std::string& error) {
  // Starts behind the magic, which open has already compared. Each field is copied out one after
  // the other in the order in which write_binary puts them.
  size_t at = sizeof(kMagic);
  auto get = [&](void* dst, size_t n) {
    std::memcpy(dst, base + at, n);
    at += n;
  };
  get(&h.marker, 4);
  get(&h.version, 4);
  get(&h.order, 4);
  get(&h.vocab_count, 4);
  get(&h.vocab_bytes, 8);
  for (uint64_t& c : h.counts) get(&c, 8);
  get(&h.checksum, 8);
  if (h.marker != kMarker) return fail_with(error, "byte order differs");
  if (h.version != kVersion) return fail_with(error, "unknown version");
  if (h.order < 1 || h.order > static_cast<uint32_t>(kMaxOrder)) return fail_with(error, "bad order");
  if (h.vocab_count == 0 || h.counts[0] != h.vocab_count) return fail_with(error, "bad vocabulary size");
  // Expected size, with every product checked against the file size first.
  uint64_t expected = kHeaderSize;
  // Bounding this value by the file size first keeps the padding and the sum below from wrapping
  // round.
  if (h.vocab_bytes > size) return fail_with(error, "truncated vocabulary");
  expected += pad4(static_cast<size_t>(h.vocab_bytes));
  for (uint32_t n = 1; n <= h.order; ++n) {
    const uint64_t rec = (static_cast<uint64_t>(n) + 2) * 4;
    // Divides the file size instead of multiplying the count, which could overflow. In a 1000-byte
    // file a bigram record of 16 bytes allows at most 62 records.
    if (h.counts[n - 1] > size / rec) return fail_with(error, "truncated tables");
    expected += h.counts[n - 1] * rec;
    if (expected > size) return fail_with(error, "truncated tables");
  }
  for (uint32_t n = h.order + 1; n <= static_cast<uint32_t>(kMaxOrder); ++n) {
    if (h.counts[n - 1] != 0) return fail_with(error, "counts beyond the order");
  }
  // The sizes must add up exactly, so trailing bytes are refused as well.
  if (expected != size) return fail_with(error, "file size does not match its header");
  // Comes last because it reads the whole file. It covers everything after the header, not the
  // header fields themselves.
  if (fnv1a(base + kHeaderSize, size - kHeaderSize) != h.checksum) return fail_with(error, "checksum mismatch");
  return true;
}

// Records of order n: ids in range, strictly ascending, numbers not NaN;
// the unigram table holds every id in order.
bool check_binary_table(const uint32_t* data, uint32_t n, uint64_t count, uint32_t vocab_count, std::string& error) {
  const size_t stride = n + 2;
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t* r = data + i * stride;
    for (uint32_t k = 0; k < n; ++k) {
      // Keeps a stored id from pointing past the vocabulary.
      if (r[k] >= vocab_count) return fail_with(error, "word id out of range");
    }
    if (std::isnan(bits_float(r[n])) || std::isnan(bits_float(r[n + 1]))) return fail_with(error, "bad number");
    // Strict order is what the binary search in find relies on; an equal neighbour is a duplicate
    // and fails too.
    if (i > 0 && compare_ids(r - stride, r, static_cast<int>(n)) >= 0) return fail_with(error, "records not sorted");
  }
  // With record i holding id i, find can reach a unigram by its index without a search.
  if (n == 1) {
    for (uint64_t i = 0; i < count; ++i) {
      if (data[i * stride] != i) return fail_with(error, "unigram table incomplete");
    }
  }
  return true;
}

// Sorts the records of order n by their ids and refuses duplicates.
bool sort_ngram_table(std::vector<uint32_t>& table, int n, std::string& error) {
  const size_t stride = static_cast<size_t>(n) + 2;
  const size_t count = table.size() / stride;
  // Sorts record numbers rather than records, because the record length depends on n and the flat
  // vector has no element type of that size. The records are then copied once into their final
  // places.
  std::vector<size_t> perm(count);
  std::iota(perm.begin(), perm.end(), 0);
  std::sort(perm.begin(), perm.end(),
            [&](size_t a, size_t b) { return compare_ids(&table[a * stride], &table[b * stride], n) < 0; });
  std::vector<uint32_t> sorted(table.size());
  for (size_t i = 0; i < count; ++i) {
    std::copy_n(&table[perm[i] * stride], stride, &sorted[i * stride]);
    // Equal records are neighbours after sorting, so comparing each one with its predecessor finds
    // every duplicate.
    if (i > 0 && compare_ids(&sorted[(i - 1) * stride], &sorted[i * stride], n) == 0) {
      error = "duplicate " + std::to_string(n) + "-gram";
      return false;
    }
  }
  table.swap(sorted);
  return true;
}

}  // namespace

// Compares only the words within the length; entries beyond it may hold leftovers and carry no
// meaning.
bool State::operator==(const State& other) const {
  if (length != other.length) return false;
  for (int i = 0; i < length; ++i) {
    if (words[i] != other.words[i]) return false;
  }
  return true;
}

// Stores views, so the strings behind them must live as long as the vocabulary. For a repeated
// word emplace keeps the first id, which leaves the index smaller than the word list; both loaders
// use that difference to detect duplicates.
void Vocabulary::build(std::vector<std::string_view> words) {
  words_ = std::move(words);
  index_.clear();
  index_.reserve(words_.size());
  for (WordIndex i = 0; i < words_.size(); ++i) index_.emplace(words_[i], i);
  // Looked up after the index is filled; a model without these words gets the not-found id.
  begin_sentence_ = Index("<s>");
  end_sentence_ = Index("</s>");
}

WordIndex Vocabulary::Index(std::string_view word) const {
  auto it = index_.find(word);
  return it == index_.end() ? NotFound() : it->second;
}

Model::Model() = default;

// The mapping exists only for a model loaded from the binary form; the ARPA tables are freed by
// their vectors.
Model::~Model() {
  if (map_ != nullptr) munmap(map_, map_size_);
}

// Fills the output only on success, so a failed reload leaves the caller's previous model in
// place. A path that is not a regular file gives kErrFileMissing, while content that cannot be
// loaded gives kErrBadData.
int Model::open(const std::string& path, std::unique_ptr<Model>& out, std::string* error) {
  std::string err;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error) *error = "no such file";
    return pev::kErrFileMissing;
  }
  std::unique_ptr<Model> m(new Model());
  // Zeroed so that a file shorter than the magic compares as different and goes to the text
  // reader, which then reports what is wrong.
  char head[sizeof(kMagic)] = {};
  {
    std::ifstream in(path, std::ios::binary);
    in.read(head, sizeof(head));
  }
  const bool binary = std::memcmp(head, kMagic, sizeof(kMagic)) == 0;
  int rc = pev::kErrBadData;
  try {
    rc = binary ? m->load_binary(path, err) : m->load_arpa(path, err);
  } catch (const std::exception& e) {
    // Out of memory for what the file declares: refused like a bad file.
    err = std::string("cannot load: ") + e.what();
    rc = pev::kErrBadData;
  }
  if (rc != pev::kOk) {
    if (error) *error = err;
    return rc;
  }
  out = std::move(m);
  return pev::kOk;
}

// Reads the counts, then one section per order, then the end marker. Unigrams must come first
// because later sections turn their words into ids through the finished vocabulary.
int Model::load_arpa(const std::string& path, std::string& error) {
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      error = "cannot read file";
      return pev::kErrBadData;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  Lines lines(text);
  std::string_view line;
  std::string why;
  // Adds the number of the line read last to the reason, so it must be called before any further
  // line is read.
  auto fail = [&]() {
    error = why + " (line " + std::to_string(lines.number()) + ")";
    return pev::kErrBadData;
  };
  if (!lines.next_content(line) || trim_ws(line) != "\\data\\") {
    why = "missing \\data\\ header";
    return fail();
  }
  uint64_t declared[kMaxOrder] = {};
  int order = 0;
  if (!read_arpa_counts(lines, line, declared, order, why)) return fail();
  for (int n = 1; n <= order; ++n) {
    if (!read_arpa_section(lines, line, n, order, declared[n - 1], text.size(), why)) return fail();
  }
  if (!lines.next_content(line) || trim_ws(line) != "\\end\\") {
    why = "missing \\end\\";
    return fail();
  }
  // Starts at 2 because set_unigrams already writes the unigrams in id order.
  for (int n = 2; n <= order; ++n) {
    if (!sort_ngram_table(owned_tables_[n - 1], n, error)) return pev::kErrBadData;
  }
  order_ = order;
  for (int n = 1; n <= order; ++n) {
    // These pointers lead into the owned vectors, which must not be resized from here on.
    tables_[n - 1].data = owned_tables_[n - 1].data();
    tables_[n - 1].count = owned_tables_[n - 1].size() / (static_cast<size_t>(n) + 2);
  }
  return pev::kOk;
}

bool Model::read_arpa_section(detail::Lines& lines, std::string_view& line, int n, int order, uint64_t declared,
                              size_t text_size, std::string& why) {
  const std::string header = "\\" + std::to_string(n) + "-grams:";
  // For the first section the header is already in the line, left there by read_arpa_counts;
  // reading again would skip it.
  if (n > 1 && !lines.next_content(line)) return fail_with(why, "unexpected end of file");
  if (trim_ws(line) != header) return fail_with(why, "expected " + header);
  std::vector<uint32_t>& table = owned_tables_[n - 1];
  const size_t stride = static_cast<size_t>(n) + 2;
  // The declared count is the file's word: reserve no more than the text
  // can hold (a record line takes at least two bytes per field).
  if (n > 1) table.reserve(std::min<uint64_t>(declared, text_size / (2 * stride)) * stride);
  std::vector<std::string_view> tokens;
  // Unigrams: words in file order, "<unk>" moved to id 0.
  std::vector<std::string> words;
  std::vector<std::pair<float, float>> uni;
  for (uint64_t i = 0; i < declared; ++i) {
    if (!lines.next_content(line)) return fail_with(why, "fewer n-grams than declared");
    float prob = 0.0f, backoff = 0.0f;
    if (!parse_ngram_line(line, n, order, tokens, prob, backoff, why)) return false;
    if (n == 1) {
      // The binary form ends each word with a NUL byte.
      if (tokens[1].find('\0') != std::string_view::npos) return fail_with(why, "NUL byte in a word");
      words.emplace_back(tokens[1]);
      uni.emplace_back(prob, backoff);
      continue;
    }
    if (vocab_.Bound() == 0) return fail_with(why, "internal: vocabulary not built");
    for (int k = 0; k < n; ++k) {
      const WordIndex id = vocab_.Index(tokens[1 + k]);
      // Id 0 stands both for "<unk>" and for a word that was not found, so the text is compared to
      // tell the two apart.
      if (id == 0 && tokens[1 + k] != "<unk>") return fail_with(why, "word missing from the unigrams");
      table.push_back(id);
    }
    table.push_back(float_bits(prob));
    table.push_back(float_bits(backoff));
  }
  // Higher orders are complete here. Unigrams were only collected, because their ids depend on
  // where "<unk>" stands in the whole list.
  return n > 1 || set_unigrams(words, uni, why);
}

// Gives out ids by position after moving "<unk>" to the front: the words a, <unk>, b become <unk>
// = 0, a = 1 and b = 2. The weights move along with their words.
bool Model::set_unigrams(const std::vector<std::string>& words, const std::vector<std::pair<float, float>>& uni,
                         std::string& why) {
  // Vocabulary: "<unk>" first.
  auto unk = std::find(words.begin(), words.end(), std::string("<unk>"));
  owned_words_.clear();
  owned_words_.reserve(words.size() + 1);
  std::vector<std::pair<float, float>> uni_sorted;
  // Equals the number of words when "<unk>" is absent; the loop below then skips nothing, and an
  // entry with a very low probability is put in front.
  const size_t u = static_cast<size_t>(unk - words.begin());
  if (unk == words.end()) {
    owned_words_.push_back("<unk>");
    uni_sorted.emplace_back(kMissingUnkProb, 0.0f);
  } else {
    owned_words_.push_back(words[u]);
    uni_sorted.push_back(uni[u]);
  }
  // Only the line moved to the front is skipped: a second "<unk>" stays and
  // is refused below like any other repeated word.
  for (size_t k = 0; k < words.size(); ++k) {
    if (k == u) continue;
    owned_words_.push_back(words[k]);
    uni_sorted.push_back(uni[k]);
  }
  // Taken once the list is complete, since a vector that grows moves its strings and would leave
  // the views dangling.
  std::vector<std::string_view> views(owned_words_.begin(), owned_words_.end());
  vocab_.build(views);
  if (vocab_.index_.size() != owned_words_.size()) return fail_with(why, "duplicate unigram");
  std::vector<uint32_t>& table = owned_tables_[0];
  table.clear();
  table.reserve(owned_words_.size() * 3);
  for (WordIndex id = 0; id < owned_words_.size(); ++id) {
    table.push_back(id);
    table.push_back(float_bits(uni_sorted[id].first));
    table.push_back(float_bits(uni_sorted[id].second));
  }
  return true;
}

// Uses the tables straight from the mapping instead of copying them. Header, vocabulary and tables
// are checked in that order, each step relying on the sizes confirmed by the one before.
int Model::load_binary(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open file";
    return pev::kErrBadData;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kHeaderSize)) {
    ::close(fd);
    error = "truncated header";
    return pev::kErrBadData;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  // The mapping stays valid after the descriptor is closed, so the descriptor is released at once
  // on both paths.
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) {
    error = "cannot map file";
    return pev::kErrBadData;
  }
  // Recorded before the first check, so that the destructor unmaps the file whichever later step
  // fails.
  map_ = map;
  map_size_ = size;
  const unsigned char* base = static_cast<const unsigned char*>(map);

  BinaryHeader h;
  if (!read_binary_header(base, size, h, error)) return pev::kErrBadData;
  if (!read_binary_vocabulary(base + kHeaderSize, h.vocab_count, h.vocab_bytes, error)) return pev::kErrBadData;
  const unsigned char* t = base + kHeaderSize + pad4(static_cast<size_t>(h.vocab_bytes));
  for (uint32_t n = 1; n <= h.order; ++n) {
    // The mapping starts on a page boundary, and the header and the padded vocabulary are
    // multiples of 4 bytes, so this pointer is aligned for uint32_t.
    const uint32_t* data = reinterpret_cast<const uint32_t*>(t);
    if (!check_binary_table(data, n, h.counts[n - 1], h.vocab_count, error)) return pev::kErrBadData;
    tables_[n - 1].data = data;
    tables_[n - 1].count = h.counts[n - 1];
    t += h.counts[n - 1] * (n + 2) * 4;
  }
  order_ = static_cast<int>(h.order);
  return pev::kOk;
}

bool Model::read_binary_vocabulary(const unsigned char* at, uint32_t vocab_count, uint64_t vocab_bytes,
                                   std::string& error) {
  std::vector<std::string_view> words;
  // The count is already bounded by the file size, because the header check requires it to equal
  // the number of unigram records.
  words.reserve(vocab_count);
  const char* v = reinterpret_cast<const char*>(at);
  size_t pos = 0;
  for (uint32_t i = 0; i < vocab_count; ++i) {
    // The search stops at the end of the vocabulary, so a last word without its NUL is refused
    // rather than running into the tables.
    const void* nul = std::memchr(v + pos, '\0', static_cast<size_t>(vocab_bytes) - pos);
    if (nul == nullptr) return fail_with(error, "bad vocabulary");
    const size_t len = static_cast<size_t>(static_cast<const char*>(nul) - (v + pos));
    words.emplace_back(v + pos, len);
    // Steps over the word and its NUL. For "<unk>" and "a" the position goes from 0 to 6 to 8,
    // which must then equal vocab_bytes.
    pos += len + 1;
    if (pos > vocab_bytes) return fail_with(error, "bad vocabulary");
  }
  if (pos != vocab_bytes) return fail_with(error, "bad vocabulary");
  if (words[0] != "<unk>") return fail_with(error, "first word is not <unk>");
  vocab_.build(words);
  if (vocab_.index_.size() != words.size()) return fail_with(error, "duplicate word");
  return true;
}

// Builds the whole file in memory, since the header in front needs the checksum of the body. A
// loaded model of either form can be written, because both fill the same tables.
int Model::write_binary(const std::string& path) const {
  std::string vocab;
  for (WordIndex i = 0; i < vocab_.Bound(); ++i) {
    vocab.append(vocab_.Word(i));
    vocab.push_back('\0');
  }
  // Taken before the padding is added: the reader needs the exact end of the last word and works
  // out the padding itself.
  const uint64_t vocab_bytes = vocab.size();
  vocab.resize(pad4(vocab.size()), '\0');
  std::string body = vocab;
  for (int n = 1; n <= order_; ++n) {
    const size_t bytes = tables_[n - 1].count * (static_cast<size_t>(n) + 2) * 4;
    body.append(reinterpret_cast<const char*>(tables_[n - 1].data), bytes);
  }
  std::string head(kMagic, sizeof(kMagic));
  auto put = [&head](const void* p, size_t n) { head.append(static_cast<const char*>(p), n); };
  const uint32_t order = static_cast<uint32_t>(order_), vocab_count = vocab_.Bound();
  put(&kMarker, 4);
  put(&kVersion, 4);
  put(&order, 4);
  put(&vocab_count, 4);
  put(&vocab_bytes, 8);
  for (int n = 1; n <= kMaxOrder; ++n) {
    // Orders the model does not have are written as 0, which the reader insists on.
    const uint64_t c = n <= order_ ? tables_[n - 1].count : 0;
    put(&c, 8);
  }
  const uint64_t checksum = fnv1a(reinterpret_cast<const unsigned char*>(body.data()), body.size());
  put(&checksum, 8);

  // The data goes to a neighbouring file that then replaces the target by rename. An existing file
  // is never overwritten in place, so a model still mapped from it keeps its contents.
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return pev::kErrWriteFailed;
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    if (!out) return pev::kErrWriteFailed;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return pev::kErrWriteFailed;
  }
  return pev::kOk;
}

// An order outside the model gives 0 instead of reading past the tables.
uint64_t Model::count(int n) const { return n >= 1 && n <= order_ ? tables_[n - 1].count : 0; }

// Takes n ids, oldest first, and returns the matching record or null. The caller reads the
// probability at index n and the back-off weight at n + 1.
const uint32_t* Model::find(int n, const WordIndex* ids) const {
  const Table& t = tables_[n - 1];
  const size_t stride = static_cast<size_t>(n) + 2;
  if (n == 1) return ids[0] < t.count ? t.data + ids[0] * stride : nullptr;
  // The candidates are the records from lo up to but not including hi, and each step either
  // returns or shrinks that range.
  uint64_t lo = 0, hi = t.count;
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    const uint32_t* r = t.data + mid * stride;
    const int c = compare_ids(r, ids, n);
    if (c == 0) return r;
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return nullptr;
}

// A unigram model keeps no context, and a vocabulary without "<s>" has nothing to start from; both
// return the default state.
State Model::BeginSentenceState() const {
  State s;
  const WordIndex bos = vocab_.BeginSentence();
  if (order_ > 1 && bos != vocab_.NotFound()) {
    s.words[0] = bos;
    s.length = 1;
  }
  return s;
}

// Uses the longest known n-gram that ends in the word, then adds the back-off weights of the
// longer contexts that failed to match. Probabilities are logarithms, so the weights are added
// rather than multiplied.
FullScoreReturn Model::FullScore(const State& in_state, WordIndex word, State& out_state) const {
  FullScoreReturn ret;
  if (order_ == 0) {
    out_state = State();
    return ret;
  }
  if (word >= vocab_.Bound()) word = vocab_.NotFound();
  const int context = std::min<int>(in_state.length, order_ - 1);
  // ids laid out oldest first: [c_context .. c_1, word].
  WordIndex ids[kMaxOrder];
  // The state holds its newest word first while records are stored oldest first, so the order is
  // reversed: state {b, a} and word c give the ids a, b, c.
  for (int k = 0; k < context; ++k) ids[context - 1 - k] = in_state.words[k];
  ids[context] = word;

  // Longest n-gram ending in the word; the unigram always exists.
  int matched = 1;
  float prob = 0.0f;
  // Tries the longest n-gram first and drops the oldest word each time: a b c, then b c, then c.
  for (int n = context + 1; n >= 1; --n) {
    if (const uint32_t* r = find(n, ids + (context + 1 - n))) {
      matched = n;
      prob = bits_float(r[n]);
      break;
    }
  }
  // Back off through every context longer than the matched one.
  for (int k = matched; k <= context; ++k) {
    // If a b c is unknown but b c is found, matched is 2 and the weight of the context a b is
    // added. A context that is not in the model adds nothing.
    if (const uint32_t* r = find(k, ids + (context - k))) prob += bits_float(r[k + 1]);
  }
  ret.prob = prob;
  ret.ngram_length = static_cast<uint8_t>(matched);

  // Any longer context than the matched n-gram cannot start a known n-gram.
  State next;
  // With order 3, a match of b c keeps two words, while a bare unigram match keeps one. Shorter
  // states let histories that score alike compare as equal.
  next.length = static_cast<uint8_t>(std::min(matched, order_ - 1));
  next.words[0] = word;
  // Shifts the old words back by one behind the new word. The index stays within the old state
  // because a match is at most one word longer than the context used.
  for (int k = 1; k < next.length; ++k) next.words[k] = in_state.words[k - 1];
  out_state = next;
  return ret;
}

}  // namespace ngram
}  // namespace lm
