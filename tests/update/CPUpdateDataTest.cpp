// The item list readers, item name rule and mirror sort, without a network.
#include <climits>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "EngineTestUtil.h"
#include "platform/FileTime.h"
#include "update/CPUpdate.h"
#include "update/CRunQueue.h"
#include "update/CWorkerOutbound.h"
#include "update/UpdateFailure.h"

namespace {

std::vector<U_ITEM> ThreeItems() {
    return {MakeItem("a.txt", "f/a.txt.zip", 1), MakeItem("dir\\b.txt", "f/dir/b.txt.zip", 2),
            MakeItem("c/d.bin", "f/c/d.bin.zip", 3)};
}

}  // namespace

TEST(UpdateData, LoadHeaderAndLoadItem) {
    CUpdateSandbox box;
    CPUpdate engine;
    const std::string good = DatBytes(MakeHeader("game", 7, 3), ThreeItems());
    U_HEADER bad_version = MakeHeader("game", 7, 3);
    bad_version.u_version = 1001;
    U_HEADER bad_magic = MakeHeader("game", 7, 3);
    memcpy(bad_magic.fourcc, "UDAX", 4);

    struct Case {
        const char* file;
        std::string bytes;
        int header_ok;
        int item_ok;
        size_t items_after;  // array size after LoadItem
        const char* item_line;
    } cases[] = {
        {"good.dat", good, 1, 1, 3, "LoadItem : name:game, version:7, item_count:3"},
        {"empty_list.dat", DatBytes(MakeHeader("game", 7, 0), {}), 1, 1, 0, "item_count:0"},
        {"extra.dat", good + std::string(500, 'z'), 1, 1, 3, "LoadItem : name:game"},
        // A format error leaves the array as it was (3 from extra.dat).
        {"u_version.dat", DatBytes(bad_version, ThreeItems()), 0, 0, 3,
         "LoadItem : file fourcc or u_version error (file:u_version.dat)"},
        {"magic.dat", DatBytes(bad_magic, ThreeItems()), 0, 0, 3,
         "LoadItem : file fourcc or u_version error (file:magic.dat)"},
        {"short_header.dat", good.substr(0, 100), 0, 0, 3,
         "LoadItem : file fourcc or u_version error (file:short_header.dat)"},
        {"zero_length.dat", "", 0, 0, 3,
         "LoadItem : file fourcc or u_version error (file:zero_length.dat)"},
        {"cut_in_record1.dat", good.substr(0, U_HEADER_SIZE + U_ITEM_SIZE + 500), 1, 0, 1,
         "LoadItem : file read error (file:cut_in_record1.dat)"},
        {"negative.dat", DatBytes(MakeHeader("game", 7, -1), ThreeItems()), 1, 0, 0,
         "LoadItem : file fourcc or u_version error (file:negative.dat)"},
        // A count whose records no list can hold is a format error, as a negative one; a
        // count the format allows but the file lacks is a short file.
        {"huge.dat", DatBytes(MakeHeader("game", 7, INT_MAX), ThreeItems()), 1, 0, 0,
         "LoadItem : file fourcc or u_version error (file:huge.dat)"},
        {"just_too_many.dat", DatBytes(MakeHeader("game", 7, U_ITEM_MAX_COUNT + 1), ThreeItems()),
         1, 0, 0, "LoadItem : file fourcc or u_version error (file:just_too_many.dat)"},
        {"most_allowed.dat", DatBytes(MakeHeader("game", 7, U_ITEM_MAX_COUNT), ThreeItems()), 1, 0,
         3, "LoadItem : file read error (file:most_allowed.dat)"},
        {"most_negative.dat", DatBytes(MakeHeader("game", 7, INT_MIN), {}), 1, 0, 0,
         "LoadItem : file fourcc or u_version error (file:most_negative.dat)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        WriteFile(c.file, c.bytes);
        EXPECT_EQ(engine.LoadHeader(c.file), c.header_ok);
        EXPECT_EQ(engine.LoadItem(c.file), c.item_ok);
        EXPECT_EQ(engine.GetItems().size(), c.items_after);
        EXPECT_NE(box.Log().find(c.item_line), std::string::npos) << box.Log();
        if (c.items_after > 0) {
            EXPECT_STREQ(engine.GetItems()[0].file_name, "a.txt");
        }
        if (!c.header_ok) {
            EXPECT_NE(
                box.Log().find(std::string("LoadHeader : file fourcc or u_version error (file:") +
                               c.file + ")"),
                std::string::npos);
        }
    }
    EXPECT_EQ(engine.LoadHeader("missing.dat"), 0);
    EXPECT_EQ(engine.LoadItem("missing.dat"), 0);
    EXPECT_NE(box.Log().find("[2] "), std::string::npos);
    EXPECT_NE(box.Log().find("LoadHeader : file open error (file:missing.dat)"), std::string::npos);
    EXPECT_NE(box.Log().find("LoadItem : file open error (file:missing.dat)"), std::string::npos);

    // LoadHeader leaves the item array as it was.
    ASSERT_EQ(engine.LoadItem("good.dat"), 1);
    ASSERT_EQ(engine.LoadHeader("empty_list.dat"), 1);
    EXPECT_EQ(engine.GetItems().size(), 3u);
    EXPECT_EQ(engine.GetHeader().item_count, 0);
    // Records are kept byte for byte.
    EXPECT_EQ(memcmp(&engine.GetItems()[1], good.data() + U_HEADER_SIZE + U_ITEM_SIZE, U_ITEM_SIZE),
              0);
}

// Seeded mutations of a valid list: no crash, and never more records in memory than the
// file holds.
TEST(UpdateData, MutatedListsAreReadSafely) {
    CUpdateSandbox box;
    CPUpdate engine;
    std::vector<U_ITEM> items;
    for (int i = 0; i < 6; ++i)
        items.push_back(MakeItem("f" + std::to_string(i), "u" + std::to_string(i)));
    const std::string good = DatBytes(MakeHeader("n", 1, 6), items);
    WriteFile("none.dat", DatBytes(MakeHeader("n", 1, 0), {}));
    std::mt19937 rng(20261218);
    for (int iter = 0; iter < 1500; ++iter) {
        ASSERT_EQ(engine.LoadItem("none.dat"), 1);  // empties the array
        std::string b = good;
        switch (rng() % 4) {
            case 0:  // random bytes
                for (int k = 0, n = 1 + int(rng() % 16); k < n; ++k)
                    b[rng() % b.size()] = char(rng());
                break;
            case 1:  // truncation
                b.resize(rng() % (b.size() + 1));
                break;
            case 2: {  // item count
                int32_t count = int32_t(rng());
                memcpy(&b[12], &count, 4);
                break;
            }
            default:  // header fields
                b[rng() % 16] = char(rng());
                break;
        }
        WriteFile("m.dat", b);
        int h = engine.LoadHeader("m.dat");
        int l = engine.LoadItem("m.dat");
        size_t held =
            b.size() > size_t(U_HEADER_SIZE) ? (b.size() - U_HEADER_SIZE) / U_ITEM_SIZE : 0;
        ASSERT_LE(engine.GetItems().size(), held) << "iteration " << iter;
        if (l) {
            EXPECT_EQ(h, 1);
            EXPECT_EQ(engine.GetItems().size(), size_t(engine.GetHeader().item_count));
        }
    }
}

TEST(UpdateData, ItemNamesStayInsideTheProgramFolder) {
    struct Case {
        const char* name;
        bool safe;
    } cases[] = {
        {"a.txt", true},
        {"dir/sub/a.txt", true},
        {"dir\\sub\\a.txt", true},
        {"..a/b..", true},
        {"", false},
        {"../a.txt", false},
        {"..\\a.txt", false},
        {"a/../../b", false},
        {"a\\..\\b", false},
        {"/etc/passwd", false},
        {"\\abs", false},
        {"C:\\x.txt", false},
        {"..", false},
        {"a/..", false},
        // The engine's working folders, however they are spelt; the same names deeper down
        // are ordinary folders.
        {"~u_stage/x", false},
        {"~u_part/KEY.inf", false},
        {"~U_PART\\KEY.inf", false},
        {"./~u_part/KEY.inf", false},
        {".//~u_stage", false},
        {"data/~u_part/x", true},
        {"~u_partly", true},
    };
    for (const Case& c : cases) EXPECT_EQ(CPUpdate::IsSafeItemName(c.name), c.safe) << c.name;
    char unterminated[512];
    memset(unterminated, 'a', sizeof unterminated);
    EXPECT_FALSE(CPUpdate::IsSafeItemName(unterminated));
}

TEST(UpdateData, MirrorSortIsTheExchangeSort) {
    using P = CPUpdate::MirrorTime;
    const int32_t X = INT32_MAX;
    struct Case {
        std::vector<int32_t> times;
        std::vector<int32_t> slots;  // slot order after the sort
    } cases[] = {
        {{X, X, 30, X}, {2, 1, 0, 3}},  // only slot 2 answered (failed slots keep exchange order)
        {{80, 40, X, X}, {1, 0, 2, 3}},
        {{50, 50, X, 20}, {3, 1, 0, 2}},  // equal times ordered by the exchange sort, not slot
        {{X, X, X, X}, {0, 1, 2, 3}},
        {{0, 5, 5, 5}, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        P pairs[4];
        for (int i = 0; i < 4; ++i) pairs[i] = {c.times[i], i};
        CPUpdate::SortMirrors(pairs);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(pairs[i].slot, c.slots[i]) << "position " << i;
        for (int i = 1; i < 4; ++i) EXPECT_LE(uint32_t(pairs[i - 1].time), uint32_t(pairs[i].time));
    }
}

namespace {

// The time rule as written: both times to local file time with the offset now, to calendar
// fields, to seconds by mktime; the difference plus the fixed correction; fetched at 60 s.
bool FetchedByDefinition(const platform::FILETIME& record, const platform::FILETIME& installed) {
    auto seconds = [](const platform::FILETIME& ft, int64_t& out) {
        platform::FILETIME local;
        platform::SYSTEMTIME st;
        if (!platform::FileTimeToLocalFileTime(ft, local) ||
            !platform::FileTimeToSystemTime(local, st))
            return false;
        st.wMilliseconds = 0;
        out = platform::MkTimeLocal(st);
        return out != -1;
    };
    int64_t r, i;
    if (!seconds(record, r) || !seconds(installed, i)) return true;
    platform::TIME_ZONE_INFORMATION tzi;
    const bool daylight = platform::GetTimeZoneInformation(tzi) == platform::TIME_ZONE_ID_DAYLIGHT;
    int64_t d =
        r - i + int64_t(tzi.Bias + 540) * 60 + (daylight ? int64_t(tzi.DaylightBias) * 60 : 0);
    int32_t m = int32_t(uint32_t(uint64_t(d)));
    return std::llabs(int64_t(m)) >= 60;
}

}  // namespace

// Random times in zones with and without daylight time, many near a change of offset: the
// check decides exactly as the rule's definition does.
TEST(UpdateData, TimeRuleMatchesItsDefinition) {
    CUpdateSandbox box;
    const char* old_tz = getenv("TZ");
    const std::string saved = old_tz ? old_tz : "";
    for (const char* zone :
         {"Asia/Seoul", "UTC", "America/New_York", "Australia/Lord_Howe", "Europe/Berlin"}) {
        SCOPED_TRACE(zone);
        setenv("TZ", zone, 1);
        tzset();
        std::mt19937_64 rng(std::hash<std::string>{}(zone));
        std::vector<U_ITEM> items;
        std::vector<bool> expected;
        for (int i = 0; i < 400; ++i) {
            // Around 02:00 on March and October/November Sundays of 2000-2030, or anywhere.
            int64_t base = int64_t(946684800 + rng() % (30ull * 365 * 86400));
            if (i % 2 == 0) {
                tm t{};
                t.tm_year = 100 + int(rng() % 30);
                t.tm_mon = (i % 4 == 0) ? 2 : 10;
                t.tm_mday = 1 + int(rng() % 14);
                t.tm_hour = 1 + int(rng() % 3);
                t.tm_isdst = -1;
                base = int64_t(timegm(&t)) - int64_t(rng() % 86400) + 43200;
            }
            // A third of the records lie within 90 s of agreeing with the installed time.
            const int64_t correction = (-platform::GetLocalUtcOffsetSeconds() / 60 + 540) * 60;
            const int64_t installed = base;
            const int64_t record = i % 3 == 0 ? installed - correction + int64_t(rng() % 180) - 90
                                              : installed + int64_t(rng() % 7200) - 3600;
            std::string name = "t" + std::to_string(i);
            WriteFile(name, "x", time_t(installed));
            U_ITEM it = MakeItem(name, "u", 1);
            it.file_time = platform::FileTimeFromUnix(record, int64_t(rng() % 1000000000));
            items.push_back(it);
            platform::FILETIME inst;
            ASSERT_TRUE(platform::GetFileTimeByName(name, nullptr, nullptr, &inst));
            expected.push_back(FetchedByDefinition(it.file_time, inst));
        }
        WriteFile("u_dat.dat", DatBytes(MakeHeader("g", 1, int32_t(items.size())), items));
        CPUpdate engine;
        ASSERT_EQ(engine.LoadItem("u_dat.dat"), 1);
        ASSERT_EQ(engine.CheckDownloadItem(0), 1);
        std::set<std::string> queued;
        for (const U_ITEM& it : engine.GetQueue()) queued.insert(it.file_name);
        int fetched = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(queued.count(items[i].file_name) == 1, expected[i]) << items[i].file_name;
            fetched += expected[i];
        }
        EXPECT_GT(fetched, 0);
        EXPECT_LT(fetched, int(items.size()));
    }
    if (old_tz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// The observers forward reports with the item's file name and begin their attempt in the run
// queue, which keeps the remaining count: once per attempt, and an attempt cut short counts
// as not begun again when it ends.
TEST(UpdateData, ObserverKeepsTheRemainingCount) {
    CUpdateSandbox box;
    CPUpdate engine;
    CRecorder rec;
    engine.SetOutbound(&rec);
    WriteFile("u_dat.dat",
              DatBytes(MakeHeader("g", 1, 2), {MakeItem("m1", "u1", 1), MakeItem("m2", "u2", 1)}));
    ASSERT_EQ(engine.LoadItem("u_dat.dat"), 1);
    ASSERT_EQ(engine.CheckDownloadItem(0), 1);
    ASSERT_EQ(engine.GetRemainCount(), 2);

    std::atomic<int32_t> remaining{engine.GetRemainCount()};
    CRunQueue queue(remaining, nullptr, {});
    const std::deque<U_ITEM> queued = engine.GetQueue();
    std::deque<const U_ITEM*> views;
    for (const U_ITEM& item : queued) views.push_back(&item);
    queue.Fill(views);
    const std::atomic<IUpdateOutbound*> outbound{&rec};
    CWorkerOutbound observer(1, outbound);
    const U_ITEM named = MakeItem("dir/item.bin", "u1", 1);
    const int32_t first = queue.Next(1).attempt;
    observer.SetItem(named, &queue, first);
    observer.OnDownloadBegin("remote/ignored.zip", 10);
    EXPECT_EQ(remaining.load(), 1);
    observer.OnDownloadProgress("remote/ignored.zip", 4, 4, 10);
    observer.OnDownloadEnd("remote/ignored.zip", 4, 10);  // cut short
    queue.End(first, true, 1);
    EXPECT_EQ(remaining.load(), 2);
    const int32_t second = queue.Next(1).attempt, third = queue.Next(1).attempt;
    observer.SetItem(named, &queue, second);
    for (int i = 0; i < 2; ++i) observer.OnDownloadBegin("r", 10);
    observer.SetItem(named, &queue, third);
    observer.OnDownloadBegin("r", 10);
    EXPECT_EQ(remaining.load(), 0);
    observer.OnDownloadEnd("r", 10, 10);
    queue.End(second, false, 1);
    queue.End(third, false, 1);
    EXPECT_EQ(remaining.load(), 0);
    EXPECT_TRUE(queue.CheckCount());
    EXPECT_EQ(rec.begun, std::vector<std::string>(4, "dir/item.bin"));
    EXPECT_EQ(rec.beginsByWorker[1], 4);
    EXPECT_EQ(rec.progressBytes, 4);
    EXPECT_EQ(rec.endsOfItems, (std::vector<std::pair<std::string, bool>>{{"dir/item.bin", false},
                                                                          {"dir/item.bin", true}}));
}

// A stop seen during the check ends it after the current record, enabled or not: result 0,
// the queue and totals as far as they got, the remaining count not set.
TEST(UpdateData, StopEndsTheCheckAfterTheCurrentRecord) {
    CUpdateSandbox box;
    U_ITEM disabled = MakeItem("off", "u0", 1);
    disabled.enabled = 0;
    struct Case {
        std::vector<U_ITEM> items;
        std::vector<std::string> checked;  // also what is queued: every file is missing
    } cases[] = {
        {{disabled, MakeItem("a", "ua", 1), MakeItem("b", "ub", 1)}, {}},
        {{MakeItem("a", "ua", 1), MakeItem("b", "ub", 1)}, {"a"}},
    };
    for (const Case& c : cases) {
        WriteFile("u_dat.dat", DatBytes(MakeHeader("g", 1, int32_t(c.items.size())), c.items));
        CPUpdate engine;
        CRecorder rec;
        engine.SetOutbound(&rec);
        ASSERT_EQ(engine.LoadItem("u_dat.dat"), 1);
        engine.Stop();  // nothing runs: only sets cancel
        EXPECT_EQ(engine.CheckDownloadItem(0), 0);
        EXPECT_EQ(rec.checked, c.checked);
        std::vector<std::string> queued;
        for (const U_ITEM& it : engine.GetQueue()) queued.push_back(it.file_name);
        EXPECT_EQ(queued, c.checked);
        EXPECT_EQ(engine.GetTotalCount(), int(c.checked.size()));
        EXPECT_EQ(engine.GetRemainCount(), 0);
    }
}

TEST(UpdateData, FailureLines) {
    const struct {
        UpdateFailure failure;
        int code;
        const char* line;
    } cases[] = {
        {{"version file", "http://m/game/u_ver.dat", "network error", "u_ver.dat"},
         1020,
         "version file failed: u_ver.dat from http://m/game/u_ver.dat: network error (code 1020)"},
        {{"local item list", "", "missing or unreadable", "u_dat.dat"},
         1010,
         "local item list failed: u_dat.dat: missing or unreadable (code 1010)"},
        {{"mirror connection", "http://m", "channel not opened", ""},
         3010,
         "mirror connection failed: http://m: channel not opened (code 3010)"},
        {{}, 3060, "cancelled (code 3060)"},
        {{}, 3070, "items were left unfetched (code 3070)"},
        {{}, 42, "failed (code 42)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.failure.Line(c.code), c.line);
}
