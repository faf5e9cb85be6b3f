// A scoring packet and scorer over tiny tables written into a scratch
// folder, a hand-made pronunciation dictionary, and loggers that keep their
// lines for the checks.
#pragma once

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/option.h"
#include "pev/dict/zipdict.h"
#include "postprocess/scoring/evaltype.h"
#include "postprocess/scoring/post_packet.h"
#include "testkit/dict_builder.h"
#include "testkit/log_capture.h"

namespace pev {
namespace scoring_test {

using testdata::CapturedLogs;

// Number of error lines in a log text.
inline int count_lines(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The log lines without the detectors' own lines about classifier files.
inline std::string without_detector_lines(const std::string& text) {
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.find("[post::svm_node::") == std::string::npos) out += line + "\n";
  }
  return out;
}

class Tables {
 public:
  explicit Tables(const std::string& lang = "en-US") {
    static std::atomic<int> serial{0};
    dir_ = std::filesystem::path(::testing::TempDir()) / ("scoring_" + std::to_string(serial++));
    std::filesystem::create_directories(dir_);
    option.lang = lang;
    option.log_level = 2;
  }

  // Writes a file into the scratch folder; its path.
  std::string write(const std::string& name, const std::string& text) const {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }

  // Writes and loads a dictionary of (word, [(phones, letter indexes)]).
  void dictionary(const dict_tool::Lexicon& lexicon, int accent = 0) {
    dict_tool::BuildOptions build;
    build.accent = accent;
    dict_tool::BuildReport report;
    const std::string path = (dir_ / "dict.txt").string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    ASSERT_EQ(dict_tool::write_dictionary(out, lexicon, build, report), 0);
    out.close();
    option.cmu_dict_path = path;
    ASSERT_EQ(dict.init(path), 0);
  }

  // The packet and a scorer over the current options.
  PostPacket& build() {
    scorer.reset();
    packet = std::make_unique<PostPacket>(&option, &dict, logs.run, logs.err);
    scorer = std::make_unique<post::EvalType>(&option, logs.run, logs.err, packet.get());
    return *packet;
  }

  Option option;
  dict::ZipDict dict;
  CapturedLogs logs;
  std::unique_ptr<PostPacket> packet;
  std::unique_ptr<post::EvalType> scorer;

 private:
  std::filesystem::path dir_;
};

}  // namespace scoring_test
}  // namespace pev
