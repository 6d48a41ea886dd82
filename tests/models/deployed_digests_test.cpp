// The sizes and digests of a deployment's own model source replace the built-in ones. The
// catalogue is read once per process, so the file is in place before any test runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "models/catalogue.hpp"

namespace tolvanmere::models {
namespace {

const std::string kDigest(64, 'a');

struct DeployedDigests {
  DeployedDigests() {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/deployed-digests-XXXXXX";
    if (!mkdtemp(dir.data())) std::abort();
    file = std::filesystem::path(dir) / "digests.txt";
    std::ofstream(file) << "# published by our own source\n"
                        << "silero-vad 1234 " << kDigest << "\n"
                        << "whisper-small 99 " << kDigest << "\n"
                        << "no-such-model 1 " << kDigest << "\n"
                        << "parakeet-orvex 5 NOT-A-DIGEST\n"
                        << "\n"
                        << "pyannote-segmentation-3.0 notanumber " << kDigest << "\n";
    setenv(kModelDigestsVariable, file.c_str(), 1);
  }
  ~DeployedDigests() { std::filesystem::remove_all(file.parent_path()); }
  std::filesystem::path file;
};
const DeployedDigests deployed;

TEST(DeployedDigestsTest, WellFormedLinesReplaceSizeAndDigestOfTheirEntry) {
  struct Case {
    const char* id;
    std::string digest;
    std::uint64_t size;
  } cases[] = {
      {"silero-vad", kDigest, 1234},
      {"whisper-small", kDigest, 99},
      // Malformed lines change nothing.
      {"parakeet-orvex", "", 42307135},
      {"pyannote-segmentation-3.0",
       "057ee564753071c0b09b5b611648b50ac188d50846bff5f01e9f7bbf1591ea25", 5986908},
  };
  for (const auto& c : cases) {
    auto spec = find_model_spec(c.id);
    ASSERT_TRUE(spec) << c.id;
    EXPECT_EQ(spec->get().sha256, c.digest) << c.id;
    EXPECT_EQ(published_file_size(spec->get()), c.size) << c.id;
  }
  EXPECT_FALSE(find_model_spec("no-such-model"));
}

}  // namespace
}  // namespace tolvanmere::models
