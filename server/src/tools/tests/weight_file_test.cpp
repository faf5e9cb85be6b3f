// Weight files: header primitives (Base64, AES-CFB, MD5), the 8-bit code, the
// reader's rejections and the writer/reader round trip.
#include "tools/nuvex/weight.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "testkit/log_capture.h"
#include "testkit/weight_writer.h"
#include "tools/common/common.h"
#include "tools/common/file.h"
#include "tools/common/settings.h"

namespace vorozeruduv {
namespace nuvex {
namespace {

using pev::kErrBadData;
using pev::kErrFileMissing;
using Shape = std::vector<size_t>;

// Reads two hex digits per output byte, so "2b7e" gives the bytes 0x2b and 0x7e. The bound i + 1 <
// size drops an odd last digit, and std::stoi throws on a pair that does not start with a hex
// digit.
std::string from_hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Restores the process-wide header key when a test changes it.
class KeyGuard {
 public:
  // Copies the key in force when the guard is built, so a test must declare the guard before its
  // first key change.
  KeyGuard() : saved_(common::weight_header_key()) {}
  // Runs on early exits too: a failing ASSERT returns from the test body, and the next test still
  // sees the former key.
  ~KeyGuard() { common::set_weight_header_key(saved_); }

 private:
  std::string saved_;
};

// ---- hand-built file images ---------------------------------------------

std::string f32(double v) {
  // Integer fields of a record are stored as floats too, so sizes pass through this narrowing. The
  // bytes are copied in the machine's own order, and fractions, NaN and infinities can be written
  // on purpose for the damaged-body tests.
  const float f = static_cast<float>(v);
  char b[4];
  std::memcpy(b, &f, 4);
  return std::string(b, 4);
}

// Record layout: name length, name, dimension count, dimensions, value count, values. The value
// count comes from the values and not from the shape, so a caller has to keep the two in step.
// Name "w" with shape {2} takes 4 + 1 + 4 + 4 + 4 + 8 = 25 bytes.
std::string float_record(const std::string& name, const Shape& shape, const std::vector<float>& values) {
  std::string r = f32(name.size()) + name + f32(shape.size());
  for (size_t d : shape) r += f32(d);
  r += f32(values.size());
  for (float v : values) {
    char b[4];
    std::memcpy(b, &v, 4);
    r.append(b, 4);
  }
  return r;
}

// Same leading fields as a float record, then one exponent byte that serves the whole record, then
// one signed byte per value. Name "w" with shape {3} takes 4 + 1 + 4 + 4 + 4 + 1 + 3 = 21 bytes.
std::string int8_record(const std::string& name, const Shape& shape, uint8_t e, const std::vector<int8_t>& qs) {
  std::string r = f32(name.size()) + name + f32(shape.size());
  for (size_t d : shape) r += f32(d);
  r += f32(qs.size());
  r += static_cast<char>(e);
  for (int8_t q : qs) r += static_cast<char>(q);
  return r;
}

// First eight hex digits of the digest in upper case, which covers four of its sixteen bytes. The
// text "abc" has the digest 900150983cd2..., so its prefix is "90015098". The cast to unsigned
// char keeps std::toupper within its defined range.
std::string md5_prefix(const std::string& body) {
  std::string hex = MD5(body).toStr().substr(0, 8);
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

// Encrypts under the key in force at the time of the call, so a test about keys must build its
// image before or after the switch deliberately. The vector is random, so sealing the same text
// twice gives different lines.
std::string seal(const std::string& plain) { return BASE64_encode(CFB_encode(plain)); }

// The plain first line and the header inside the sealed second line are separate arguments so that
// a test can make them disagree. The body starts right after the second line feed and may itself
// contain line feed bytes.
std::string image(const std::string& line1, const std::string& plain, const std::string& body) {
  return line1 + "\n" + seal(plain) + "\n" + body;
}

// Five fields, the fourth being the digest prefix of the given body. The fixed texts equal the
// writer's default description, which lets the round-trip test compare a written file's first line
// with this one.
std::string standard_line1(const std::string& body, const std::string& format = "ASR1.0") {
  return "ASR,AM|free|en-US,16000|" + md5_prefix(body) + "|" + format;
}

// A valid protected image of `body`.
std::string protected_image(const std::string& body, bool fixed_point = false, const std::string& format = "ASR1.0") {
  const std::string line1 = standard_line1(body, format);
  return image(line1, line1 + (fixed_point ? "|fix_point_int8|" : "|") + std::to_string(body.size()), body);
}

// Result of one load. rc has no value until load_mem sets it, while the model may be filled
// beforehand to check what a failed load leaves behind.
struct Loaded {
  int rc;
  Model model;
  std::string header_line;
};

// The header line starts as "stale" so that a later comparison with an empty string proves the
// loader cleared it, rather than that nobody wrote to it.
void load_mem(const std::string& bytes, bool protected_file, Loaded& out, const std::string& tag = "") {
  out.header_line = "stale";
  out.rc = load_weight_from_memory(bytes, out.model, out.header_line, tag, protected_file);
}

// ---- header primitives ------------------------------------------------------

TEST(Md5Test, MatchesReferenceDigests) {
  // The 80-digit message is longer than one 64-byte MD5 block, so it checks that state is carried
  // from one block to the next.
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& v : vectors) {
    const MD5 md5(v.first);
    EXPECT_EQ(md5.toStr(), v.second) << v.first;
    // The length 16 is passed explicitly because a digest may hold zero bytes: the first one has
    // 00 as its sixth byte, and a string built from the pointer alone would end there.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(md5.getDigest()), 16), from_hex(v.second));
  }
}

TEST(Base64Test, EncodesOnOneLineAndDecodesBack) {
  // The inputs cover the three possible remainders modulo 3: "f" needs two padding signs, "fo" one
  // and "foo" none.
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& v : vectors) {
    EXPECT_EQ(BASE64_encode(v.first), v.second);
    EXPECT_EQ(BASE64_decode(v.second), v.first);
  }
  std::string bytes;
  // Since 7 shares no factor with 256, the products modulo 256 run through all 256 byte values
  // before they repeat, and 300 steps are enough to reach each of them.
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * 7);
  const std::string text = BASE64_encode(bytes);
  // The sealed header must stay on one line: a line feed inside the text would end the second
  // header line early and push the rest into the body. 300 bytes are 100 groups of three, hence
  // exactly 400 characters without padding.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.size(), 400u);
  EXPECT_EQ(BASE64_decode(text), bytes);
}

TEST(CfbTest, DecryptsReferenceVector) {
  KeyGuard guard;
  // AES-128, CFB with 128-bit feedback: the first block of the published
  // reference vector, and a 5-byte prefix (no padding).
  ASSERT_TRUE(common::set_weight_header_key(from_hex("2b7e151628aed2a6abf7158809cf4f3c")));
  const std::string iv = from_hex("000102030405060708090a0b0c0d0e0f");
  const std::string plain = from_hex("6bc1bee22e409f96e93d7e117393172a");
  const std::string cipher = from_hex("3b3fd92eb72dad20333449f8e83cfb4a");
  // The sealed form is the 16-byte vector followed by the ciphertext, so decoding needs no
  // separate vector argument.
  EXPECT_EQ(CFB_decode(iv + cipher), plain);
  // CFB uses the cipher as a key stream, so the output is as long as the input, and five bytes of
  // ciphertext give the first five of plaintext.
  EXPECT_EQ(CFB_decode(iv + cipher.substr(0, 5)), plain.substr(0, 5));
  EXPECT_EQ(CFB_encode(plain, iv), iv + cipher);

  // The class form reports failure through its return value and appends to the caller's string.
  // The free function has only its result, so a failure there looks the same as an empty
  // plaintext.
  CFB::CFB_Decode decoder;
  std::string out = "prefix:";
  EXPECT_EQ(decoder.CFB_decode(out, iv + cipher), 0);
  EXPECT_EQ(out, "prefix:" + plain) << "plaintext is appended";
  EXPECT_EQ(decoder.CFB_decode(out, iv), -1) << "nothing behind the vector";
  EXPECT_EQ(decoder.CFB_decode(out, "short"), -1);
  EXPECT_EQ(CFB_decode(iv), "");
}

TEST(CfbTest, RandomVectorsDifferButDecryptAlike) {
  const std::string a = CFB_encode("ASR,AM|x|123");
  const std::string b = CFB_encode("ASR,AM|x|123");
  // 16 bytes of vector plus the 12 characters of the text.
  ASSERT_EQ(a.size(), 16u + 12u);
  EXPECT_NE(a, b);
  EXPECT_EQ(CFB_decode(a), "ASR,AM|x|123");
  EXPECT_EQ(CFB_decode(b), "ASR,AM|x|123");
  // A given vector must be exactly 16 bytes; this one has 11, and the failure shows as an empty
  // result.
  EXPECT_EQ(CFB_encode("x", "not sixteen"), "");
}

// ---- 8-bit code -----------------------------------------------------------

TEST(FixPointTest, DecodeIsSignedSquareTimesPowerOfTwo) {
  struct Case {
    int q, e;
    float expected;
  };
  // A code q with exponent e stands for q * |q| * 2^(241 - e). At 241 the scale is 1, so -3 gives
  // -9. One step down doubles it: 2 at 240 gives 4 * 2 = 8. One step up halves it: -4 at 242 gives
  // -16 / 2 = -8.
  const std::vector<Case> cases = {
      {-3, 241, -9.0f},
      {0, 241, 0.0f},
      {127, 241, 16129.0f},
      {-128, 241, -16384.0f},
      {2, 240, 8.0f},
      {-4, 242, -8.0f},
      {1, 255, std::ldexp(1.0f, -14)},
      {1, 114, std::ldexp(1.0f, 127)},
      {1, 113, INFINITY},  // scale beyond the float range
      {-1, 0, -INFINITY},
      {127, 114, INFINITY},  // finite scale, product beyond the float range
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_fix_point_int8(static_cast<int8_t>(c.q), static_cast<uint8_t>(c.e)), c.expected)
        << "q=" << c.q << " e=" << c.e;
  }
  // Kept out of the table because NaN compares unequal to itself. Exponent 100 asks for a scale of
  // 2^141, which a float cannot hold.
  EXPECT_TRUE(std::isnan(decode_fix_point_int8(0, 100))) << "0 times an infinite scale";
}

