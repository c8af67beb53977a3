/*
 * Checks typed reads in the defaults stores, and what the JSON file store does on disk when its
 * file is broken, unreadable, oversized, linked or locked. The file cases prepare a temporary
 * folder, open a store on a path, set values, then inspect the folder or open a second store on
 * the same path. That second store reads what the first has already written, often while the first
 * is still alive, so the cases rely on set reaching the disk before it returns. The helpers in the
 * middle run a check under another account and describe a path closely enough to show that it was
 * left alone.
 */
#include "platform/defaults/UserDefaults.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
    // A read of the wrong type yields nothing rather than a converted value, so a text is not a
    // boolean and a boolean is not an integer.
    EXPECT_FALSE(d.boolean("display.size"));
    EXPECT_EQ(d.boolean("flag"), true);
    EXPECT_FALSE(d.integer("flag"));
    EXPECT_EQ(d.integer("count"), 3);
    // Widening goes one way: the integer 3 can be read as the number 3.0, but 0.5 below cannot be
    // read as an integer.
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
        // The inner scope ends the first store before the second one loads, so the values below
        // can come from nowhere but the file.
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
    // No temporary sibling may remain once the writes are done.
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
    // With the broken file moved to the .bad name, the original name is free again and the store
    // goes on writing there.
    d.set("k", std::string("v"));
    EXPECT_EQ(JsonFileDefaults(file).string("k"), "v");
}

TEST(UserDefaults, WithoutHomeTheFoldersStayInTheAccountsOwnHome) {
    const passwd* account = ::getpwuid(::geteuid());
    if (!account || !account->pw_dir || !*account->pw_dir)
        GTEST_SKIP() << "this account has no home in the user database";
    // getpwuid returns a pointer to storage that a later lookup may overwrite, so the home is
    // copied into a path before homeFolder is called.
    const fs::path home = account->pw_dir;

    const struct {
        const char* home;
        // An empty HOME counts as an unset one: both fall back to the user database, while a
        // filled one is taken as it is.
        fs::path expected;
    } cases[] = {{nullptr, home}, {"", home}, {"/srv/someone", "/srv/someone"}};
    // Both put back whatever the outcome.
    kestrion::testing::ScopedEnv savedHome("HOME", std::nullopt);
    // XDG_CONFIG_HOME is cleared as well, because the expected folder is the .config one below the
    // home.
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
    // The byte 0xff cannot occur in UTF-8. It comes back as U+FFFD, encoded as EF BF BD, so the
    // four bytes set here are six when read again.
    EXPECT_NO_THROW(d.set("name", std::string("bad\xff")));
    EXPECT_EQ(JsonFileDefaults(file).string("name"), "bad\xef\xbf\xbd");
}

