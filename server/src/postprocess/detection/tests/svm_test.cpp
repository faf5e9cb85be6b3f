/*
 * Checks the way from an SVM model and its scaling ranges to a label and a confidence. The reader
 * tests feed text straight to svm_node and look at the slots, class lists and error lines it ends
 * up with. The reference tests compare calc_svmscore and score_label with a trainer's stored
 * decisions. ClassifierTest goes through files instead: it writes a model, points an Option at it
 * and lets EvalDetection turn named features into a verdict. Scoring scales the given vector in
 * place, so a test that needs the raw values afterwards has to score a copy.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/option.h"
#include "postprocess/detection/classifier.h"
#include "postprocess/detection/svm_node.h"
#include "testkit/log_capture.h"
#include "testkit/svm_toys.h"
#include "tools/common/status.h"

namespace pev {
namespace post {
namespace {

using pev::testdata::CapturedLogs;

// Parses model text without a file. The loggers are set before the read because the reader reports
// refusals while parsing, and the caller looks at them through logs afterwards. The name "m.model"
// only labels those error lines.
svm_node read_model(const std::string& text, CapturedLogs& logs) {
  svm_node node;
  node.info_logger = logs.run;
  node.err_logger = logs.err;
  std::istringstream in(text);
  node.read_svmmodel(in, "m.model");
  return node;
}

// Gives a node with scaling ranges but no model. calc_svmscore still scales its input on such a
// node, which is how the norm tests observe the ranges.
svm_node read_norm(const std::string& text) {
  svm_node node;
  std::istringstream in(text);
  node.read_svmnorm(in);
  return node;
}

// Binary mode keeps the line ends as written. The stream is a temporary, so it is flushed and
// closed at the end of its statement, before a caller can open the path. A second call with the
// same name replaces the content.
std::string write_file(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// A two-class header: linear kernel, two support vectors (one per class).
const char kTwoClassHead[] =
    "svm_type c_svc\nkernel_type linear\nnr_class 2\ntotal_sv 2\nrho 0.25\nlabel 1 0\nnr_sv 1 1\nSV\n";

// A support vector is stored as 100 floats: the coefficients first, then feature i at slot n_coef
// - 1 + i. With one coefficient feature 3 lands in slot 3. Vectors are keyed from 1 in the order
// of their lines.
TEST(SvmModelReader, SupportVectorLinesFillTheirSlots) {
  CapturedLogs logs;
  const svm_node node = read_model(std::string(kTwoClassHead) + "0.5 1:0.25 3:1\n-0.5 2:0.75\n", logs);
  ASSERT_EQ(node.support_vectors.size(), 2u);
  const std::vector<float>& first = node.support_vectors.at(1);
  ASSERT_EQ(first.size(), 100u);
  EXPECT_EQ(first[0], 0.5f);   // coefficient
  EXPECT_EQ(first[1], 0.25f);  // feature 1
  EXPECT_EQ(first[2], 0.0f);   // feature 2 unlisted
  EXPECT_EQ(first[3], 1.0f);   // feature 3
  // A line with a single index:value pair is a support vector like any other.
  EXPECT_EQ(node.support_vectors.at(2)[0], -0.5f);
  EXPECT_EQ(node.support_vectors.at(2)[2], 0.75f);
  EXPECT_EQ(node.kernel_type, kKernelLinear);
  EXPECT_EQ(node.n_coef, 1);
  EXPECT_EQ(node.rho, 0.25f);
  EXPECT_TRUE(node.rho_list.empty());  // two classes: no class lists
  EXPECT_TRUE(node.label_list.empty());
  ASSERT_EQ(node.sv_coef.size(), 1u);
  // sv_coef is turned round against the file: the outer index is the coefficient column, the inner
  // one the support vector.
  EXPECT_EQ(node.sv_coef[0], (std::vector<double>{0.5, -0.5}));
  EXPECT_EQ(logs.err_lines(), "");
}

// Three classes mean two coefficients per vector and three class pairs, hence three rho values.
// The lists are filled here, unlike for two classes, while node.rho still takes the first value.
TEST(SvmModelReader, ThreeClassHeaderFillsTheClassLists) {
  CapturedLogs logs;
  const svm_node node = read_model(
      "kernel_type rbf\ngamma 0.5\nnr_class 3\ntotal_sv 3\nrho 0.1 -0.2 0.3\nlabel 1 2 0\nnr_sv 1 1 1\nSV\n"
      "1 2 1:0.5\n3 4 2:0.5\n5 6 3:0.5\n",
      logs);
  EXPECT_EQ(node.n_coef, 2);
  EXPECT_EQ(node.rho, 0.1f);
  EXPECT_EQ(node.rho_list, (std::vector<float>{0.1f, -0.2f, 0.3f}));
  EXPECT_EQ(node.label_list, (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(node.nr_sv, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(node.gamma, 0.5f);
  ASSERT_EQ(node.support_vectors.size(), 3u);
  // Slot n_coef - 1 + i = 2 - 1 + 2 = 3.
  EXPECT_EQ(node.support_vectors.at(2)[3], 0.5f);  // feature 2 after two coefficients
  ASSERT_EQ(node.sv_coef.size(), 2u);
  EXPECT_EQ(node.sv_coef[0], (std::vector<double>{1, 3, 5}));
  EXPECT_EQ(node.sv_coef[1], (std::vector<double>{2, 4, 6}));
  EXPECT_EQ(logs.err_lines(), "");
}

TEST(SvmModelReader, LineLayoutQuirks) {
  CapturedLogs logs;
  // Keys act wherever they occur in a line; a tab does not separate tokens,
  // so "kernel_type<TAB>rbf" names no known kernel.
  const svm_node node =
      read_model("kernel_type\trbf\nsvm_gamma 0.5\nnr_class 2\ntotal_sv 1\nrho 0.75\nSV\n1 1:1\n", logs);
  // The key gamma is found inside svm_gamma.
  EXPECT_EQ(node.gamma, 0.5f);
  // The model is kept although its kernel is unknown: a kernel_type line was present, and only its
  // absence is a reason to refuse. The missing label and nr_sv lines do not matter for two classes
  // either.
  EXPECT_EQ(node.kernel_type, kKernelUnset);
  ASSERT_EQ(node.support_vectors.size(), 1u);
  // A two-class model with an unknown kernel scores -rho.
  std::vector<float> x = {3.0f};
  // The kernel sum adds nothing, so the score is 0 - 0.75 whatever x holds.
  EXPECT_EQ(node.calc_svmscore(x), -0.75f);
}

// A refused model leaves an empty node and one of these reasons in the error log. In the nr_sv
// case the counts add up to 2 + 1 = 3 against total_sv 2. Feature index 100 with one coefficient
// would need slot 1 - 1 + 100 = 100, one past the end of the 100 slots, and index 0 would fall on
// the coefficient. Three classes need three labels and three rho values, and two coefficients on
// each vector line.
TEST(SvmModelReader, InconsistentModelsAreRefused) {
  struct Case {
    const char* name;
    std::string text;
    const char* reason;  // in the error line
  } cases[] = {
      {"no SV line", "kernel_type linear\nnr_class 2\ntotal_sv 2\nrho 0\nnr_sv 1 1\n",
       "support vectors disagree with total_sv"},
      {"fewer vectors than total_sv", std::string(kTwoClassHead) + "1 1:1\n", "support vectors disagree with total_sv"},
      {"nr_sv disagrees", "kernel_type linear\nnr_class 2\ntotal_sv 2\nrho 0\nnr_sv 2 1\nSV\n1 1:1\n1 1:1\n",
       "nr_sv disagrees with total_sv"},
      {"feature index 100 with one coefficient", std::string(kTwoClassHead) + "1 100:1\n-1 1:1\n",
       "feature index out of range"},
      {"feature index 0", std::string(kTwoClassHead) + "1 0:1\n-1 1:1\n", "feature index out of range"},
      {"no kernel_type", "nr_class 2\ntotal_sv 1\nrho 0\nSV\n1 1:1\n", "no kernel_type line"},
      {"no nr_class", "kernel_type rbf\ntotal_sv 1\nrho 0\nSV\n1 1:1\n", "no nr_class line"},
      {"no total_sv", "kernel_type rbf\nnr_class 2\nrho 0\nSV\n1 1:1\n", "no total_sv line"},
      {"three classes with two labels",
       "kernel_type rbf\nnr_class 3\ntotal_sv 3\nrho 0 0 0\nlabel 1 2\nnr_sv 1 1 1\nSV\n1 1 1:1\n1 1 1:1\n1 1 1:1\n",
       "class lists disagree with nr_class"},
      {"three classes with one rho",
       "kernel_type rbf\nnr_class 3\ntotal_sv 3\nrho 0\nlabel 1 2 0\nnr_sv 1 1 1\nSV\n1 1 1:1\n1 1 1:1\n1 1 1:1\n",
       "class lists disagree with nr_class"},
      {"three-class line without its second coefficient",
       "kernel_type rbf\nnr_class 3\ntotal_sv 1\nrho 0 0 0\nlabel 1 2 0\nnr_sv 1 0 0\nSV\n1\n",
       "support vector line without its coefficients"},
  };
  for (const Case& c : cases) {
    // Fresh logs for each case, so that a reason logged by an earlier model cannot satisfy the
    // search.
    CapturedLogs logs;
    const svm_node node = read_model(c.text, logs);
    EXPECT_TRUE(node.empty()) << c.name;
    EXPECT_NE(logs.err_lines().find(c.reason), std::string::npos) << c.name << ": " << logs.err_lines();
    EXPECT_NE(logs.err_lines().find("m.model"), std::string::npos) << c.name;
  }
}

TEST(SvmModelReader, FormatErrorsOfCountLinesAreLoggedAndKept) {
  CapturedLogs logs;
  // nr_class 3 with a linear kernel is kept but logged; its score is the
  // lowest float. A total_sv line of three tokens is a format error.
  const svm_node node = read_model(
      "kernel_type linear\nnr_class 3\ntotal_sv 1\ntotal_sv 1 2\nrho 0 0 0\nlabel 1 2 0\nnr_sv 1 0 0\nSV\n1 1 1:1\n",
      logs);
  // The malformed total_sv line does not replace the count of 1 read before it. One vector
  // follows, so the counts agree and the model stays usable.
  EXPECT_FALSE(node.empty());
  EXPECT_NE(logs.err_lines().find("kernel_type only support rbf while nr_class equal 3"), std::string::npos);
  EXPECT_NE(logs.err_lines().find("line total_sv format error: m.model"), std::string::npos);
  std::vector<float> x = {1.0f};
  // Starts at a value that is no valid outcome here, so the -1 below must have been written by the
  // call.
  int winner = 5;
  EXPECT_EQ(node.calc_svmscore(x, &winner), -std::numeric_limits<float>::max());
  EXPECT_EQ(winner, -1);
}

// Feature indices in the norm text count from 1, so index 4 scales x[3]. Traced: x[0] = 7.5 in 0
// .. 10 gives -1 + 2 * 0.75 = 0.5; x[3] = 3 in 2 .. 4 gives -1 + 2 * 0.5 = 0, where the ignored
// second line of index 4 would have given -0.94.
TEST(SvmNormReader, RangesAndScaling) {
  const svm_node node = read_norm("x\n-1 1\n1 0 10\n4 2 4\n4 0 100\n5 3 3\n");
  EXPECT_EQ(node.lower, -1.0f);
  EXPECT_EQ(node.upper, 1.0f);
  ASSERT_EQ(node.feature_range.size(), 3u);
  EXPECT_EQ(node.feature_range.at(4), std::make_pair(2.0f, 4.0f));  // the first line of index 4 stays
  std::vector<float> x = {7.5f, 9.0f, 9.0f, 3.0f, 3.0f, 9.0f};
  // Called for its effect on x; the score is of no interest without a model.
  node.calc_svmscore(x);
  // lower + (upper - lower) (x - min) / (max - min); a constant range gives 0,
  // as the scaling tool treats a constant feature; unlisted features stay.
  EXPECT_EQ(x, (std::vector<float>{0.5f, 9.0f, 9.0f, 0.0f, 0.0f, 9.0f}));
}

// Empty text leaves the target range at -1 .. 1. With the target 0 .. 1, x[1] = 2 in -4 .. 4
// becomes (2 + 4) / 8 = 0.75, and x[0] has no range and stays 5.
TEST(SvmNormReader, DefaultsAndOtherRanges) {
  const svm_node plain = read_norm("");
  EXPECT_EQ(plain.lower, -1.0f);
  EXPECT_EQ(plain.upper, 1.0f);
  const svm_node unit = read_norm("x\n0 1\n2 -4 4\n");
  std::vector<float> x = {5.0f, 2.0f};
  unit.calc_svmscore(x);
  EXPECT_EQ(x, (std::vector<float>{5.0f, 0.75f}));
}

TEST(SvmFiles, UnopenableFilesAreLogged) {
  CapturedLogs logs;
  // The constructor loads both files and splits the feature list at each bar. A model that cannot
  // be opened does not stop the norm file from being tried, nor the names from being set, so both
  // errors must appear.
  evalclassifier_conf conf(logs.run, logs.err, "/nonexistent/tone.model", "/nonexistent/tone.norm", "a|b", 0.0f, false);
  EXPECT_TRUE(conf.node.empty());
  EXPECT_TRUE(conf.node.feature_range.empty());
  const std::string err = logs.err_lines();
  EXPECT_NE(err.find("[post::svm_node::load_svmmodel] error open file : /nonexistent/tone.model"), std::string::npos);
  EXPECT_NE(err.find("[post::svm_node::load_svmnorm] error open file : /nonexistent/tone.norm"), std::string::npos);
  EXPECT_EQ(conf.feature_names, (std::vector<std::string>{"a", "b"}));
}

// Toy models from the trainer: the engine's scores and labels agree with the
// trainer's on held-out points, through the norm scaling.
TEST(SvmTrainerReference, TwoClassDecisionValuesAndLabels) {
  for (const std::string set : {"f10", "f5", "f11"}) {
    for (const std::string kind : {"linear", "rbf"}) {
      const std::string stem = set + "_" + kind;
      const std::string& model_text = testdata::toy_svm_file(stem + ".model");
      // The trainer's decision is positive for the first label of its label
      // line; the scorer reads s > 0 as label 1.
      ASSERT_NE(model_text.find("\nlabel 1 0\n"), std::string::npos) << stem;
      CapturedLogs logs;
      svm_node node = read_model(model_text, logs);
      std::istringstream norm(testdata::toy_svm_file(set + ".norm"));
      node.read_svmnorm(norm);
      const auto points = testdata::toy_svm_points(stem + ".ref", 1);
      ASSERT_GE(points.size(), 10u) << stem;
      for (const auto& p : points) {
        // A copy, because the points are const and calc_svmscore overwrites its input with the
        // scaled values.
        std::vector<float> x = p.features;
        const float s = node.calc_svmscore(x);
        // The tolerance is relative to the decision, so values near zero, where the sign decides
        // the label, are held tightest.
        EXPECT_NEAR(s, p.decisions[0], 1e-4 * std::fabs(p.decisions[0])) << stem;
        // The winner is passed as -1: with two classes the label follows from the score against
        // the threshold alone.
        EXPECT_EQ(score_label(node, s, -1, 0.0f, false), p.label) << stem;
      }
      EXPECT_EQ(logs.err_lines(), "") << stem;
    }
  }
}

// With three classes the score is the largest pair decision, which does not say which class won.
// The class comes from the votes through winner, and score_label needs both.
TEST(SvmTrainerReference, ThreeClassLabels) {
  for (const std::string set : {"f10", "f5", "f11"}) {
    const std::string stem = set + "_rbf3";
    const std::string& model_text = testdata::toy_svm_file(stem + ".model");
    ASSERT_NE(model_text.find("\nlabel 1 2 0\n"), std::string::npos) << stem;
    CapturedLogs logs;
    svm_node node = read_model(model_text, logs);
    std::istringstream norm(testdata::toy_svm_file(set + ".norm"));
    node.read_svmnorm(norm);
    const auto points = testdata::toy_svm_points(stem + ".ref", 3);
    ASSERT_GE(points.size(), 10u) << stem;
    for (const auto& p : points) {
      std::vector<float> x = p.features;
      int winner = -1;
      const float s = node.calc_svmscore(x, &winner);
      EXPECT_NEAR(s, *std::max_element(p.decisions.begin(), p.decisions.end()), 1e-4) << stem;
      EXPECT_EQ(score_label(node, s, winner, 0.0f, false), p.label) << stem;
    }
  }
}

// Classifier over hand-made models whose score is a chosen feature value.
class ClassifierTest : public ::testing::Test {
 protected:
  // A linear two-class model that scores s = feature "a" (one support vector
  // with coefficient 1 at feature 1, rho 0, no scaling).
  std::string linear_identity() {
    // nr_sv 1 0 has to add up to total_sv 1, or the reader would refuse the model.
    return write_file("identity.model",
                      "kernel_type linear\nnr_class 2\ntotal_sv 1\nrho 0\nlabel 1 0\nnr_sv 1 0\nSV\n1 1:1\n");
  }
  // Builds a detector from files through the shared option. The empty norm file lists no ranges,
  // so feature values reach the kernel unscaled and a test can choose the score exactly.
  std::unique_ptr<EvalDetection> detector(const std::string& model, const std::string& list, float threshold,
                                          bool reverse) {
    option.tone_svmmodel = model;
    option.tone_svmnorm = write_file("empty.norm", "");
    option.tone_fealist = list;
    option.tone_threshold = threshold;
    option.tone_reverse = reverse;
    return std::make_unique<EvalDetection>(&option, DetectorKind::kTone, logs.run, logs.err);
  }
  // A member rather than a local of detector(), because the detector is given its address and is
  // used after that function returns. Each detector() call overwrites the tone fields.
  Option option;
  CapturedLogs logs;
};

// Label 1 needs s > threshold; reverse turns the test into s <= threshold, so a score at the
// threshold changes sides. A NaN score gives label 0 either way, with confidence 0. Confidence
// uses the raw score, not its distance from the threshold: s = 0.4 gives 2 / (1 + e^-1.6) - 1 =
// 0.664 even though the threshold is 0.5. At s = 5 the gap to 1 is about 4e-9, too small for a
// float.
TEST_F(ClassifierTest, LabelAndConfidenceOfTwoClassScores) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float score;
    float threshold;
    bool reverse;
    int label;
    float confidence;  // 2 / (1 + e^(-4|s|)) - 1
  } cases[] = {
      {"score at the threshold", 0.0f, 0.0f, false, 0, 0.0f},
      {"score at the threshold, reversed", 0.0f, 0.0f, true, 1, 0.0f},
      {"positive score", 1.0f, 0.0f, false, 1, 0.9640276f},
      {"negative score", -1.0f, 0.0f, false, 0, 0.9640276f},
      {"negative score, reversed", -1.0f, 0.0f, true, 1, 0.9640276f},
      {"above a raised threshold", 0.4f, 0.5f, false, 0, 0.6640367f},
      {"score 5 saturates", 5.0f, 0.0f, false, 1, 1.0f},
      {"not a number", nan, 0.0f, false, 0, 0.0f},
      {"not a number, reversed", nan, 0.0f, true, 0, 0.0f},
  };
  for (const Case& c : cases) {
    auto d = detector(linear_identity(), "a", c.threshold, c.reverse);
    // Neither start value is a possible result, so a verdict left unwritten would show.
    int label = -7;
    float confidence = -7.0f;
    ASSERT_EQ(d->classify({{"a", c.score}}, label, confidence), kOk) << c.name;
    EXPECT_EQ(label, c.label) << c.name;
    EXPECT_NEAR(confidence, c.confidence, 1e-6) << c.name;
    EXPECT_FALSE(std::isnan(confidence)) << c.name;
  }
}

TEST_F(ClassifierTest, MissingFeatureIsLoggedAndEndsTheVector) {
  // Features a and b both count through the support vector; the vector stops
  // at the missing name, so b is not scored.
  const std::string model = write_file(
      "two.model", "kernel_type linear\nnr_class 2\ntotal_sv 1\nrho 0\nlabel 1 0\nnr_sv 1 0\nSV\n1 1:1 3:1\n");
  auto d = detector(model, "a|missing|b", 0.0f, false);
  std::vector<float> x;
  const FeatureMap features = {{"a", 0.5f}, {"b", 2.0f}};
  d->get_feature_list(features, x);
  EXPECT_EQ(x, (std::vector<float>{0.5f}));
  int label = -1;
  float confidence = 0.0f;
  ASSERT_EQ(d->classify(features, label, confidence), kOk);
  // The score is 0.5 * 1 = 0.5, confidence about 0.762. Had the missing feature been filled with
  // 0, b would sit at feature 3 and the score would be 0.5 + 2 = 2.5, confidence about 0.9999. The
  // call itself still succeeds.
  EXPECT_NEAR(confidence, score_confidence(0.5f), 1e-7);
  EXPECT_NE(logs.err_lines().find("[post::EvalDetection::get_feature_list] not find feature missing type"),
            std::string::npos);
}

// The model path names a file that is not there, so the node stays empty. classify must then
// return its error before touching the outputs; the odd start values 7 and 0.25 prove that it did.
TEST_F(ClassifierTest, EmptyModelRefusesAndLeavesTheVerdict) {
  auto d = detector(::testing::TempDir() + "missing.model", "a", 0.0f, false);
  int label = 7;
  float confidence = 0.25f;
  EXPECT_EQ(d->classify({{"a", 1.0f}}, label, confidence), kErrNoSupportVectors);
  EXPECT_EQ(label, 7);
  EXPECT_EQ(confidence, 0.25f);
}

TEST_F(ClassifierTest, ClassifyLogsScoreAndLabelAtDebugLevel) {
  auto d = detector(linear_identity(), "a", 0.0f, false);
  int label = 0;
  float confidence = 0.0f;
  d->classify({{"a", 1.0f}}, label, confidence);
  const std::string run = logs.run_lines();
  // The search text stops at 0.96402 so that it matches however many further digits of 0.9640276
  // are printed.
  EXPECT_NE(run.find("[post::EvalDetection::classify] svm_score  : 1, confidence : 0.96402"), std::string::npos) << run;
  EXPECT_NE(run.find("[post::EvalDetection::classify] index:1"), std::string::npos) << run;
}

// The winner's label is given only if the score passes the threshold test, otherwise 0. The tie
// model scores 1: above 0 it gives 7, below 2 it gives 0. Reversed, 1 <= 1 passes and gives 7,
// while 1 <= 0 fails.
TEST_F(ClassifierTest, MultiClassLabels) {
  // Three classes, one support vector each, gamma 0 (every kernel value 1) and
  // zero coefficients: the pair decisions are -rho = 1, -1, 1, so classes 0,
  // 2 and 1 get one vote each and the first class wins; the score is 1.
  const std::string tie =
      write_file("tie.model",
                 "kernel_type rbf\ngamma 0\nnr_class 3\ntotal_sv 3\nrho -1 1 -1\nlabel 7 8 9\nnr_sv 1 1 1\nSV\n"
                 "0 0 1:1\n0 0 1:1\n0 0 1:1\n");
  // The same model with a linear kernel, which three classes do not support. The score is the
  // lowest float, so it fails the normal test; reversed it passes, but there is no winner to take
  // a label from, and the result is 0 again.
  const std::string linear3 = write_file("linear3.model",
                                         "kernel_type linear\nnr_class 3\ntotal_sv 3\nrho -1 1 -1\nlabel 7 8 9\nnr_sv "
                                         "1 1 1\nSV\n0 0 1:1\n0 0 1:1\n0 0 1:1\n");
  // With one class there are no coefficients, so the vector line begins with its feature. The text
  // has no label line, which leaves nothing to look a label up in.
  const std::string one_class =
      write_file("one.model", "kernel_type rbf\ngamma 1\nnr_class 1\ntotal_sv 1\nrho 0\nnr_sv 1\nSV\n1:1\n");
  struct Case {
    const char* name;
    std::string model;
    float threshold;
    bool reverse;
    int label;
  } cases[] = {
      {"tie goes to the first label", tie, 0.0f, false, 7},
      {"score below the threshold", tie, 2.0f, false, 0},
      {"reversed, score above the threshold", tie, 0.0f, true, 0},
      {"reversed, score at the threshold", tie, 1.0f, true, 7},
      {"linear kernel scores the lowest float", linear3, 0.0f, false, 0},
      {"linear kernel reversed holds no vote", linear3, 0.0f, true, 0},
      {"one class reversed has no label list", one_class, 0.0f, true, 0},
  };
  for (const Case& c : cases) {
    auto d = detector(c.model, "a", c.threshold, c.reverse);
    // A refused model would make classify return an error, so the error log is printed here to
    // show the reason.
    ASSERT_FALSE(d->classifier().node.empty()) << c.name << logs.err_lines();
    int label = -5;
    float confidence = -1.0f;
    ASSERT_EQ(d->classify({{"a", 0.3f}}, label, confidence), kOk) << c.name;
    EXPECT_EQ(label, c.label) << c.name;
  }
}

}  // namespace
}  // namespace post
}  // namespace pev
