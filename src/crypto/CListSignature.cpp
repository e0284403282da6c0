/*
 * Signs an item list in place and checks it against a set of public keys. The signature covers the
 * whole list, header included, with the signature's own bytes zero, so signer and checker must
 * build the same zeroed form. Sign builds it in a copy; Check makes a zeroed copy and hands it,
 * beside the original bytes, to CheckCleared, which reaches the verdict.
 */
#include "crypto/CListSignature.h"

#include <cstring>

#include "wire/SignedFields.h"

namespace {

// Copies the header out rather than casting, since dat may not be aligned for U_HEADER. Only the
// header is read, so dat may hold less than size says, as CheckCleared's header does.
bool IsItemList(const uint8_t* dat, size_t size) {
    if (!dat || size < size_t(U_HEADER_SIZE)) return false;
    U_HEADER header;
    memcpy(&header, dat, sizeof header);
    return GetFourcc(header.fourcc) == U_HEADER_FOURCC && header.u_version == U_HEADER_U_VERSION;
}

}  // namespace

bool CListSignature::Sign(std::vector<uint8_t>& dat, const CSigningKey& key, int64_t expiry) {
    if (!IsItemList(dat.data(), dat.size()) || !key.IsSet()) return false;
    const CPublicKey pub = key.PublicKey();
    if (!pub.IsSet()) return false;
    // All work goes on in a copy that replaces dat only at the end, so a failed signing leaves the
    // caller's list as it was.
    std::vector<uint8_t> message = dat;
    U_HEADER header;
    memcpy(&header, message.data(), sizeof header);
    ListSignature sig;
    sig.keyId = pub.Id();
    sig.expiry = expiry;
    SetListSignature(header, sig);  // signature bytes still zero: the message to sign
    memcpy(message.data(), &header, sizeof header);
    Ed25519Signature signature{};
    if (!key.Sign(message.data(), message.size(), signature)) return false;
    memcpy(message.data() + U_DAT_SIGNATURE_OFFSET, signature.data(), signature.size());
    dat = std::move(message);
    return true;
}

ListCheckResult CListSignature::Check(const uint8_t* dat, size_t size, const CPublicKey* keys,
                                      size_t keyCount, int64_t now) {
    if (!IsItemList(dat, size)) return ListCheckResult();
    std::vector<uint8_t> message(dat, dat + size);
    memset(message.data() + U_DAT_SIGNATURE_OFFSET, 0, U_SIG_SIGNATURE_SIZE);
    return CheckCleared(dat, message.data(), message.size(), keys, keyCount, now);
}

ListCheckResult CListSignature::CheckCleared(const uint8_t* header, const uint8_t* cleared,
                                             size_t size, const CPublicKey* keys,
                                             size_t keyCount, int64_t now) {
    ListCheckResult result;
    if (!IsItemList(header, size) || !IsItemList(cleared, size)) return result;
    U_HEADER signedHeader;
    memcpy(&signedHeader, header, sizeof signedHeader);
    result.version = signedHeader.version;
    ListSignature sig;
    if (!GetListSignature(signedHeader, sig)) {
        result.check = ListCheck::Unsigned;
        return result;
    }
    result.keyId = sig.keyId;
    result.expiry = sig.expiry;
    const CPublicKey* key = nullptr;
    // The first set key with the block's id wins; the id only selects, and Verify below decides.
    for (size_t i = 0; i < keyCount && !key; ++i)
        if (keys[i].IsSet() && keys[i].Id() == sig.keyId) key = &keys[i];
    if (!key) {
        result.check = ListCheck::OtherKey;
        return result;
    }
    // The bytes checked are the header as signed but for the signature itself.
    Ed25519Signature signature;
    memcpy(signature.data(), sig.signature.data(), signature.size());
    // Key id and expiry were read from header, but Verify runs over cleared; without this
    // comparison the reported values could differ from the signed ones.
    const bool sameHeader =
        memcmp(header, cleared, U_DAT_SIGNATURE_OFFSET) == 0 &&
        memcmp(header + U_DAT_SIGNATURE_OFFSET + U_SIG_SIGNATURE_SIZE,
               cleared + U_DAT_SIGNATURE_OFFSET + U_SIG_SIGNATURE_SIZE,
               size_t(U_HEADER_SIZE) - U_DAT_SIGNATURE_OFFSET - U_SIG_SIGNATURE_SIZE) == 0;
    static const uint8_t kZero[U_SIG_SIGNATURE_SIZE] = {};
    if (!sameHeader || memcmp(cleared + U_DAT_SIGNATURE_OFFSET, kZero, sizeof kZero) != 0 ||
        !key->Verify(cleared, size, signature)) {
        result.check = ListCheck::BadSignature;
        return result;
    }
    // An expiry of 0 never lapses; otherwise the limit itself counts as expired: with expiry 1000,
    // now 999 gives Ok and now 1000 gives Expired.
    result.check = sig.expiry != 0 && now >= sig.expiry ? ListCheck::Expired : ListCheck::Ok;
    return result;
}

const char* CListSignature::Name(ListCheck check) {
    switch (check) {
        case ListCheck::Ok:
            return "ok";
        case ListCheck::Malformed:
            return "malformed";
        case ListCheck::Unsigned:
            return "unsigned";
        case ListCheck::OtherKey:
            return "other key";
        case ListCheck::BadSignature:
            return "bad signature";
        case ListCheck::Expired:
            return "expired";
    }
    return "malformed";
}
