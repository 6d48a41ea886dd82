#pragma once
// Runs the synthetic ggml Whisper generator into a temporary folder and reads its outputs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace tolvanmere::testing {

// The generator's options for a model that hears any audio as "Hi there." between <|0.00|> and
// <|1.00|>.
inline constexpr const char* kHearsHiThere =
    "--ftype f16 --no-refs --text-ctx 64 "
    "--script '2:ts0,72,105,32,116,104,101,114,101,46,ts50'";

class SyntheticWhisper {
 public:
  // `args` are the generator's options, for example "--ftype q5_0 --n-mels 128".
  explicit SyntheticWhisper(const std::string& args) {
    const std::string command = "/usr/bin/python3 " TOLVANMERE_SOURCE_DIR
                                "/scripts/make_ggml_whisper.py '" +
                                dir_.path().string() + "' " + args;
    ok_ = std::system(command.c_str()) == 0;
  }
  bool ok() const { return ok_; }
  std::filesystem::path model() const { return dir_ / "model.bin"; }
  std::filesystem::path dir() const { return dir_.path(); }

  std::vector<float> floats(const std::filesystem::path& relative) const {
    const std::string raw = read_file(dir_.path() / relative);
    std::vector<float> out(raw.size() / sizeof(float));
    std::memcpy(out.data(), raw.data(), out.size() * sizeof(float));
    return out;
  }

 private:
  TempDir dir_;
  bool ok_ = false;
};

}  // namespace tolvanmere::testing
