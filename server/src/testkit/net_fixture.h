// Fixtures of the recogniser network's tests and benchmarks: a model folder
// written by the test kit with its weight files loaded, encoder settings of
// its network, and generated feature chunks. Header-only: the includer links
// the recogniser network library.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "recogniser/net/encoder.h"
#include "testkit/model_folder.h"
#include "tools/nuvex/weight.h"

namespace pev {
namespace testdata {

struct LoadedNetwork {
  std::string dir;  // the folder
  ModelFolderSpec spec;
  NetworkShape shape;
  vorozeruduv::nuvex::Model weights;    // the acoustic weight file
  vorozeruduv::nuvex::Model detection;  // the classifier's (when written)
};

// Writes a folder for `spec` under `dir` and loads its weights; null (with
// the reason in `error`) on failure.
inline std::unique_ptr<LoadedNetwork> load_network(const std::string& dir, const ModelFolderSpec& spec,
                                                   std::string& error) {
  auto net = std::make_unique<LoadedNetwork>();
  net->dir = dir;
  net->spec = spec;
  net->shape = network_shape(spec);
  std::string option_path, header;
  if (write_model_folder(dir, spec, option_path, error) != 0) return nullptr;
  if (vorozeruduv::nuvex::load_weight((dir + "/" + kWeightFile).c_str(), net->weights, header, "ASR1.0", true) != 0) {
    error = "cannot load the weights";
    return nullptr;
  }
  if (spec.detection_model && vorozeruduv::nuvex::load_weight((dir + "/" + kDetectionWeightFile).c_str(),
                                                              net->detection, header, "ASR1.0", true) != 0) {
    error = "cannot load the detection weights";
    return nullptr;
  }
  return net;
}

// Encoder settings of a folder's network.
inline d2azer::EncoderOptions encoder_options(const LoadedNetwork& net, size_t context_chunks = 6) {
  d2azer::EncoderOptions o;
  o.subsampling = static_cast<size_t>(net.spec.subsampling);
  o.attention_heads = net.shape.heads;
  o.num_blocks = net.shape.blocks;
  o.output_size = net.shape.output_size;
  o.context_chunks = context_chunks;
  return o;
}

// (1, frames, 80) values in [-2, 2) from a fixed generator.
inline vorozeruduv::nuvex::Tensor feature_chunk(size_t frames, unsigned seed) {
  vorozeruduv::nuvex::Tensor t(std::vector<size_t>{1, frames, 80});
  uint32_t v = seed * 2654435761u + 1u;
  for (size_t i = 0; i < t.size(); ++i) {
    v = v * 1664525u + 1013904223u;
    t.data()[i] = static_cast<float>(v >> 8) / 4194304.0f - 2.0f;
  }
  return t;
}

// Filterbank frames one chunk of `outputs` encoder frames needs at a
// subsampling kind (3x3 convolutions, the second of kind 6 being 5x5 of
// stride 3), and the frames between two chunks' starts.
inline size_t chunk_frames(int subsampling, size_t outputs) {
  const size_t reach = subsampling == 8 ? 15 : subsampling == 6 ? 11 : 7;
  return static_cast<size_t>(subsampling) * (outputs - 1) + reach;
}
inline size_t chunk_stride(int subsampling, size_t outputs) { return static_cast<size_t>(subsampling) * outputs; }

}  // namespace testdata
}  // namespace pev
