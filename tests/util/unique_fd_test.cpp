/*
 * Checks when a UniqueFd closes its descriptor and when it gives it up, by keeping the raw number
 * aside and asking the kernel whether it is still open.
 */
#include "util/unique_fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace tolvanmere::util {
namespace {

// F_GETFD changes nothing and fails on a closed number.
bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

struct Pipe {
  UniqueFd read, write;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read.reset(fds[0]);
    write.reset(fds[1]);
  }
};

TEST(UniqueFd, ClosesWhatItHoldsOnEveryWayOut) {
  int raw = -1;
  {
    Pipe pipe;
    raw = pipe.read.get();
    ASSERT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw)) << "closed at the end of its scope";

  Pipe pipe;
  const int first = pipe.read.get();
  // dup runs before reset closes the old descriptor, so the copy gets a different number and first
  // cannot look open through reuse.
  pipe.read.reset(::dup(pipe.write.get()));
  EXPECT_FALSE(is_open(first)) << "reset closes the old descriptor";
  EXPECT_TRUE(is_open(pipe.read.get()));

  UniqueFd moved(std::move(pipe.write));
  EXPECT_FALSE(pipe.write.valid());
  EXPECT_TRUE(moved.valid());
  const int kept = moved.get();
  moved = std::move(pipe.read);
  EXPECT_FALSE(is_open(kept)) << "move assignment closes the descriptor it replaces";
}

TEST(UniqueFd, ReleaseHandsOverAndCloseReportsTheOutcome) {
  Pipe pipe;
  const int raw = pipe.read.release();
  EXPECT_FALSE(pipe.read);
  EXPECT_TRUE(is_open(raw));
  // After release nothing closes raw, so a new owner takes it over.
  UniqueFd again(raw);
  EXPECT_TRUE(again.close());
  EXPECT_FALSE(is_open(raw));
  EXPECT_FALSE(again.close()) << "nothing is held any more";
  UniqueFd empty;
  EXPECT_FALSE(empty.valid());
  EXPECT_EQ(empty.get(), -1);
}

}  // namespace
}  // namespace tolvanmere::util
