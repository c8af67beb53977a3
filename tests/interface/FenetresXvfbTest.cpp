// The windows on a real X server with a window manager and a compositor: each
// settings page and each installation step is shown by the real controllers,
// photographed (kept in the build folder), probed by pixels and read back
// through the desktop's accessibility bus. The same windows and the tray panel
// on other desktops too: without a compositor, without a window manager, under
// tint2's tray and task bar.
#include "platform/tray/X11Desktop.h"
#include "support/XServer.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kestrion {
namespace {

namespace fs = std::filesystem;
using Textes = std::vector<std::string>;

// A child process with its standard input and output as pipes.
class Processus final {
public:
    // Starts the program named by the full path in `args[0]`; `execv` does not search PATH. Null
    // means that a pipe or the fork failed. A program that cannot be executed still gives an
    // object, whose child ends with status 127. Without pipes, its input and output go to
    // /dev/null.
    static std::unique_ptr<Processus> lancer(const Textes& args, const std::map<std::string, std::string>& env,
                                             bool tuyaux = false) {
        int entree[2] = {-1, -1}, sortie[2] = {-1, -1};
        // Close-on-exec keeps these descriptors out of the programs started later. A stray copy of
        // the writing end would stop the reader from seeing the end of the output. The copies made
        // by `dup2` do not carry the flag, so the child keeps its own input and output.
        if (tuyaux && (pipe2(entree, O_CLOEXEC) != 0 || pipe2(sortie, O_CLOEXEC) != 0)) return nullptr;
        const pid_t pid = fork();
        if (pid < 0) return nullptr;
        if (pid == 0) {
            // The child leads its own process group, so the destructor can also end the processes
            // it has started in that group.
            setpgid(0, 0);
            if (tuyaux) {
                dup2(entree[0], STDIN_FILENO);
                dup2(sortie[1], STDOUT_FILENO);
            } else {
                const int nul = open("/dev/null", O_RDWR);
                dup2(nul, STDIN_FILENO);
                dup2(nul, STDOUT_FILENO);
            }
            // The helpers' chatter goes to a log beside the pictures, not into the test's output.
            if (const char* journal = std::getenv("KESTRION_JOURNAL_AIDES")) {
                const int j = open(journal, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
                if (j >= 0) dup2(j, STDERR_FILENO);
            }
            // Added to the inherited environment, replacing variables of the same name, and in the
            // child alone.
            for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            // `execv` finds the end of the arguments by this null pointer.
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached when `execv` fails. `_exit` leaves without running the exit handlers or
            // flushing the buffers copied from the test process.
            _exit(127);
        }
        auto p = std::unique_ptr<Processus>(new Processus);
        p->pid_ = pid;
        if (tuyaux) {
            // The parent gives up the child's ends. If it kept the writing end of the output,
            // `read` would wait forever instead of reporting the end once the child is gone.
            close(entree[0]);
            close(sortie[1]);
            p->ecriture_ = entree[1];
            p->lecture_ = sortie[0];
        }
        return p;
    }
    // Closes the pipes, asks the whole group to stop, then waits for the child so that no zombie
    // is left. The wait has no limit: a program that ignores SIGTERM would hold the test here.
    ~Processus() {
        if (ecriture_ >= 0) close(ecriture_);
        if (lecture_ >= 0) close(lecture_);
        if (pid_ > 0) {
            kill(-pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ecrire(const std::string& ligne) {
        const std::string s = ligne + "\n";
        // False when the write fails or is partial. A dead reader gives an error here because
        // `SetUp` ignores SIGPIPE; otherwise the signal would end the test process.
        return write(ecriture_, s.data(), s.size()) == static_cast<ssize_t>(s.size());
    }
    // One line of output; empty when the process ended or stayed silent for the limit.
    std::string lireLigne(int limiteMs = 20000) {
        // Output is gathered in `tampon_` until it holds a full line, and the rest is kept for the
        // next call: after reading "ok 7\nok", this returns "ok 7" and keeps "ok". The limit
        // applies to each wait for data, not to the line as a whole.
        while (true) {
            if (auto n = tampon_.find('\n'); n != std::string::npos) {
                std::string ligne = tampon_.substr(0, n);
                tampon_.erase(0, n + 1);
                return ligne;
            }
            pollfd p{lecture_, POLLIN, 0};
            if (poll(&p, 1, limiteMs) <= 0) return {};
            char buf[512];
            const ssize_t lu = read(lecture_, buf, sizeof buf);
            // Zero is the end of the output and a negative value an error. An unfinished last line
            // is not returned.
            if (lu <= 0) return {};
            tampon_.append(buf, static_cast<std::size_t>(lu));
        }
    }

private:
    Processus() = default;
    // The value -1 means "none" here and for both descriptors, and the destructor skips it.
    pid_t pid_ = -1;
    int ecriture_ = -1;
    int lecture_ = -1;
    std::string tampon_;
};

// Runs a command to its end; its output.
std::string executer(const std::string& commande, int* statut = nullptr) {
    std::string sortie;
    FILE* f = popen(commande.c_str(), "r");
    if (!f) return sortie;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, f)) sortie.append(buf, n);
    // `statut` receives the exit code, or -1 if the command did not end normally. It is left
    // untouched when the command could not be started.
    const int s = pclose(f);
    if (statut) *statut = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return sortie;
}

bool programme(const char* chemin) { return access(chemin, X_OK) == 0; }

// True as soon as one pixel of the zone is near the colour, each channel being compared on its
// own. With 48, 140, 198 and a tolerance of 60, red may go up to 108, green from 80 to 200, and
// blue from 138 up.
bool contient(const QImage& image, QRect zone, QColor couleur, int tolerance) {
    // Keeps the reads inside the picture. An empty intersection, as with a null image, skips the
    // loops and gives false.
    zone = zone.intersected(image.rect());
    for (int y = zone.top(); y <= zone.bottom(); ++y)
        for (int x = zone.left(); x <= zone.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - couleur.red()) <= tolerance && std::abs(c.green() - couleur.green()) <= tolerance &&
                std::abs(c.blue() - couleur.blue()) <= tolerance)
                return true;
        }
    return false;
}

// What runs on the X server besides the windows.
struct Bureau {
    const char* nom;
    bool gestionnaire = true; // openbox
    bool compositeur = true;  // xcompmgr
    bool zone = false;        // tint2, its tray and task bar
};
void PrintTo(const Bureau& b, std::ostream* os) { *os << b.nom; }

class FenetresXvfb : public ::testing::Test {
protected:
    virtual Bureau bureau() const { return {"openbox-xcompmgr"}; }

