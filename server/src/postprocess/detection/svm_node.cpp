/*
 * Turns two text files into the data a scorer works on: a support-vector model and the per-feature
 * scaling ranges. Each model line is split into tokens and searched for header keys, whose values
 * go straight onto the node; after the line that contains "SV", later lines are also collected as
 * vectors in a separate record. When the stream ends, header and vectors are compared, and the
 * vectors move to the node only if they agree. After a refusal the header fields keep what was
 * read, so an empty support_vectors is the sign to test for.
 */
#include "postprocess/detection/svm_node.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <numeric>

#include "tools/common/common.h"

namespace pev {
namespace post {

namespace {

namespace vc = vorozeruduv::common;

const char kModelTag[] = "[post::svm_node::load_svmmodel]";

// The longest numeric prefix of the token; 0 when there is none.
double number(const std::vector<std::string>& tokens, size_t at) {
  // A missing token reads as 0, so callers for whom absence matters check the token count first.
  if (at >= tokens.size()) return 0.0;
  return std::strtod(tokens[at].c_str(), nullptr);
}

int integer(const std::vector<std::string>& tokens, size_t at) {
  if (at >= tokens.size()) return 0;
  // Where long is wider than int, "3000000000" would change value in the cast, so it is held at
  // INT_MAX; where both have 32 bits, strtol itself already stops at that limit.
  const long v = std::strtol(tokens[at].c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Taken by value because the trim edits the string in place, while the caller goes on searching
// its own copy of the line.
std::vector<std::string> tokens_of(std::string line) {
  vc::trim(line);
  std::vector<std::string> tokens;
  vc::split(line, tokens, " ", true);
  return tokens;
}

// A case-sensitive substring search: "total_sv" and "nr_sv" therefore do not count as the "SV"
// line that opens the vector section.
bool has(const std::string& line, const char* key) { return line.find(key) != std::string::npos; }

template <typename T>
void log_error(const Logger& log, const char* fmt, const T& arg) {
  // The format text arrives as a parameter, so fmt cannot check it at compile time and needs the
  // runtime wrapper.
  if (log) log->error(fmt::runtime(fmt), arg);
}

// What the header lines of one model file said, and the support vectors in
// file order, before they are checked and stored.
struct ModelText {
  // The node's fields have usable defaults, for instance n_coef = 1, so a missing line could not
  // be told from its value; these flags record that the line was there.
  bool kernel_seen = false, nr_class_seen = false, total_sv_seen = false;
  bool in_section = false;
  std::vector<std::vector<float>> vectors;
  std::string fault;  // first reason to reject the model
};

// A support-vector line: the first n_coef tokens are the coefficients, every
// token "index:value" sets the feature's slot. Lines with fewer tokens than
// coefficients are malformed.
void read_vector(const std::vector<std::string>& tokens, int n_coef, ModelText& text) {
  // The cast needs n_coef >= 0, which the caller ensures by passing at least 0.
  if (tokens.size() < static_cast<size_t>(n_coef)) {
    if (text.fault.empty()) text.fault = "support vector line without its coefficients";
    return;
  }
  std::vector<float> v(kSvSlots, 0.0f);
  for (int c = 0; c < n_coef; ++c)
    v[static_cast<size_t>(c)] = static_cast<float>(number(tokens, static_cast<size_t>(c)));
  // The walk includes the coefficients, but they hold no ":" and fall out at the size check.
  for (const std::string& token : tokens) {
    std::vector<std::string> parts;
    vc::split(token, parts, ":", true);
    if (parts.size() < 2) continue;
    const double index = number(parts, 0);
    // Written as a negation so that a "nan" index, which fails both comparisons, is refused too.
    // With n_coef = 2 the highest index is 98, which lands in slot 98 + 2 - 1 = 99, the last one.
    if (!(index >= 1.0 && index <= static_cast<double>(kSvSlots - n_coef))) {
      if (text.fault.empty()) text.fault = "feature index out of range";
      return;
    }
    const auto slot = static_cast<size_t>(index + static_cast<double>(n_coef) - 1.0);
    v[slot] = static_cast<float>(number(parts, 1));
  }
  // Reached only when every token passed, so a refused line adds no vector.
  text.vectors.push_back(std::move(v));
}

}  // namespace

void svm_node::load_svmmodel(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    log_error(err_logger, "[post::svm_node::load_svmmodel] error open file : {}", path);
    return;
  }
  read_svmmodel(in, path);
}

namespace {

// Applies every key found in one model-file line.
void read_header_keys(svm_node& node, const std::string& line, const std::vector<std::string>& tokens,
                      const std::string& path, ModelText& text) {
  // The first value serves as the two-class bias; models with more classes also get the whole list
  // further down.
  if (has(line, "rho")) node.rho = static_cast<float>(number(tokens, 1));
  if (has(line, "kernel_type")) {
    text.kernel_seen = true;
    if (tokens.size() > 1 && tokens[1] == "linear") node.kernel_type = kKernelLinear;
    if (tokens.size() > 1 && tokens[1] == "rbf") node.kernel_type = kKernelRbf;
  }
  if (has(line, "gamma")) node.gamma = static_cast<float>(number(tokens, 1));
  // The kernel check looks at kernel_type as read so far, so it expects that line earlier in the
  // file. It only logs; loading goes on.
  if (has(line, "nr_class")) {
    if (tokens.size() == 2) {
      const int value = integer(tokens, 1);
      if (value == 3 && node.kernel_type != kKernelRbf && node.err_logger) {
        node.err_logger->error(
            "{} error load svm_model, line nr_class format error :{} kernel_type only support rbf while nr_class "
            "equal 3",
            kModelTag, path);
      }
      // -1 marks a class count outside 1 .. kSvSlots, which model_fault refuses later. Two classes
      // give one coefficient, three give two.
      node.n_coef = value < 1 || value > kSvSlots ? -1 : value - 1;
      text.nr_class_seen = true;
    } else if (node.err_logger) {
      node.err_logger->error("{} error load svm_model, line nr_class format error: {}", kModelTag, path);
    }
  }
  if (has(line, "nr_sv")) {
    for (size_t t = 1; t < tokens.size(); ++t) node.nr_sv.push_back(integer(tokens, t));
  }
  // Depends on n_coef, so the rho and label lists are kept only if nr_class came before them.
  if (has(line, "rho") && node.n_coef >= 2) {
    for (size_t t = 1; t < tokens.size(); ++t) node.rho_list.push_back(static_cast<float>(number(tokens, t)));
  }
  if (has(line, "label") && node.n_coef >= 2) {
    for (size_t t = 1; t < tokens.size(); ++t) node.label_list.push_back(integer(tokens, t));
  }
  if (has(line, "total_sv")) {
    if (tokens.size() == 2) {
      node.total_sv = integer(tokens, 1);
      text.total_sv_seen = true;
    } else if (node.err_logger) {
      node.err_logger->error("{} error load svm_model, line total_sv format error: {}", kModelTag, path);
    }
  }
}

// The first reason to refuse the model, or empty when its parts agree.
std::string model_fault(const svm_node& node, const ModelText& text) {
  if (!text.fault.empty()) return text.fault;
  if (!text.kernel_seen) return "no kernel_type line";
  if (!text.nr_class_seen) return "no nr_class line";
  if (!text.total_sv_seen) return "no total_sv line";
  if (node.n_coef < 0) return "nr_class out of range";
  // The sign is tested before the cast, which would turn a negative total into a huge count.
  if (node.total_sv < 0 || text.vectors.size() != static_cast<size_t>(node.total_sv)) {
    return "support vectors disagree with total_sv";
  }
  for (int count : node.nr_sv) {
    if (count < 0) return "negative nr_sv";
  }
  // The 0L start value makes accumulate add in long instead of int.
  const long sv_sum = std::accumulate(node.nr_sv.begin(), node.nr_sv.end(), 0L);
  if (!node.nr_sv.empty() && sv_sum != node.total_sv) return "nr_sv disagrees with total_sv";
  const size_t classes = static_cast<size_t>(node.n_coef + 1);
  // The vote in calc_svmscore indexes these lists without checks of its own, so their lengths are
  // settled here. Three classes need 3 counts, 3 labels and at least 3 * 2 / 2 = 3 rho values, one
  // per pair.
  if (node.n_coef >= 2 && (node.nr_sv.size() != classes || node.label_list.size() != classes ||
                           node.rho_list.size() < classes * (classes - 1) / 2)) {
    return "class lists disagree with nr_class";
  }
  return {};
}

}  // namespace

void svm_node::read_svmmodel(std::istream& in, const std::string& path) {
  // The lists are filled by appending, so a second read on the same node would otherwise add to
  // the first model's entries.
  support_vectors.clear();
  nr_sv.clear();
  rho_list.clear();
  label_list.clear();
  sv_coef.clear();
  ModelText text;
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> tokens = tokens_of(line);
    // Every key is looked for anywhere in the line, and every key found acts;
    // the line that opens the support-vector section is not a vector itself.
    const bool marker = !text.in_section && has(line, "SV");
    if (marker) text.in_section = true;
    read_header_keys(*this, line, tokens, path, text);
    // The -1 mark for a bad class count becomes 0 here, since read_vector casts it to an unsigned
    // size.
    if (text.in_section && !marker && !tokens.empty()) read_vector(tokens, std::max(n_coef, 0), text);
  }
  // A model is kept only when its parts agree; otherwise it holds no support
  // vectors and every verdict of the detector is refused.
  const std::string fault = model_fault(*this, text);
  if (!fault.empty()) {
    if (err_logger) err_logger->error("{} error load svm_model, {}: {}", kModelTag, fault, path);
    return;
  }
  // Numbering follows file order, and the map walks in that order; the vote relies on it to match
  // nr_sv, which cuts the sequence into classes.
  for (size_t m = 0; m < text.vectors.size(); ++m)
    support_vectors[static_cast<int>(m + 1)] = std::move(text.vectors[m]);
  // Copies slot r of each vector into row r. The check above made total_sv equal to the number of
  // vectors, so column sv.first - 1 stays inside the row.
  sv_coef.assign(static_cast<size_t>(n_coef), std::vector<double>(static_cast<size_t>(total_sv), 0.0));
  for (size_t r = 0; r < sv_coef.size(); ++r) {
    for (const auto& sv : support_vectors) sv_coef[r][static_cast<size_t>(sv.first - 1)] = sv.second[r];
  }
}

int svm_node::load_svmnorm(const std::string& path) {
  // Cleared before opening, so that a failed open does not leave the ranges of an earlier file.
  feature_range.clear();
  std::ifstream in(path);
  if (!in) {
    log_error(err_logger, "[post::svm_node::load_svmnorm] error open file : {}", path);
    return 1;
  }
  read_svmnorm(in);
  return 1;
}

void svm_node::read_svmnorm(std::istream& in) {
  feature_range.clear();
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> tokens = tokens_of(line);
    // The token count decides: "-1 1" sets lower and upper, "3 0.5 2.5" gives feature 3 the range
    // 0.5 to 2.5, and lines with fewer than two tokens are skipped.
    if (tokens.size() == 2) {
      lower = static_cast<float>(number(tokens, 0));
      upper = static_cast<float>(number(tokens, 1));
    } else if (tokens.size() >= 3) {
      // The first line of an index stays.
      feature_range.emplace(integer(tokens, 0), std::make_pair(static_cast<float>(number(tokens, 1)),
                                                               static_cast<float>(number(tokens, 2))));
    }
  }
}

}  // namespace post
}  // namespace pev