// Every (q, e) pair against the value computed exactly in long double: the
// decode is exact whenever the result is a finite float, infinite beyond.
TEST(FixPointTest, DecodeMatchesExactArithmeticForEveryCode) {
  // Both loops count in int: an eight-bit counter would wrap before reaching 256 or 128 and the
  // loop would not end.
  for (int e = 0; e < 256; ++e) {
    const long double scale = std::ldexp(1.0L, 241 - e);
    for (int q = -128; q < 128; ++q) {
      const float got = decode_fix_point_int8(static_cast<int8_t>(q), static_cast<uint8_t>(e));
      const long double exact = static_cast<long double>(q) * std::abs(q) * scale;
      // Below 114 the scale is at least 2^128 and becomes infinite as a float, so a zero code
      // gives NaN there instead of 0.
      if (e < 114 && q == 0) {
        EXPECT_TRUE(std::isnan(got)) << "q=0 e=" << e << ": zero times an infinite scale";
      } else if (e < 114 || std::fabs(exact) > static_cast<long double>(FLT_MAX)) {
        EXPECT_EQ(got, q > 0 ? INFINITY : -INFINITY) << "q=" << q << " e=" << e;
      } else {
        // Exact equality is justified: q * |q| is at most 16384 in magnitude, far within a float's
        // 24 significant bits, and the smallest scale is 2^-14, so finite results are neither
        // rounded nor denormal.
        ASSERT_EQ(static_cast<long double>(got), exact) << "q=" << q << " e=" << e;
      }
    }
  }
}

