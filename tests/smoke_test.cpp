/*
 * Checks that WithFullStop adds the stop a message lacks.
 */
#include <gtest/gtest.h>

#include "platform/errors.h"

TEST(Smoke, FullStop) { EXPECT_EQ(WithFullStop("File not found"), "File not found."); }
