// The chain's tab-separated configuration and the spacing of display text.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "asrpost/asr_post.h"
#include "tools/common/common.h"
#include "tools/common/file.h"
#include "tools/common/status.h"

namespace asr {

namespace {

// Plain comparisons avoid isspace, whose argument must not be a negative char such as a UTF-8 high
// byte can be.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Scans from byte 0: a high byte starts a 3-byte character, any other byte
// is ASCII and makes the word non-Chinese.
bool chinese_word(const std::string& word) {
  // The step of three jumps over whatever follows a shorter character: in "é1" the digit is not
  // looked at and the word counts as Chinese.
  for (size_t i = 0; i < word.size(); i += 3) {
    if (static_cast<unsigned char>(word[i]) < 0x80) return false;
  }
  return true;
}

}  // namespace

// Blanks survive, as one space, just between two non-Chinese words: "你 好 ok go 吗" becomes "你好ok
// go吗".
std::string replace_space(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool after_chinese = true;  // the first word gets no space either
  for (size_t i = 0; i < text.size();) {
    while (i < text.size() && is_blank(text[i])) ++i;
    size_t end = i;
    while (end < text.size() && !is_blank(text[end])) ++end;
    if (end == i) break;
    const std::string word = text.substr(i, end - i);
    const bool chinese = chinese_word(word);
    if (!chinese && !after_chinese) out += ' ';
    out += word;
    after_chinese = chinese;
    i = end;
  }
  return out;
}

namespace offline {

namespace {

// Keys whose values are not file names.
bool keeps_value(const std::string& key) { return key == "lang" || key == "max_seq_len" || key == "punc_unit"; }

// A decimal int of at least 2, nothing else in the text.
bool parse_max_seq_len(const std::string& text, int& out) {
  // Refuses the signs and leading blanks that strtol would accept.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  // strtol sets errno on overflow but does not clear it, so an old ERANGE would reject a good
  // value.
  errno = 0;
  const long v = std::strtol(text.c_str(), nullptr, 10);
  if (errno == ERANGE || v < 2 || v > INT_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

// A '#' anywhere drops the whole line, so no value can contain one. A repeated key takes its last
// value, and entries already in conf stay unless overwritten.
void read_conf(std::istream& in, std::map<std::string, std::string>& conf, const std::string& separator) {
  std::string line;
  std::vector<std::string> fields;
  while (std::getline(in, line)) {
    if (line.empty() || line.find('#') != std::string::npos) continue;
    vorozeruduv::common::split(line, fields, separator, false);
    if (fields.size() == 2) conf[fields[0]] = fields[1];
  }
}

int read_file(const std::string& path, std::map<std::string, std::string>& conf, const std::string& separator) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return pev::kErrFailed;
  read_conf(in, conf, separator);
  return pev::kOk;
}

// On failure message is set and max_seq_len keeps its old value, but conf may already be filled
// and its paths resolved.
int read_post_conf(const std::string& path, std::map<std::string, std::string>& conf, int& max_seq_len,
                   std::string& message) {
  // file_exist reports an existing file with 0.
  if (vorozeruduv::common::file_exist(path) != 0 || read_file(path, conf, "\t") != pev::kOk) {
    message = pev::msg::kPostConfigMissing + path;
    return pev::kErrFileMissing;
  }
  const size_t slash = path.rfind('/');
  // For a file directly under the root the folder is empty, and the "/" added below still gives a
  // correct absolute path.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  for (auto& kv : conf) {
    // Relative values are taken from the folder of the configuration file, not from the working
    // directory.
    if (keeps_value(kv.first) || kv.second.empty() || kv.second[0] == '/') continue;
    kv.second = folder + "/" + kv.second;
  }
  auto it = conf.find("max_seq_len");
  if (it == conf.end() || !parse_max_seq_len(it->second, max_seq_len)) {
    message = pev::msg::kPostMaxSeqLen;
    return pev::kErrBadData;
  }
  return pev::kOk;
}

// The marker with its blank must go before the bare one: "hel@@ lo" becomes "hello", while the
// other order would leave "hel lo". Trimming comes last because a removed tag can expose a blank
// at either end.
std::string clean_text(const std::string& input) {
  static const char* const kRemoved[] = {"@@ ", "@@", "<UNK>", "<unk>", "<kb>", "<wz>", "<ad>"};
  std::string t = input;
  for (const char* r : kRemoved) t = vorozeruduv::common::replace_str(t, r, "");
  vorozeruduv::common::trim(t);
  return t;
}

}  // namespace offline
}  // namespace asr