TEST(FixPointTest, ExponentGivesTheFinestStepThatReachesTheLargestValue) {
  // 16129 is 127 squared, the largest value reached with scale 1. 16130 lies just past it and
  // needs the next coarser exponent, 240.
  for (float max_abs : {1e-30f, 1e-3f, 0.37f, 0.5f, 1.0f, 6.5f, 16129.0f, 16130.0f, 1e6f, 3e38f}) {
    const uint8_t e = choose_fix_point_exponent(max_abs);
    ASSERT_GE(e, 114) << max_abs << ": the scale must stay finite";
    // Largest magnitude that code 127 reaches with this exponent, computed in double so that the
    // check itself cannot overflow a float.
    const double top = 16129.0 * std::ldexp(1.0, 241 - e);
    EXPECT_GE(top, max_abs) << max_abs;
    // 255 is the last exponent a byte can hold, so no finer one exists and the second bound does
    // not apply. For 16130 it does: the top is 32258 and its half, 16129, falls short.
    if (e < 255) {
      EXPECT_LT(top / 2, max_abs) << max_abs << ": a finer exponent would still reach it";
    }
  }
  // Zero is checked apart from the loop, since half of the top can never be below it. An all-zero
  // tensor gets scale 1, and code 0 then decodes to a true zero.
  EXPECT_EQ(choose_fix_point_exponent(0.0f), 241);
  EXPECT_EQ(choose_fix_point_exponent(16129.0f), 241);
  EXPECT_EQ(choose_fix_point_exponent(1e-30f), 255) << "clamped to the finest exponent";
}

TEST(FixPointTest, EncodePicksTheNearestCode) {
  const uint8_t e = 241;
  // Nearness is judged on decoded values, not on the square root. The neighbours of 2.4 are 1 and
  // 4, and 1 is closer, although the root 1.55 would round to code 2. At 2.6, past the midpoint
  // 2.5, code 2 wins.
  for (float v : {0.0f, 0.4f, 0.6f, 2.4f, 2.6f, -5.0f, -30.0f, 100.5f, 16129.0f, 20000.0f, -20000.0f}) {
    const int q = encode_fix_point_int8(v, e);
    // The encoder keeps to a symmetric range. For -20000 it returns -127, although -128 is a code
    // the decoder accepts and would come closer.
    ASSERT_GE(q, -127);
    ASSERT_LE(q, 127);
    const double err = std::fabs(decode_fix_point_int8(static_cast<int8_t>(q), e) - v);
    // Compares with each permitted code in turn, so the test does not depend on how the encoder
    // finds its answer. A tie between two codes passes.
    for (int other = -127; other <= 127; ++other) {
      ASSERT_LE(err, std::fabs(decode_fix_point_int8(static_cast<int8_t>(other), e) - v)) << v << " vs " << other;
    }
  }
}

// ---- reading hand-built files -----------------------------------------------

TEST(WeightReadTest, UnprotectedFloatBody) {
  const std::string body = float_record("enc.w", {2, 3}, {1, 2, 3, 4, 5, 6}) + float_record("b", {1}, {-0.5f});
  Loaded l;
  load_mem(body, false, l);
  ASSERT_EQ(l.rc, 0);
  // An unprotected file has no header lines, so success leaves this empty instead of keeping the
  // old text.
  EXPECT_EQ(l.header_line, "");
  ASSERT_EQ(l.model.size(), 2u);
  const Tensor* w = l.model["enc.w"];
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->shape(), (Shape{2, 3}));
  EXPECT_EQ(std::vector<float>(w->data(), w->data() + 6), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(l.model["b"]->data()[0], -0.5f);
}

// The halves separate rounding rules: half to even would read the name length 2.5 as 2 and take
// "ab" as the name, and truncation would read both the dimension and the count as 1.
TEST(WeightReadTest, IntegerFieldsAreRoundedHalfAwayFromZero) {
  // Name length 2.5 -> 3, dimension 1.6 -> 2, count 1.5 -> 2.
  const std::string body = f32(2.5) + "abc" + f32(1) + f32(1.6) + f32(1.5) + f32(7) + f32(8);
  Loaded l;
  load_mem(body, false, l);
  ASSERT_EQ(l.rc, 0);
  ASSERT_NE(l.model["abc"], nullptr);
  EXPECT_EQ(l.model["abc"]->shape(), Shape{2});
  EXPECT_EQ(l.model["abc"]->data()[1], 8.0f);
}

TEST(WeightReadTest, ProtectedEightBitBody) {
  // The records carry different exponents, which shows that a scale applies to its own record. At
  // 240 the scale is 2, so 2 gives 8 and -128 gives -16384 * 2 = -32768.
  const std::string body = int8_record("w", {2, 2}, 241, {-3, 0, 1, 127}) + int8_record("s", {2}, 240, {2, -128});
  Loaded l;
  load_mem(protected_image(body, true), true, l, "ASR1.0");
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(l.header_line, standard_line1(body));
  const Tensor* w = l.model["w"];
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(std::vector<float>(w->data(), w->data() + 4), (std::vector<float>{-9.0f, 0.0f, 1.0f, 16129.0f}));
  const Tensor* s = l.model["s"];
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->data()[0], 8.0f);
  EXPECT_EQ(s->data()[1], -32768.0f);
}

TEST(WeightReadTest, RepeatedNameKeepsTheLaterTensor) {
  // The shapes differ so that the size alone already tells which record survived.
  const std::string body = float_record("w", {1}, {1}) + float_record("w", {2}, {2, 3});
  Loaded l;
  load_mem(body, false, l);
  ASSERT_EQ(l.rc, 0);
  ASSERT_EQ(l.model.size(), 1u);
  EXPECT_EQ(l.model["w"]->size(), 2u);
  EXPECT_EQ(l.model["w"]->data()[1], 3.0f);
}

