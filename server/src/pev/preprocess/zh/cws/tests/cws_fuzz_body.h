// One fuzz input for the segmentation model loader: the bytes as a model
// image; a model that loads then segments a fixed text. Shared by the fuzz
// target and the test that replays its corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pev/preprocess/zh/cws/cws_model.h"

namespace pev_fuzz {

inline int run_cws_image(const uint8_t* data, size_t size) {
  std::unique_ptr<rnn_cws::cws_model> model;
  std::string error;
  const int rc = rnn_cws::cws_model::load(std::string(reinterpret_cast<const char*>(data), size), model, error);
  if (rc == 0) {
    std::vector<std::vector<core_type::word>> words;
    model->segment("中国人很好。我们 a\xE4", words);
  }
  return rc;
}

}  // namespace pev_fuzz
