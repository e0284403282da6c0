// u_publish's command line: both value forms, each command's options and help, the program's
// version, the signing defaults (refused unsigned, default expiry, --expires 0), the
// passphrase of a protected key, --json, and the progress line's cut of wide names.
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CConsoleProgress.h"
#include "CPublishArgs.h"
#include "CPublishReport.h"
#include "CTempDir.h"
#include "TestUtil.h"

using testutil::ReadFile;
using testutil::RunCommand;
using testutil::WriteFile;

namespace {

CPublishArgs::Result Parse(std::vector<std::string> words, ToolArgs& args, std::string& error) {
    words.insert(words.begin(), "u_publish");
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    return CPublishArgs::Parse(int(argv.size()), argv.data(), args, error);
}

const std::vector<std::string> kBase = {"--release", "rel", "--name", "game",
                                        "--version", "7",   "--out",  "www"};

std::vector<std::string> With(std::vector<std::string> extra) {
    std::vector<std::string> words = kBase;
    words.insert(words.end(), extra.begin(), extra.end());
    return words;
}

struct ToolRun {
    int code = -1;
    std::string out;  // stdout
    std::string err;  // stderr
};

ToolRun RunTool(const std::string& args, const std::string& env = "") {
    CTempDir tmp;
    const std::string err = tmp / "stderr";
    auto [code, out] =
        RunCommand("{ " + env + " " + U_PUBLISH_EXE + " " + args + " 2>'" + err + "'; }");
    return {code, out, ReadFile(err)};
}

}  // namespace

TEST(PublishArgs, BothValueFormsAndAbbreviationsReadTheSame) {
    const std::vector<std::vector<std::string>> forms = {
        With({"--mirror", "http://a/", "--mirror", "http://b/", "--sign-key", "k", "--expires",
              "9", "--force", "--dry-run", "--json"}),
        {"--release=rel", "--name=game", "--version=7", "--out=www", "--mirror=http://a/",
         "--mirror=http://b/", "--sign-key=k", "--expires=9", "--force", "--dry-run", "--json"},
        {"publish", "--rel", "rel", "--na=game", "--vers", "7", "--ou", "www", "--mi",
         "http://a/", "--mirror", "http://b/", "--sign=k", "--exp=9", "--fo", "--dry", "--js"},
    };
    for (const auto& words : forms) {
        SCOPED_TRACE(words[0]);
        ToolArgs a;
        std::string error;
        ASSERT_EQ(Parse(words, a, error), CPublishArgs::OK) << error;
        EXPECT_EQ(a.command, ToolCommand::Publish);
        const PublishOptions& p = a.publish;
        EXPECT_EQ(std::vector<std::string>({p.release, p.name, p.out, p.sign_key}),
                  std::vector<std::string>({"rel", "game", "www", "k"}));
        EXPECT_EQ(p.version, 7);
        EXPECT_EQ(p.mirrors, (std::vector<std::string>{"http://a/", "http://b/"}));
        EXPECT_EQ(p.expires_days, 9);
        EXPECT_TRUE(p.force && p.dry_run && a.json);
        EXPECT_TRUE(a.warnings.empty());
    }
}