// Holds for the unprotected form only; a protected header with length 0 is refused in the header
// test below.
TEST(WeightReadTest, EmptyUnprotectedBodyIsAnEmptyModel) {
  Loaded l;
  load_mem("", false, l);
  EXPECT_EQ(l.rc, 0);
  EXPECT_EQ(l.model.size(), 0u);
}

// Every way the protected header can be wrong, each against an otherwise
// valid file.
TEST(WeightHeaderTest, AcceptsAndRejects) {
  const std::string body = float_record("w", {2}, {1.5f, -2.5f});
  const std::string line1 = standard_line1(body);
  const std::string len = std::to_string(body.size());
  const std::string len_plus = std::to_string(body.size() + 1);
  // With digits alone, upper and lower case would be identical and the lower-case entry below
  // would be a valid file.
  ASSERT_NE(MD5(body).toStr().substr(0, 8), md5_prefix(body)) << "the fixture's digest prefix needs a letter";
  // Line 1 with field i replaced; the protected header keeps the original.
  auto line1_with = [&line1](size_t i, const std::string& value) {
    std::vector<std::string> fields;
    common::split(line1, fields, "|", false);
    // Fields are counted from 0 here: 3 is the digest prefix and 4 the format.
    fields[i] = value;
    return common::merge_vec(fields, "|");
  };
  // The digest prefix with only its eighth character changed.
  std::string near_digest = md5_prefix(body);
  // Swapping between '0' and '1' guarantees a change and keeps the text a plausible hex prefix.
  near_digest.back() = near_digest.back() == '0' ? '1' : '0';
  // Used in two ways: against the original header it tests the comparison of the two lines, and
  // with a header that repeats it, the lines agree and the digest check has to refuse the file.
  const std::string near_line1 = line1_with(3, near_digest);
  struct Case {
    const char* what;
    std::string bytes;
    std::string tag;
    int rc;
  };
  // The digest covers the body alone, so edits to header fields need no new digest. The length is
  // read as a leading number: " +25xyz" means the 25 bytes of this body. The tag must equal the
  // first comma-separated part of the format, so neither "ASR1.00" nor "X,ASR1.0" matches
  // "ASR1.0".
  const std::vector<Case> cases = {
      {"valid", image(line1, line1 + "|" + len, body), "", 0},
      {"valid with tag", image(line1, line1 + "|" + len, body), "ASR1.0", 0},
      {"line 1 with trailing CR", line1 + "\r\n" + seal(line1 + "|" + len) + "\r\n" + body, "ASR1.0", 0},
      {"length with blanks, sign and trailing text", image(line1, line1 + "| +" + len + "xyz", body), "", 0},
      {"tag with extra formats", protected_image(body, false, "ASR1.0,extra"), "ASR1.0", 0},
      {"tag check skipped when empty", protected_image(body, false, "ASR1.00"), "", 0},
      {"wrong tag", protected_image(body, false, "ASR1.00"), "ASR1.0", kErrBadData},
      {"tag in second place", protected_image(body, false, "X,ASR1.0"), "ASR1.0", kErrBadData},
      {"five header fields", image(line1, line1, body), "", kErrBadData},
      {"six fields, fix_point_int8 as length", image(line1, line1 + "|fix_point_int8", body), "", kErrBadData},
      {"line 1 differs from header", image("ASR,LM" + line1.substr(6), line1 + "|" + len, body), "", kErrBadData},
      {"line 1 with a sixth field", image(line1 + "|x", line1 + "|" + len, body), "", kErrBadData},
      {"line 1 differs in field 1", image(line1_with(1, "other"), line1 + "|" + len, body), "", kErrBadData},
      {"line 1 differs in field 2", image(line1_with(2, "en-US,8000"), line1 + "|" + len, body), "", kErrBadData},
      // The header's digest is right, so only the comparison with line 1 can
      // refuse these two.
      {"line 1 differs in the digest field", image(near_line1, line1 + "|" + len, body), "", kErrBadData},
      {"line 1 differs in the format field", image(line1_with(4, "ASR1.0,x"), line1 + "|" + len, body), "ASR1.0",
       kErrBadData},
      {"digest differs only in its last character", image(near_line1, near_line1 + "|" + len, body), "", kErrBadData},
      {"wrong MD5 prefix",
       image("ASR,AM|free|en-US,16000|00000000|ASR1.0", "ASR,AM|free|en-US,16000|00000000|ASR1.0|" + len, body), "",
       kErrBadData},
      {"lower-case MD5 prefix",
       image("ASR,AM|free|en-US,16000|" + MD5(body).toStr().substr(0, 8) + "|ASR1.0",
             "ASR,AM|free|en-US,16000|" + MD5(body).toStr().substr(0, 8) + "|ASR1.0|" + len, body),
       "", kErrBadData},
      {"length not a number", image(line1, line1 + "|abc", body), "", kErrBadData},
      {"length zero", image(line1, line1 + "|0", body), "", kErrBadData},
      {"length negative", image(line1, line1 + "|-" + len, body), "", kErrBadData},
      {"length overflowing", image(line1, line1 + "|99999999999999999999999", body), "", kErrBadData},
      {"length longer than body", image(line1, line1 + "|" + len_plus, body), "", kErrBadData},
      {"length shorter than body", image(line1, line1 + "|" + std::to_string(body.size() - 1), body), "", kErrBadData},
      {"line 2 not Base64 of a header", line1 + "\n!!!!\n" + body, "", kErrBadData},
      {"line 2 missing", line1 + "\n", "", kErrBadData},
      {"empty file", "", "", kErrBadData},
      {"no line feed at all", std::string(100000, 'A'), "", kErrBadData},
  };
  for (const Case& c : cases) {
    // A fresh result for each case, so that a tensor from an earlier success cannot hide a
    // failure.
    Loaded l;
    load_mem(c.bytes, true, l, c.tag);
    EXPECT_EQ(l.rc, c.rc) << c.what;
    if (c.rc == 0) {
      EXPECT_EQ(l.header_line, common::trim(c.bytes.substr(0, c.bytes.find('\n')))) << c.what;
      ASSERT_NE(l.model["w"], nullptr) << c.what;
      EXPECT_EQ(l.model["w"]->data()[1], -2.5f) << c.what;
    } else {
      // A refused file must not leak its first line to the caller, even when that line was
      // readable.
      EXPECT_EQ(l.header_line, "") << c.what;
      EXPECT_EQ(l.model.size(), 0u) << c.what;
    }
  }
}

