/*
 * Parses minisign keys and signatures and checks data against them. Both verify functions first
 * compare key ids, then build the message the signature covers: the data itself, or its
 * BLAKE2b-512 digest when `prehashed` is set. That message goes to check_message, which checks the
 * main signature and then the global one, so success means both held. The parsers fix the sizes
 * and the algorithm beforehand; the verify functions rely on that and do not look at them again.
 */
#include "updater/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "common/base64.hpp"
#include "updater/texts.hpp"

namespace rec::updater {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
// The trailing space is part of the prefix: parse_signature cuts off exactly this length, and what
// remains must match the signed comment byte for byte.
constexpr std::string_view trusted_prefix = "trusted comment: ";

Error fail(std::string_view text) { return Error(std::string(text)); }

// Lines without their terminators (LF or CRLF).
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into `text`, which must outlive them. A final newline adds no empty line:
    // "a\r\nb\n" gives "a" and "b", while "a\n\nb" gives three lines, the middle one empty.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Takes N bytes starting at `at` with no bounds check; callers test the size of `from` first.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& to, const std::vector<std::uint8_t>& from, std::size_t at) {
    std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(at), N, to.begin());
}

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// `sig` must point to 64 bytes. A failed OpenSSL setup gives false, just like a signature that
// does not match.
bool ed25519_verify(const MinisignPublicKey& key, const std::uint8_t* sig, const std::uint8_t* msg, std::size_t len) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx) return false;
    // No digest is named because Ed25519 does its own hashing; OpenSSL requires null here for this
    // key type.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // A mismatch gives 0 and other errors may give a negative value, so only 1 may count as
    // success.
    return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

// BLAKE2b-512 of everything `feed` hands over, chunk by chunk.
template <class Feed>
std::optional<std::array<std::uint8_t, 64>> blake2b512(Feed&& feed) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1) return std::nullopt;
    // `feed` receives an update function and returns whether all its data was read and hashed. A
    // false result drops the digest, so a partly read file never yields one.
    bool ok = feed([&](const void* data, std::size_t n) { return EVP_DigestUpdate(ctx.get(), data, n) == 1; });
    std::array<std::uint8_t, 64> digest{};
    unsigned int len = 0;
    if (!ok || EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1 || len != 64) return std::nullopt;
    return digest;
}

Result<void> check_key_id(const MinisignPublicKey& key, const MinisignSignature& sig) {
    if (key.key_id != sig.key_id) return fail(texts::key_id_mismatch);
    return {};
}

Result<void> check_global(const MinisignPublicKey& key, const MinisignSignature& sig) {
    // The global signature covers the 64 raw signature bytes followed by the comment text, without
    // prefix or line end. A 10-byte comment makes a 74-byte message. This ties the comment to this
    // one signature.
    std::vector<std::uint8_t> signed_part(sig.signature.begin(), sig.signature.end());
    signed_part.insert(signed_part.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (!ed25519_verify(key, sig.global_signature.data(), signed_part.data(), signed_part.size()))
        return fail(texts::trusted_comment_mismatch);
    return {};
}

Result<void> check_message(const MinisignPublicKey& key, const MinisignSignature& sig, const std::uint8_t* msg,
                           std::size_t len) {
    if (!ed25519_verify(key, sig.signature.data(), msg, len)) return fail(texts::signature_mismatch);
    return check_global(key, sig);
}

}  // namespace

Result<MinisignPublicKey> parse_public_key(std::string_view encoded) {
    auto file = base64_decode(encoded);
    if (!file) return fail(texts::bad_public_key);
    std::string text(file->begin(), file->end());
    auto lines = split_lines(text);
    // `lines` refers to `text`, so the decoded file is kept in a local string until the key is
    // built.
    if (lines.size() < 2 || !lines[0].starts_with(untrusted_prefix)) return fail(texts::bad_public_key);
    auto raw = base64_decode(lines[1]);
    // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence the offsets
    // 2 and 10 below.
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return fail(texts::bad_public_key);
    MinisignPublicKey key;
    copy_bytes(key.key_id, *raw, 2);
    copy_bytes(key.key, *raw, 10);
    return key;
}

Result<MinisignSignature> parse_signature(std::string_view text) {
    auto lines = split_lines(text);
    if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
        return fail(texts::bad_signature_text);
    auto raw = base64_decode(lines[1]);
    auto global = base64_decode(lines[3]);
    // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature. The fourth
    // line is a bare 64-byte signature with no header.
    if (!raw || raw->size() != 74 || !global || global->size() != 64) return fail(texts::bad_signature_text);
    MinisignSignature sig;
    if ((*raw)[0] != 'E') return fail(texts::unknown_algorithm);
    // The second letter's case selects the message form: 'D' signs the digest, 'd' the data
    // itself.
    if ((*raw)[1] == 'D')
        sig.prehashed = true;
    else if ((*raw)[1] == 'd')
        sig.prehashed = false;
    else
        return fail(texts::unknown_algorithm);
    copy_bytes(sig.key_id, *raw, 2);
    copy_bytes(sig.signature, *raw, 10);
    sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    copy_bytes(sig.global_signature, *global, 0);
    return sig;
}

Result<void> verify_bytes(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view data) {
    // Comparing ids first is cheap and gives a wrong key its own error instead of a plain
    // mismatch.
    if (auto r = check_key_id(key, sig); !r) return r;
    auto bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    if (!sig.prehashed) return check_message(key, sig, bytes, data.size());
    auto digest = blake2b512([&](auto&& update) { return update(data.data(), data.size()); });
    if (!digest) return fail(texts::signature_mismatch);
    return check_message(key, sig, digest->data(), digest->size());
}

Result<void> verify_file(const MinisignPublicKey& key, const MinisignSignature& sig,
                         const std::filesystem::path& file) {
    if (auto r = check_key_id(key, sig); !r) return r;
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail(texts::signature_mismatch);
    if (!sig.prehashed) {
        // One-shot Ed25519 needs the whole message at once, so this form loads the entire file
        // into memory; the prehashed form below reads it in chunks.
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return fail(texts::signature_mismatch);
        return check_message(key, sig, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    }
    auto digest = blake2b512([&](auto&& update) {
        std::vector<char> buf(1 << 16);
        while (in) {
            in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
            // The last read usually comes up short and sets the fail state, yet gcount still
            // reports its bytes. A 150000-byte file gives 65536, 65536 and 18928. When the size is
            // an exact multiple, a final read of 0 bytes is skipped.
            if (in.gcount() > 0 && !update(buf.data(), static_cast<std::size_t>(in.gcount()))) return false;
        }
        // End of file also ends the loop, so only the bad state marks a real read error.
        return !in.bad();
    });
    if (!digest) return fail(texts::signature_mismatch);
    return check_message(key, sig, digest->data(), digest->size());
}

}  // namespace rec::updater
