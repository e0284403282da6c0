/*
 * Checks the lines a headless view writes for each call, as plain text and as JSON, and which
 * program arguments switch that view on. The fixture replaces the clock with a counter the tests
 * advance by hand and opens a temporary file. A test builds its view on that file, calls it the
 * way a controller does, then reads everything back through Lines() and compares it in call order.
 * The option cases at the end need neither clock nor file and only compare parsed flags.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <string>
#include <vector>

#include "app/CHeadlessView.h"
#include "app/CProgramOptions.h"
#include "app/CProgressMeter.h"
#include "platform/Desktop.h"
#include "support/Clock.h"
#include "update/UpdateFailure.h"

namespace {

// Milliseconds, moved only by the tests, so the spacing of progress lines can be checked without
// waiting. SetUp puts it back to 5000, which keeps one test's steps out of the next.
uint32_t g_now = 0;
uint32_t FakeClock() { return g_now; }

// A view writing into a temporary file; Lines() reads what it wrote.
class HeadlessViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 5000;
        SetClockSource(&FakeClock);
        m_file = tmpfile();
        ASSERT_NE(m_file, nullptr);
    }
    void TearDown() override {
        SetClockSource(nullptr);
        fclose(m_file);
    }
    // Rewinding also flushes what the view wrote, which a stream needs between writing and
    // reading. Each call returns the file from its start. A line longer than the buffer would come
    // back in pieces, the first without its newline, and fail the check.
    std::vector<std::string> Lines() {
        std::vector<std::string> out;
        rewind(m_file);
        char buf[4096];
        while (fgets(buf, sizeof buf, m_file)) {
            std::string l = buf;
            EXPECT_EQ(l.back(), '\n');
            l.pop_back();
            out.push_back(l);
        }
        return out;
    }
    // Fills only the first file name and leaves countDone and countTotal at their defaults; a test
    // that needs the counts as numbers sets them itself.
    static ProgressDisplay Progress(int64_t done, int64_t total) {
        ProgressDisplay p;
        p.count = "1/2";
        p.fileName[0] = "data\\a.pak";
        p.bytes = done;
        p.total = total;
        p.bytesPerSecond = 512000;
        p.remainSeconds = 7;
        return p;
    }
    FILE* m_file = nullptr;
};

}  // namespace

// Progress is limited to one line a second, measured from the last line written. That one is at
// 5000, so the call at 5400 is dropped and the one at 6000 is written. At 6010 only 10 ms have
// passed, but done equals total, and that line must not be lost.
TEST_F(HeadlessViewTest, PlainLines) {
    CHeadlessView view(m_file, false);
    view.SetStateText("업데이트를 진행합니다.");
    view.RunStarted(2);
    view.ShowProgress(ProgressDisplay{});  // nothing begun: no line
    view.ShowProgress(Progress(0, 6000000000));
    g_now += 400;
    view.ShowProgress(Progress(100, 6000000000));  // within the second: no line
    g_now += 600;
    view.ShowProgress(Progress(3000000000, 6000000000));
    g_now += 10;
    view.ShowProgress(Progress(6000000000, 6000000000));  // the complete one always
    view.ShowFailure({"item", "http://m/game/2/a.zip", "status 404", "a.pak"}, 3070);
    // With nobody to answer, a question counts as cancelled and a plain notice as accepted. The
    // carriage return and the line feed of the next message each become a blank, hence the two
    // blanks in the expected line: one call must stay one line.
    EXPECT_EQ(view.ShowMessage("업데이트를 취소하시겠습니까?", true), platform::IDCANCEL);
    EXPECT_EQ(view.ShowMessage("line one\r\nline two", false), platform::IDOK);
    view.WriteSignal("SIGTERM");
    view.WriteExit(3, 3060);
    const std::vector<std::string> want = {
        "state: 업데이트를 진행합니다.",
        "run: 2 items to fetch",
        "progress: 1/2 data\\a.pak 0/6000000000 bytes 512000 B/s 7 s left",
        "progress: 1/2 data\\a.pak 3000000000/6000000000 bytes 512000 B/s 7 s left",
        "progress: 1/2 data\\a.pak 6000000000/6000000000 bytes 512000 B/s 7 s left",
        "error: item failed: a.pak from http://m/game/2/a.zip: status 404 (code 3070)",
        "message: 업데이트를 취소하시겠습니까? -> cancel",
        "message: line one  line two -> ok",
        "signal: SIGTERM",
        "exit: 3 (code 3060)",
    };
    EXPECT_EQ(Lines(), want);
}

// Every line has to parse as a JSON object of its own, so the quotes inside the state text must be
// escaped. The byte counts lie beyond 32 bits and would come back changed if they were narrowed on
// the way.
TEST_F(HeadlessViewTest, JsonLines) {
    CHeadlessView view(m_file, true);
    view.SetStateText("업데이트 파일을 검사합니다. 'a \"b\"'");
    view.ShowProgress(Progress(5000000000, 6000000000));
    // An empty failure still gives a readable text, chosen here for code 1020.
    view.ShowFailure({}, 1020);
    view.WriteExit(1, 1020);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 4u);
    std::vector<QJsonObject> o;
    for (const std::string& l : lines) {
        QJsonParseError e{};
        const QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(l), &e);
        ASSERT_EQ(e.error, QJsonParseError::NoError) << l;
        o.push_back(d.object());
    }
    EXPECT_EQ(o[0]["event"].toString(), "state");
    EXPECT_EQ(o[0]["text"].toString().toStdString(), "업데이트 파일을 검사합니다. 'a \"b\"'");
    EXPECT_EQ(o[1]["done"].toInteger(), 5000000000);
    EXPECT_EQ(o[1]["total"].toInteger(), 6000000000);
    EXPECT_EQ(o[1]["speed"].toInteger(), 512000);
    EXPECT_EQ(o[1]["remaining"].toInteger(), 7);
    // Unused file name slots are left out of the array.
    EXPECT_EQ(o[1]["files"].toArray().size(), 1);
    EXPECT_EQ(o[2]["text"].toString(), "no mirror delivered a version file (code 1020)");
    EXPECT_EQ(o[2]["code"].toInt(), 1020);
    EXPECT_EQ(o[3]["status"].toInt(), 1);
}

// What a launcher reads without knowing Korean: every line's event, the state's and the
// message's stable code, the item counts as numbers and paths with '/'.
TEST_F(HeadlessViewTest, JsonLinesForLaunchers) {
    // The codes must hold although file names, counts and error numbers inside the texts vary; a
    // text that matches none gets "text".
    CHeadlessView view(m_file, true);
    const struct {
        const char* text;
        const char* code;
    } states[] = {
        {"업데이트를 생성합니다.", "creating"},
        {"업데이트를 시작합니다.", "starting"},
        {"업데이트 파일을 검사합니다. 'data\\a.pak'", "checking"},
        {"업데이트를 진행합니다.", "running"},
        {"업데이트가 완료되었습니다.", "done"},
        {"업데이트를 재시도 합니다. (1,코드:3010)", "retrying"},
        {"업데이트가 실패하였습니다. (코드:3070)", "failed"},
        {"업데이트 시작이 실패하였습니다. (코드:2010)", "start_failed"},
        {"업데이트 생성이 실패하였습니다. (코드:1020)", "create_failed"},
        {"something else", "text"},
    };
    for (const auto& c : states) view.SetStateText(c.text);
    view.ShowMessage("'/opt/game/client'(을)를 실행 할 수 없습니다.", false);
    view.ShowMessage(
        "프로그램이 중복실행되었습니다.\r\n\r\n실행중인 프로그램을 강제 종료하시겠습니까?", true);
    // In JSON the count comes from these two numbers, not from the "1/2" text that the plain line
    // shows.
    ProgressDisplay p = Progress(10, 20);
    p.countDone = 1;
    p.countTotal = 2;
    view.ShowProgress(p);
    view.ShowFailure({"item", "http://m/game/2/a.zip", "status 404", "data\\a.pak"}, 3070);
    std::vector<QJsonObject> o;
    for (const std::string& l : Lines()) {
        QJsonParseError e{};
        const QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(l), &e);
        ASSERT_EQ(e.error, QJsonParseError::NoError) << l;
        o.push_back(d.object());
        EXPECT_TRUE(o.back()["event"].isString()) << l;
    }
    const size_t n = std::size(states);
    // Ten states come first, then two messages, one progress line and one failure, so those four
    // sit at n to n + 3. A missing line would shift them all, which is why a wrong size ends the
    // test here.
    ASSERT_EQ(o.size(), n + 4);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(o[i]["event"].toString(), "state");
        EXPECT_EQ(o[i]["code"].toString().toStdString(), states[i].code) << states[i].text;
    }
    EXPECT_EQ(o[n]["code"].toString(), "program_not_started");
    EXPECT_EQ(o[n + 1]["code"].toString(), "other_copy");
    EXPECT_EQ(o[n + 1]["answer"].toString(), "cancel");
    EXPECT_TRUE(o[n + 2]["count"].isDouble());
    EXPECT_EQ(o[n + 2]["count"].toInt(), 1);
    EXPECT_EQ(o[n + 2]["items"].toInt(), 2);
    // The name went in with a backslash; plain lines keep it, JSON lines turn it into '/'.
    EXPECT_EQ(o[n + 2]["files"].toArray(), QJsonArray{"data/a.pak"});
    EXPECT_EQ(o[n + 3]["file"].toString(), "data/a.pak");
}

// Options count only in an unbroken run right after the program name. The first argument that is
// not a known option ends it, be it "/app_param" or the unknown "--frobnicate", so a "--headless"
// behind either is not taken.
TEST(ProgramOptions, LeadingDoubleDashArgumentsOnly) {
    using Args = std::vector<std::string>;
    const struct {
        Args args;
        bool headless, json, help, version;
    } cases[] = {
        {{"updater"}, false, false, false, false},
        {{"updater", "--headless", "--json"}, true, true, false, false},
        {{"updater", "--json", "--headless", "/app_param", "-x"}, true, true, false, false},
        {{"updater", "/app_param", "--headless"}, false, false, false, false},
        {{"updater", "/ui_test", "--help"}, false, false, false, false},
        {{"updater", "--frobnicate", "--headless"}, false, false, false, false},
        {{"updater", "--help", "--version"}, false, false, true, true},
    };
    for (const auto& c : cases) {
        const CProgramOptions o = CProgramOptions::Parse(c.args);
        EXPECT_EQ(o.headless, c.headless) << c.args.size();
        EXPECT_EQ(o.json, c.json) << c.args.size();
        EXPECT_EQ(o.help, c.help) << c.args.size();
        EXPECT_EQ(o.version, c.version) << c.args.size();
    }
}