// The plain header selects the body kind: 8-bit only when it has at least
// seven fields and the sixth is "fix_point_int8"; the length is always the
// last field.
TEST(WeightHeaderTest, FieldCountSelectsTheBodyKind) {
  const std::string float_body = float_record("w", {2}, {1.5f, -2.5f});
  // At exponent 241 the scale is 1, so codes -3 and 2 decode to -9 and 4.
  const std::string int8_body = int8_record("w", {2}, 241, {-3, 2});
  struct Case {
    const char* what;
    std::string body;
    std::string middle;  // fields between the five of line 1 and the length
    int rc;
    std::vector<float> values;
  };
  // Why the last two entries fail: after the count, the 8-bit body has 3 bytes left where two
  // floats need 8. The float body has 8 left where an 8-bit record takes 3, and the remaining 5
  // bytes do not form another record.
  const std::vector<Case> cases = {
      {"six fields: float", float_body, "", 0, {1.5f, -2.5f}},
      {"seven fields, 8-bit tag", int8_body, "fix_point_int8|", 0, {-9.0f, 4.0f}},
      {"seven fields, other sixth field: float", float_body, "fp16|", 0, {1.5f, -2.5f}},
      {"seven fields, empty sixth field: float", float_body, "|", 0, {1.5f, -2.5f}},
      {"eight fields, 8-bit tag", int8_body, "fix_point_int8|x|", 0, {-9.0f, 4.0f}},
      {"tag in the seventh field: float", float_body, "x|fix_point_int8|", 0, {1.5f, -2.5f}},
      {"tag differing in case: float", float_body, "FIX_POINT_INT8|", 0, {1.5f, -2.5f}},
      // An 8-bit body read as float (and the reverse) does not parse.
      {"8-bit body under a float header", int8_body, "", kErrBadData, {}},
      {"float body under an 8-bit header", float_body, "fix_point_int8|", kErrBadData, {}},
  };
  for (const Case& c : cases) {
    // The digest is taken from the body actually used, so the two mismatched entries pass the
    // header checks and fail in parsing the records.
    const std::string line1 = standard_line1(c.body);
    Loaded l;
    load_mem(image(line1, line1 + "|" + c.middle + std::to_string(c.body.size()), c.body), true, l, "ASR1.0");
    EXPECT_EQ(l.rc, c.rc) << c.what;
    if (c.rc != 0) continue;
    const Tensor* w = l.model["w"];
    ASSERT_NE(w, nullptr) << c.what;
    EXPECT_EQ(std::vector<float>(w->data(), w->data() + w->size()), c.values) << c.what;
  }
}

// Both header lines are trimmed of blanks, tabs, CR and LF before use; the
// header line handed back is the trimmed first line.
TEST(WeightHeaderTest, HeaderLinesAreTrimmed) {
  const std::string body = float_record("w", {1}, {3.0f});
  const std::string line1 = standard_line1(body);
  // Sealed once and shared, so the entries differ in nothing but the whitespace around the lines.
  const std::string line2 = seal(line1 + "|" + std::to_string(body.size()));
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"blanks and tabs around line 1", " \t" + line1 + " \t\n" + line2 + "\n" + body},
      {"blanks around line 2", line1 + "\n  " + line2 + "\t \r\n" + body},
      {"CR LF on both lines", line1 + "\r\n" + line2 + "\r\n" + body},
  };
  for (const auto& c : cases) {
    Loaded l;
    load_mem(c.second, true, l, "ASR1.0");
    ASSERT_EQ(l.rc, 0) << c.first;
    EXPECT_EQ(l.header_line, line1) << c.first;
    ASSERT_NE(l.model["w"], nullptr) << c.first;
    EXPECT_EQ(l.model["w"]->data()[0], 3.0f) << c.first;
  }
  // A vertical tab is not trimmed, so line 1 no longer matches the header.
  Loaded vt;
  // No tag is passed, so the format check cannot be the cause of the refusal.
  load_mem("\v" + line1 + "\n" + line2 + "\n" + body, true, vt);
  EXPECT_EQ(vt.rc, kErrBadData);
}

// Empty header fields count as fields and match byte for byte.
TEST(WeightHeaderTest, EmptyFieldsCount) {
  const std::string body = float_record("w", {1}, {3.0f});
  // The second field is empty. A splitter that merged neighbouring bars would count five fields
  // with the length instead of six and refuse this file.
  const std::string line1 = "ASR,AM||en-US,16000|" + md5_prefix(body) + "|ASR1.0";
  Loaded l;
  load_mem(image(line1, line1 + "|" + std::to_string(body.size()), body), true, l, "ASR1.0");
  EXPECT_EQ(l.rc, 0);
  EXPECT_EQ(l.header_line, line1);
  Loaded shifted;
  // Here the field is missing together with its bar, which leaves five fields with the length and
  // moves the digest to third place.
  const std::string missing = "ASR,AM|en-US,16000|" + md5_prefix(body) + "|ASR1.0";
  load_mem(image(missing, missing + "|" + std::to_string(body.size()), body), true, shifted);
  EXPECT_EQ(shifted.rc, kErrBadData) << "four fields before the length are too few";
}

