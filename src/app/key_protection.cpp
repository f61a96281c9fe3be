/*
 * Encrypts an API key for storage and decrypts it again, under a random key held in a file in the
 * caller's folder. Protecting loads or makes that file, then packs nonce, ciphertext and tag into
 * one base64 text behind a prefix; unprotecting takes such a text apart and only reads the file.
 * One process-wide mutex covers access to the key file in both directions, while the cipher work
 * runs outside it.
 */
#include "app/key_protection.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "common/base64.hpp"
#include "common/files.hpp"

namespace rec {

namespace {

constexpr std::size_t key_size = 32;
constexpr std::size_t nonce_size = 12;
constexpr std::size_t tag_size = 16;
constexpr const char* key_file_name = "settings.key";
// Binds the ciphertext to its use, so it cannot be swapped in for another protected value.
constexpr unsigned char aad[] = "deepseekApiKey";

using Key = std::array<unsigned char, key_size>;

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads the key file: a regular file of this user with exactly key_size bytes. A file others
// can read is narrowed to 0600 before it is trusted.
std::optional<Key> read_key(const std::filesystem::path& file) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, and the
    // checks below use the descriptor, so they describe the very file that is read.
    FdCloser f{::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (f.fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_size != static_cast<off_t>(key_size))
        return std::nullopt;
    if ((st.st_mode & 077) != 0 && ::fchmod(f.fd, 0600) != 0) return std::nullopt;
    Key key{};
    std::size_t got = 0;
    // A read may be short or interrupted, so this collects until all 32 bytes are in; an earlier
    // end of file gives none, never a partly filled key.
    while (got < key_size) {
        const ssize_t n = ::read(f.fd, key.data() + got, key_size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return key;
}

// The key's folder, created if missing, open to this user alone: a folder someone else made
// first (the web engine makes its data folder 0755 before any key exists) is narrowed to 0700.
Result<void, std::string> private_folder(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return ec.message();
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 &&
        ::chmod(dir.c_str(), 0700) != 0)
        return std::system_category().message(errno);
    return {};
}

// Creates a new key file (mode 0600), replacing a damaged one in one rename.
Result<Key, std::string> create_key(const std::filesystem::path& dir) {
    Key key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return std::string("no random bytes");
    const std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
    if (const auto ec = write_file_atomically(dir / key_file_name, bytes, 0600)) return ec.message();
    return key;
}

std::mutex key_file_mutex;

Result<Key, std::string> load_or_create_key(const std::filesystem::path& dir) {
    // Reading and creating share one lock: two first calls at once could otherwise each make a
    // key, and text encrypted under the replaced one could not be opened again.
    std::lock_guard<std::mutex> l(key_file_mutex);
    if (auto folder = private_folder(dir); !folder) return std::move(folder).error();
    if (auto key = read_key(dir / key_file_name)) return *key;
    return create_key(dir);
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

bool is_protected_key(const std::string& stored) { return stored.rfind(protected_key_prefix, 0) == 0; }

Result<std::string, std::string> protect_key(const std::string& plain, const std::filesystem::path& key_dir) {
    auto key = load_or_create_key(key_dir);
    if (!key) return key.error();
    // Layout: 12 bytes of nonce, ciphertext as long as the plain text, 16 bytes of tag. A
    // 35-character key gives 63 bytes, so 84 base64 characters after the 5-character prefix.
    std::vector<unsigned char> out(nonce_size + plain.size() + tag_size);
    // GCM must not reuse a nonce under one key, so each call draws a fresh one.
    if (RAND_bytes(out.data(), nonce_size) != 1) return std::string("no random bytes");
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    // The chain stops at the first failure, a null context included. The null output buffer marks
    // associated data, which must come before the text; the tag can be fetched only after the
    // final call.
    const bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), out.data()) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad, sizeof aad - 1) == 1 &&
        EVP_EncryptUpdate(ctx.get(), out.data() + nonce_size, &len,
                          reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), out.data() + nonce_size + len, &len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tag_size, out.data() + nonce_size + plain.size()) == 1;
    if (!ok) return std::string("encryption failed");
    return protected_key_prefix + base64_encode(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
}

std::optional<std::string> unprotect_key(const std::string& stored, const std::filesystem::path& key_dir) {
    if (!is_protected_key(stored)) return stored;
    const auto bytes = base64_decode(stored.substr(std::char_traits<char>::length(protected_key_prefix)));
    if (!bytes || bytes->size() < nonce_size + tag_size) return std::nullopt;
    // The key is never created here: a new one could not open text that already exists.
    std::optional<Key> key;
    {
        std::lock_guard<std::mutex> l(key_file_mutex);
        key = read_key(key_dir / key_file_name);
    }
    if (!key) return std::nullopt;
    const std::size_t text_size = bytes->size() - nonce_size - tag_size;
    std::string plain(text_size, '\0');
    std::vector<unsigned char> tag(bytes->end() - tag_size, bytes->end());
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    // The steps mirror protect_key with the same associated data. The final call checks the tag
    // set just before it, so a wrong key or a changed byte makes ok false and the text already
    // decrypted is dropped.
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), bytes->data()) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad, sizeof aad - 1) == 1 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                          bytes->data() + nonce_size, static_cast<int>(text_size)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tag_size, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
    if (!ok) return std::nullopt;
    return plain;
}

}  // namespace rec
