// Work done in a child under the memory limit: its bytes come back whole, and a child that ends
// otherwise than by returning is a failure, never a result.
#include "tools/limited_child.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "tools/memory_limit.h"

namespace brimet::tools {
namespace {

TEST(LimitedChild, ReturnsTheChildsBytesOrWhyItEnded) {
  std::string out, why;
  // More than a pipe holds at once, with a NUL byte in it.
  std::string big(1 << 20, 'x');
  big[7] = '\0';
  ASSERT_TRUE(RunInLimitedChild([&] { return big; }, &out, &why)) << why;
  EXPECT_EQ(out, big);
  EXPECT_TRUE(RunInLimitedChild([] { return std::string(); }, &out, &why));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(RunInLimitedChild([]() -> std::string { std::abort(); }, &out, &why));
  EXPECT_NE(why.find("signal"), std::string::npos) << why;
}

TEST(LimitedChild, AnAllocationBeyondTheLimitEndsOnlyTheChild) {
#if defined(BRIMET_ADDRESS_SANITIZED) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "no memory limit under the sanitizers";
#else
  setenv("BRIMET_UNPACK_MEMORY", std::to_string(256 << 20).c_str(), 1);
  std::string out, why;
  bool ok = RunInLimitedChild(
      [] {
        std::vector<char> huge(size_t{512} << 20, 'a');
        return std::string(1, huge[1]);
      },
      &out, &why);
  unsetenv("BRIMET_UNPACK_MEMORY");
  EXPECT_FALSE(ok);
  EXPECT_EQ(why, "ended with status 1");
  // The caller's own limit is untouched.
  std::vector<char> here(size_t{512} << 20, 'a');
  EXPECT_EQ(here[1], 'a');
#endif
}

}  // namespace
}  // namespace brimet::tools
