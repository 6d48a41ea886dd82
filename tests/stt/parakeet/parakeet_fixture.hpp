/*
 * The first call of get() runs the generator script and reads vocab.json into a map; later calls
 * return the same const object, so tests share its files and should copy them rather than change
 * them. Assert ready() before id() or blank(): after a failed run the map is empty and at()
 * throws. Paths built with operator/ can go to read_f32, which loads a raw float file.
 */
#pragma once
// The synthetic Parakeet models of scripts/make_parakeet_models.py, written once per test
// program into a temporary folder, and small readers for its files.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/test_support.hpp"

namespace tolvanmere::testing {

class ParakeetModels {
 public:
  static const ParakeetModels& get() {
    // The constructor is private, so std::make_unique could not call it.
    static const std::unique_ptr<ParakeetModels> models(new ParakeetModels());
    return *models;
  }

  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }
  std::filesystem::path encoder(const std::string& scenario) const {
    return dir_ / scenario / "parakeet-orvex-encoder.onnx";
  }
  std::uint32_t id(const std::string& piece) const { return vocab_.at(piece); }
  std::uint32_t blank() const { return vocab_.at("<blank>"); }
  bool ready() const { return ready_; }

 private:
  ParakeetModels() {
    ready_ = run_python(TOLVANMERE_SOURCE_DIR "/scripts/make_parakeet_models.py",
                        {dir_.path().string()}) == 0;
    if (!ready_) return;
    auto vocab = nlohmann::json::parse(read_file(dir_ / "vocab.json"));
    for (const auto& [piece, id] : vocab.items()) vocab_[piece] = id.get<std::uint32_t>();
  }
  TempDir dir_;
  bool ready_ = false;
  std::map<std::string, std::uint32_t> vocab_;
};

inline std::vector<float> read_f32(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // The stream was opened at its end, so tellg() is the size in bytes: 8 bytes make 2 floats.
  std::vector<float> values(static_cast<std::size_t>(in.tellg()) / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(values.data()),
          static_cast<std::streamsize>(values.size() * sizeof(float)));
  return values;
}

}  // namespace tolvanmere::testing
