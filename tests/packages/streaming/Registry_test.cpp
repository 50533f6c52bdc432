// The registry: weighted server choice by time of day, retries and
// deactivation by URL, listings, and what a registration refuses.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "packages/streaming/Registry.h"
#include "support/TemporaryFolder.h"
#include "system/file/Inode.h"

using namespace Vestrane;
using namespace Vestrane::Streaming;
namespace VT = Vestrane::Test;

namespace {

uint32_t g_Draw;
uint32_t g_Total;
Time::Timestamp g_Now;

uint32_t FixedDraw(uint32_t n) {
    g_Total = n;
    return g_Draw % n;
}
Time::Timestamp FixedNow() { return g_Now; }

Time::Timestamp At(int year, int month, int day, int hour, int minute) {
    Time::Date date{year, month, day, hour, minute, 30, 0, 0, 0};
    return Time::FromDate(&date);
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegistryHooks hooks{&FixedNow, &FixedDraw};
        SetRegistryHooks(&hooks);
        g_Now = At(2026, 12, 19, 12, 0);
    }
    void TearDown() override {
        SetRegistryHooks(nullptr);
        DestroyRegistry();
    }

    std::string Canonical(const std::string& path) { return Inode::GetCanonicalPath(path.c_str()).c_str(); }

    bool Register(const std::string& local, int64_t size, TextList servers = {}, const PieceLayout* layout = nullptr,
                  const char* tag = "7") {
        ArchiveRegistration r{local.c_str(), "/data/", "a.kpt", size, layout, tag, servers};
        return RegisterArchive(r, folder.path().c_str());
    }

    VT::TemporaryFolder folder{"registry"};
};

TEST_F(RegistryTest, DrawFallsOnCumulativeWeights) {
    RegisterServer("A", {{"location", "http://a.example"}});
    RegisterServer("B", {{"location", "http://b.example"}});
    struct Case {
        uint32_t draw;
        const char* chosen;
    };
    const Case cases[] = {{0, "http://a.example"}, {99, "http://a.example"}, {100, "http://b.example"},
                          {199, "http://b.example"}};
    for (const Case& c : cases) {
        g_Draw = c.draw;
        EXPECT_EQ(std::string(ChooseServer({CoreString("A"), CoreString("B")}).c_str()), c.chosen) << c.draw;
        EXPECT_EQ(g_Total, 200u);
    }
    EXPECT_EQ(GetServerItem("A")->useCount, 2);
    EXPECT_EQ(GetServerItem("B")->useCount, 2);
    g_Draw = 150;
    EXPECT_EQ(std::string(ChooseServer({}).c_str()), "http://b.example") << "no names: every server";
}

TEST_F(RegistryTest, TimeSlotsWeighByTimeOfDayInUtc) {
    Manifests::ServerItem* server = GetServerItem("evening-off");
    ASSERT_TRUE(server->SetAttribute("LOCATION", "http://e.example"));
    ASSERT_TRUE(server->AddTimeSlot("18:00", 0));
    const Time::Timestamp dayOf2000 = 0;
    struct Case {
        int hour;
        int minute;
        int32_t weight;
    };
    const Case cases[] = {{0, 0, 100}, {17, 59, 100}, {18, 0, 0}, {23, 59, 0}};
    for (const Case& c : cases) {
        const Time::Timestamp t = dayOf2000 + (int64_t(c.hour) * 60 + c.minute) * 60 * 1000000000LL;
        EXPECT_EQ(server->PercentAt(t), c.weight) << c.hour << ":" << c.minute;
    }
    ASSERT_TRUE(Register(folder / "a.kpt", 100, {CoreString("evening-off")}));
    const std::string key = Canonical(folder / "a.kpt");
    g_Now = At(2031, 5, 7, 17, 59);
    EXPECT_EQ(std::string(GetServerUrl(key.c_str()).c_str()), "http://e.example/data/a.kpt");
    g_Now = At(2031, 5, 7, 18, 0);
    EXPECT_EQ(std::string(GetServerUrl(key.c_str()).c_str()), "/data/a.kpt") << "no weighted server";
    EXPECT_FALSE(server->AddTimeSlot("25:00", 10));
}

TEST_F(RegistryTest, DeactivationAndRetriesFollowTheServerOfTheUrl) {
    RegisterServer("A", {{"location", "http://cdn.example"}, {"candeactivate", "1"}, {"maxretry", "7"}});
    RegisterServer("B", {{"location", "http://cdn.example.org"}, {"maxretry", "3"}});
    RegisterServer("C", {{"location", "http://other.example"}, {"candeactivate", "0"}});
    ASSERT_TRUE(Register(folder / "a.kpt", 100));
    const std::string key = Canonical(folder / "a.kpt");
    struct Case {
        const char* url;
        const char* path;
        int32_t retries;
    };
    const Case cases[] = {
        {"http://unknown.example/x", key.c_str(), 2},
        {"http://cdn.example/x", "\\no\\such\\archive", 2},
        {"HTTP://CDN.EXAMPLE/x", key.c_str(), 7},
        {"http://cdn.example.org/x", key.c_str(), 3},  // the longer location, not its prefix "http://cdn.example"
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetMaxRetry(c.url, c.path), c.retries) << c.url;

    DeactivateServer("http://cdn.example.org/data/a.kpt", key.c_str());
    EXPECT_EQ(GetServerItem("A")->active, 1) << "a server whose location only prefixes another's stays";
    DeactivateServer("http://other.example/data/a.kpt", key.c_str());
    EXPECT_EQ(GetServerItem("C")->active, 1) << "candeactivate 0";
    DeactivateServer("http://cdn.example/data/a.kpt", key.c_str());
    EXPECT_EQ(GetServerItem("A")->active, 0);
    for (uint32_t draw : {0u, 50u, 99u, 150u}) {
        g_Draw = draw;
        EXPECT_NE(std::string(ChooseServer({CoreString("A"), CoreString("C")}).c_str()), "http://cdn.example");
    }
}

