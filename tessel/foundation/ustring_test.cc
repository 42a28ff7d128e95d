#include "tessel/foundation/ustring.h"

#include <gtest/gtest.h>

#include <string>

#include "tessel/testing/test_support.h"

namespace tessel {
namespace utils {
namespace {

using testing::FromUnits;
using Unit = tessel_ustring::Unit;

TEST(UstringTest, DecodesAndEncodesUtf8) {
  const std::string bytes = "Caf\xC3\xA9";
  const tessel_ustring text(bytes);
  EXPECT_EQ(text, FromUnits({'C', 'a', 'f', 0xE9}));
  EXPECT_EQ(text.ToUtf8(), bytes);
  EXPECT_TRUE(tessel_ustring("ab\xE2\x82").IsEmpty());
  EXPECT_EQ(tessel_ustring(std::string("a\0b", 3)), FromUnits({'a', 0, 'b'}));
}

TEST(UstringTest, NullPointers) {
  EXPECT_TRUE(tessel_ustring(static_cast<const char*>(nullptr)).IsEmpty());
  EXPECT_TRUE(tessel_ustring(static_cast<const Unit*>(nullptr)).IsEmpty());
  tessel_ustring text("keep");
  text = static_cast<const char*>(nullptr);
  EXPECT_EQ(text, tessel_ustring("keep"));
}

TEST(UstringTest, Compare) {
  EXPECT_EQ(tessel_ustring("a").Compare("B"), 1);
  EXPECT_EQ(tessel_ustring("a").CompareNoCase("B"), -1);
  EXPECT_EQ(tessel_ustring("Key").CompareNoCase("KEY"), 0);
  EXPECT_EQ(tessel_ustring("_x").CompareNoCase("ax"), 1);
  EXPECT_EQ(tessel_ustring("ab").CompareNoCase("abc"), -1);
}

TEST(UstringTest, Format) {
  tessel_ustring text("old");
  text.Format("value%d", 12);
  EXPECT_EQ(text, tessel_ustring("value12"));
  text.Format("%lf", 0.5);
  EXPECT_EQ(text, tessel_ustring("0.500000"));
  text.Format("");
  EXPECT_EQ(text, tessel_ustring("0.500000"));
  const tessel_ustring name("name");
  text.Format("<%s>", name.CStr());
  EXPECT_EQ(text, tessel_ustring("<name>"));
}

}  // namespace
}  // namespace utils
}  // namespace tessel
