// The signed list's fetch on its own: a list archive copied in place of its download, checked
// and installed, and one that inflates far beyond its archive.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "CTempCurrentDir.h"
#include "TestUtil.h"
#include "crypto/CListSignature.h"
#include "crypto/CSigningKey.h"
#include "http/IHttpChannel.h"
#include "support/CPLog.h"
#include "support/CZipWriter.h"
#include "update/CReleaseTrust.h"
#include "wire/U_HEADER.h"
#include "wire/U_ITEM.h"
#include "wire/WireField.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define U_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define U_TEST_SANITIZED 1
#endif
#endif

namespace fs = std::filesystem;
using testutil::ReadFile;

namespace {

// A "download" that copies a local file.
class CFileChannel : public IHttpChannel {
public:
    explicit CFileChannel(std::string source) : m_source(std::move(source)) {}
    int Open(const std::string&, const char*, const char*, uint16_t, int) override { return 1; }
    void SetPath(const std::string&) override {}
    int Download(const char*, const char* localFile, int32_t, const HttpBounds&,
                 const HttpResume*) override {
        std::error_code ec;
        fs::copy_file(m_source, localFile, fs::copy_options::overwrite_existing, ec);
        return ec ? 0 : 1;
    }
    void Cancel() override {}
    void Close() override {}
    HttpStop GetStop() const override { return HttpStop::None; }
    int GetStatus() const override { return 200; }
    const std::string& GetValidator() const override { return m_validator; }
    uint64_t GetResumedFrom() const override { return 0; }
    uint64_t GetReceivedBytes() const override { return 0; }
    uint64_t GetElapsedMicros() const override { return 0; }

private:
    std::string m_source, m_validator;
};

// A list header of the update "game" claiming count records.
std::vector<uint8_t> Header(int32_t count) {
    U_HEADER h{};
    SetFourcc(h.fourcc, U_HEADER_FOURCC);
    h.u_version = U_HEADER_U_VERSION;
    h.version = 2;
    h.item_count = count;
    memcpy(h.name, "game", 4);
    std::vector<uint8_t> dat(sizeof h);
    memcpy(dat.data(), &h, sizeof h);
    return dat;
}

class ReleaseTrust : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_key.Generate(error)) << error;
        m_trust.SetKeys(m_key.PublicKey().Base64(), "", m_log);
        m_trust.SetListName("game");
    }

    // An archive of u_dat.dat: head, then zeros up to size bytes, deflated as they go.
    void WriteArchive(const std::vector<uint8_t>& head, uint64_t size) {
        CZipWriter z;
        ZipWriteEntry e;
        e.name = "u_dat.dat";
        e.zip64 = size > UINT32_MAX;
        ASSERT_TRUE(z.Open(m_archive) && z.BeginEntry(e) && z.Write(head.data(), head.size()))
            << z.Error();
        const std::vector<uint8_t> zeros(1 << 20);
        for (uint64_t at = head.size(); at < size;) {
            const size_t n = size_t(std::min<uint64_t>(zeros.size(), size - at));
            ASSERT_TRUE(z.Write(zeros.data(), n)) << z.Error();
            at += n;
        }
        ASSERT_TRUE(z.EndEntry() && z.Close()) << z.Error();
    }

    int Fetch(std::string* why) {
        CFileChannel channel(m_archive);
        HttpBounds bounds;
        return m_trust.FetchList(channel, bounds, "game/2/u_dat.dat_2", "~u_temp0.tmp", "u_dat.dat",
                                 nullptr, 0, m_log, why);
    }

    CTempCurrentDir m_dir{"u_trust"};
    std::string m_archive = m_dir.Path() + "/list.zip";
    CSigningKey m_key;
    CPLog m_log;
    CReleaseTrust m_trust;
};

}  // namespace

// A signed list is installed as it was signed (its signature in place, so the next run's
// downgrade floor reads it); a changed one is refused and leaves nothing behind.
TEST_F(ReleaseTrust, AFetchedListIsInstalledAsSigned) {
    std::vector<uint8_t> dat = Header(3);
    dat.resize(U_DAT_SIZE(3), 0x5A);
    ASSERT_TRUE(CListSignature::Sign(dat, m_key, 0));
    WriteArchive(dat, dat.size());
    std::string why;
    ASSERT_EQ(Fetch(&why), 0) << why;
    EXPECT_EQ(ReadFile("u_dat.dat"), std::string(dat.begin(), dat.end()));
    int32_t floor = 0;
    EXPECT_TRUE(m_trust.TrustedVersion("u_dat.dat", floor));
    EXPECT_EQ(floor, 2);

    std::vector<uint8_t> changed = dat;
    changed.back() ^= 1;
    WriteArchive(changed, changed.size());
    EXPECT_EQ(Fetch(&why), 3030);
    EXPECT_EQ(why, "list check: bad signature");
    EXPECT_EQ(ReadFile("u_dat.dat"), std::string(dat.begin(), dat.end()));
    for (const char* name : {"~u_dat.tmp", "~u_temp0.tmp"}) EXPECT_FALSE(fs::exists(name)) << name;
}

// A small archive whose header (of our key) claims half a gigabyte of records is checked
// without the list being held in memory: in a child whose data segment may grow by 128 MiB
// only, the fetch ends with the signature refused (an allocation of the list would end the
// child instead).
TEST_F(ReleaseTrust, AListThatInflatesFarIsNotHeldInMemory) {
#ifdef U_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory counts as the data segment";
#else
    const int32_t count = 500000;  // about 517 MiB
    std::vector<uint8_t> head = Header(count);
    ASSERT_TRUE(CListSignature::Sign(head, m_key, 0));
    WriteArchive(head, U_DAT_SIZE(count));
    ASSERT_LT(fs::file_size(m_archive), uint64_t(4) << 20);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The data segment as it is now, plus 128 MiB.
        uint64_t dataKb = 0;
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmData:", 0) == 0) dataKb = std::stoull(line.substr(7));
        const rlim_t limit = rlim_t((dataKb << 10) + (uint64_t(128) << 20));
        const rlimit rl{limit, limit};
        if (dataKb == 0 || setrlimit(RLIMIT_DATA, &rl) != 0) _exit(2);
        // Never back into the test runner: an allocation that fails ends the child here.
        try {
            std::string why;
            const int rc = Fetch(&why);
            fprintf(stderr, "fetch: %d (%s)\n", rc, why.c_str());
            _exit(rc == 3030 && why == "list check: bad signature" ? 0 : 1);
        } catch (const std::bad_alloc&) {
            fprintf(stderr, "fetch: out of memory\n");
            _exit(3);
        } catch (...) {
            _exit(4);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists("~u_dat.tmp"));
    EXPECT_FALSE(fs::exists("u_dat.dat"));
#endif
}
