#pragma once
// Small media made with the real ffmpeg once per test program, and stand-in converters: shell
// scripts that play one part of ffmpeg (fail, hang, print set bytes) for the error paths.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tolvanmere::testing {

// Runs a shell command line of the test's own (never one built from input).
inline void shell(const std::string& line) {
  ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

// Each file is made on first use and removed when the program ends.
class GeneratedMedia {
 public:
  static GeneratedMedia& get() {
    static GeneratedMedia media;
    return media;
  }

  std::filesystem::path operator[](const std::string& name) {
    const auto path = dir_ / name;
    if (!std::filesystem::exists(path)) make(name, " '" + path.string() + "'");
    return path;
  }

 private:
  void make(const std::string& name, const std::string& out) {
    const std::string ff = "ffmpeg -y -hide_banner -loglevel error -nostdin ";
    const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 ";
    const std::string video = "-f lavfi -i testsrc=size=64x48:rate=25:duration=2 ";
    const std::string clip = ff + video + tone + "-c:v mpeg4 -c:a aac -shortest";
    const std::string h264 = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p ";
    const std::string cover =
        "-f lavfi -i color=red:size=32x32:duration=1 -map 0:a -map 1:v -frames:v 1 "
        "-disposition:v:0 attached_pic ";
    const std::map<std::string, std::string> recipes = {
        {"tone.wav", ff + tone + "-ac 2"},  // stereo at 44.1 kHz
        {"tone.mp3", ff + tone + "-c:a libmp3lame -b:a 64k"},
        {"tone.m4a", ff + tone + "-c:a aac -b:a 64k"},
        {"clip.mp4", clip},
        {"clip.mov", clip},
        {"clip.mkv", clip},
        {"silent.mp4", ff + video + "-c:v mpeg4 -an"},
        {"drop_frame.mov", ff + "-f lavfi -i testsrc=size=64x48:rate=30000/1001:duration=1 " +
                               "-c:v mpeg4 -timecode '01:00:00;00'"},
        {"zero_timecode.mov", ff + video + "-c:v mpeg4 -timecode 00:00:00:00"},
        {"bwf.wav", ff + "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 " +
                        "-write_bext 1 -metadata time_reference=172800000"},
        // One second of silence, then one second of a tone of peak 0.5: where a span starts shows.
        {"steps.wav",
         ff + "-f lavfi -i 'aevalsrc=if(gte(t\\,1)\\,0.5*sin(2*PI*440*t)\\,0):s=16000:d=2'"},
        // What phones, recorders and older cameras write.
        {"voice.opus", ff + tone + "-c:a libopus -b:a 32k"},
        {"voice.aiff", ff + tone + "-c:a pcm_s16be"},
        {"voice.wma", ff + tone + "-c:a wmav2 -b:a 64k"},
        {"voice.amr", ff + tone + "-ar 8000 -ac 1 -c:a libopencore_amrnb -b:a 12.2k"},
        {"voice.3gp", ff + tone + "-ar 16000 -ac 1 -c:a aac -b:a 32k"},
        {"clip.avi", ff + video + tone + "-c:v mpeg4 -c:a libmp3lame -shortest"},
        {"clip.wmv", ff + video + tone + "-c:v wmv2 -c:a wmav2 -shortest"},
        {"clip.mpeg", ff + video + tone + "-c:v mpeg2video -c:a mp2 -shortest -f mpeg"},
        {"clip.ts", ff + video + tone + "-c:v mpeg2video -c:a mp2 -shortest -f mpegts"},
        {"clip_h264.ts", ff + video + tone + h264 + "-c:a aac -shortest -f mpegts"},
        {"clip_h264.wmv", ff + video + tone + h264 + "-c:a aac -shortest -f asf"},
        {"tone.aac", ff + tone + "-c:a aac -f adts"},
        {"clip.webm", ff + video + tone + "-c:v libvpx -c:a libopus -shortest"},
        // A phone's voice notes: AMR sound alone and in 3GPP, made with sox's AMR writer.
        {"memo.amr", "sox -n -r 8000 -c 1 -t amr-nb @OUT@ synth 2 sine 440"},
        {"voice_amr.3gp",
         "f=$(mktemp -u).amr && sox -n -r 8000 -c 1 -t amr-nb \"$f\" synth 2 "
         "sine 440 && " +
             ff +
             "-i \"$f\" -c:a copy -f 3gp @OUT@; s=$?; "
             "rm -f \"$f\"; exit $s"},
        // Sound with its cover picture, which ffmpeg reports as a video stream.
        {"cover.mp3", ff + tone + cover + "-c:a libmp3lame -c:v mjpeg"},
        {"cover.m4a", ff + tone + cover + "-c:a aac -c:v png"},
        // Levels for the automatic gain: a quiet tone (peak 0.05) and a loud one (peak 0.8).
        {"quiet.wav", "sox -n -r 16000 -c 1 -b 16 @OUT@ synth 1 sine 440 vol 0.05"},
        {"loud.wav", "sox -n -r 16000 -c 1 -b 16 @OUT@ synth 1 sine 440 vol 0.8"},
    };
    if (name == "notes.txt") return write_file(dir_ / name, "not media at all\n");
    if (name == "empty.wav") return write_file(dir_ / name, empty_wav());
    const auto recipe = recipes.find(name);
    ASSERT_NE(recipe, recipes.end()) << name;
    std::string line = recipe->second;
    if (const auto at = line.find("@OUT@"); at != std::string::npos) {
      line.replace(at, 5, out);
    } else {
      line += out;
    }
    shell(line);
  }

  // A valid WAV header whose data chunk holds no samples.
  static std::string empty_wav() {
    std::string wav = "RIFF";
    auto le = [&wav](std::uint32_t value, int bytes) {
      for (int i = 0; i < bytes; ++i) wav.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    le(36, 4);
    wav += "WAVEfmt ";
    le(16, 4);
    le(1, 2);      // PCM
    le(1, 2);      // mono
    le(16000, 4);  // sample rate
    le(32000, 4);  // byte rate
    le(2, 2);      // block align
    le(16, 2);     // bits per sample
    wav += "data";
    le(0, 4);
    return wav;
  }

  TempDir dir_;
};

// The formats above by the ffmpeg encoders each needs; a build of ffmpeg may lack one (the AMR
// encoder is an optional library), and a test skips that format, saying so.
inline const std::vector<std::pair<std::string, std::vector<std::string>>> kPhoneFormats = {
    {"voice.opus", {"libopus"}},
    {"voice.aiff", {"pcm_s16be"}},
    {"voice.wma", {"wmav2"}},
    {"voice.amr", {"libopencore_amrnb"}},
    {"voice.3gp", {"aac"}},
    {"clip.avi", {"mpeg4", "libmp3lame"}},
    {"clip.wmv", {"wmv2", "wmav2"}},
    {"clip.mpeg", {"mpeg2video", "mp2"}},
    {"clip.ts", {"mpeg2video", "mp2"}},
};

// The first of `encoders` the ffmpeg here does not have; empty when it has them all.
inline std::string missing_encoder(const std::vector<std::string>& encoders) {
  static const std::string listed = [] {
    std::string text;
    if (FILE* pipe = ::popen("ffmpeg -hide_banner -encoders 2>/dev/null", "r")) {
      char buffer[4096];
      std::size_t n = 0;
      while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
      ::pclose(pipe);
    }
    return text;
  }();
  for (const auto& encoder : encoders) {
    if (listed.find(" " + encoder + " ") == std::string::npos) return encoder;
  }
  return {};
}

// Made before any test runs, so its folder lies in the process's own temporary folder and not in
// a test's temporary application folder that is removed when the test ends.
inline GeneratedMedia& generated_media_at_start = GeneratedMedia::get();

// An executable shell script in `dir` with `body` after the interpreter line.
inline std::filesystem::path fake_converter(const std::filesystem::path& dir,
                                            const std::string& name, const std::string& body) {
  const auto path = dir / name;
  write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// True once `pid` has ended (gone, or a zombie waiting for its new parent), within ten seconds.
inline bool process_ends(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') {
      return true;
    }
    ::usleep(10'000);
  }
  return false;
}

}  // namespace tolvanmere::testing
