// Part of every test program: before any test runs, both model sources point at a loopback port
// nothing listens on, so a test that forgets to name its own stand-in fails instead of reaching
// the model hub. A value set from outside (a stand-in of the caller's) is kept.
#include <cstdlib>

namespace {

[[maybe_unused]] const bool closed_model_sources = [] {
  setenv("TOLVANMERE_MODEL_BASE_URL", TOLVANMERE_CLOSED_MODEL_SOURCE, 0);
  setenv("TOLVANMERE_MODEL_HUB", TOLVANMERE_CLOSED_MODEL_SOURCE, 0);
  return true;
}();

}  // namespace
