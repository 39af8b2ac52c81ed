#include <gtest/gtest.h>

#include "exports.h"

TEST(Engine, ReportsItsVersion) { EXPECT_EQ(engine::exported::engineVersion(), "1.0.28"); }
