#include <gtest/gtest.h>

#include "config/positions_file.h"
#include "test_env.h"

// A position file an editor saved with a UTF-8 byte-order mark keeps its
// list: the mark is read as nothing, and a save writes the list in place
// of the old one, not after it.
TEST(PositionsFile, AByteOrderMarkBeforeTheFirstSectionIsReadAsNothing) {
    const std::string bom = "\xEF\xBB\xBF";
    const verdilux::TPositionList list = {{"A", {1, 2, 3}}, {"B", {-4, 5, 6}}};
    EXPECT_EQ(verdilux::parsePositions(bom + "[position]\r\nitem0=A,1,2,3\r\nitem1=B,-4,5,6\r\n"), list);
    EXPECT_EQ(verdilux::parsePositions(bom + "\r\n[position]\nitem0=A,1,2,3\nitem1=B,-4,5,6\n"), list);
    vxtest::TempDir dir;
    const std::string path = dir / "XY.ini";
    vxtest::writeFile(path, bom + "[position]\r\nitem0=A,1,2,3\r\n[keep]\r\na=1\r\n");
    EXPECT_EQ(verdilux::loadPositions(path), (verdilux::TPositionList{{"A", {1, 2, 3}}}));
    ASSERT_TRUE(verdilux::savePositions(path, list));
    EXPECT_EQ(vxtest::readFile(path), "[keep]\r\na=1\r\n[position]\r\nitem0=A,1,2,3\r\nitem1=B,-4,5,6\r\n");
    EXPECT_EQ(verdilux::loadPositions(path), list);
}
