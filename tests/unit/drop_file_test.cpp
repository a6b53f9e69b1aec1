#include <gtest/gtest.h>
#include "tests/test_platform.h"
#include "app/flow.h"
TEST(Smoke, Builds) { TestPlatformReset(); EXPECT_EQ(FirstArgument(" 3  7"), "3"); }
