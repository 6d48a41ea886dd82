// The screen recording's own logic without a display: the converter's argument vector, the
// sound's way through the journal file into a real pipe and its ends, and the mix passes (who
// sets the pace, what stays buffered and how much, the silence at the front).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "capture/screen_recording.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::capture {
namespace {

using std::chrono::milliseconds;

std::ptrdiff_t position(const std::vector<std::string>& args, std::string_view first,
                        std::string_view second) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == first && args[i + 1] == second) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

TEST(ScreenRecordingArgs, AudioDecidesTheSecondInputAndTheMappings) {
  struct Case {
    bool audio;
    std::uint32_t height;
    std::size_t count;
    const char* filter;
  };
  for (const Case& c : {Case{true, 720, 56, "scale=-2:min(ih\\,720)"},
                        Case{false, 1080, 38, "scale=-2:min(ih\\,1080)"}}) {
    const std::string path = "/home/ann/Réunion d'équipe/recording.mp4";
    auto args = screen_recording_args(":99", path, c.height, c.audio);
    SCOPED_TRACE(c.audio ? "with audio" : "without audio");
    EXPECT_EQ(args.size(), c.count);
    EXPECT_EQ(args.back(), path);
    EXPECT_EQ(args[args.size() - 2], "-y");
    EXPECT_EQ(position(args, "-vf", c.filter) >= 0, true);
    EXPECT_GE(position(args, "-f", "x11grab"), 0);
    ASSERT_GE(position(args, "-i", ":99"), 0);
    EXPECT_GE(position(args, "-movflags", "+frag_keyframe+empty_moov"), 0);
    EXPECT_GE(position(args, "-force_key_frames", "expr:gte(t,n_forced*1)"), 0);
    // A busy machine's picture is thinned, never padded with repeats that put it behind.
    EXPECT_GE(position(args, "-fps_mode", "vfr"), 0);
    const auto queue = position(args, "-thread_queue_size", "2");
    EXPECT_GE(queue, 0);
    EXPECT_LT(queue, position(args, "-f", "x11grab")) << "the queue is the grab's own";
    if (c.audio) {
      EXPECT_LT(position(args, "-i", ":99"), position(args, "-i", "pipe:0"));
      EXPECT_GE(position(args, "-f", "f32le"), 0);
      EXPECT_GE(position(args, "-map", "1:a"), 0);
      EXPECT_NE(std::find(args.begin(), args.end(), "-shortest"), args.end());
      EXPECT_EQ(std::find(args.begin(), args.end(), "-an"), args.end());
    } else {
      EXPECT_EQ(std::find(args.begin(), args.end(), "pipe:0"), args.end());
      EXPECT_EQ(std::find(args.begin(), args.end(), "-map"), args.end());
      EXPECT_NE(std::find(args.begin(), args.end(), "-an"), args.end());
    }
  }
}