TEST(PublishArgs, CommandsHelpVersionAndErrors) {
    const struct {
        const char* what;
        std::vector<std::string> words;
        CPublishArgs::Result result;
        ToolCommand command;
        const char* says;  // a fragment of the error
    } cases[] = {
        {"version alone", {"--version"}, CPublishArgs::VERSION, ToolCommand::Publish, ""},
        {"help", {"--help"}, CPublishArgs::HELP, ToolCommand::Publish, ""},
        {"help among others", With({"-h"}), CPublishArgs::HELP, ToolCommand::Publish, ""},
        {"keygen help", {"keygen", "--help"}, CPublishArgs::HELP, ToolCommand::Keygen, ""},
        {"verify help", {"verify", "--he"}, CPublishArgs::HELP, ToolCommand::Verify, ""},
        {"keygen", {"keygen", "--out=keys"}, CPublishArgs::OK, ToolCommand::Keygen, ""},
        {"keygen without --out", {"keygen"}, CPublishArgs::ERROR, ToolCommand::Keygen,
         "--out DIR is required"},
        {"keygen takes no --name", {"keygen", "--out", "k", "--name", "x"}, CPublishArgs::ERROR,
         ToolCommand::Keygen, "unknown argument"},
        {"verify", {"verify", "--out", "www", "--name=game", "--public-key", "AAAA"},
         CPublishArgs::OK, ToolCommand::Verify, ""},
        {"verify without key", {"verify", "--out", "www", "--name", "game"},
         CPublishArgs::ERROR, ToolCommand::Verify, "--public-key are required"},
        {"version without a number", {"--name", "g", "--version"}, CPublishArgs::ERROR,
         ToolCommand::Publish, "--version needs a value"},
        {"value for a switch", With({"--unsigned", "--force=yes"}), CPublishArgs::ERROR,
         ToolCommand::Publish, "--force takes no value: --force=yes"},
        {"ambiguous abbreviation", With({"--sign-key", "k", "--pass", "X"}),
         CPublishArgs::ERROR, ToolCommand::Publish, "unknown argument"},
        {"a word that is no option", With({"--unsigned", "extra"}), CPublishArgs::ERROR,
         ToolCommand::Publish, "unexpected argument: extra"},
        {"missing --out", {"--release", "r", "--name", "n", "--version", "1", "--unsigned"},
         CPublishArgs::ERROR, ToolCommand::Publish, "are required"},
        {"unsigned without saying so", With({"--mirror", "http://a/"}), CPublishArgs::ERROR,
         ToolCommand::Publish, "give --unsigned to publish it unsigned"},
        {"unsigned and a key", With({"--unsigned", "--sign-key", "k"}), CPublishArgs::ERROR,
         ToolCommand::Publish, "exclude each other"},
        {"expiry without a key", With({"--unsigned", "--expires", "0"}), CPublishArgs::ERROR,
         ToolCommand::Publish, "--expires needs --sign-key"},
        {"expiry over the cap", With({"--sign-key", "k", "--expires", "36501"}),
         CPublishArgs::ERROR, ToolCommand::Publish, "from 0 (no expiry) to 36500"},
        {"passphrase without a key", With({"--unsigned", "--passphrase-env", "P"}),
         CPublishArgs::ERROR, ToolCommand::Publish, "need --sign-key"},
        {"two passphrase sources",
         With({"--sign-key", "k", "--passphrase-env", "P", "--passphrase-file", "f"}),
         CPublishArgs::ERROR, ToolCommand::Publish, "not both"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ToolArgs a;
        std::string error;
        EXPECT_EQ(Parse(c.words, a, error), c.result) << error;
        EXPECT_EQ(a.command, c.command);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    // "--version" with the other options is the release's number.
    ToolArgs a;
    std::string error;
    ASSERT_EQ(Parse(With({"--unsigned", "--mirror", "http://a/"}), a, error), CPublishArgs::OK);
    EXPECT_EQ(a.publish.version, 7);
}

TEST(PublishArgs, SignedListsExpireByDefaultAndTheGapsAreWarnedAbout) {
    const struct {
        const char* what;
        std::vector<std::string> extra;
        int32_t expires_days;
        std::vector<std::string> warns;  // a fragment of each warning, in order
    } cases[] = {
        {"signed", {"--sign-key", "k", "--mirror", "http://a/"}, kDefaultExpiryDays, {}},
        {"signed for 3 days", {"--sign-key", "k", "--expires", "3", "--mirror", "http://a/"}, 3,
         {}},
        {"never expiring", {"--sign-key", "k", "--expires", "0", "--mirror", "http://a/"}, 0,
         {"--expires 0: the list never expires"}},
        {"unsigned", {"--unsigned", "--mirror", "http://a/"}, 0, {}},
        {"no mirror", {"--sign-key", "k"}, kDefaultExpiryDays, {"no --mirror"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ToolArgs a;
        std::string error;
        ASSERT_EQ(Parse(With(c.extra), a, error), CPublishArgs::OK) << error;
        EXPECT_EQ(a.publish.expires_days, c.expires_days);
        ASSERT_EQ(a.warnings.size(), c.warns.size());
        for (size_t i = 0; i < c.warns.size(); ++i)
            EXPECT_NE(a.warnings[i].find(c.warns[i]), std::string::npos) << a.warnings[i];
    }
}

TEST(PublishArgs, ThePassphraseComesFromTheEnvironmentOrAFile) {
    CTempDir tmp;
    WriteFile(tmp / "pass", "s3cret phrase\r\nsecond line\n");
    WriteFile(tmp / "empty", "\n");
    setenv("UPUBLISH_TEST_PASS", "from env", 1);
    setenv("UPUBLISH_TEST_EMPTY", "", 1);
    const struct {
        PassphraseSource source;
        bool ok;
        const char* want;  // the passphrase, or a fragment of the error
    } cases[] = {
        {{}, true, ""},
        {{"UPUBLISH_TEST_PASS", ""}, true, "from env"},
        {{"", tmp / "pass"}, true, "s3cret phrase"},
        {{"UPUBLISH_TEST_EMPTY", ""}, false, "UPUBLISH_TEST_EMPTY is not set or empty"},
        {{"UPUBLISH_TEST_UNSET_NAME", ""}, false, "is not set or empty"},
        {{"", tmp / "empty"}, false, "empty first line"},
        {{"", tmp / "none"}, false, "cannot read the passphrase file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.env + c.source.file);
        std::string pass, error;
        EXPECT_EQ(CPublishArgs::ReadPassphrase(c.source, pass, error), c.ok);
        if (c.ok) {
            EXPECT_EQ(pass, c.want);
        } else {
            EXPECT_NE(error.find(c.want), std::string::npos) << error;
        }
    }
}

// The program end to end: --version, the per-command help, a key protected by a passphrase,
// the refused unsigned publication, and --json alone on stdout.
TEST(PublishArgs, TheProgramSignsWithAProtectedKeyAndReportsAsJson) {
    CTempDir tmp;
    WriteFile(tmp / "rel/readme.txt", "hello");
    WriteFile(tmp / "rel/데이터/한글 이름.txt", "korean");
    ToolRun version = RunTool("--version");
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.rfind("u_publish ", 0), 0u) << version.out;
    ToolRun help = RunTool("verify --help");
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.rfind("usage: u_publish verify --out ROOT", 0), 0u) << help.out;

    const std::string env = "UPUBLISH_KEY_PASS='correct horse'";
    ToolRun keygen = RunTool("keygen --out=" + tmp / "keys" + " --passphrase-env UPUBLISH_KEY_PASS",
                         env);
    ASSERT_EQ(keygen.code, 0) << keygen.err;
    EXPECT_NE(ReadFile(tmp / "keys/u_sign.key").find("BEGIN ENCRYPTED PRIVATE KEY"),
              std::string::npos);
    WriteFile(tmp / "wrong", "battery staple\n");
    WriteFile(tmp / "right", "correct horse\n");

    const std::string base = "--release " + tmp / "rel" + " --name game --out " + tmp / "www" +
                             " --mirror http://127.0.0.1:1/ --sign-key " + tmp / "keys/u_sign.key";
    const struct {
        const char* what;
        std::string args;
        int code;
        const char* err;  // a fragment of stderr
    } refused[] = {
        {"no passphrase", base + " --version 1", 1, "is protected by a passphrase, and none"},
        {"wrong passphrase", base + " --version 1 --passphrase-file " + tmp / "wrong", 1,
         "cannot be opened with this passphrase"},
        {"unsigned", "--release " + tmp / "rel" + " --name game --out " + tmp / "www" +
             " --version 1",
         2, "no --sign-key: an unsigned list lets whoever controls a mirror change what"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        ToolRun r = RunTool(c.args);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(tmp / "www/game/u_ver.dat"));
    }

    const int64_t before = time(nullptr);
    ToolRun r = RunTool(base + " --version=1 --json --passphrase-file=" + tmp / "right");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
    // The object's fields in order; the key id and the expiry vary.
    const std::string head =
        "{\"ok\":true,\"name\":\"game\",\"version\":1,\"dry_run\":false,\"items\":2,"
        "\"bytes\":11,";
    EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
    for (const char* field : {"\"mirrors\":[\"http://127.0.0.1:1/\"],\"signed\":true,\"key_id\":\"",
                              "\"shifted\":[],\"against\":null,\"warnings\":[]}"})
        EXPECT_NE(r.out.find(field), std::string::npos) << r.out;
    const size_t at = r.out.find("\"expiry\":");
    ASSERT_NE(at, std::string::npos);
    const long long expiry = std::stoll(r.out.substr(at + 9));
    EXPECT_GE(expiry, before + int64_t(kDefaultExpiryDays) * 86400);
    EXPECT_LE(expiry, time(nullptr) + int64_t(kDefaultExpiryDays) * 86400);

    // A failure in JSON as well, its reason on stderr too.
    ToolRun again = RunTool(base + " --version 1 --json --passphrase-file " + tmp / "right");
    EXPECT_EQ(again.code, 1);
    EXPECT_EQ(again.out.rfind("{\"ok\":false,\"error\":\"version 1 is already published in ", 0),
              0u)
        << again.out;
    EXPECT_NE(again.err.find("version 1 is already published"), std::string::npos);
}

TEST(PublishReport, JsonStringsEscapeAndStayUtf8) {
    const struct {
        std::string text, json;
    } cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
        {"tab\tnl\n\x01", "\"tab\\u0009nl\\u000a\\u0001\""},
        {"데이터/한글.txt", "\"데이터/한글.txt\""},
        {"bad\xff\xc3(", "\"bad\xef\xbf\xbd\xef\xbf\xbd(\""},   // not UTF-8: U+FFFD each
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(CPublishReport::JsonString(c.text), c.json) << c.text;
}

TEST(ConsoleProgress, LongNamesAreCutBetweenCharactersByTheirWidth) {
    const std::string ga = "가";  // 3 bytes, 2 columns
    std::string hangul;
    for (int i = 0; i < 30; ++i) hangul += ga;  // 60 columns
    const struct {
        std::string rel;
        int columns;
        std::string want;
    } cases[] = {
        {"short", 10, "short"},
        {"exactly10!", 10, "exactly10!"},
        {"abcdefghijk", 10, "...efghijk"},
        {ga + ga + ga + ga + ga, 10, ga + ga + ga + ga + ga},
        {hangul, 10, "..." + ga + ga + ga},         // 7 columns of room: three, not 3.5
        {"ab/" + hangul, 40, "..." + hangul.substr(hangul.size() - 18 * 3)},
        {"x" + ga + ga + ga + ga + "yz", 10, "..." + ga + ga + "yz"},
        {"\xff\xfe" + std::string(12, 'a'), 10, "..." + std::string(7, 'a')},
    };
    for (const auto& c : cases) {
        const std::string got = CConsoleProgress::FitName(c.rel, c.columns);
        EXPECT_EQ(got, c.want) << c.rel;
    }
}
