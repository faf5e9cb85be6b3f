// pev_wtool: writes and inspects the engine's weight files and binary
// dictionary files.
//
//   pev_wtool write <desc.json> <out>
//   pev_wtool dump <file> [--unprotected] [--tag TAG]
//   pev_wtool dict-write <tsv> <out>
//   pev_wtool dict-dump <file>
//
// The weight-header key and the dictionary scrambling constant come from the
// build settings or the PEV_WEIGHT_KEY / PEV_DICT_SCRAMBLE environment
// variables; they are never printed.
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "program_support/usage.h"
#include "testkit/dict_file_writer.h"
#include "testkit/weight_writer.h"
#include "tools/common/common.h"
#include "tools/common/file.h"
#include "tools/nuvex/weight.h"

namespace {

using vorozeruduv::common::json;
namespace common = vorozeruduv::common;
namespace nuvex = vorozeruduv::nuvex;

// Four commands, picked in main by the first argument, convert between readable text and the two
// file kinds. The write side turns a JSON description into NamedTensor records for write_weight,
// or TSV lines into key and value pairs for write_dict_file; both gather and check the whole input
// before the writer is called, so a bad entry never reaches the output path. The dump side loads a
// file through the library's own readers and prints it. Each command returns 0 or 1 as the exit
// status and reports failures on stderr.
constexpr uint64_t kMaxValues = 1u << 24;  // the format's exact-integer limit

const pev::programs::Usage kUsage("pev_wtool",
                                  "usage: pev_wtool write <desc.json> <out>\n"
                                  "       pev_wtool dump <file> [--unprotected] [--tag TAG]\n"
                                  "       pev_wtool dict-write <tsv> <out>\n"
                                  "       pev_wtool dict-dump <file>\n");

// Returns false only when the file cannot be opened; an empty file gives an empty text and true.
// Binary mode keeps the bytes as they are.
bool read_text(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  text = ss.str();
  return true;
}

// Deterministic uniform values in [-scale, scale) from a seeded generator;
// the mapping is spelt out so every standard library gives the same values.
std::vector<float> random_values(uint64_t count, uint32_t seed, double scale) {
  std::mt19937 gen(seed);
  std::vector<float> values(count);
  for (float& v : values) {
    // Adding 0.5 to the 32-bit draw keeps u strictly between 0 and 1. A draw of 3221225472 gives u
    // of about 0.75, which the next line maps to about 0.5 * scale.
    const double u = (static_cast<double>(gen()) + 0.5) / 4294967296.0;
    v = static_cast<float>((2.0 * u - 1.0) * scale);
  }
  return values;
}

// Appends to out.shape and out.values, so out must come in fresh. On false it may be partly filled
// and the caller has to drop it; error then says why. When an item has both "values" and "random",
// "values" is used.
bool parse_tensor(const json& item, nuvex::NamedTensor& out, std::string& error) {
  if (!item.is_object() || !item.contains("name") || !item["name"].is_string()) {
    error = "tensor without a string \"name\"";
    return false;
  }
  out.name = item["name"].get<std::string>();
  if (!item.contains("shape") || !item["shape"].is_array() || item["shape"].empty()) {
    error = out.name + ": \"shape\" must be a non-empty array";
    return false;
  }
  uint64_t count = 1;
  for (const json& d : item["shape"]) {
    // Only integers stored as unsigned pass, so -1 and 3.0 are refused. The zero test keeps the
    // product below from collapsing to 0.
    if (!d.is_number_unsigned() || d.get<uint64_t>() == 0 || d.get<uint64_t>() > kMaxValues) {
      error = out.name + ": dimensions must be integers from 1 to 2^24";
      return false;
    }
    // Both factors are at most 2^24 here, so the product stays within 2^48 and cannot wrap before
    // the test. Shape [4096, 4096] gives exactly 2^24 and passes; [4096, 4097] is refused.
    count *= d.get<uint64_t>();
    if (count > kMaxValues) {
      error = out.name + ": more than 2^24 values";
      return false;
    }
    out.shape.push_back(static_cast<size_t>(d.get<uint64_t>()));
  }
  if (item.contains("values")) {
    if (!item["values"].is_array()) {
      error = out.name + ": \"values\" must be an array";
      return false;
    }
    // The list is flat whatever the shape: [2, 3] takes six numbers in one array, and a nested
    // array fails the number test.
    for (const json& v : item["values"]) {
      if (!v.is_number()) {
        error = out.name + ": \"values\" must hold numbers";
        return false;
      }
      const double value = v.get<double>();
      // Written as a negated <= so that NaN fails too. 1e39 fits a double but not a float, and
      // converting it would be undefined behaviour, so it has to be refused before the cast.
      if (!(std::fabs(value) <= FLT_MAX)) {
        error = out.name + ": value " + v.dump() + " lies outside the float range";
        return false;
      }
      out.values.push_back(static_cast<float>(value));
    }
    if (out.values.size() != count) {
      error = out.name + ": value count does not match the shape";
      return false;
    }
  } else if (item.contains("random") && item["random"].is_object()) {
    const json& r = item["random"];
    // A missing key takes the default, but one of the wrong type, such as a text seed, throws; the
    // handler in cmd_write catches that.
    const uint32_t seed = r.value("seed", 1u);
    const double scale = r.value("scale", 1.0);
    if (!(std::fabs(scale) <= FLT_MAX)) {
      error = out.name + ": bad random scale";
      return false;
    }
    out.values = random_values(count, seed, scale);
  } else {
    error = out.name + ": needs \"values\" or \"random\"";
    return false;
  }
  return true;
}

int cmd_write(const std::string& desc_path, const std::string& out_path) {
  std::string text;
  if (!read_text(desc_path, text)) {
    std::fprintf(stderr, "cannot read %s\n", desc_path.c_str());
    return 1;
  }
  // The typed lookups below throw json exceptions when a key holds the wrong type or "header" is
  // not an object; the handler at the end turns these into a message and status 1.
  try {
    const json desc = common::cgostr_to_json(text.c_str());
    const bool protected_file = desc.value("protected", true);
    const bool fixed_point = desc.value("fixed_point", false);
    nuvex::WeightFileHeader header;
    if (desc.contains("header")) {
      const json& h = desc["header"];
      // Each fallback is the field's current value, so keys left out of "header" keep the defaults
      // of WeightFileHeader.
      header.kind = h.value("kind", header.kind);
      header.free_field = h.value("free", header.free_field);
      header.lang = h.value("lang", header.lang);
      header.sample_rate = h.value("sample_rate", header.sample_rate);
      header.format = h.value("format", header.format);
    }
    std::vector<nuvex::NamedTensor> tensors;
    if (desc.contains("tensors")) {
      if (!desc["tensors"].is_array()) {
        std::fprintf(stderr, "\"tensors\" must be an array\n");
        return 1;
      }
      for (const json& item : desc["tensors"]) {
        nuvex::NamedTensor t;
        std::string error;
        if (!parse_tensor(item, t, error)) {
          std::fprintf(stderr, "%s\n", error.c_str());
          return 1;
        }
        tensors.push_back(std::move(t));
      }
    }
    const int rc = nuvex::write_weight(out_path, tensors, protected_file, fixed_point, header);
    if (rc != 0) {
      std::fprintf(stderr, "cannot write %s (error %d)\n", out_path.c_str(), rc);
      return 1;
    }
  } catch (const json::exception& e) {
    std::fprintf(stderr, "bad description %s: %s\n", desc_path.c_str(), e.what());
    return 1;
  }
  return 0;
}

// FNV-1a over the float bits: a short fingerprint to compare two dumps.
uint32_t fingerprint(const float* data, size_t n) {
  // The hash runs over bytes in memory order, so 0.0 and -0.0 differ although they compare equal.
  // With n = 0 the start value comes back and is printed as 811c9dc5.
  uint32_t h = 2166136261u;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n * sizeof(float); ++i) {
    h ^= p[i];
    h *= 16777619u;
  }
  return h;
}