// A protected body is exactly the digested bytes: a cut or an appended tail
// fails even when the MD5 of the first L bytes would still match.
TEST(WeightHeaderTest, BodyMustBeExactlyTheDigestedLength) {
  const std::string body = float_record("w", {1}, {0.0f});  // ends in a zero byte
  const std::string good = protected_image(body);
  Loaded ok, cut, extra;
  load_mem(good, true, ok);
  EXPECT_EQ(ok.rc, 0);
  // The value 0.0 is four zero bytes. A reader that filled a short read from a zeroed buffer would
  // rebuild the missing byte and find the digest correct, so the length has to be checked on its
  // own.
  load_mem(good.substr(0, good.size() - 1), true, cut);
  EXPECT_EQ(cut.rc, kErrBadData) << "a missing zero byte must not pass as present";
  // The tail is a well-formed record, and the header still describes the bytes before it
  // correctly; only the surplus length gives it away.
  load_mem(good + float_record("smuggled", {1}, {9.0f}), true, extra);
  EXPECT_EQ(extra.rc, kErrBadData);
  EXPECT_EQ(extra.model["smuggled"], nullptr);
}

TEST(WeightHeaderTest, WrongKeyIsRejected) {
  KeyGuard guard;
  const std::string body = float_record("w", {1}, {1.0f});
  // Must be built before the key changes, because sealing uses the key in force.
  const std::string bytes = protected_image(body);
  ASSERT_TRUE(common::set_weight_header_key("0123456789abcdef"));
  Loaded other;
  load_mem(bytes, true, other);
  EXPECT_EQ(other.rc, kErrBadData);
  EXPECT_FALSE(common::set_weight_header_key("too short")) << "keys are exactly 16 bytes";
}

// Damaged bodies fail as a whole and add nothing to the model.
TEST(WeightBodyTest, DamagedBodiesFailWithoutPartialLoad) {
  const std::string good = float_record("ok", {2}, {1, 2});
  struct Case {
    const char* what;
    std::string tail;  // appended after one good record
  };
  // These bodies are loaded without a header, so no digest or length check can catch the damage
  // first. "cut data" keeps 30 of 33 bytes and "data shorter than count" is one float short. In
  // "product overflowing", 65536^4 is 2^64, which wraps to 0 in 64 bits and would then match the
  // count of 0.
  const std::vector<Case> cases = {
      {"three stray bytes", "abc"},
      {"cut name", f32(10) + "short"},
      {"cut data", float_record("w", {4}, {1, 2, 3, 4}).substr(0, 30)},
      {"cut dimensions", f32(1) + "w" + f32(3) + f32(2)},
      {"name length zero", f32(0) + f32(1) + f32(1) + f32(1) + f32(0)},
      {"name length negative", f32(-1) + "w"},
      {"name length NaN", f32(NAN) + "w"},
      {"name length huge", f32(1e30) + "w"},
      {"dimension count zero", f32(1) + "w" + f32(0) + f32(0)},
      {"dimension zero", f32(1) + "w" + f32(1) + f32(0) + f32(0)},
      {"dimension negative", f32(1) + "w" + f32(1) + f32(-2) + f32(-2) + f32(1) + f32(1)},
      {"dimension infinite", f32(1) + "w" + f32(1) + f32(INFINITY) + f32(1) + f32(1)},
      {"count below product", f32(1) + "w" + f32(2) + f32(2) + f32(2) + f32(3) + f32(1) + f32(2) + f32(3)},
      {"count above product", f32(1) + "w" + f32(1) + f32(2) + f32(3) + f32(1) + f32(2) + f32(3)},
      {"count zero", f32(1) + "w" + f32(1) + f32(1) + f32(0)},
      // Dimensions whose product overflows 64 bits, and a product far above
      // the bytes left: both must fail before any allocation.
      {"product overflowing",
       f32(1) + "w" + f32(4) + f32(65536) + f32(65536) + f32(65536) + f32(65536) + f32(0) + std::string(16, '\0')},
      {"product above remaining bytes", f32(1) + "w" + f32(2) + f32(16000000) + f32(16000000) + f32(2.56e14)},
      {"data shorter than count", f32(1) + "w" + f32(1) + f32(1000) + f32(1000) + std::string(3996, '\0')},
  };
  for (const Case& c : cases) {
    Loaded l;
    // The model holds a tensor before the load. Its survival, with a size still at 1, shows both
    // that old content is kept and that the good first record was not added before the damage was
    // found.
    l.model.add("keep", new Tensor(Shape{1}));
    load_mem(good + c.tail, false, l);
    EXPECT_EQ(l.rc, kErrBadData) << c.what;
    EXPECT_EQ(l.model.size(), 1u) << c.what << ": nothing may be added on failure";
    EXPECT_NE(l.model["keep"], nullptr) << c.what;
  }
}

TEST(WeightBodyTest, DamagedEightBitBodiesFail) {
  // The first entry ends right after the value count. The second keeps 20 of 21 bytes: name
  // length, name, dimension count, dimension, value count, exponent and two of three codes.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"missing exponent byte", f32(1) + "w" + f32(1) + f32(2) + f32(2)},
      {"one value short", int8_record("w", {3}, 241, {1, 2, 3}).substr(0, 1 + 4 + 4 + 4 + 4 + 1 + 2)},
  };
  for (const auto& c : cases) {
    Loaded l;
    // The digest and length are computed over the damaged body, so the header is valid and the
    // record parser must do the refusing.
    load_mem(protected_image(c.second, true), true, l);
    EXPECT_EQ(l.rc, kErrBadData) << c.first;
    EXPECT_EQ(l.model.size(), 0u) << c.first;
  }
}

// ---- files on disk: writer and reader together ------------------------------

class WeightFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name and process id keep tests that run in parallel in one folder from sharing a
    // file.
    path_ = std::string("weight_tmp_") + info->name() + "_" + std::to_string(::getpid());
  }
  // The result is ignored because several tests leave no file behind.
  void TearDown() override { std::remove(path_.c_str()); }

  // A file that cannot be opened also gives an empty string, so an empty result alone does not
  // prove that the file exists.
  std::string read_back() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::string path_;
};

