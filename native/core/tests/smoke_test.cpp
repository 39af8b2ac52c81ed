/*
 * Checks that the exported engine version equals the build's ENGINE_VERSION value.
 */
#include <gtest/gtest.h>

#include "exports.h"

TEST(Engine, ReportsItsVersion) { EXPECT_EQ(engine::exported::engineVersion(), ENGINE_VERSION); }  // package.json's version
