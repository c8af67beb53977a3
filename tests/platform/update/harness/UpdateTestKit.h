#pragma once

#include "support/TestFiles.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kestrion::testing {

// An Ed25519 key pair made by the test.
class TestSigningKey {
public:
    TestSigningKey();
    ~TestSigningKey();
    std::string publicKeyBase64() const;
    std::string signBase64(const std::vector<std::uint8_t>& data) const;

private:
    struct Key;
    std::unique_ptr<Key> key_;
};

// One entry of a test archive.
struct ArchiveEntry {
    enum class Kind { file, folder, symlink, hardlink, fifo };
    Kind kind = Kind::file;
    std::string name;
    std::string content; // a file's bytes
    std::string target;  // a link's target
    unsigned mode = 0644;
};

// A gzip-compressed tar archive of the entries, written with libarchive.
std::vector<std::uint8_t> makeArchive(const std::vector<ArchiveEntry>& entries);
// The usual update archive: bin/kestrion holding `programText`, and share/kestrion/notes.txt.
std::vector<std::uint8_t> makeProgramArchive(const std::string& programText);

} // namespace kestrion::testing
