#pragma once

#include "support/http/HttpsTestServer.h"
#include "UpdateTestKit.h"

#include "platform/update/UpdaterConfiguration.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace kestrion::testing {

// A person's folder with the program installed in it, a loopback HTTPS server
// with a feed, and the key that signs the archives.
struct UpdateRig {
    TempFolder tmp{"update"};
    std::filesystem::path home = tmp.path / "home";
    std::filesystem::path install = home / "opt/kestrion";
    HttpsTestServer server;
    TestSigningKey key;

    UpdateRig() {
        writeText(install / "bin/kestrion", "v1");
        writeText(install / "share/kestrion/notes.txt", "notes of v1");
    }

    UpdaterConfiguration configuration() const {
        UpdaterConfiguration c;
        c.feedUrl = server.url("/feed.json");
        c.publicKey = key.publicKeyBase64();
        c.checkInterval = std::chrono::seconds(3600);
        c.currentVersion = "100";
        c.installFolder = InstallFolder(install);
        c.personalRoot = home;
        c.caFile = server.caFile();
        return c;
    }

    struct Offer {
        std::string displayVersion = "1.1";
        std::string version = "110";
        std::vector<std::uint8_t> archive = makeProgramArchive("v2");
        std::optional<std::string> signature; // default: signed by the rig's key
        std::optional<std::string> url;       // default: the server's /archive.tar.gz
        std::optional<std::uint64_t> length;  // default: the archive's size
        std::optional<std::size_t> cutAfter;  // the server stops sending after this many bytes
    };

    void publish(const Offer& offer) {
        nlohmann::json item = {
            {"displayVersion", offer.displayVersion},
            {"version", offer.version},
            {"url", offer.url.value_or(server.url("/archive.tar.gz"))},
            {"length", offer.length.value_or(offer.archive.size())},
            {"signature", offer.signature.value_or(key.signBase64(offer.archive))},
            {"notes", "What is new in " + offer.displayVersion},
        };
        server.serve("/feed.json", nlohmann::json{{"items", {item}}}.dump());
        HttpsTestServer::Answer a;
        a.body = offer.archive;
        a.cutAfter = offer.cutAfter;
        server.serve("/archive.tar.gz", a);
    }

    std::string installedProgram() const { return readText(install / "bin/kestrion"); }
    bool stagingLeft() const { return std::filesystem::exists(InstallFolder(install).stagingPath()); }
};

} // namespace kestrion::testing
