// The names of an animation set's members.
#include "decoders/animation/animation_set.hpp"

#include <gtest/gtest.h>

#include <string>

namespace evil_within {
namespace {

// The stem drops only the last extension and takes either slash as a separator; a leading dot
// alone is no extension, while an empty name, a trailing slash or ".." gives no stem.
TEST(AnimationSetNames, FileStems) {
    EXPECT_EQ(file_stem("anims/turn.left.nmb"), "turn.left");
    EXPECT_EQ(file_stem("a\\b\\run.nmb"), "run");
    EXPECT_EQ(file_stem("walk"), "walk");
    EXPECT_EQ(file_stem(".hidden"), ".hidden");
    // "..b" loses its last extension ".b", which leaves ".".
    EXPECT_EQ(file_stem("a/..b"), ".");
    EXPECT_EQ(file_stem("a/"), std::nullopt);
    EXPECT_EQ(file_stem(""), std::nullopt);
    EXPECT_EQ(file_stem("a/.."), std::nullopt);
    EXPECT_EQ(file_stem(std::string(128, 'n')), std::string(128, 'n'));
}

}  // namespace
}  // namespace evil_within
