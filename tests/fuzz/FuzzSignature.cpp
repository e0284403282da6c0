// The item list's signature check. Properties:
//  - a signature never verifies over changed bytes: a list signed here, with any bytes flipped,
//    cut or added, checks "ok" only when it is again exactly the signed list;
//  - a list checks "ok" only against the key that signed it;
//  - arbitrary bytes are checked without a fault, and "ok" never comes of them.
// Input: the first byte chooses the form. Even: the rest are edits of the signed list, three
// bytes each (offset low, offset high, xor mask), and an odd second bit of the first byte
// resizes the list to the first edit's offset. Odd: the rest is a list as it stands.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzUtil.h"
#include "crypto/CListSignature.h"
#include "crypto/CSigningKey.h"
#include "wire/U_HEADER.h"
#include "wire/U_ITEM.h"

namespace {

struct Keys {
    CPublicKey signer;
    CPublicKey other;
    std::vector<uint8_t> signedList;
};

const Keys& Setup() {
    static const Keys* keys = [] {
        auto* k = new Keys;
        CSigningKey signer, other;
        std::string error;
        if (!signer.Generate(error) || !other.Generate(error)) {
            fprintf(stderr, "key generation failed: %s\n", error.c_str());
            abort();
        }
        k->signer = signer.PublicKey();
        k->other = other.PublicKey();
        // A header and two records, as the publisher writes them.
        U_HEADER header{};
        memcpy(header.fourcc, "UDAT", 4);
        header.u_version = U_HEADER_U_VERSION;
        header.version = 7;
        header.item_count = 2;
        strcpy(header.name, "game");
        strcpy(header.mirror_url[0], "http://127.0.0.1:8080");
        k->signedList.resize(U_HEADER_SIZE + 2 * U_ITEM_SIZE);
        memcpy(k->signedList.data(), &header, U_HEADER_SIZE);
        for (int i = 0; i < 2; ++i) {
            U_ITEM item{};
            item.enabled = 1;
            snprintf(item.file_name, sizeof item.file_name, "data\\file%d.bin", i);
            snprintf(item.url, sizeof item.url, "data/file%d.bin.zip", i);
            item.file_size = 1000u + uint32_t(i);
            memcpy(k->signedList.data() + U_HEADER_SIZE + i * U_ITEM_SIZE, &item, U_ITEM_SIZE);
        }
        // The list as signed checks.
        if (!CListSignature::Sign(k->signedList, signer, 0) ||
            CListSignature::Check(k->signedList.data(), k->signedList.size(), &k->signer, 1, 0)
                    .check != ListCheck::Ok)
            abort();
        return k;
    }();
    return *keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Keys& keys = Setup();
    constexpr int64_t kNow = 1700000000;
    const CPublicKey both[2] = {keys.other, keys.signer};
    const CPublicKey* signer = &keys.signer;

    std::vector<uint8_t> list;
    if (size > 0 && (data[0] & 1)) {
        list.assign(data + 1, data + size);
    } else {
        list = keys.signedList;
        size_t at = 1;
        if (size >= 3 && (data[0] & 2)) {
            list.resize(size_t(data[1]) | size_t(data[2]) << 8);
            at = 3;
        }
        for (; at + 3 <= size; at += 3) {
            if (list.empty()) break;
            const size_t offset = (size_t(data[at]) | size_t(data[at + 1]) << 8) % list.size();
            list[offset] ^= data[at + 2];
        }
    }

    const ListCheckResult withBoth = CListSignature::Check(list.data(), list.size(), both, 2, kNow);
    const ListCheckResult withSigner =
        CListSignature::Check(list.data(), list.size(), signer, 1, kNow);
    const ListCheckResult withOther =
        CListSignature::Check(list.data(), list.size(), &keys.other, 1, kNow);
    FUZZ_CHECK(withOther.check != ListCheck::Ok);
    FUZZ_CHECK(withBoth.check == withSigner.check);
    if (withSigner.check == ListCheck::Ok) FUZZ_CHECK(list == keys.signedList);
    FUZZ_CHECK(CListSignature::Name(withBoth.check) != nullptr);
    return 0;
}