// Ranks 1 to 3 with mixed signs. Tensor "c" sets 1e-4 beside 100: with one scale per tensor, the
// small value becomes 0 in the 8-bit form, which the tolerance in the round trip has to allow.
std::vector<NamedTensor> sample_tensors() {
  std::vector<NamedTensor> tensors;
  NamedTensor a{"encoder.after_norm.weight", {2, 3}, {0.5f, -1.25f, 3.0f, 0.0f, 7.75f, -0.001f}};
  NamedTensor b{"b", {4}, {}};
  for (int i = 0; i < 4; ++i) b.values.push_back(std::sin(static_cast<float>(i)) * 40.0f);
  NamedTensor c{"c", {1, 1, 3}, {-100.0f, 100.0f, 1e-4f}};
  tensors.push_back(a);
  tensors.push_back(b);
  tensors.push_back(c);
  return tensors;
}

TEST_F(WeightFileTest, RoundTripInEveryForm) {
  struct Case {
    bool protected_file, fixed_point;
  };
  // The fourth combination, 8-bit without a header, is absent because the writer refuses it: the
  // body kind is stated in the header.
  for (const Case c : {Case{true, false}, Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(std::string(c.protected_file ? "protected" : "unprotected") + (c.fixed_point ? " 8-bit" : " float"));
    const auto tensors = sample_tensors();
    ASSERT_EQ(write_weight(path_, tensors, c.protected_file, c.fixed_point), 0);
    Model model;
    std::string header_line = "stale";
    ASSERT_EQ(load_weight(path_.c_str(), model, header_line, c.protected_file ? "ASR1.0" : "", c.protected_file), 0);
    if (c.protected_file) {
      const std::string bytes = read_back();
      const size_t body_at = bytes.find('\n', bytes.find('\n') + 1) + 1;
      EXPECT_EQ(header_line, standard_line1(bytes.substr(body_at)));
    } else {
      EXPECT_EQ(header_line, "");
    }
    ASSERT_EQ(model.size(), tensors.size());
    for (const NamedTensor& t : tensors) {
      const Tensor* got = model[t.name];
      ASSERT_NE(got, nullptr) << t.name;
      EXPECT_EQ(got->shape(), t.shape);
      ASSERT_EQ(got->size(), t.values.size());
      float max_abs = 0.0f;
      for (float v : t.values) max_abs = std::max(max_abs, std::fabs(v));
      // The 8-bit step around a value v is about 2*sqrt(v*s) for a scale s
      // that lets 127^2*s reach the largest magnitude (so s < 2*max/127^2).
      const double s = 2.0 * max_abs / 16129.0;
      for (size_t i = 0; i < t.values.size(); ++i) {
        const double v = t.values[i];
        // The nearest code is off by at most half a step, about sqrt(|v| * s), and the extra s
        // covers values near zero. For v = 100 as the largest value, s is 0.0124 and the tolerance
        // about 1.13. Float bodies get 0, so they must come back exactly.
        const double tolerance = c.fixed_point ? std::sqrt(std::fabs(v) * s) + s : 0.0;
        EXPECT_NEAR(got->data()[i], v, tolerance) << t.name << "[" << i << "]";
      }
    }
  }
}

TEST_F(WeightFileTest, RecordLargerThanTheStreamingBuffer) {
  NamedTensor big{"big", {1200, 1000}, {}};  // 4.8 MB of floats in one data field
  big.values.resize(1200 * 1000);
  // The pattern repeats every 9973 floats, a prime, so a block that is repeated or shifted by a
  // round buffer size shows up as a difference. The values are whole numbers that a float holds
  // exactly.
  for (size_t i = 0; i < big.values.size(); ++i) big.values[i] = static_cast<float>(i % 9973) - 4000.0f;
  // A small record behind the big one shows that the reader continues at the right byte after a
  // long data field.
  NamedTensor tail{"tail", {1}, {42.0f}};
  for (bool protected_file : {false, true}) {
    ASSERT_EQ(write_weight(path_, {big, tail}, protected_file, false), 0);
    Model model;
    std::string header_line;
    ASSERT_EQ(load_weight(path_.c_str(), model, header_line, "", protected_file), 0);
    const Tensor* got = model["big"];
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->size(), big.values.size());
    // One comparison of raw bytes instead of 1.2 million separate expectations.
    EXPECT_EQ(std::memcmp(got->data(), big.values.data(), big.values.size() * sizeof(float)), 0);
    ASSERT_NE(model["tail"], nullptr);
    EXPECT_EQ(model["tail"]->data()[0], 42.0f);
  }
}

TEST_F(WeightFileTest, EightBitRecordLargerThanTheStreamingBuffer) {
  NamedTensor big{"big8", {5000000}, {}};
  big.values.resize(5000000);
  // With alternating signs, a byte lost or doubled at a buffer edge flips the sign of each value
  // after it. For a largest value of 9 the exponent is 251, a scale of 1/1024, and code 96 gives
  // 9216 / 1024 = 9.
  for (size_t i = 0; i < big.values.size(); ++i) big.values[i] = (i % 2 ? -9.0f : 9.0f);
  ASSERT_EQ(write_weight(path_, {big}, true, true), 0);
  Model model;
  std::string header_line;
  ASSERT_EQ(load_weight(path_.c_str(), model, header_line, "ASR1.0", true), 0);
  const Tensor* got = model["big8"];
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(got->size(), big.values.size());
  size_t mismatches = 0;
  const float expected_mag = got->data()[0];
  EXPECT_NEAR(expected_mag, 9.0f, 0.1f);
  // Counts differences rather than expecting value by value, so a failure gives one message and
  // not millions.
  for (size_t i = 0; i < got->size(); ++i) mismatches += got->data()[i] != (i % 2 ? -expected_mag : expected_mag);
  EXPECT_EQ(mismatches, 0u);
}

