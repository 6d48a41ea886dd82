#pragma once
// Dense row-major float arrays shared by the diarisation steps: one row per frame. A [1, n, w]
// model tensor is held as an n × w matrix.
#include <Eigen/Core>

#include <cmath>

namespace tolvanmere::diarize {

using FloatMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Total orders on floats with NaN after every number, so that sorting and medians stay defined
// whatever a model returns.
inline bool ascending_nan_last(float a, float b) {
  return !std::isnan(a) && (std::isnan(b) || a < b);
}
inline bool descending_nan_last(float a, float b) {
  return !std::isnan(a) && (std::isnan(b) || a > b);
}

}  // namespace tolvanmere::diarize
