#pragma once
// Automatic gain: lifts a quiet buffer of speech samples once, before voice activity detection
// and recognition, and leaves audio that is already loud enough untouched.
#include <span>

namespace tolvanmere::media {

// Scales `samples` in place so that their 99th-percentile level reaches about 0.7 without the
// loudest sample passing 0.99, with a gain between 1 and 30; results stay within [-1, 1]. The
// gain applied; 1.0 when the buffer was left as it was (empty, silent, or loud enough: a
// 99th-percentile level of 0.3 or more). Never allocates.
float apply_auto_gain(std::span<float> samples);

}  // namespace tolvanmere::media