    void SetUp() override {
        // A helper that dies must fail the test, not end it by a write to its pipe.
        signal(SIGPIPE, SIG_IGN);
        const Bureau b = bureau();
        for (const char* p :
             {"/usr/bin/openbox", "/usr/bin/xcompmgr", "/usr/bin/import", "/usr/bin/xwininfo", "/usr/bin/xprop",
              "/usr/bin/xsetroot", "/usr/bin/dbus-daemon", "/usr/libexec/at-spi-bus-launcher", "/usr/bin/python3"})
            if (!programme(p)) GTEST_SKIP() << p << " is not installed";
        if (b.zone && !programme("/usr/bin/tint2")) GTEST_SKIP() << "/usr/bin/tint2 is not installed";
        std::string pourquoi;
        x_ = test::XServer::start(test::XServer::Kind::xvfb, pourquoi);
        if (!x_) GTEST_SKIP() << pourquoi;
        dossier_ = fs::path(KESTRION_BINARY_DIR) / "captures" / "xvfb";
        fs::create_directories(dossier_);
        setenv("KESTRION_JOURNAL_AIDES", (dossier_ / "aides.log").c_str(), 1);

        // A session bus of our own, with the accessibility bus on it.
        const std::string adresse = executer("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>>" +
                                             (dossier_ / "aides.log").string());
        const auto n = adresse.find('\n');
        ASSERT_NE(n, std::string::npos) << adresse;
        bus_ = adresse.substr(0, n);
        pidBus_ = std::atoi(adresse.c_str() + n + 1);
        env_ = {{"DISPLAY", x_->display()},
                {"DBUS_SESSION_BUS_ADDRESS", bus_},
                {"XDG_RUNTIME_DIR", x_->folder()},
                {"HOME", x_->folder()}};
        atspi_ = Processus::lancer({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, env_);
        // A grey desktop: a shadow, or a black corner, shows on it.
        executer(environnement() + "xsetroot -solid '#8080a0'");
        if (b.gestionnaire) {
            wm_ = Processus::lancer({"/usr/bin/openbox", "--sm-disable"}, env_);
            // Windows shown before the window manager runs would not be framed: wait for it.
            bool gere = false;
            for (int essai = 0; essai < 100 && !gere; ++essai) {
                gere =
                    executer(environnement() + "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") !=
                    std::string::npos;
                if (!gere) usleep(50 * 1000);
            }
            ASSERT_TRUE(gere) << "openbox did not start";
        }
        if (b.compositeur) {
            compositeur_ = Processus::lancer({"/usr/bin/xcompmgr"}, env_);
            // The program asks whether one runs: wait until it has taken its selection.
            bool actif = false;
            for (int essai = 0; essai < 100 && !actif; ++essai) {
                actif = X11Desktop::compositorRunning(x_->display());
                if (!actif) usleep(50 * 1000);
            }
            ASSERT_TRUE(actif) << "xcompmgr did not start";
        }
        if (b.zone) {
            zone_ = Processus::lancer({"/usr/bin/tint2"}, env_);
            bool prete = false;
            for (int essai = 0; essai < 100 && !prete; ++essai) {
                prete = executer(environnement() + "xwininfo -root -tree 2>/dev/null").find("\"tint2\"") !=
                        std::string::npos;
                if (!prete) usleep(100 * 1000);
            }
            ASSERT_TRUE(prete) << "tint2 did not start";
        }

        auto envDemo = env_;
        envDemo["QT_QPA_PLATFORM"] = "xcb";
        envDemo["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
        envDemo["QT_ACCESSIBILITY"] = "1";
        demo_ = Processus::lancer({std::string(KESTRION_BINARY_DIR) + "/tests/interface/kestrion-fenetres-demo"},
                                  envDemo, true);
        ASSERT_TRUE(demo_);
    }
    void TearDown() override {
        if (demo_) demo_->ecrire("fin");
        demo_.reset();
        zone_.reset();
        compositeur_.reset();
        wm_.reset();
        atspi_.reset();
        if (pidBus_ > 0) kill(pidBus_, SIGTERM);
    }

    // Gives `NAME='value' ` for each variable, to be put before a shell command. The quotes
    // protect characters such as the semicolon in a bus address, and a value must not contain a
    // single quote itself.
    std::string environnement() const {
        std::string s;
        for (const auto& [k, v] : env_) s += k + "='" + v + "' ";
        return s;
    }

    // Shows a view and waits until the window manager has mapped it.
    std::string montrer(const std::string& commande) {
        EXPECT_TRUE(demo_->ecrire(commande));
        const std::string reponse = demo_->lireLigne();
        // The answer must start with "ok " followed by the window's number: "ok 4194310" gives
        // "4194310". Failures return an empty string, because a fatal assertion cannot be used in
        // a function that returns a value; the tests check for it.
        EXPECT_EQ(reponse.rfind("ok ", 0), 0u) << commande << ": " << reponse;
        if (reponse.rfind("ok ", 0) != 0) return {};
        const std::string id = reponse.substr(3);
        // If the window is still not viewable after 100 tries, its number is returned all the same
        // and the picture checks decide.
        for (int essai = 0; essai < 100; ++essai) {
            if (executer(environnement() + "xwininfo -id " + id).find("IsViewable") != std::string::npos) break;
            usleep(50 * 1000);
        }
        return id;
    }

    // Looks at every seventh pixel in both directions, so a 480 by 400 picture needs at most 69
    // times 58 reads. A null image counts as flat, which makes the caller try again.
    static bool uni(const QImage& image) {
        if (image.isNull()) return true;
        const QRgb premier = image.pixel(0, 0);
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 7)
                if (image.pixel(x, y) != premier) return false;
        return true;
    }

    QImage photographier(const std::string& id, const std::string& nom) {
        const fs::path fichier = dossier_ / (nom + ".png");
        // The window's own picture, and the whole screen with its frame, for people to look at.
        // A window just mapped may not be readable, or not painted, yet: on a loaded
        // machine the first pictures can be one flat colour. Try again until it shows more.
        fs::remove(fichier);
        // The file was removed first, so a picture from an earlier run cannot end this loop. After
        // 50 tries the last picture is used as it is, even flat.
        for (int essai = 0; essai < 50; ++essai) {
            executer(environnement() + "import -window " + id + " " + fichier.string() + " 2>/dev/null");
            if (fs::exists(fichier) && !uni(QImage(QString::fromStdString(fichier.string())))) break;
            usleep(100 * 1000);
        }
        executer(environnement() + "import -frame -window " + id + " " + (dossier_ / (nom + "-cadre.png")).string() +
                 " 2>/dev/null");
        // One fixed pixel format for the colour checks. If no picture could be read the image
        // stays null, and the size assertion in the test fails.
        return QImage(QString::fromStdString(fichier.string())).convertToFormat(QImage::Format_RGB32);
    }

    // The application's accessibility tree, once its window's contents are on the bus.
    std::vector<std::pair<std::string, std::string>> arbre(const std::string& attendu) {
        std::vector<std::pair<std::string, std::string>> noeuds;
        for (int essai = 0; essai < 20; ++essai) {
            noeuds.clear();
            const std::string sortie = executer(
                environnement() + "/usr/bin/python3 " + KESTRION_SOURCE_DIR +
                "/tests/interface/support/arbre_atspi.py kestrion-fenetres-demo 2>/dev/null");
            std::size_t debut = 0;
            while (debut < sortie.size()) {
                auto fin = sortie.find('\n', debut);
                if (fin == std::string::npos) fin = sortie.size();
                const std::string ligne = sortie.substr(debut, fin - debut);
                if (auto tab = ligne.find('\t'); tab != std::string::npos)
                    noeuds.emplace_back(ligne.substr(0, tab), ligne.substr(tab + 1));
                debut = fin + 1;
            }
            for (const auto& [role, nom] : noeuds)
                if (nom == attendu) return noeuds;
            usleep(100 * 1000);
        }
        return noeuds;
    }

    // Role and name must match on the same node, so a sidebar entry called "About" does not pass
    // for the page's heading.
    static bool present(const std::vector<std::pair<std::string, std::string>>& noeuds, const std::string& role,
                        const std::string& nom) {
        for (const auto& [r, n] : noeuds)
            if (r == role && n == nom) return true;
        return false;
    }

    std::unique_ptr<test::XServer> x_;
    fs::path dossier_;
    std::string bus_;
    int pidBus_ = -1;
    std::map<std::string, std::string> env_;
    std::unique_ptr<Processus> atspi_, wm_, compositeur_, zone_, demo_;
};

TEST_F(FenetresXvfb, SettingsPagesOnScreenAndOnTheAccessibilityBus) {
    struct Cas {
        std::string page, titre;
        Textes noms; // each must be in the tree
    };
    const std::vector<Cas> table{
        {"general", "General", {"Open at login", "Update automatically", "Check for updates"}},
        {"connexion", "Connection and devices", {"Allowed on Wi-Fi", "Atelier iPad", "Yesterday", "Salon", "Forget"}},
        {"aPropos", "About", {"Version 1.4 (212)", "Diagnostics ID, 3f9a27c1\u2026"}},
    };
    // The same demo process shows the pages one after another.
    for (const auto& cas : table) {
        const std::string id = montrer("reglages " + cas.page);
        ASSERT_FALSE(id.empty());
        const QImage image = photographier(id, "reglages-" + cas.page);
        // Fatal, because the zones below are fixed positions that mean nothing in a window of
        // another size.
        ASSERT_EQ(image.size(), QSize(720, 560)) << cas.page;
        // The highlighted sidebar row and the group background of the page.
        EXPECT_TRUE(contient(image, QRect(0, 0, 240, 120), QColor(48, 140, 198), 60)) << cas.page;
        EXPECT_TRUE(contient(image, QRect(260, 72, 440, 300), QColor(228, 228, 228), 8)) << cas.page;
        const auto noeuds = arbre(cas.titre);
        // Setting this variable prints the whole tree, which helps to find the role or name a
        // check should look for.
        if (std::getenv("KESTRION_ARBRE"))
            for (const auto& [r, n] : noeuds) fprintf(stderr, "%s | %s\n", r.c_str(), n.c_str());
        // The title is also the name of a sidebar entry, so the heading role is what proves that
        // this page is open.
        EXPECT_TRUE(present(noeuds, "heading", cas.titre)) << cas.page;
        EXPECT_TRUE(present(noeuds, "frame", "Kestrion")) << cas.page;
        for (const auto& nom : cas.noms) {
            bool trouve = false;
            // Any role will do here: the names belong to switches, buttons and plain text alike.
            for (const auto& [r, n] : noeuds) trouve = trouve || n == nom;
            EXPECT_TRUE(trouve) << cas.page << ": " << nom;
        }
        for (const char* entree : {"General", "Connection and devices", "About"})
            EXPECT_TRUE(present(noeuds, "list item", entree)) << cas.page << ": " << entree;
    }
}

TEST_F(FenetresXvfb, InstallationStepsOnScreenAndOnTheAccessibilityBus) {
    struct Cas {
        std::string etape, titre, bouton;
        std::optional<QColor> icone;
        Textes textes; // each must be a name in the tree
    };
    const std::vector<Cas> table{
        {"G2",
         "Let your iPad show this Mac",
         "Open System Settings",
         {},
         {"macOS needs your OK to share this Mac\u2019s screen with your iPad."}},
        {"G3",
         "Reopen Kestrion",
         "Quit and reopen",
         {},
         {"Screen recording is on", "macOS applies the change after Kestrion reopens."}},
        {"G4",
         "Use touch and Apple Pencil",
         "Open System Settings",
         {},
         {"To click and draw from your iPad, macOS needs your OK to let Kestrion move the pointer."}},
        {"G5-cable",
         "Plug in your iPad",
         "Done",
         QColor(52, 199, 89),
         {"Open Kestrion on your iPad, then connect the cable.", "You\u2019ll find Kestrion in the menu bar."}},
        {"G5-wifi",
         "Plug in your iPad",
         "Done",
         QColor(52, 199, 89),
         {"Open Kestrion on your iPad.", "You\u2019ll find Kestrion in the menu bar."}},
        {"G6",
         "Screen recording is off",
         "Open System Settings",
         QColor(255, 149, 0),
         {"Your iPad can\u2019t show this Mac until you turn it back on."}},
    };
    for (const auto& cas : table) {
        const std::string id = montrer("installation " + cas.etape);
        ASSERT_FALSE(id.empty());
        const QImage image = photographier(id, "installation-" + cas.etape);
        ASSERT_EQ(image.size(), QSize(480, 400)) << cas.etape;
        // The main button's glass, at the same place at every step.
        EXPECT_TRUE(contient(image, QRect(60, 316, 360, 24), QColor(67, 76, 85), 30)) << cas.etape;
        if (cas.icone) {
            EXPECT_TRUE(contient(image, QRect(192, 56, 96, 96), *cas.icone, 30)) << cas.etape;
        }
        const auto noeuds = arbre(cas.titre);
        EXPECT_TRUE(present(noeuds, "heading", cas.titre)) << cas.etape;
        EXPECT_TRUE(present(noeuds, "push button", cas.bouton)) << cas.etape;
        EXPECT_EQ(present(noeuds, "push button", "Later"), cas.etape == "G4") << cas.etape;
        for (const auto& texte : cas.textes) {
            bool trouve = false;
            for (const auto& [r, n] : noeuds) trouve = trouve || n == texte;
            EXPECT_TRUE(trouve) << cas.etape << ": " << texte;
        }
        EXPECT_EQ(present(noeuds, "check box", "Open at login"), cas.etape.rfind("G5", 0) == 0) << cas.etape;
    }
}

} // namespace
} // namespace kestrion