TEST_F(WeightFileTest, FileWrittenUnderOneKeyFailsUnderAnother) {
  KeyGuard guard;
  ASSERT_TRUE(common::set_weight_header_key("AAAAAAAAAAAAAAAA"));
  ASSERT_EQ(write_weight(path_, sample_tensors(), true, false), 0);
  Model model;
  std::string header_line;
  ASSERT_TRUE(common::set_weight_header_key("BBBBBBBBBBBBBBBB"));
  EXPECT_EQ(load_weight(path_.c_str(), model, header_line, "", true), kErrBadData);
  EXPECT_EQ(model.size(), 0u);
  // Returning to the first key shows that the refusal came from the key and that the failed load
  // left the file intact.
  ASSERT_TRUE(common::set_weight_header_key("AAAAAAAAAAAAAAAA"));
  EXPECT_EQ(load_weight(path_.c_str(), model, header_line, "", true), 0);
}

TEST_F(WeightFileTest, MissingOrUnreadablePaths) {
  Model model;
  std::string header_line = "stale";
  // A null path is reported like a missing file, and the header line is cleared here as well.
  EXPECT_EQ(load_weight(nullptr, model, header_line, "", true), kErrFileMissing);
  EXPECT_EQ(header_line, "");
  EXPECT_EQ(load_weight("no_such_weight_file", model, header_line, "", true), kErrFileMissing);
  pev::testdata::ToolkitLogCapture log;
  testing::internal::CaptureStdout();
  // A directory exists but cannot be read as a file. It gives the same code as a missing path,
  // plus exactly one log line.
  EXPECT_EQ(load_weight(".", model, header_line, "", false), kErrFileMissing);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the library never prints";
  EXPECT_EQ(log.take(), std::vector<std::string>{"Failed to read file: ."});
}

TEST_F(WeightFileTest, UnprotectedEmptyFileIsAnEmptyModel) {
  ASSERT_EQ(write_weight(path_, {}, false, false), 0);
  // Would also hold if no file had been written; the load below settles it, since a missing file
  // returns kErrFileMissing instead of 0.
  EXPECT_EQ(read_back(), "");
  Model model;
  std::string header_line;
  EXPECT_EQ(load_weight(path_.c_str(), model, header_line, "", false), 0);
  EXPECT_EQ(model.size(), 0u);
}

TEST_F(WeightFileTest, WriterRejectsWhatItCannotWriteFaithfully) {
  struct Case {
    const char* what;
    std::vector<NamedTensor> tensors;
    bool protected_file, fixed_point;
    WeightFileHeader header;
    int rc;
  };
  WeightFileHeader piped;
  piped.kind = "ASR|AM";
  WeightFileHeader broken_line;
  broken_line.lang = "en\nUS";
  WeightFileHeader padded;
  padded.kind = " ASR,AM";
  const NamedTensor ok{"w", {1}, {1.0f}};
  // The limit of 2^24 values follows from storing the count as a float, which holds each whole
  // number only up to there. 4097 * 4097 = 16785409 is odd and above it, so it would be rounded to
  // a neighbour and no longer match the shape.
  const std::vector<Case> cases = {
      {"8-bit body without header", {ok}, false, true, {}, kErrBadData},
      {"empty name", {{"", {1}, {1.0f}}}, true, false, {}, kErrBadData},
      {"empty shape", {{"w", {}, {1.0f}}}, true, false, {}, kErrBadData},
      {"zero dimension", {{"w", {0}, {}}}, false, false, {}, kErrBadData},
      {"values not matching shape", {{"w", {2, 2}, {1, 2, 3}}}, true, false, {}, kErrBadData},
      {"more than 2^24 values", {{"w", {4097, 4097}, {}}}, false, false, {}, kErrBadData},
      {"NaN in 8-bit body", {{"w", {1}, {NAN}}}, true, true, {}, kErrBadData},
      {"'|' in a header field", {ok}, true, false, piped, kErrBadData},
      {"line break in a header field", {ok}, true, false, broken_line, kErrBadData},
      {"header that trimming would change", {ok}, true, false, padded, kErrBadData},
      {"protected file without body", {}, true, false, {}, kErrBadData},
  };
  for (const Case& c : cases) {
    std::string out = "stale";
    EXPECT_EQ(encode_weight(c.tensors, c.protected_file, c.fixed_point, c.header, out), c.rc) << c.what;
    EXPECT_EQ(out, "") << c.what;
    EXPECT_EQ(write_weight(path_, c.tensors, c.protected_file, c.fixed_point, c.header), c.rc) << c.what;
    // file_exist returns 0 for a file that is there. The check relies on the path being unused so
    // far, so each write in this loop has to fail without creating it.
    EXPECT_NE(common::file_exist(path_), 0) << c.what << ": nothing is written";
  }
  // A missing folder is not created; the writer reports it with the code the reader uses for
  // missing files.
  EXPECT_EQ(write_weight("no/such/folder/w.bin", {ok}, true, false), kErrFileMissing);
}

TEST_F(WeightFileTest, HeaderFieldsComeFromTheDescription) {
  WeightFileHeader h;
  h.kind = "ASR,PD";
  h.free_field = "v2";
  h.lang = "zh-cmn-Hans-CN";
  h.format = "ASR1.0,beta";
  ASSERT_EQ(write_weight(path_, sample_tensors(), true, false, h), 0);
  Model model;
  std::string header_line;
  // The tag matches because it equals the part of "ASR1.0,beta" before the comma.
  ASSERT_EQ(load_weight(path_.c_str(), model, header_line, "ASR1.0", true), 0);
  std::vector<std::string> fields;
  common::split(header_line, fields, "|", false);
  ASSERT_EQ(fields.size(), 5u);
  EXPECT_EQ(fields[0], "ASR,PD");
  EXPECT_EQ(fields[1], "v2");
  // The writer appends the ",16000" to the language itself, so the description holds the language
  // alone. Field 3, the digest prefix, depends on the body and is compared in the round-trip test.
  EXPECT_EQ(fields[2], "zh-cmn-Hans-CN,16000");
  EXPECT_EQ(fields[4], "ASR1.0,beta");
}

}  // namespace
}  // namespace nuvex
}  // namespace vorozeruduv