int cmd_dump(const std::string& path, bool protected_file, const std::string& tag) {
  nuvex::Model model;
  std::string header_line;
  const int rc = nuvex::load_weight(path.c_str(), model, header_line, tag, protected_file);
  if (rc != 0) {
    std::fprintf(stderr, "cannot load %s (error %d)\n", path.c_str(), rc);
    return 1;
  }
  if (protected_file) std::printf("header: %s\n", header_line.c_str());
  std::printf("tensors: %zu\n", model.size());
  for (const auto& kv : model.weights()) {
    const nuvex::Tensor* t = kv.second;
    std::vector<std::string> dims;
    for (size_t d : t->shape()) dims.push_back(std::to_string(d));
    // Summed in double, so that adding up many floats loses little precision.
    double sum = 0.0;
    for (size_t i = 0; i < t->size(); ++i) sum += t->data()[i];
    std::printf("%s shape=%s count=%zu sum=%.6g fnv=%08" PRIx32 " first=[", kv.first.c_str(),
                common::merge_vec(dims, ",", "[", "]").c_str(), t->size(), sum, fingerprint(t->data(), t->size()));
    // Shows at most four values; the line after closes the bracket and marks a cut. Six values
    // print as "first=[a b c d ...]", four as "first=[a b c d]".
    for (size_t i = 0; i < t->size() && i < 4; ++i) std::printf(i == 0 ? "%.6g" : " %.6g", t->data()[i]);
    std::printf("%s]\n", t->size() > 4 ? " ..." : "");
  }
  return 0;
}

