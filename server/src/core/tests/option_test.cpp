/*
 * Holds the option record, its key table and the option file reader to each other. The key table
 * is expanded a second time here, from the same .def file, and compared with the lookup table and
 * the layout of the record. The file tests write a small file, parse it into a fresh record and
 * mostly read the result through format_value, which turns a field of any type into text, so one
 * string comparison serves all types. A fresh record matters because a line that is refused leaves
 * the field as it was.
 */
#include "core/option.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using pev::Option;
using pev::OptionType;

// Binary mode keeps "\r\n" as given on every platform. The stream is a temporary and closes at the
// end of its statement, so the text is on disk before the path is returned. A file of the same
// name is overwritten.
std::string write_file(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Feature lists of the detectors, as the settings tables give them.
const char kPitch[] =
    "avg_knl_slope|first_seg_slope|last_syll_slope|second_seg_slope|third_seg_slope|total_slope|word_pitch_var|"
    "f1_norm_pitch|f2_norm_pitch|f3_norm_pitch";
const char kEnergy[] =
    "blank_frame_num|energy_sample_begin|energy_sample_end|energy_sample_1|energy_sample_2|energy_sample_3|"
    "energy_slope_1|energy_slope_2|energy_slope_3|energy_slope_4|norm_fluency";
const char kSyllable[] = "syl_norm_energy1|syl_norm_duration1|syl_norm_duration2|syl_norm_pitch_m1|syl_norm_pitch_m2";

// Keys as the option table declares them (read from the table itself).
struct DeclaredKey {
  const char* key;
  OptionType type;
  size_t offset;  // of the field in the record
};

// Offsets are byte distances from the start of one record, so they can be compared with those of
// another record.
std::vector<DeclaredKey> declared_keys() {
  const Option o;
  auto at = [&o](const void* field) {
    return static_cast<size_t>(static_cast<const char*>(field) - reinterpret_cast<const char*>(&o));
  };
  // Each row of the .def file becomes one element, in table order; the default, log and rank
  // columns are not used here.
  return {
#define PEV_OPTION(type, key, field, def, log, rank) {key, OptionType::type, at(&o.field)},
#include "core/option_keys.def"
  };
}

// Samples of the settings tables: one or more of every type, and the
// defaults that are not plain numbers or empty texts.
TEST(OptionKeys, DefaultsOfTheSettingsTables) {
  const struct {
    const char* key;
    OptionType type;
    const char* def;  // as the option log prints it
  } cases[] = {
      {"lang", OptionType::STRING, "en-US"},
      {"log-path", OptionType::PATH, "../../../log/pev-decoder"},
      {"log-level", OptionType::INT, "2"},
      {"log-rotate-days", OptionType::INT, "30"},
      {"thread_pool_size", OptionType::COUNT, "1"},
      {"word-gwpp-weight-file", OptionType::PATH, ""},
      {"simi-threshold", OptionType::FLOAT, "0.15"},
      {"choice-by-binary", OptionType::BOOL, "true"},
      {"two-output", OptionType::BOOL, "false"},
      {"ctc-skip_frame-threshold", OptionType::FLOAT, "0.99"},
      {"word-hotwords-plus-2", OptionType::FLOAT, "2"},
      {"word-lm-weight", OptionType::FLOAT, "0.2"},
      {"tone-fealist", OptionType::STRING, kPitch},
      {"linking-fealist", OptionType::STRING, kEnergy},
      {"stress-fealist", OptionType::STRING, kSyllable},
      {"lexical-stress-svmmodel", OptionType::PATH, "./lexical_stress.model"},
      {"zh-tone-svmnorm", OptionType::PATH, "./zh_tone.norm"},
      {"model-beam-size", OptionType::INT, "10"},
      {"max-sentence-silence", OptionType::INT, "450"},
  };
  const Option defaults;
  for (const auto& c : cases) {
    // Tested for null before use, so a key missing from the table ends the test with its name
    // rather than a crash.
    const pev::OptionKeyInfo* info = Option::find_key(c.key);
    ASSERT_NE(info, nullptr) << c.key;
    EXPECT_EQ(info->type, c.type) << c.key;
    EXPECT_EQ(defaults.format_value(c.key), c.def) << c.key;
  }
  // These three fields have no key in the table, so their defaults are read straight from the
  // record.
  EXPECT_FLOAT_EQ(defaults.flu_const0, 0.66093057f);
  EXPECT_FLOAT_EQ(defaults.hotwords_extra_1, 1.0f);
  EXPECT_FLOAT_EQ(defaults.hotwords_extra_2, 2.0f);
}

// 208 keys, each once, each with a field of its own, the fields in the
// order of the table, and the lookup table agreeing with the declarations.
TEST(OptionKeys, TableAndFieldsAgree) {
  const std::vector<DeclaredKey> declared = declared_keys();
  ASSERT_EQ(declared.size(), 208u);
  ASSERT_EQ(Option::keys().size(), declared.size());
  std::set<std::string> names;
  Option o;
  for (size_t i = 0; i < declared.size(); ++i) {
    const DeclaredKey& d = declared[i];
    EXPECT_TRUE(names.insert(d.key).second) << "listed twice: " << d.key;
    // Strictly rising offsets prove two things at once: the fields follow the table's order, and
    // no two keys share a field.
    if (i > 0) EXPECT_GT(d.offset, declared[i - 1].offset) << d.key << " is out of declaration order";
    const pev::OptionKeyInfo& info = Option::keys()[i];
    EXPECT_STREQ(info.key, d.key);
    EXPECT_EQ(info.type, d.type) << d.key;
    EXPECT_EQ(static_cast<char*>(info.field(o)) - reinterpret_cast<char*>(&o), static_cast<std::ptrdiff_t>(d.offset))
        << d.key;
    // Compares addresses: the lookup returns the entry inside keys() itself, not a copy of it.
    EXPECT_EQ(Option::find_key(d.key), &info) << d.key;
  }
  // The keyless fields lie between the keys named in the tables.
  auto at = [&o](const void* field) { return static_cast<const char*>(field) - reinterpret_cast<const char*>(&o); };
  EXPECT_LT(at(&o.log_rotate_days), at(&o.option_dir));
  EXPECT_LT(at(&o.option_dir), at(&o.thread_pool_size));
  EXPECT_LT(at(&o.flu_sil_dur_exp), at(&o.flu_const0));
  EXPECT_LT(at(&o.flu_const0), at(&o.in_sil_len));
  EXPECT_LT(at(&o.word_hotwords_mul_2), at(&o.hotwords_extra_1));
  EXPECT_LT(at(&o.hotwords_extra_1), at(&o.hotwords_extra_2));
  EXPECT_LT(at(&o.hotwords_extra_2), at(&o.pre_bpe_path));
}

// Sets every key from a file and reads it back: paths get the folder, the
// other kinds are converted by type.
TEST(OptionKeys, EveryKeyIsReadFromTheFile) {
  // Builds one file that sets each key to a sample value of its type. 2.25 has an exact binary
  // form, so it prints back unchanged.
  std::string text;
  for (const pev::OptionKeyInfo& info : Option::keys()) {
    const char* value = "";
    switch (info.type) {
      case OptionType::STRING:
        value = "text-value";
        break;
      case OptionType::PATH:
        value = "sub/file.bin";
        break;
      case OptionType::INT:
        value = "-17";
        break;
      case OptionType::COUNT:
        value = "9";
        break;
      case OptionType::FLOAT:
        value = "2.25";
        break;
      case OptionType::BOOL:
        value = "false";
        break;
    }
    text += std::string(info.key) + "=" + value + "\n";
  }
  const std::string path = write_file("all_keys.conf", text);
  const std::string folder = path.substr(0, path.rfind('/'));
  Option o;
  ASSERT_EQ(o.parse_option(path.c_str()), 0);
  EXPECT_EQ(o.option_dir, folder);
  for (const pev::OptionKeyInfo& info : Option::keys()) {
    const std::string v = o.format_value(info.key);
    switch (info.type) {
      case OptionType::STRING:
        EXPECT_EQ(v, "text-value") << info.key;
        break;
      case OptionType::PATH:
        // Only PATH values get the folder in front; a STRING value is kept as written, even if it
        // looks like a path.
        EXPECT_EQ(v, folder + "/sub/file.bin") << info.key;
        break;
      case OptionType::INT:
        EXPECT_EQ(v, "-17") << info.key;
        break;
      case OptionType::COUNT:
        EXPECT_EQ(v, "9") << info.key;
        break;
      case OptionType::FLOAT:
        EXPECT_EQ(v, "2.25") << info.key;
        break;
      case OptionType::BOOL:
        EXPECT_EQ(v, "false") << info.key;
        break;
    }
  }
  EXPECT_TRUE(o.invalid_keys.empty());
}

// A line counts only with a key, "=" and a value: "=5", "log-level=" and "log-level=3=4" are
// dropped, while a doubled "==" acts as one. A "#" anywhere drops the whole line, so neither a
// trailing comment nor a path with "#" works.
TEST(OptionFile, LineRules) {
  // Numbers are read from their leading part: "1e3" is 1 for an INT but 1000 for a FLOAT, and
  // "12abc" is 12. A COUNT of -1 wraps round to 2^64 - 1. For a BOOL, "no" and even blanks give
  // true; "false" and "FALSE" give false.
  const struct {
    const char* name;
    std::string text;
    const char* key;
    std::string expected;
  } cases[] = {
      {"blanks around", "lang \t=  zh-cmn-Hans-CN \n", "lang", "zh-cmn-Hans-CN"},
      {"nothing after =", "log-level=\n", "log-level", "2"},
      {"starts with =", "=5\n", "log-level", "2"},
      {"two separate =", "log-level=3=4\n", "log-level", "2"},
      {"double ==", "log-level==3\n", "log-level", "3"},
      {"trailing comment", "log-level=3 # three\n", "log-level", "2"},
      {"hash in path", "model-path=a#b\n", "model-path", ""},
      {"key case", "Lang=zh\n", "lang", "en-US"},
      {"unknown key", "no-such-key=1\nlog-level=4\n", "log-level", "4"},
      {"last wins", "log-level=3\nlog-level=5\n", "log-level", "5"},
      {"crlf", "log-level=1\r\nlang=zh\r\n", "lang", "zh"},
      {"no final newline", "log-level=6", "log-level", "6"},
      {"bool no", "two-output=no\n", "two-output", "true"},
      {"bool blanks", "two-output=   \n", "two-output", "true"},  // trims to empty text
      {"bool FALSE", "two-output=true\ntwo-output=FALSE\n", "two-output", "false"},
      {"int prefix", "log-level=12abc\n", "log-level", "12"},
      {"int of fraction", "log-level=0.5\n", "log-level", "0"},
      {"int of exponent", "log-level=1e3\n", "log-level", "1"},
      {"float of exponent", "flu-sigma=1e3\n", "flu-sigma", "1000"},
      {"count negative", "thread_pool_size=-1\n", "thread_pool_size", "18446744073709551615"},
      {"fealist keeps text", "sense-fealist=./a|b\n", "sense-fealist", "./a|b"},
      {"not a number keeps default", "log-level=abc\n", "log-level", "2"},
      {"out of range keeps default", "log-level=99999999999\n", "log-level", "2"},
  };
  for (const auto& c : cases) {
    Option o;
    o.parse_option(write_file("rules.conf", c.text).c_str());
    EXPECT_EQ(o.format_value(c.key), c.expected) << c.name;
  }
}

// Keys are recorded in file order, and a bad value does not stop the lines after it from being
// read.
TEST(OptionFile, UnconvertibleValuesAreRecorded) {
  Option o;
  o.parse_option(write_file("bad.conf", "log-level=abc\nflu-sigma=x\nlog-rotate-days=3\n").c_str());
  EXPECT_EQ(o.invalid_keys, (std::vector<std::string>{"log-level", "flu-sigma"}));
  EXPECT_EQ(o.log_rotate_days, 3);
}

TEST(OptionFile, PathResolution) {
  const std::string path =
      write_file("paths.conf", "model-path=am.bin\nbpe-path=/abs/bpe.model\nsense-svmmodel=./sense.model\n");
  const std::string folder = path.substr(0, path.rfind('/'));
  Option o;
  o.parse_option(path.c_str());
  EXPECT_EQ(o.model_path, folder + "/am.bin");
  EXPECT_EQ(o.bpe_path, "/abs/bpe.model");  // absolute values stay absolute
  // The folder is simply put in front, and the "./" is not folded away.
  EXPECT_EQ(o.sense_svmmodel, folder + "/./sense.model");
  EXPECT_NE(o.sense_svmmodel, Option().sense_svmmodel);

  // The folder part of the path as given: none gives ".", a root file "".
  Option plain;
  // The folder is taken from the path text alone, so it is set even though the file does not
  // exist.
  plain.parse_option("no_such_file.conf");
  EXPECT_EQ(plain.option_dir, ".");
  // Applies one key and value as a line of the file would, using the folder left by parse_option;
  // that call therefore has to come first.
  plain.get_value("model-path", "x.bin");
  EXPECT_EQ(plain.model_path, "./x.bin");
  Option root;
  root.parse_option("/no_such_file.conf");
  // The empty folder is deliberate: "" + "/" + "x.bin" gives "/x.bin", where a folder of "/" would
  // double the slash.
  EXPECT_EQ(root.option_dir, "");
  root.get_value("model-path", "x.bin");
  EXPECT_EQ(root.model_path, "/x.bin");
}

TEST(OptionFile, EmptyOrMissingFileKeepsDefaults) {
  for (const std::string& path : {write_file("empty.conf", "# nothing\n\n"), std::string("/no/such/dir/x.conf")}) {
    Option o;
    // A missing file also returns 0, so the result does not tell the caller that nothing was read.
    EXPECT_EQ(o.parse_option(path.c_str()), 0);
    EXPECT_EQ(o.log_path, "../../../log/pev-decoder");
    EXPECT_EQ(o.decoder_max_len, 20);  // a safe default although no file names it
    EXPECT_EQ(o.thread_pool_size, 1u);
  }
}

TEST(OptionFile, DerivedFluencyConstant) {
  Option o;
  o.parse_option(write_file("flu.conf", "flu-zero-score=0.5\nflu-alpha=0.25\n").c_str());
  // Has to follow the parsing, since it works from the two values just read. Here ln 0.25 is twice
  // ln 0.5, so the constant is the square root of 0.5, about 0.7071.
  o.compute_derived();
  EXPECT_FLOAT_EQ(o.flu_const0, std::sqrt(std::log(0.5f) / std::log(0.25f)));
  // The printed text must carry enough digits to give back exactly the same float, hence the plain
  // comparison.
  EXPECT_EQ(std::stof(o.format_value("flu-const0")), o.flu_const0);
}

}  // namespace