namespace {

namespace fsys = std::filesystem;

// Runs `body` in a child process, as the nobody account when asked (root reads
// every file: only another account meets a file it may not read). Its verdict
// comes back: empty when everything held.
std::string inChild(bool asNobody, const std::function<std::string()>& body) {
    int pipeFds[2];
    // The pipe is the way back for the verdict: after fork the child has its own copy of memory,
    // so neither variables nor failed expectations recorded there reach the parent.
    if (::pipe(pipeFds) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string verdict;
        // The order matters: groups are dropped first, then the group id, then the user id, since
        // a process that has given up root may no longer change its groups. A failure becomes a
        // verdict, so the body does not run under the wrong account.
        if (asNobody && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                         ::setresuid(65534, 65534, 65534) != 0))
            verdict = "cannot become nobody";
        else verdict = body();
        (void)!::write(pipeFds[1], verdict.data(), verdict.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string verdict;
    char buffer[512];
    // The parent has closed its own write end, so read returns 0 when the child exits. With that
    // end still open here, this loop would wait forever.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) verdict.append(buffer, n);
    ::close(pipeFds[0]);
    // The child is reaped after the pipe is emptied. Waiting first could block both sides if the
    // verdict were longer than the pipe can hold.
    int status = 0;
    ::waitpid(child, &status, 0);
    // A crash in the body ends the child by a signal, which must not pass for the empty verdict
    // that means success.
    if (!WIFEXITED(status)) return "the child did not end normally";
    return verdict;
}

// What is at a path, to tell whether anything changed: its type and inode, a
// file's bytes, a folder's names.
std::string whatIsAt(const fsys::path& path) {
    struct stat st {};
    // lstat describes a link itself instead of following it, so a link replaced by a plain file
    // shows up as a change.
    if (::lstat(path.c_str(), &st) != 0) return "nothing";
    // The inode is part of the description because a file replaced by another with the same bytes
    // would otherwise look untouched.
    std::string out = std::to_string(st.st_ino) + " mode " + std::to_string(st.st_mode) + " ";
    if (S_ISLNK(st.st_mode)) return out + "link to " + fsys::read_symlink(path).string();
    if (S_ISDIR(st.st_mode)) {
        std::vector<std::string> names;
        for (const auto& e : fsys::directory_iterator(path)) names.push_back(e.path().filename().string());
        // Directory iteration has no defined order, so the names are sorted to make two
        // descriptions comparable.
        std::sort(names.begin(), names.end());
        for (const auto& n : names) out += n + ",";
        return out;
    }
    // Regular files are the ones opened for their content. Opening a FIFO for reading could block
    // until a writer appears, so other kinds are described by inode and mode alone.
    if (S_ISREG(st.st_mode)) return out + kestrion::testing::readText(path);
    return out;
}

std::vector<std::string> namesIn(const fsys::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fsys::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(UserDefaults, AFileThatExistsButCannotBeReadIsLeftAloneAndTheStoreKeepsItsValuesInMemory) {
    // Root is refused by none of these permissions, so under root the child becomes nobody. An
    // ordinary account runs the same body as itself.
    const bool root = ::geteuid() == 0;
    const struct {
        const char* what;
        // The makers return void because ASSERT_EQ leaves its function with a plain return.
        std::function<void(const fsys::path&)> make;
        bool asNobody;
    } cases[] = {
        {"a FIFO", [](const fsys::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, root},
        {"a folder",
         [](const fsys::path& f) {
             fsys::create_directories(f);
             // The folder gets some content, so removing or emptying it would be noticed.
             kestrion::testing::writeText(f / "inside", "the person's");
         },
         root},
        {"a file of another account (or mode 000)",
         [root](const fsys::path& f) {
             // Under root the file stays root's with mode 0600, which shuts nobody out. Otherwise
             // mode 0 shuts out the owner, who is running the test.
             kestrion::testing::writeText(f, R"({"installation.finie": true, "keep": "me"})");
             ::chmod(f.c_str(), root ? 0600 : 0);
         },
         root},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TempFolder folder("defaults-unreadable");
        const fsys::path file = folder.path / "defaults.json";
        c.make(file);
        if (c.asNobody) {
            // Nobody is given the folder, and so could rename or delete what is in it. If the file
            // survives, that is the store's own choice and not a refusal by the system.
            ASSERT_EQ(::chown(folder.path.c_str(), 65534, 65534), 0);
        }
        const std::string before = whatIsAt(file);
        // The body reports through returned texts, which travel through the pipe. Two values are
        // set so that a problem line repeated per write would be counted.
        const std::string verdict = inChild(c.asNobody, [&]() -> std::string {
            JsonFileDefaults d(file);
            std::vector<std::string> problems;
            d.setProblemHandler([&](const std::string& p) { problems.push_back(p); });
            d.set("display.size", std::string("larger"));
            d.set("display.side", std::string("left"));
            if (d.string("display.size") != "larger") return "the value is not kept in memory";
            if (!d.loadProblem()) return "no load problem";
            if (problems.size() != 1) return std::to_string(problems.size()) + " problem lines, not one";
            // The searched text contains a typographic apostrophe, so it must match the store's
            // message byte for byte.
            if (problems[0].find("rien n’est écrit") == std::string::npos) return "problem line: " + problems[0];
            return "";
        });
        EXPECT_EQ(verdict, "");
        EXPECT_EQ(whatIsAt(file), before) << "the file is left as it was";
        // A lock file may appear, but no temporary file and no copy set aside.
        for (const auto& name : namesIn(file.parent_path()))
            EXPECT_TRUE(name == "defaults.json" || name == "defaults.json.lock") << name << " beside it";
    }
}

TEST(UserDefaults, AFilePastTheCapIsKeptAsideWithATimeAndTheStoreStartsEmpty) {
    const TempFolder folder("defaults-large");
    const auto file = folder.path / "defaults.json";
    // This is valid JSON, so size is the one reason to reject it: the text alone fills the limit,
    // and the nine bytes around it push the file past it.
    const std::string large = "{\"k\": \"" + std::string(JsonFileDefaults::fileLimit, 'a') + "\"}";
    kestrion::testing::writeText(file, large);
    JsonFileDefaults d(file);
    EXPECT_FALSE(d.string("k"));
    ASSERT_TRUE(d.loadProblem());
    EXPECT_NE(d.loadProblem()->find("mis de côté"), std::string::npos) << *d.loadProblem();
    std::vector<std::string> aside;
    for (const auto& name : namesIn(folder.path))
        if (name.rfind("defaults.json.bad-", 0) == 0) aside.push_back(name);
    ASSERT_EQ(aside.size(), 1u) << ::testing::PrintToString(namesIn(folder.path));
    EXPECT_EQ(fs::file_size(folder.path / aside[0]), large.size()) << "kept whole";
    d.set("k", std::string("v"));
    EXPECT_EQ(JsonFileDefaults(file).string("k"), "v");
}

TEST(UserDefaults, AGarbageFileDoesNotReplaceOneKeptAsideBefore) {
    const TempFolder folder("defaults-garbage");
    const auto file = folder.path / "defaults.json";
    // The plain .bad name is taken beforehand, so the second garbage has to go to a name with a
    // suffix, leaving the first one intact.
    folder.write("defaults.json.bad", "the first garbage");
    folder.write("defaults.json", "{ the second");
    JsonFileDefaults d(file);
    EXPECT_EQ(kestrion::testing::readText(folder.path / "defaults.json.bad"), "the first garbage");
    int kept = 0;
    for (const auto& name : namesIn(folder.path))
        if (name.rfind("defaults.json.bad-", 0) == 0 &&
            kestrion::testing::readText(folder.path / name) == "{ the second")
            ++kept;
    EXPECT_EQ(kept, 1);
}

TEST(UserDefaults, ALinkedFileIsWrittenThroughToItsTargetAndALinkToNothingIsNotReplaced) {
    {
        const TempFolder folder("defaults-link");
        folder.write("dotfiles/kestrion.json", R"({"keep": "me"})");
        const auto file = folder.path / "defaults.json";
        // The link's target is relative, so it resolves against the folder that holds the link,
        // not the working directory.
        fs::create_symlink("dotfiles/kestrion.json", file);
        JsonFileDefaults d(file);
        EXPECT_EQ(d.string("keep"), "me");
        d.set("display.size", std::string("larger"));
        EXPECT_TRUE(fs::is_symlink(file)) << "the link stays";
        const auto onDisk = nlohmann::json::parse(kestrion::testing::readText(folder.path / "dotfiles/kestrion.json"));
        EXPECT_EQ(onDisk.value("keep", ""), "me");
        // The dotted name is one flat key in the file, not an object nested in another.
        EXPECT_EQ(onDisk.value("display.size", ""), "larger");
    }
    {
        const TempFolder folder("defaults-link");
        const auto file = folder.path / "defaults.json";
        // Neither the target nor its folder exists. The store must keep the link, create nothing
        // behind it, hold the values in memory and complain once for two writes.
        fs::create_symlink("dotfiles/not-yet.json", file);
        JsonFileDefaults d(file);
        std::vector<std::string> problems;
        d.setProblemHandler([&](const std::string& p) { problems.push_back(p); });
        d.set("display.size", std::string("larger"));
        d.set("display.side", std::string("left"));
        EXPECT_EQ(d.string("display.size"), "larger");
        EXPECT_TRUE(fs::is_symlink(file)) << "not replaced by a plain file";
        EXPECT_FALSE(fs::exists(folder.path / "dotfiles"));
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems[0].find("est un lien vers dotfiles/not-yet.json"), std::string::npos) << problems[0];
    }
}

TEST(UserDefaults, TheFileKeepsItsSortedIndentedForm) {
    const TempFolder folder("defaults-form");
    const auto file = folder.path / "defaults.json";
    JsonFileDefaults d(file);
    d.set("b.list", std::vector<std::string>{"x", "y"});
    d.set("a.flag", true);
    d.set("c.text", std::string("t"));
    // The exact bytes matter: keys set in the order b, a, c are written as a, b, c, with two-space
    // indents and a final newline.
    EXPECT_EQ(kestrion::testing::readText(file),
              "{\n  \"a.flag\": true,\n  \"b.list\": [\n    \"x\",\n    \"y\"\n  ],\n  \"c.text\": \"t\"\n}\n");
}

TEST(UserDefaults, ALockHeldByAStuckCopyDelaysAWriteOnlyByThePatience) {
    const TempFolder folder("defaults-lock");
    const auto file = folder.path / "defaults.json";
    // flock() locks of two open files conflict even within one process.
    const int held = ::open((folder.path / "defaults.json.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // A patience of zero makes the store give up on the lock at once, so the test does not wait.
    JsonFileDefaults d(file, std::chrono::milliseconds(0));
    std::vector<std::string> problems;
    d.setProblemHandler([&](const std::string& p) { problems.push_back(p); });
    d.set("display.size", std::string("larger"));
    d.set("display.side", std::string("left"));
    ::close(held);
    EXPECT_EQ(JsonFileDefaults(file).string("display.side"), "left") << "written without the lock";
    ASSERT_EQ(problems.size(), 1u) << "said once";
    EXPECT_NE(problems[0].find("non pris (tenu par un autre programme)"), std::string::npos) << problems[0];
}

TEST(UserDefaults, AFirstStartWithoutAFolderHasNothingToSay) {
    const TempFolder folder("defaults-first");
    // Two levels of folders are missing here. The first write has to create them, and neither that
    // nor the absent file counts as a problem.
    const auto file = folder.path / "config" / "kestrion" / "defaults.json";
    JsonFileDefaults d(file);
    std::vector<std::string> problems;
    d.setProblemHandler([&](const std::string& p) { problems.push_back(p); });
    d.set("installation.finie", true);
    EXPECT_EQ(problems, std::vector<std::string>{});
    EXPECT_FALSE(d.loadProblem());
    EXPECT_EQ(JsonFileDefaults(file).boolean("installation.finie"), true);
}
