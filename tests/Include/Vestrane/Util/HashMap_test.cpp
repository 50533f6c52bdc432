#include <Vestrane/Util/HashMap>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using Vestrane::Util::HashMap;

TEST(HashMapTest, NamesMatchWithoutRegardToCase)
{
    HashMap<int> map;
    EXPECT_EQ(map.find(":Hover.wav"), nullptr);
    EXPECT_TRUE(map.insert(":Hover.wav", 1));
    EXPECT_FALSE(map.insert(":HOVER.WAV", 2));  // present: not replaced
    ASSERT_NE(map.find(":hover.Wav"), nullptr);
    EXPECT_EQ(*map.find(":hover.Wav"), 1);
    EXPECT_EQ(map.find(":Hover.wa"), nullptr);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(HashMap<int>::hashOf(":a") & 0x80000000u, 0x80000000u);
    EXPECT_EQ(HashMap<int>::hashOf(":abc"), HashMap<int>::hashOf(":ABC"));
}

TEST(HashMapTest, GrowsByDoublingWhenThreeQuartersFull)
{
    HashMap<int> map;
    EXPECT_EQ(map.capacity(), 0u);
    struct Step {
        int inserted;       // entries after the insert
        uint32_t capacity;  // capacity after it
    };
    const Step kSteps[] = {{1, 8}, {6, 8}, {7, 16}, {12, 16}, {13, 32}, {25, 64}};
    int next = 0;
    for (const Step& step : kSteps) {
        while (next < step.inserted) {
            ASSERT_TRUE(map.insert(("name" + std::to_string(next)).c_str(), next));
            ++next;
        }
        EXPECT_EQ(map.capacity(), step.capacity) << step.inserted;
    }
    // Every entry is found again after the growths.
    for (int i = 0; i < next; ++i) {
        int* value = map.find(("NAME" + std::to_string(i)).c_str());
        ASSERT_NE(value, nullptr) << i;
        EXPECT_EQ(*value, i);
    }
}

TEST(HashMapTest, LongKeysAndOwnedValues)
{
    const std::string longName = ":" + std::string(200, 'x') + ".ogg";
    const std::string sixtyThree(63, 'k');  // the longest kept inline, with its zero
    auto value = std::make_shared<int>(5);
    {
        HashMap<std::shared_ptr<int>> map;
        EXPECT_TRUE(map.insert(longName.c_str(), value));
        EXPECT_TRUE(map.insert(sixtyThree.c_str(), value));
        for (int i = 0; i < 40; ++i)  // forces moves of both
            map.insert(("n" + std::to_string(i)).c_str(), nullptr);
        std::string upper = longName;
        for (char& c : upper)
            c = char(toupper(c));
        ASSERT_NE(map.find(upper.c_str()), nullptr);
        EXPECT_EQ(*map.find(upper.c_str()), value);
        ASSERT_NE(map.find(sixtyThree.c_str()), nullptr);
        int visited = 0;
        map.forEach([&](const char* key, std::shared_ptr<int>&) {
            EXPECT_NE(key, nullptr);
            ++visited;
        });
        EXPECT_EQ(visited, 42);
        EXPECT_EQ(value.use_count(), 3);
    }
    EXPECT_EQ(value.use_count(), 1);  // the table's copies went with it
}

} // namespace