// The mixer's blocks through the journal thread into the journal file and through the feed
// thread into a real pipe standing for the converter's input.
class JournalFeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end_.reset(fds[0]);
    input_.pipe.reset(fds[1]);
    auto journal = AudioJournal::create(dir_.path() / "recording.journal", milliseconds(50));
    ASSERT_TRUE(journal) << journal.error();
    journal_ = std::move(*journal);
  }
  void TearDown() override {
    blocks_.close_sender();
    if (writer_.joinable()) writer_.join();
    if (feed_.joinable()) feed_.join();
  }
  void start() {
    writer_ = std::thread([this] {
      run_journal_writer(blocks_, *journal_, [this](const Error& error) { failure_ = error; });
    });
    feed_ = std::thread([this] { run_converter_feed(*journal_, input_, fed_); });
  }
  // Everything the converter would read, up to the closing of the input after the feed ended.
  std::string read_all() {
    std::string out;
    char buffer[4096];
    while (ssize_t got = ::read(read_end_.get(), buffer, sizeof buffer)) {
      if (got < 0) break;
      out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
  }
  std::string journal_bytes() {
    std::ifstream in(journal_->path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::string bytes_of(const std::vector<float>& samples) {
    return std::string(reinterpret_cast<const char*>(samples.data()),
                       samples.size() * sizeof(float));
  }

  tolvanmere::testing::TempDir dir_;
  util::UniqueFd read_end_;
  ConverterInput input_;
  BlockChannel blocks_;
  std::unique_ptr<AudioJournal> journal_;
  std::atomic<std::uint64_t> fed_{0};
  std::optional<Error> failure_;
  std::thread writer_;
  std::thread feed_;
};

TEST_F(JournalFeedTest, EachBlockWholeInLittleEndianInTheJournalAndTheConverterInput) {
  start();
  ASSERT_TRUE(blocks_.send({1.0f, -1.0f}));
  ASSERT_TRUE(blocks_.send({}));
  ASSERT_TRUE(blocks_.send({0.5f}));
  blocks_.close_sender();
  writer_.join();
  feed_.join();
  input_.pipe.reset();
  const unsigned char expected[] = {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00,
                                    0x80, 0xBF, 0x00, 0x00, 0x00, 0x3F};
  const std::string want(reinterpret_cast<const char*>(expected), sizeof expected);
  EXPECT_EQ(read_all(), want);
  EXPECT_EQ(journal_bytes(), want);
  EXPECT_EQ(fed_.load(), 3u);
  EXPECT_FALSE(failure_);
}

// A converter that reads nothing for a while: the mixer's hand-overs never wait or fail, the
// journal takes all of it at once, and once the converter reads again it gets every sample in
// order.
TEST_F(JournalFeedTest, AConverterThatFallsBehindCatchesUpOnEverySample) {
  start();
  std::vector<float> all;
  for (int block = 0; block < 400; ++block) {  // 40 s at 16 kHz: ten times the pipe's room
    std::vector<float> samples(1600);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<float>((block * 1600 + static_cast<int>(i)) % 1000) / 1000.0f;
    }
    all.insert(all.end(), samples.begin(), samples.end());
    ASSERT_TRUE(blocks_.send(std::move(samples)));
  }
  ASSERT_TRUE(tolvanmere::testing::wait_until([&] { return journal_->written() == all.size(); },
                                              std::chrono::seconds(30), milliseconds(20)));
  EXPECT_LT(fed_.load(), all.size()) << "the pipe cannot have taken 40 s of sound unread";
  EXPECT_EQ(journal_bytes(), bytes_of(all)) << "the journal holds what the converter has not read";
  std::string read;
  std::thread reader([&] { read = read_all(); });
  blocks_.close_sender();
  writer_.join();
  feed_.join();
  input_.pipe.reset();
  reader.join();
  EXPECT_EQ(read.size(), all.size() * sizeof(float));
  EXPECT_TRUE(read == bytes_of(all)) << "the converter did not get the samples in order";
  EXPECT_EQ(fed_.load(), all.size());
}

// The converter died (its end of the pipe is gone) or the stop took its input: the feed ends
// without a signal, while the journal goes on taking the sound.
TEST_F(JournalFeedTest, AGoneConverterEndsTheFeedButTheJournalKeepsTheSound) {
  read_end_.reset();
  start();
  ASSERT_TRUE(blocks_.send({0.5f, 0.5f}));
  feed_.join();
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(blocks_.send(std::vector<float>(160, 0.25f)));
  blocks_.close_sender();
  writer_.join();
  EXPECT_EQ(journal_->written(), 2u + 10 * 160);
  EXPECT_EQ(journal_bytes().size(), (2u + 10 * 160) * sizeof(float));
  EXPECT_TRUE(journal_->closed());
}

TEST(AudioJournal, AFullDiskIsReportedAsSuchAndTheMixerLearnsTheJournalIsGone) {
  auto journal = AudioJournal::create("/dev/full", milliseconds(50));
  ASSERT_TRUE(journal) << journal.error();
  BlockChannel blocks;
  std::optional<Error> failure;
  std::thread writer(
      [&] { run_journal_writer(blocks, **journal, [&](const Error& e) { failure = e; }); });
  ASSERT_TRUE(blocks.send(std::vector<float>(1600, 0.1f)));
  writer.join();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, ErrorCode::disk_full);
  EXPECT_FALSE(blocks.send({0.1f})) << "the mixer must learn that the journal is gone";
  EXPECT_TRUE((*journal)->closed());
}

