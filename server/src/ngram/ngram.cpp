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

namespace {

// Binary layout (host byte order, checked by a marker):
//   header: magic[8], marker u32, version u32, order u32, vocab_count u32,
//           vocab_bytes u64, counts u64[kMaxOrder], checksum u64
//   vocabulary: vocab_count NUL-terminated words, padded to 4 bytes
//   tables: for n = 1..order, counts[n-1] records of n ids, prob, backoff
//           (u32 each), sorted by ids, oldest word first
constexpr char kMagic[8] = {'P', 'E', 'V', 'N', 'G', 'R', 'M', 'B'};
constexpr uint32_t kMarker = 0x01020304u;
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderSize = 8 + 4 * 4 + 8 + 8 * kMaxOrder + 8;
constexpr float kMissingUnkProb = -100.0f;

uint64_t fnv1a(const unsigned char* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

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

size_t pad4(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

// Compares n ids of two records.
int compare_ids(const uint32_t* a, const uint32_t* b, int n) {
  for (int i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

bool parse_number(std::string_view token, float& out) {
  std::string s(token);
  char* end = nullptr;
  const float v = std::strtof(s.c_str(), &end);
  if (end == s.c_str() || *end != '\0' || std::isnan(v)) return false;
  out = v;
  return true;
}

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

// Line reader over a whole file held in memory; strips CR at line ends.
class Lines {
 public:
  explicit Lines(const std::string& text) : text_(text) {}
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
  size_t number() const { return number_; }

 private:
  const std::string& text_;
  size_t pos_ = 0;
  size_t number_ = 0;
};

std::string_view trim_ws(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return std::string_view();
  const size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

}  // namespace

bool State::operator==(const State& other) const {
  if (length != other.length) return false;
  for (int i = 0; i < length; ++i) {
    if (words[i] != other.words[i]) return false;
  }
  return true;
}

void Vocabulary::build(std::vector<std::string_view> words) {
  words_ = std::move(words);
  index_.clear();
  index_.reserve(words_.size());
  for (WordIndex i = 0; i < words_.size(); ++i) index_.emplace(words_[i], i);
  begin_sentence_ = Index("<s>");
  end_sentence_ = Index("</s>");
}

WordIndex Vocabulary::Index(std::string_view word) const {
  auto it = index_.find(word);
  return it == index_.end() ? NotFound() : it->second;
}

Model::Model() = default;

Model::~Model() {
  if (map_ != nullptr) munmap(map_, map_size_);
}

int Model::open(const std::string& path, std::unique_ptr<Model>& out, std::string* error) {
  std::string err;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error) *error = "no such file";
    return pev::kErrFileMissing;
  }
  std::unique_ptr<Model> m(new Model());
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
  auto fail = [&](const std::string& why) {
    error = why + " (line " + std::to_string(lines.number()) + ")";
    return pev::kErrBadData;
  };
  if (!lines.next_content(line) || trim_ws(line) != "\\data\\") return fail("missing \\data\\ header");

  uint64_t declared[kMaxOrder] = {};
  int order = 0;
  for (;;) {
    if (!lines.next_content(line)) return fail("unexpected end of file");
    line = trim_ws(line);
    if (line.substr(0, 6) != "ngram ") break;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("bad ngram count line");
    const std::string n_text(trim_ws(line.substr(6, eq - 6)));
    const std::string c_text(trim_ws(line.substr(eq + 1)));
    char* end = nullptr;
    const long n = std::strtol(n_text.c_str(), &end, 10);
    if (end == n_text.c_str() || *end != '\0' || n != order + 1 || n > kMaxOrder) return fail("bad ngram order");
    const unsigned long long c = std::strtoull(c_text.c_str(), &end, 10);
    if (end == c_text.c_str() || *end != '\0' || c_text[0] == '-') return fail("bad ngram count");
    if (c > (1ull << 32)) return fail("ngram count too large");
    declared[order] = c;
    order = static_cast<int>(n);
  }
  if (order == 0 || declared[0] == 0) return fail("no unigrams declared");

  std::vector<std::string_view> tokens;
  // Unigrams: words in file order, "<unk>" moved to id 0.
  std::vector<std::string> words;
  std::vector<std::pair<float, float>> uni;
  for (int n = 1; n <= order; ++n) {
    const std::string header = "\\" + std::to_string(n) + "-grams:";
    if (n > 1 && !lines.next_content(line)) return fail("unexpected end of file");
    if (trim_ws(line) != header) return fail("expected " + header);
    std::vector<uint32_t>& table = owned_tables_[n - 1];
    const size_t stride = static_cast<size_t>(n) + 2;
    // The declared count is the file's word: reserve no more than the text
    // can hold (a record line takes at least two bytes per field).
    if (n > 1) table.reserve(std::min<uint64_t>(declared[n - 1], text.size() / (2 * stride)) * stride);
    for (uint64_t i = 0; i < declared[n - 1]; ++i) {
      if (!lines.next_content(line)) return fail("fewer n-grams than declared");
      split_ws(line, tokens);
      const bool with_backoff = tokens.size() == static_cast<size_t>(n) + 2;
      if (tokens.size() != static_cast<size_t>(n) + 1 && !with_backoff) return fail("bad n-gram line");
      if (with_backoff && n == order) return fail("back-off weight on a highest-order n-gram");
      float prob = 0.0f, backoff = 0.0f;
      if (!parse_number(tokens[0], prob)) return fail("bad probability");
      if (with_backoff && !parse_number(tokens[n + 1], backoff)) return fail("bad back-off weight");
      if (n == 1) {
        // The binary form ends each word with a NUL byte.
        if (tokens[1].find('\0') != std::string_view::npos) return fail("NUL byte in a word");
        words.emplace_back(tokens[1]);
        uni.emplace_back(prob, backoff);
        continue;
      }
      if (vocab_.Bound() == 0) return fail("internal: vocabulary not built");
      for (int k = 0; k < n; ++k) {
        const WordIndex id = vocab_.Index(tokens[1 + k]);
        if (id == 0 && tokens[1 + k] != "<unk>") return fail("word missing from the unigrams");
        table.push_back(id);
      }
      table.push_back(float_bits(prob));
      table.push_back(float_bits(backoff));
    }
    if (n == 1) {
      // Vocabulary: "<unk>" first.
      std::vector<size_t> perm(words.size());
      std::iota(perm.begin(), perm.end(), 0);
      auto unk = std::find(words.begin(), words.end(), std::string("<unk>"));
      owned_words_.clear();
      owned_words_.reserve(words.size() + 1);
      std::vector<std::pair<float, float>> uni_sorted;
      const size_t u = static_cast<size_t>(unk - words.begin());
      if (unk == words.end()) {
        owned_words_.push_back("<unk>");
        uni_sorted.emplace_back(kMissingUnkProb, 0.0f);
      } else {
        owned_words_.push_back(words[u]);
        uni_sorted.push_back(uni[u]);
      }
      // Only the line moved to the front is skipped: a second "<unk>" stays
      // and is refused below like any other repeated word.
      for (size_t k = 0; k < words.size(); ++k) {
        if (k == u) continue;
        owned_words_.push_back(words[k]);
        uni_sorted.push_back(uni[k]);
      }
      std::vector<std::string_view> views(owned_words_.begin(), owned_words_.end());
      vocab_.build(views);
      if (vocab_.index_.size() != owned_words_.size()) return fail("duplicate unigram");
      table.clear();
      table.reserve(owned_words_.size() * 3);
      for (WordIndex id = 0; id < owned_words_.size(); ++id) {
        table.push_back(id);
        table.push_back(float_bits(uni_sorted[id].first));
        table.push_back(float_bits(uni_sorted[id].second));
      }
    }
  }
  if (!lines.next_content(line) || trim_ws(line) != "\\end\\") return fail("missing \\end\\");

  // Sort the higher orders by ids and reject duplicates.
  for (int n = 2; n <= order; ++n) {
    std::vector<uint32_t>& table = owned_tables_[n - 1];
    const size_t stride = static_cast<size_t>(n) + 2;
    const size_t count = table.size() / stride;
    std::vector<size_t> perm(count);
    std::iota(perm.begin(), perm.end(), 0);
    std::sort(perm.begin(), perm.end(),
              [&](size_t a, size_t b) { return compare_ids(&table[a * stride], &table[b * stride], n) < 0; });
    std::vector<uint32_t> sorted(table.size());
    for (size_t i = 0; i < count; ++i) {
      std::copy_n(&table[perm[i] * stride], stride, &sorted[i * stride]);
      if (i > 0 && compare_ids(&sorted[(i - 1) * stride], &sorted[i * stride], n) == 0) {
        error = "duplicate " + std::to_string(n) + "-gram";
        return pev::kErrBadData;
      }
    }
    table.swap(sorted);
  }
  order_ = order;
  for (int n = 1; n <= order; ++n) {
    tables_[n - 1].data = owned_tables_[n - 1].data();
    tables_[n - 1].count = owned_tables_[n - 1].size() / (static_cast<size_t>(n) + 2);
  }
  return pev::kOk;
}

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
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) {
    error = "cannot map file";
    return pev::kErrBadData;
  }
  map_ = map;
  map_size_ = size;
  const unsigned char* base = static_cast<const unsigned char*>(map);

  auto fail = [&](const char* why) {
    error = why;
    return pev::kErrBadData;
  };
  uint32_t marker, version, order, vocab_count;
  uint64_t vocab_bytes, counts[kMaxOrder], checksum;
  size_t at = sizeof(kMagic);
  auto get = [&](void* dst, size_t n) {
    std::memcpy(dst, base + at, n);
    at += n;
  };
  get(&marker, 4);
  get(&version, 4);
  get(&order, 4);
  get(&vocab_count, 4);
  get(&vocab_bytes, 8);
  for (uint64_t& c : counts) get(&c, 8);
  get(&checksum, 8);
  if (marker != kMarker) return fail("byte order differs");
  if (version != kVersion) return fail("unknown version");
  if (order < 1 || order > static_cast<uint32_t>(kMaxOrder)) return fail("bad order");
  if (vocab_count == 0 || counts[0] != vocab_count) return fail("bad vocabulary size");
  // Expected size, with every product checked against the file size first.
  uint64_t expected = kHeaderSize;
  if (vocab_bytes > size) return fail("truncated vocabulary");
  expected += pad4(static_cast<size_t>(vocab_bytes));
  for (uint32_t n = 1; n <= order; ++n) {
    const uint64_t rec = (static_cast<uint64_t>(n) + 2) * 4;
    if (counts[n - 1] > size / rec) return fail("truncated tables");
    expected += counts[n - 1] * rec;
    if (expected > size) return fail("truncated tables");
  }
  for (uint32_t n = order + 1; n <= static_cast<uint32_t>(kMaxOrder); ++n) {
    if (counts[n - 1] != 0) return fail("counts beyond the order");
  }
  if (expected != size) return fail("file size does not match its header");
  if (fnv1a(base + kHeaderSize, size - kHeaderSize) != checksum) return fail("checksum mismatch");

  // Vocabulary.
  std::vector<std::string_view> words;
  words.reserve(vocab_count);
  const char* v = reinterpret_cast<const char*>(base + kHeaderSize);
  size_t pos = 0;
  for (uint32_t i = 0; i < vocab_count; ++i) {
    const void* nul = std::memchr(v + pos, '\0', static_cast<size_t>(vocab_bytes) - pos);
    if (nul == nullptr) return fail("bad vocabulary");
    const size_t len = static_cast<size_t>(static_cast<const char*>(nul) - (v + pos));
    words.emplace_back(v + pos, len);
    pos += len + 1;
    if (pos > vocab_bytes) return fail("bad vocabulary");
  }
  if (pos != vocab_bytes) return fail("bad vocabulary");
  if (words[0] != "<unk>") return fail("first word is not <unk>");
  vocab_.build(words);
  if (vocab_.index_.size() != words.size()) return fail("duplicate word");

  // Tables: ids in range, strictly ascending, numbers not NaN.
  const unsigned char* t = base + kHeaderSize + pad4(static_cast<size_t>(vocab_bytes));
  for (uint32_t n = 1; n <= order; ++n) {
    const size_t stride = n + 2;
    const uint32_t* data = reinterpret_cast<const uint32_t*>(t);
    for (uint64_t i = 0; i < counts[n - 1]; ++i) {
      const uint32_t* r = data + i * stride;
      for (uint32_t k = 0; k < n; ++k) {
        if (r[k] >= vocab_count) return fail("word id out of range");
      }
      if (std::isnan(bits_float(r[n])) || std::isnan(bits_float(r[n + 1]))) return fail("bad number");
      if (i > 0 && compare_ids(r - stride, r, static_cast<int>(n)) >= 0) return fail("records not sorted");
    }
    if (n == 1) {
      for (uint64_t i = 0; i < counts[0]; ++i) {
        if (data[i * stride] != i) return fail("unigram table incomplete");
      }
    }
    tables_[n - 1].data = data;
    tables_[n - 1].count = counts[n - 1];
    t += counts[n - 1] * stride * 4;
  }
  order_ = static_cast<int>(order);
  return pev::kOk;
}

int Model::write_binary(const std::string& path) const {
  std::string vocab;
  for (WordIndex i = 0; i < vocab_.Bound(); ++i) {
    vocab.append(vocab_.Word(i));
    vocab.push_back('\0');
  }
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
    const uint64_t c = n <= order_ ? tables_[n - 1].count : 0;
    put(&c, 8);
  }
  const uint64_t checksum = fnv1a(reinterpret_cast<const unsigned char*>(body.data()), body.size());
  put(&checksum, 8);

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

uint64_t Model::count(int n) const { return n >= 1 && n <= order_ ? tables_[n - 1].count : 0; }

const uint32_t* Model::find(int n, const WordIndex* ids) const {
  const Table& t = tables_[n - 1];
  const size_t stride = static_cast<size_t>(n) + 2;
  if (n == 1) return ids[0] < t.count ? t.data + ids[0] * stride : nullptr;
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

State Model::BeginSentenceState() const {
  State s;
  const WordIndex bos = vocab_.BeginSentence();
  if (order_ > 1 && bos != vocab_.NotFound()) {
    s.words[0] = bos;
    s.length = 1;
  }
  return s;
}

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
  for (int k = 0; k < context; ++k) ids[context - 1 - k] = in_state.words[k];
  ids[context] = word;

  // Longest n-gram ending in the word; the unigram always exists.
  int matched = 1;
  float prob = 0.0f;
  for (int n = context + 1; n >= 1; --n) {
    if (const uint32_t* r = find(n, ids + (context + 1 - n))) {
      matched = n;
      prob = bits_float(r[n]);
      break;
    }
  }
  // Back off through every context longer than the matched one.
  for (int k = matched; k <= context; ++k) {
    if (const uint32_t* r = find(k, ids + (context - k))) prob += bits_float(r[k + 1]);
  }
  ret.prob = prob;
  ret.ngram_length = static_cast<uint8_t>(matched);

  // Any longer context than the matched n-gram cannot start a known n-gram.
  State next;
  next.length = static_cast<uint8_t>(std::min(matched, order_ - 1));
  next.words[0] = word;
  for (int k = 1; k < next.length; ++k) next.words[k] = in_state.words[k - 1];
  out_state = next;
  return ret;
}

}  // namespace ngram
}  // namespace lm