namespace kestrion {
namespace {

// The same windows on other desktops.
class BureauxXvfb : public FenetresXvfb, public ::testing::WithParamInterface<Bureau> {
protected:
    Bureau bureau() const override { return GetParam(); }

    // A line the demo answers to a question.
    std::string demander(const std::string& question) {
        EXPECT_TRUE(demo_->ecrire(question));
        return demo_->lireLigne();
    }
    long passes() {
        const std::string r = demander("passes panneau");
        EXPECT_EQ(r.rfind("passes ", 0), 0u) << r;
        return r.rfind("passes ", 0) == 0 ? std::atol(r.c_str() + 7) : -1;
    }
    // The panel's visible body on the screen.
    QRect corps() {
        const std::string r = demander("corps panneau");
        int x = 0, y = 0, w = 0, h = 0;
        EXPECT_EQ(std::sscanf(r.c_str(), "corps %d %d %d %d", &x, &y, &w, &h), 4) << r;
        return {x, y, w, h};
    }
    QImage ecran(const std::string& nom) {
        const fs::path fichier = dossier_ / (nom + ".png");
        fs::remove(fichier);
        executer(environnement() + "import -window root " + fichier.string() + " 2>/dev/null");
        return QImage(QString::fromStdString(fichier.string())).convertToFormat(QImage::Format_RGB32);
    }
};

std::string nomDuBureau(const ::testing::TestParamInfo<Bureau>& info) {
    std::string n = info.param.nom;
    for (char& c : n)
        if (c == '-') c = '_';
    return n;
}

int ecart(const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// Pixels of two pictures' area that differ.
int differents(const QImage& a, const QImage& b, QRect zone) {
    int n = 0;
    for (int y = zone.top(); y <= zone.bottom(); ++y)
        for (int x = zone.left(); x <= zone.right(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

class CoinsXvfb : public BureauxXvfb {};

TEST_P(CoinsXvfb, TheInstallationWindowFillsItsFrameToTheCorners) {
    for (const char* etape : {"G2", "G5-cable"}) {
        const std::string id = montrer(std::string("installation ") + etape);
        ASSERT_FALSE(id.empty());
        const QImage image = photographier(id, std::string("installation-coins-") + GetParam().nom + "-" + etape);
        ASSERT_EQ(image.size(), QSize(480, 400)) << etape;
        // The window's own colour: its backdrop halfway down the left edge.
        const QColor fond = image.pixelColor(3, 200);
        EXPECT_GT(fond.lightness(), 200) << etape;
        for (const QPoint coin : {QPoint(1, 1), QPoint(478, 1), QPoint(1, 398), QPoint(478, 398)})
            EXPECT_LE(ecart(image.pixelColor(coin), fond), 4)
                << etape << " at " << coin.x() << "," << coin.y() << ": " << image.pixelColor(coin).name().toStdString()
                << ", the window is " << fond.name().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(AvecEtSansCompositeur, CoinsXvfb,
                         ::testing::Values(Bureau{"openbox-xcompmgr", true, true}, Bureau{"openbox", true, false}),
                         nomDuBureau);

class SansZoneXvfb : public BureauxXvfb {};

TEST_P(SansZoneXvfb, TheFallbackWindowsLayoutSettles) {
    const std::string id = montrer("panneau sans-zone");
    ASSERT_FALSE(id.empty());
    photographier(id, std::string("panneau-sans-zone-") + GetParam().nom);
    // Whatever the first passes, a second after showing it the window lays out no more.
    usleep(1000 * 1000);
    const long apres = passes();
    usleep(1000 * 1000);
    EXPECT_EQ(passes(), apres) << "the layout keeps running";
}

INSTANTIATE_TEST_SUITE_P(SansZoneDeNotification, SansZoneXvfb,
                         ::testing::Values(Bureau{"openbox", true, false}, Bureau{"x-nu", false, false}), nomDuBureau);

class PanneauXvfb : public BureauxXvfb {};

TEST_P(PanneauXvfb, ThePanelIsNeverATaskOfTheTaskBar) {
    // The first opening brings the tray icon; tint2's bar without the panel is the reference.
    ASSERT_FALSE(montrer("panneau flottant").empty());
    ASSERT_EQ(demander("fermer panneau"), "ok");
    usleep(500 * 1000);
    const QImage avant = ecran("barre-sans-panneau-" + std::string(GetParam().nom));
    // tint2's stock panel: 30 points at the bottom; its task bar left of the tray and the clock.
    const QRect taches(0, avant.height() - 30, avant.width() / 2, 30);
    for (int ouverture = 1; ouverture <= 5; ++ouverture) {
        const std::string id = montrer("panneau flottant");
        ASSERT_FALSE(id.empty()) << ouverture;
        const std::string etat = executer(environnement() + "xprop -id " + id + " _NET_WM_STATE 2>/dev/null");
        EXPECT_NE(etat.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << ouverture << ": " << etat;
        EXPECT_NE(etat.find("_NET_WM_STATE_SKIP_PAGER"), std::string::npos) << ouverture << ": " << etat;
        // tint2 lays a task out as soon as the window manager lists the window.
        usleep(500 * 1000);
        const QImage pendant = ecran("barre-panneau-" + std::string(GetParam().nom) + "-" + std::to_string(ouverture));
        EXPECT_EQ(differents(pendant, avant, taches), 0) << ouverture << ": tint2 shows a task for the panel";
        ASSERT_EQ(demander("fermer panneau"), "ok");
    }
}

TEST_P(PanneauXvfb, TheShadowIsDrawnOnlyWhereACompositorShowsIt) {
    const std::string id = montrer("panneau flottant");
    ASSERT_FALSE(id.empty());
    usleep(500 * 1000);
    const QRect p = corps();
    ASSERT_EQ(p.width(), 344);
    const QImage image = ecran("panneau-ombre-" + std::string(GetParam().nom));
    // The desktop, far from any window (a compositor paints its own background).
    const QColor couleurBureau = image.pixelColor(image.width() / 3, image.height() / 3);
    // The panel opens above the bottom tray: its left side lies on the desktop.
    const int y = p.center().y();
    const QColor contre = image.pixelColor(p.left() - 2, y);
    const QColor loin = image.pixelColor(p.left() - 40, y);
    EXPECT_LE(ecart(loin, couleurBureau), 2) << loin.name().toStdString();
    if (GetParam().compositeur) {
        // A soft shadow beside the body: darker than the desktop, fading out.
        EXPECT_GT(couleurBureau.lightness() - contre.lightness(), 8) << contre.name().toStdString();
        const QColor plusLoin = image.pixelColor(p.left() - 10, y);
        EXPECT_GT(plusLoin.lightness(), contre.lightness()) << plusLoin.name().toStdString();
    } else {
        // No compositor: the window is cut to its shape, with no dark fringe around it.
        for (const QPoint bord : {QPoint(p.left() - 1, y), QPoint(p.center().x(), p.top() - 1)})
            EXPECT_LE(ecart(image.pixelColor(bord), couleurBureau), 2)
                << bord.x() << "," << bord.y() << ": " << image.pixelColor(bord).name().toStdString();
        EXPECT_LE(ecart(image.pixelColor(p.left() + 1, p.top() + 1), couleurBureau), 2);
    }
    // Across the rounded corner, from outside to inside: the desktop, then the body,
    // nothing darker than either (the shadow aside).
    const QColor corpsCouleur = image.pixelColor(p.left() + 30, p.top() + 40);
    int sombres = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x + y < 24; ++x)
            sombres += image.pixelColor(p.left() + x, p.top() + y).lightness() <
                       std::min(couleurBureau.lightness(), corpsCouleur.lightness()) - 12;
    EXPECT_EQ(sombres, 0) << "dark pixels along the rounded corner";
}

INSTANTIATE_TEST_SUITE_P(SousLaZone, PanneauXvfb,
                         ::testing::Values(Bureau{"openbox-tint2-xcompmgr", true, true, true},
                                           Bureau{"openbox-tint2", true, false, true}),
                         nomDuBureau);

} // namespace
} // namespace kestrion
