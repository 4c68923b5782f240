#include <gtest/gtest.h>

#include "tests/jpeg/jpeg_fixtures.h"
#include "tests/support/process.h"

namespace {
TEST(jpeg_engine, placeholder) {}
}  // namespace
