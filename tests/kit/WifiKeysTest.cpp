/*
 * Checks the key derivations against the openssl program, and the random and hex helpers by their
 * size, alphabet and variation. The openssl helpers pass the key as hex on a command line, collect
 * the output through run and reduce it to lower-case hex for comparison. The tests therefore need
 * openssl on the path, and they assert the length of its output first, so that a missing tool is
 * not mistaken for a wrong derivation.
 */
#include "kit/WifiKeys.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <unistd.h>

namespace kestrion {
namespace {

// Reference values come from the openssl command-line tool at test time, so the
// derivations are checked against an implementation outside this code.
std::string run(const std::string& command) {
    // The pipe is closed by pclose on every return. The exit status is not looked at: callers
    // judge a command by the length of its output.
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
    if (!pipe) return {};
    std::string out;
    std::array<char, 256> buffer{};
    while (auto n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), n);
    return out;
}

// Turns output such as "0A:F0" into "0af0". Letters a to f in surrounding words would be kept too,
// so callers must cut such text away first.
std::string lowerHexOnly(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) out.push_back(static_cast<char>(std::tolower(c)));
    }
    return out;
}

std::string opensslIdentity(const std::vector<std::uint8_t>& key) {
    // 16 bytes of output give the 32 hex digits the test expects. The label stands in single
    // quotes for the shell, so it must not contain one.
    auto out = run("openssl kdf -keylen 16 -kdfopt digest:SHA256 -kdfopt hexkey:" + WifiKeys::hex(key) +
                   " -kdfopt 'info:" + std::string(WifiKeys::identityLabel) + "' HKDF 2>/dev/null");
    return lowerHexOnly(out);
}

std::string opensslHmac(const std::vector<std::uint8_t>& key, const std::string& message) {
    // The message contains zero bytes, which a command argument cannot carry, so it goes through a
    // file. The process number keeps test runs side by side from sharing it.
    std::string path = ::testing::TempDir() + "proof-message-" + std::to_string(::getpid());
    {
        // The inner scope closes the stream, so that the bytes are on file before openssl reads
        // them.
        std::ofstream file(path, std::ios::binary);
        file.write(message.data(), static_cast<std::streamsize>(message.size()));
    }
    auto out = run("openssl dgst -sha256 -mac HMAC -macopt hexkey:" + WifiKeys::hex(key) + " -r '" + path +
                   "' 2>/dev/null");
    std::remove(path.c_str());
    // With -r the digest comes first, then a space and the file name, whose letters must not reach
    // the hex filter. Empty output has no space and stays empty.
    return lowerHexOnly(out.substr(0, out.find(' ')));
}

std::vector<std::uint8_t> countingKey(std::uint8_t start) {
    std::vector<std::uint8_t> key(32);
    // The cast wraps at 256: a start of 0xF0 gives F0, F7, FE, 05. The 32 bytes of a key all
    // differ, so a swapped or dropped byte shows.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(start + i * 7);
    return key;
}

// An empty string matches too, so the length has to be checked separately.
bool isLowerHex(const std::string& text) { return std::regex_match(text, std::regex("[0-9a-f]*")); }

TEST(WifiKeys, IdentityMatchesHkdfFromOpenssl) {
    const std::vector<std::vector<std::uint8_t>> keys = {std::vector<std::uint8_t>(32, 0), countingKey(0),
                                                         countingKey(0xF0), WifiKeys::makeKey()};
    for (const auto& key : keys) {
        auto expected = opensslIdentity(key);
        ASSERT_EQ(expected.size(), 32u) << "openssl kdf gave no output";
        auto identity = WifiKeys::pskIdentity(key);
        EXPECT_EQ(identity, expected) << WifiKeys::hex(key);
        EXPECT_EQ(WifiKeys::pskIdentity(key), identity);
        EXPECT_TRUE(isLowerHex(identity));
    }
    EXPECT_NE(WifiKeys::pskIdentity(countingKey(0)), WifiKeys::pskIdentity(countingKey(1)));
}

TEST(WifiKeys, ProofMatchesHmacFromOpenssl) {
    struct Case {
        std::string hostID, helloID, nonce;
    };
    const Case cases[] = {
        {"6F1E3C2A-0000-4000-8000-00000000CAFE", "ipad-42", "00112233445566778899aabbccddeeff"},
        {"host", "", ""},
        {"host", "", "0"},
        {"", "screen", ""},
        {"hôte é", "écran ✓", "ab"},
    };
    const auto key = countingKey(3);
    for (const auto& c : cases) {
        std::string message(WifiKeys::proofLabel);
        // Adding a char to a string puts in a real zero byte, where the literal "\0" would add
        // nothing. For "host", "" and "0" the label is followed by 00, host, 00, 00 and the digit
        // 0.
        message += '\0' + c.hostID + '\0' + c.helloID + '\0' + c.nonce;
        auto expected = opensslHmac(key, message);
        ASSERT_EQ(expected.size(), 64u) << "openssl dgst gave no output";
        auto proof = WifiKeys::helloProof(key, c.hostID, c.helloID, c.nonce);
        EXPECT_EQ(proof, expected) << c.hostID << " / " << c.helloID << " / " << c.nonce;
        EXPECT_TRUE(isLowerHex(proof));
    }
}

TEST(WifiKeys, EmptyHelloFieldsKeepTheirSeparators) {
    const auto key = countingKey(9);
    // Moving a character across a separator must change the proof.
    EXPECT_NE(WifiKeys::helloProof(key, "host", "", ""), WifiKeys::helloProof(key, "host", "", "0"));
    // Without separators both sides would hash the same text, "hosta" after the label.
    EXPECT_NE(WifiKeys::helloProof(key, "host", "a", ""), WifiKeys::helloProof(key, "host", "", "a"));
    EXPECT_NE(WifiKeys::helloProof(key, "hosta", "", ""), WifiKeys::helloProof(key, "host", "a", ""));
    EXPECT_NE(WifiKeys::helloProof(key, "host", "", ""), WifiKeys::helloProof(countingKey(10), "host", "", ""));
}

TEST(WifiKeys, RandomKeysAndNonces) {
    auto first = WifiKeys::makeKey();
    auto second = WifiKeys::makeKey();
    EXPECT_EQ(first.size(), 32u);
    EXPECT_NE(first, second);

    struct Case {
        std::size_t count;
        std::size_t length;
    };
    // The count is in random bytes and the length in hex digits, two for each byte.
    for (auto c : {Case{0, 0}, Case{1, 2}, Case{16, 32}, Case{33, 66}}) {
        auto nonce = WifiKeys::nonce(c.count);
        EXPECT_EQ(nonce.size(), c.length);
        EXPECT_TRUE(isLowerHex(nonce)) << nonce;
    }
    EXPECT_NE(WifiKeys::nonce(16), WifiKeys::nonce(16));
}

TEST(WifiKeys, HexIsLowerCaseWithoutSeparators) {
    const std::vector<std::uint8_t> bytes = {0x00, 0x0A, 0xF0, 0xFF, 0x7B};
    EXPECT_EQ(WifiKeys::hex(bytes), "000af0ff7b");
    EXPECT_EQ(WifiKeys::hex({}), "");
}

} // namespace
} // namespace kestrion
