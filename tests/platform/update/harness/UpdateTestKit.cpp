/*
 * Makes signing keys and update archives in memory, so a test can offer an update without fixture
 * files. The archive builder writes a list of entries through libarchive into one byte vector, and
 * the key signs such bytes as they stand. Public key and signature leave as Base64 text, the form
 * the rig puts in its configuration and feed.
 */
#include "UpdateTestKit.h"

#include "kit/Base64.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace kestrion::testing {

struct TestSigningKey::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

TestSigningKey::TestSigningKey() : key_(std::make_unique<Key>()) {
    key_->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!key_->pkey) throw std::runtime_error("keygen");
}

// Defaulted here and not in the header, because unique_ptr can delete Key only where the type is
// complete.
TestSigningKey::~TestSigningKey() = default;

std::string TestSigningKey::publicKeyBase64() const {
    std::vector<std::uint8_t> raw(32);
    std::size_t len = raw.size();
    EVP_PKEY_get_raw_public_key(key_->pkey, raw.data(), &len);
    return Base64::encode(raw);
}

std::string TestSigningKey::signBase64(const std::vector<std::uint8_t>& data) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::vector<std::uint8_t> sig(64);
    std::size_t len = sig.size();
    // Ed25519 does its own hashing, so the digest is null and the data must go through the
    // one-shot EVP_DigestSign.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_->pkey);
    EVP_DigestSign(ctx, sig.data(), &len, data.data(), data.size());
    EVP_MD_CTX_free(ctx);
    return Base64::encode(sig);
}

std::vector<std::uint8_t> makeArchive(const std::vector<ArchiveEntry>& entries) {
    // The compressed archive must fit in these 1,048,576 bytes, as libarchive does not grow the
    // buffer.
    std::vector<std::uint8_t> out(1 << 20);
    std::size_t used = 0;
    struct archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
    archive_write_open_memory(a, out.data(), out.size(), &used);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, e.mode);
        switch (e.kind) {
        case ArchiveEntry::Kind::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            // A tar header precedes its data and holds the size, so this must be set before
            // archive_write_header.
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
            break;
        case ArchiveEntry::Kind::folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
        case ArchiveEntry::Kind::symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.target.c_str());
            break;
        case ArchiveEntry::Kind::hardlink:
            // A hard link is a regular file entry with a target and carries no data of its own.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.target.c_str());
            break;
        case ArchiveEntry::Kind::fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
        }
        archive_write_header(a, entry);
        if (e.kind == ArchiveEntry::Kind::file && !e.content.empty()) {
            archive_write_data(a, e.content.data(), e.content.size());
        }
        archive_entry_free(entry);
    }
    // Closing flushes what gzip still holds, so `used` is final only after it and the trim must
    // follow.
    archive_write_close(a);
    archive_write_free(a);
    out.resize(used);
    return out;
}

std::vector<std::uint8_t> makeProgramArchive(const std::string& programText) {
    return makeArchive({
        {ArchiveEntry::Kind::folder, "bin", "", "", 0755},
        {ArchiveEntry::Kind::file, "bin/kestrion", programText, "", 0755},
        {ArchiveEntry::Kind::file, "share/kestrion/notes.txt", "notes of " + programText, "", 0644},
    });
}

} // namespace kestrion::testing