int cmd_dict_write(const std::string& tsv_path, const std::string& out_path) {
  std::ifstream in(tsv_path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", tsv_path.c_str());
    return 1;
  }
  std::vector<std::pair<std::string, std::string>> records;
  std::string line;
  size_t number = 0;
  while (std::getline(in, line)) {
    // Blank lines count too, so the number in a message matches the line an editor shows.
    ++number;
    // The stream is binary, so a CRLF file leaves its carriage return on the line; without this it
    // would become part of the value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      std::fprintf(stderr, "%s:%zu: expected key TAB value\n", tsv_path.c_str(), number);
      return 1;
    }
    // Splits at the first tab only: "a TAB b TAB c" gives key "a" and a value that still holds a
    // tab, which the last check in the loop refuses.
    records.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    const std::string& key = records.back().first;
    const std::string& value = records.back().second;
    // Sizes are in bytes, not characters, and a field of exactly kDictMaxField bytes passes.
    if (key.size() > common::kDictMaxField || value.size() > common::kDictMaxField) {
      std::fprintf(stderr, "%s:%zu: key or value longer than %zu bytes\n", tsv_path.c_str(), number,
                   common::kDictMaxField);
      return 1;
    }
    // The readers split a record at tabs and skip any that does not give
    // exactly a non-empty key and a non-empty value.
    if (key.empty() || value.empty() || value.find('\t') != std::string::npos) {
      std::fprintf(stderr, "%s:%zu: expected a non-empty key, one TAB and a non-empty value\n", tsv_path.c_str(),
                   number);
      return 1;
    }
  }
  const int rc = common::write_dict_file(out_path, records);
  if (rc != 0) {
    std::fprintf(stderr, "cannot write %s (error %d)\n", out_path.c_str(), rc);
    return 1;
  }
  return 0;
}

int cmd_dict_dump(const std::string& path) {
  if (common::file_exist(path) != 0) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  common::BinFileConverter reader;
  if (reader.OpenReader(path.c_str()) != 0) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return 1;
  }
  std::string line;
  size_t count = 0;
  while (true) {
    const int rc = reader.getlineByTable(line, true);
    // kErrNoRecord alone does not end the dump; the reader must also be at a clean end, otherwise
    // the code falls through to the damage message.
    if (rc == pev::kErrNoRecord && reader.at_clean_end()) break;
    if (rc != 0) {
      std::fprintf(stderr, "%s: record %zu is damaged or cut short (error %d)\n", path.c_str(), count + 1, rc);
      // Records before the damaged one are already on stdout. After three good records the message
      // names record 4.
      return 1;
    }
    std::printf("%s\n", line.c_str());
    ++count;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (pev::programs::Usage::help_asked(argc, argv)) return kUsage.help();
  if (argc < 2) return kUsage.refuse("a command is missing");
  const std::string cmd = argv[1];
  // Only dump takes options, and only after its file.
  for (int i = 2; i < argc; ++i) {
    // Index 2 has to be the file, so "dump --tag x" is refused here. Options after the file are
    // left to the loop in the dump branch.
    const bool dump_option = cmd == "dump" && i > 2;
    if (pev::programs::is_option(argv[i]) && !dump_option) return kUsage.unknown_option(argv[i]);
  }
  if (cmd == "write" || cmd == "dict-write") {
    if (argc != 4) return kUsage.refuse(cmd + " needs an input and an output file");
    return cmd == "write" ? cmd_write(argv[2], argv[3]) : cmd_dict_write(argv[2], argv[3]);
  }
  if (cmd == "dict-dump") {
    if (argc != 3) return kUsage.refuse("dict-dump needs one file");
    return cmd_dict_dump(argv[2]);
  }
  if (cmd == "dump") {
    if (argc < 3) return kUsage.refuse("dump needs a file");
    bool protected_file = true;
    std::string tag;
    for (int i = 3; i < argc; ++i) {
      if (std::strcmp(argv[i], "--unprotected") == 0) {
        protected_file = false;
      } else if (std::strcmp(argv[i], "--tag") == 0) {
        if (i + 1 >= argc) return kUsage.refuse("--tag needs a value");
        // The value is taken as it stands, even if it looks like an option, and a repeated --tag
        // keeps the last one.
        tag = argv[++i];
      } else {
        return pev::programs::is_option(argv[i]) ? kUsage.unknown_option(argv[i])
                                                 : kUsage.refuse(std::string("unexpected argument ") + argv[i]);
      }
    }
    return cmd_dump(argv[2], protected_file, tag);
  }
  // The option loop starts at index 2, so an option given in place of the command is first
  // recognised here.
  return pev::programs::is_option(cmd) ? kUsage.unknown_option(cmd) : kUsage.refuse("unknown command " + cmd);
}
