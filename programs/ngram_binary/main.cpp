// pev_ngram_binary <input.arpa> <output.bin>: writes the binary form of an
// n-gram model and checks that it loads back.
#include <cstdio>
#include <memory>
#include <string>

#include "ngram/ngram.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <input.arpa> <output.bin>\n", argv[0]);
    return 2;
  }
  std::unique_ptr<lm::ngram::Model> model;
  std::string error;
  int rc = lm::ngram::Model::open(argv[1], model, &error);
  if (rc != pev::kOk) {
    std::fprintf(stderr, "cannot load %s: %s (%d)\n", argv[1], error.c_str(), rc);
    return 1;
  }
  rc = model->write_binary(argv[2]);
  if (rc != pev::kOk) {
    std::fprintf(stderr, "cannot write %s (%d)\n", argv[2], rc);
    return 1;
  }
  std::unique_ptr<lm::ngram::Model> check;
  rc = lm::ngram::Model::open(argv[2], check, &error);
  if (rc != pev::kOk) {
    std::fprintf(stderr, "written file does not load: %s (%d)\n", error.c_str(), rc);
    return 1;
  }
  std::printf("order %d, %u words\n", check->Order(), static_cast<unsigned>(check->GetVocabulary().Bound()));
  return 0;
}
