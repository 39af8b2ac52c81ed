#include <gtest/gtest.h>

#include "api/engine.h"

TEST(Engine, ReportsItsVersion) { EXPECT_EQ(engine::api::engineVersion(), "1.0.28"); }
