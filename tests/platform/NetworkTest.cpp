/*
 * Checks that the platform layer's socket startup call reports success.
 */
#include "platform/Network.h"

#include <gtest/gtest.h>

namespace {

TEST(Network, SocketLayerStarts) { EXPECT_TRUE(platform::SocketStartup()); }

}  // namespace
