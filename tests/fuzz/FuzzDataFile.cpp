// The engine's item-list loaders on arbitrary files. Properties:
//  - the header loads exactly when the file holds a whole header with the "UDAT" fourcc and
//    format version 1000; the list loads exactly when, besides, the count is not negative and
//    the file holds that many whole records;
//  - what loads is the file's bytes: the header and records written back give the file's
//    first bytes, byte for byte, reserved bytes included;
//  - loading again from the written-back bytes gives the same header and records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "FuzzUtil.h"
#include "update/CPUpdate.h"

namespace {

CPUpdate* g_engine = nullptr;
std::string g_path;

// The header and records as they would be written to a file.
std::string WriteBack(const CPUpdate& engine) {
    std::string out(reinterpret_cast<const char*>(&engine.GetHeader()), U_HEADER_SIZE);
    if (!engine.GetItems().empty())
        out.append(reinterpret_cast<const char*>(engine.GetItems().data()),
                   engine.GetItems().size() * U_ITEM_SIZE);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The engine logs to the per-user state folder: keep that inside the scratch folder, and
    // make the log's folder a file so no line is written (the loaders log every call).
    const std::string& scratch = fuzz::ScratchDir();
    setenv("XDG_STATE_HOME", (scratch + "/state").c_str(), 1);
    g_engine = new CPUpdate;
    fuzz::WriteFile(scratch + "/blocked", "");
    g_engine->m_log.SetName(scratch + "/blocked/u_log");
    g_path = scratch + "/u_dat.dat";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    fuzz::WriteFile(g_path, file);

    U_HEADER stated{};
    memcpy(&stated, data, std::min(size, sizeof stated));
    uint32_t fourcc = 0;
    memcpy(&fourcc, stated.fourcc, 4);
    const bool headerOk = size >= size_t(U_HEADER_SIZE) && fourcc == U_HEADER_FOURCC &&
                          stated.u_version == U_HEADER_U_VERSION;
    const bool listOk = headerOk && stated.item_count >= 0 &&
                        size >= size_t(U_HEADER_SIZE) + size_t(stated.item_count) * U_ITEM_SIZE;

    FUZZ_CHECK(g_engine->LoadHeader(g_path) == (headerOk ? 1 : 0));
    if (headerOk) FUZZ_CHECK(memcmp(&g_engine->GetHeader(), data, U_HEADER_SIZE) == 0);

    FUZZ_CHECK(g_engine->LoadItem(g_path) == (listOk ? 1 : 0));
    if (!listOk) return 0;
    FUZZ_CHECK(g_engine->GetItems().size() == size_t(stated.item_count));
    const std::string written = WriteBack(*g_engine);
    FUZZ_CHECK(file.substr(0, written.size()) == written);

    fuzz::WriteFile(g_path, written);
    FUZZ_CHECK(g_engine->LoadItem(g_path) == 1);
    FUZZ_CHECK(WriteBack(*g_engine) == written);
    return 0;
}