TEST_F(RegistryTest, ListingsSplitLocalPathsByDirectory) {
    ASSERT_TRUE(Register(folder / "Data/a.kpt", 10));
    ASSERT_TRUE(Register(folder / "Data/Sub", 0));
    ASSERT_TRUE(Register(folder / "Data/Sub/b.kpt", 20));
    ASSERT_TRUE(Register(folder / "Other/c.kpt", 30));
    const std::string directory = folder / "Data";
    TextList files = ListStreamedFiles(directory.c_str());
    TextList directories = ListStreamedDirectories((directory + "/").c_str());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(std::string(files[0].c_str()), "a.kpt");
    ASSERT_EQ(directories.size(), 1u);
    EXPECT_EQ(std::string(directories[0].c_str()), "Sub");
    EXPECT_TRUE(ListStreamedFiles((folder / "data").c_str()).empty()) << "names keep their case";
    ASSERT_EQ(ListStreamedFiles((directory + "/./Sub/../Sub").c_str()).size(), 1u);
}

TEST_F(RegistryTest, RegistrationRefusesWhatItCannotServeSafely) {
    const PieceLayout good{16384, 1048576};
    const PieceLayout zeroBlock{0, 1048576};
    const PieceLayout zeroPiece{16384, 0};
    const PieceLayout negative{-16384, 1048576};
    const PieceLayout uneven{16384, 1000000};
    const PieceLayout hugePieces{1, 1 << 30};
    struct Case {
        const char* name;
        std::string local;
        int64_t size;
        const PieceLayout* layout;
        const char* tag;
        bool ok;
    };
    const Case cases[] = {
        {"inside the folder", folder / "Data/a.kpt", 100, &good, "7", true},
        {"relative to the folder's parent", folder / "../escape.kpt", 100, &good, "7", false},
        {"outside", "/etc/passwd", 100, nullptr, "7", false},
        {"the folder itself", folder.path(), 100, nullptr, "7", false},
        {"a sibling sharing the prefix", folder.path() + "x/a.kpt", 100, nullptr, "7", false},
        {"block size 0", folder / "b.kpt", 100, &zeroBlock, "7", false},
        {"piece size 0", folder / "b.kpt", 100, &zeroPiece, "7", false},
        {"negative block", folder / "b.kpt", 100, &negative, "7", false},
        {"piece not a multiple of the block", folder / "b.kpt", 100, &uneven, "7", false},
        {"pieces too large for one buffer", folder / "b.kpt", 100, &hugePieces, "7", false},
        {"negative size", folder / "b.kpt", -1, nullptr, "7", false},
        {"size beyond any part file", folder / "b.kpt", int64_t(1) << 50, nullptr, "7", false},
        {"tag not a number", folder / "b.kpt", 100, nullptr, "7x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Register(c.local, c.size, {}, c.layout, c.tag), c.ok);
    }
    EXPECT_NE(FindArchiveItem(Canonical(folder / "Data/a.kpt").c_str()), nullptr);
    EXPECT_EQ(FindArchiveItem(Canonical(folder / "b.kpt").c_str()), nullptr);
}

TEST_F(RegistryTest, ServerLocationsAreHttpUnlessTheProgramProvidesThem) {
    struct Case {
        const char* location;
        bool fromManifest;
        bool fromProgram;
    };
    const Case cases[] = {
        {"http://cdn.example/base", true, true},
        {"HTTP://cdn.example", true, true},
        {"https://cdn.example", false, false},
        {"ftp://cdn.example", false, false},
        {"file:///etc", false, true},
        {"\\\\host\\share", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        EXPECT_EQ(RegisterServer("m", {{"location", c.location}}), c.fromManifest);
        EXPECT_EQ(RegisterLocalServer("p", c.location), c.fromProgram);
    }
    EXPECT_FALSE(GetServerItem("m")->SetAttribute(nullptr, "x"));
    EXPECT_FALSE(GetServerItem("m")->SetAttribute("colour", "x"));
    Manifests::ServerItem* fresh = GetServerItem("fresh");
    EXPECT_EQ(fresh->maxretry, 5);
    EXPECT_EQ(fresh->active, 1);
    EXPECT_EQ(fresh->PercentAt(0), 100);
}

} // namespace
