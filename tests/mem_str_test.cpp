#include "mem_str.hpp"

#include <gtest/gtest.h>

namespace trailmark {
namespace {

TEST(MemStr, Placeholder) { EXPECT_EQ(1, 1); }

}  // namespace
}  // namespace trailmark
