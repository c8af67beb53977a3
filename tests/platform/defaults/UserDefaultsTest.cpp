#include "platform/defaults/UserDefaults.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <unistd.h>

using namespace kestrion;
namespace fs = std::filesystem;

namespace {

using kestrion::testing::TempFolder;

} // namespace

TEST(UserDefaults, ReadsAreStrictAboutTypes) {
    MemoryDefaults d;
    d.set("display.size", std::string("larger"));
    d.set("flag", true);
    d.set("count", std::int64_t{3});
    d.set("ratio", 0.5);
    d.set("cable.known", std::vector<std::string>{"00112233aabbccdd"});
    EXPECT_EQ(d.string("display.size"), "larger");
    EXPECT_FALSE(d.boolean("display.size"));
    EXPECT_EQ(d.boolean("flag"), true);
    EXPECT_FALSE(d.integer("flag"));
    EXPECT_EQ(d.integer("count"), 3);
    EXPECT_EQ(d.number("count"), 3.0);
    EXPECT_EQ(d.number("ratio"), 0.5);
    EXPECT_FALSE(d.integer("ratio"));
    EXPECT_EQ(d.strings("cable.known")->size(), 1u);
    EXPECT_FALSE(d.string("missing"));
    d.remove("flag");
    EXPECT_FALSE(d.boolean("flag"));
}

TEST(UserDefaults, FileKeepsValuesAcrossInstances) {
    const TempFolder folder("defaults");
    auto file = folder.path / "roundtrip.json";
    {
        JsonFileDefaults d(file);
        d.set("installation.id", std::string("ABC"));
        d.set("permissions.input.asked", true);
        d.set("n", std::int64_t{-7});
        d.set("x", 2.25);
        d.set("list", std::vector<std::string>{"a", "b"});
    }
    JsonFileDefaults again(file);
    EXPECT_EQ(again.string("installation.id"), "ABC");
    EXPECT_EQ(again.boolean("permissions.input.asked"), true);
    EXPECT_EQ(again.integer("n"), -7);
    EXPECT_EQ(again.number("x"), 2.25);
    EXPECT_EQ(again.strings("list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

TEST(UserDefaults, UnreadableFileIsSetAsideNotOverwritten) {
    const TempFolder folder("defaults");
    auto file = folder.path / "broken.json";
    std::ofstream(file) << "{ not json";
    JsonFileDefaults d(file);
    EXPECT_TRUE(d.loadProblem());
    EXPECT_FALSE(d.string("anything"));
    EXPECT_TRUE(fs::exists(file.string() + ".bad"));
    d.set("k", std::string("v"));
    EXPECT_EQ(JsonFileDefaults(file).string("k"), "v");
}

TEST(UserDefaults, WithoutHomeTheFoldersStayInTheAccountsOwnHome) {
    const passwd* account = ::getpwuid(::geteuid());
    if (!account || !account->pw_dir || !*account->pw_dir)
        GTEST_SKIP() << "this account has no home in the user database";
    const fs::path home = account->pw_dir;

    const struct {
        const char* home;
        fs::path expected;
    } cases[] = {{nullptr, home}, {"", home}, {"/srv/someone", "/srv/someone"}};
    // Both put back whatever the outcome.
    kestrion::testing::ScopedEnv savedHome("HOME", std::nullopt);
    kestrion::testing::ScopedEnv savedConfig("XDG_CONFIG_HOME", std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home ? c.home : "(unset)");
        savedHome.set(c.home ? std::optional<std::string>(c.home) : std::nullopt);
        EXPECT_EQ(homeFolder(), c.expected);
        EXPECT_EQ(defaultsFolder(), c.expected / ".config" / "kestrion");
    }
}

TEST(UserDefaults, ATextThatIsNotUtf8IsStoredReplacedInsteadOfThrowing) {
    const TempFolder folder("defaults");
    auto file = folder.path / "not-utf8.json";
    JsonFileDefaults d(file);
    EXPECT_NO_THROW(d.set("name", std::string("bad\xff")));
    EXPECT_EQ(JsonFileDefaults(file).string("name"), "bad\xef\xbf\xbd");
}