MeetingMixer plain_mixer() {
  // Echo cancelled by the sound server: no gate, so the sums can be checked exactly.
  return MeetingMixer::for_screen(true, CrosstalkSettings{}, SysVadSettings{});
}

TEST(ScreenMix, TheLiveMicrophoneSetsThePaceAndTheSystemAudioFillsIn) {
  const auto start = Clock::now();
  struct Step {
    std::size_t mic;
    std::size_t system;
    milliseconds at;
    bool stopping;
    std::size_t block;
  };
  struct Case {
    const char* name;
    bool mic;
    bool system;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"mic ahead of the system audio: zeros for the system's missing part",
       true,
       true,
       {{1600, 800, milliseconds(0), false, 1600}, {1600, 0, milliseconds(100), false, 1600}}},
      {"system ahead: its surplus waits for later passes",
       true,
       true,
       {{1600, 2400, milliseconds(0), false, 1600}, {0, 0, milliseconds(100), true, 800}}},
      {"no microphone at all: the system audio sets the pace",
       false,
       true,
       {{0, 2000, milliseconds(0), false, 2000}}},
      {"a microphone silent for five seconds: the system audio takes over",
       true,
       true,
       {{1600, 0, milliseconds(0), false, 1600}, {0, 3200, milliseconds(5100), false, 3200}}},
      {"system audio running ahead of a live microphone: at most 3 s of it waits",
       true,
       true,
       {{1600, 1600 + 60'000, milliseconds(0), false, 1600},
        {0, 0, milliseconds(100), true, ScreenMix::kMaxSystemAhead}}},
      {"a stop mixes the longer side whole",
       true,
       true,
       {{1600, 4000, milliseconds(0), true, 4000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenMix mix(c.mic, c.system, plain_mixer(), start);
    for (const Step& step : c.steps) {
      // Each chunk arrives as captured, so no silence is put at the front.
      auto at = [&](std::size_t samples) {
        return start + step.at + milliseconds(static_cast<int>(samples / 16));
      };
      if (step.mic) mix.add_mic(std::vector<float>(step.mic, 0.25f), at(step.mic));
      if (step.system) mix.add_system(std::vector<float>(step.system, 0.25f), at(step.system));
      EXPECT_EQ(mix.pass(start + step.at, step.stopping).size(), step.block);
    }
    EXPECT_TRUE(mix.empty());
  }
}

TEST(ScreenMix, SumsLevelsAndTheSilenceOfASlowStart) {
  const auto start = Clock::now();
  ScreenMix mix(true, true, plain_mixer(), start);
  // The microphone's first 100 ms reach the mixer half a second after the converter started.
  mix.add_mic(std::vector<float>(1600, 0.25f), start + milliseconds(500));
  mix.add_system(std::vector<float>(800, 0.5f), start + milliseconds(500));
  auto block = mix.pass(start + milliseconds(500), false);
  ASSERT_EQ(block.size(), 6400u + 1600u);
  EXPECT_EQ(mix.lead_in(), 6400u);
  EXPECT_TRUE(std::all_of(block.begin(), block.begin() + 6400, [](float v) { return v == 0; }));
  EXPECT_FLOAT_EQ(block[6400], 0.75f);        // both sides
  EXPECT_FLOAT_EQ(block[6400 + 799], 0.75f);  // the system's last sample
  EXPECT_FLOAT_EQ(block[6400 + 800], 0.25f);  // microphone alone
  EXPECT_FLOAT_EQ(mix.mic_level(), 0.25f);
  EXPECT_FLOAT_EQ(mix.system_level(), 0.5f);
  // Later chunks are not led in again.
  mix.add_mic(std::vector<float>(1600, 0.9f), start + milliseconds(700));
  auto next = mix.pass(start + milliseconds(700), false);
  ASSERT_EQ(next.size(), 1600u);
  EXPECT_NEAR(next[0], 0.8666667f, 1e-6) << "the limiter bends what is above the knee";
  EXPECT_EQ(mix.mono_written(), 6400u + 1600u + 1600u);
}

}  // namespace
}  // namespace tolvanmere::capture
