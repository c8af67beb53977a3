#include "Kestrion/app/EngineLauncher.h"

#include "Kestrion/engine/MeasurementLog.h"
#include "platform/crypto/Crypto.h"
#include "Kestrion/engine/KeychainPairingStore.h"
#include "platform/defaults/AtomicFile.h"

#include <QCoreApplication>
#include <QObject>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>

namespace kestrion {
namespace {

// Invalid UTF-8 becomes U+FFFD, one per byte that starts no valid sequence.
std::string repairedUtf8(const std::string& bytes) {
    static const std::string replacement = "\xEF\xBF\xBD";
    std::string out;
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    // The bound check makes a sequence cut off by the end of the text invalid instead of reading
    // past it.
    auto continuation = [&](std::size_t k) { return k < n && (at(k) & 0xC0) == 0x80; };
    while (i < n) {
        unsigned char c = at(i);
        std::size_t length = 0;
        // Bytes 80 to BF only continue a sequence, C0 and C1 could only begin overlong forms, and
        // F5 and above lie past U+10FFFF. They match no case, so the length stays 0 and the byte
        // is replaced.
        if (c < 0x80) length = 1;
        else if (c >= 0xC2 && c <= 0xDF) length = 2;
        else if (c >= 0xE0 && c <= 0xEF) length = 3;
        else if (c >= 0xF0 && c <= 0xF4) length = 4;
        bool valid = length > 0;
        for (std::size_t k = 1; valid && k < length; ++k) valid = continuation(i + k);
        if (valid && length >= 3) {
            // Reading the second byte is in range, since the loop above has already checked it.
            unsigned char d = at(i + 1);
            // No overlong forms, no surrogates, nothing past U+10FFFF.
            if (c == 0xE0 && d < 0xA0) valid = false;
            if (c == 0xED && d > 0x9F) valid = false;
            if (c == 0xF0 && d < 0x90) valid = false;
            if (c == 0xF4 && d > 0x8F) valid = false;
        }
        if (valid) {
            out.append(bytes, i, length);
            i += length;
        } else {
            out += replacement;
            // Only one byte is skipped, so that a good character after a broken start survives: E2
            // 41 becomes U+FFFD followed by "A". A truncated E2 82 becomes two U+FFFD, one for
            // each byte.
            ++i;
        }
    }
    return out;
}

std::string newUuidText() {
    std::array<std::uint8_t, 16> bytes{};
    // If the crypto source fails, the standard random device fills every byte again, each from the
    // low 8 bits of one draw.
    if (!Crypto::randomBytes(bytes)) {
        std::random_device device;
        for (auto& b : bytes) b = static_cast<std::uint8_t>(device());
    }
    // The low four bits stay random while the high four become 4: FF turns into 4F. In byte 8
    // below, the top two bits become 10, so FF turns into BF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, 36
        // characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

} // namespace

EngineLauncher::EngineLauncher(Environment environment)
    : environment_(std::move(environment)), journal_(*environment_.journal),
      defaults_(environment_.defaults ? *environment_.defaults : standardDefaults()),
      monitor_(std::make_shared<SessionMonitor>()) {
    HostPermissions::Environment permissions = environment_.permissions;
    if (!permissions.main) permissions.main = environment_.main;
    if (!permissions.log) permissions.log = &journal_;
    if (!permissions.defaults) permissions.defaults = &defaults_;
    permissions_ = HostPermissions::create(std::move(permissions));
}

std::shared_ptr<EngineLauncher> EngineLauncher::create(Environment environment) {
    // The constructor is private, which rules out make_shared. The launcher must be owned by a
    // shared_ptr, because followPermissions takes a weak pointer to itself.
    std::shared_ptr<EngineLauncher> launcher(new EngineLauncher(std::move(environment)));
    // The application's will-terminate notification. Held weakly: a launcher
    // that has gone does nothing at the end.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        std::weak_ptr<EngineLauncher> weak = launcher;
        auto connection = std::make_shared<QMetaObject::Connection>(
            QObject::connect(application, &QCoreApplication::aboutToQuit, [weak] {
                if (auto self = weak.lock()) self->willTerminate();
            }));
        // Destroying a Qt connection handle does not disconnect it; the weak pointer in the lambda
        // is what covers a launcher that has gone.
        launcher->terminationObserver_ = connection;
    }
    return launcher;
}

std::shared_ptr<HostEngine> EngineLauncher::engine() {
    if (!engine_) {
        if (environment_.makeEngine) {
            engine_ = environment_.makeEngine(monitor_);
        } else {
            HostEngine::Environment env = environment_.engine;
            if (!env.main) env.main = environment_.main;
            if (!env.log) env.log = &journal_;
            engine_ = HostEngine::create(monitor_, std::move(env));
        }
    }
    return engine_;
}

std::string EngineLauncher::installationIdentifier() {
    // Reading has a side effect the first time: the new identifier is stored at once, so later
    // calls and launches return the same one.
    if (auto stored = defaults_.string(installationKey)) return *stored;
    std::string made = newUuidText();
    defaults_.set(installationKey, made);
    return made;
}

std::optional<std::string> EngineLauncher::hardwareModel(const std::filesystem::path& path) {
    // sysfs and the device tree are reached through links.
    auto read = readFileStart(path, productNameLimit, LinkRule::follow).bytes;
    if (!read || read->empty()) return std::nullopt;
    std::string bytes = std::move(*read);
    if (auto zero = bytes.find('\0'); zero != std::string::npos) bytes.resize(zero);
    // The kernel ends the attribute with a line feed; it is no part of the name.
    if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
    return repairedUtf8(bytes);
}

std::optional<std::string> EngineLauncher::hardwareModel() const {
    // The order of the places is the order of preference; later ones are not opened once one has
    // given a name.
    for (const auto& place : environment_.modelPlaces) {
        if (auto model = hardwareModel(place)) return model;
    }
    return std::nullopt;
}

HostEngine::Identity EngineLauncher::identity() { return {installationIdentifier(), hardwareModel()}; }

HostEngine::Options EngineLauncher::options() {
    HostEngine::Options o;
    o.onlyDeviceUDID = std::nullopt;
    o.cableEnabled = true;
    o.wifiBonjour = true;
    o.cableDirectDelay = 0;
    o.bitsPerSecond = 20'000'000;
    o.inputLive = false;
    o.inputRequestAfterFirstFrame = false;
    o.displayOnRequest = true;
    o.inputFollowsPermission = true;
    o.keyboardEnabled = false;
    o.identity = identity();
    // Each call makes a new store, and identity() above may write the installation identifier, so
    // options() is not a plain getter.
    o.pairingStore = environment_.makePairingStore ? environment_.makePairingStore()
                                                   : std::make_shared<KeychainPairingStore>(pairingService);
    o.wrongPairingKey = false;
    return o;
}

void EngineLauncher::start() {
    HostEngine::Options startOptions = options();
    wifiEnabled_ = true;
    std::shared_ptr<FrameSource> source = environment_.makeSource ? environment_.makeSource() : nullptr;
    std::shared_ptr<HostEngine> target = engine();

    if (auto size = defaults_.string(sizeKey)) {
        if (auto chosen = displaySizeFromRaw(*size)) {
            target->choose(std::nullopt, *chosen);
            journal_.write("moteur : taille retrouvée du dernier lancement : " + *size);
        }
    }
    UserDefaults* defaults = &defaults_;
    target->onSizeChosen = [defaults](DisplaySize size) { saveSize(*defaults, size, sizeKey); };

    if (auto side = defaults_.string(sideKey); side && (*side == "left" || *side == "right")) {
        target->setWantedSide(*side == "left" ? DisplaySide::left : DisplaySide::right);
        journal_.write("moteur : côté retrouvé du dernier lancement : " + *side);
    }
    target->onSideChosen = [defaults](DisplaySide side) { saveSide(*defaults, side, sideKey); };

    MainExecutor* main = environment_.main;
    target->onCaptureAuthorization = [permissions = permissions_, defaults, main](bool allowed) {
        if (main) noteCaptureAuthorization(allowed, permissions, *defaults, *main);
    };

    followPermissions();
    pushPermissions();
    permissions_->startTimer();

    // Queued behind the size, the side and the host status above, so the start
    // finds them in place.
    target->enqueue([target, startOptions = std::move(startOptions), source = std::move(source)]() mutable {
        target->start(std::move(startOptions), std::move(source));
    });
}

void EngineLauncher::saveSize(UserDefaults& defaults, DisplaySize size, const std::string& key) {
    defaults.set(key, std::string(rawValue(size)));
}

void EngineLauncher::saveSide(UserDefaults& defaults, DisplaySide side, const std::string& key) {
    // Any side other than right is saved as "left", one of the two texts that start accepts.
    defaults.set(key, std::string(side == DisplaySide::right ? "right" : "left"));
}

void EngineLauncher::noteCaptureAuthorization(bool allowed, std::shared_ptr<HostPermissions> permissions,
                                              UserDefaults& defaults, MainExecutor& main) {
    // The defaults are captured by reference and must still exist when the task runs; the
    // permission model is kept alive by its shared pointer.
    main.post([allowed, permissions = std::move(permissions), &defaults] {
        // A simulated permission state is left alone, whatever the real capture reports.
        if (!permissions || permissions->screenRecordingSimulated()) return;
        if (allowed) {
            permissions->setScreenRecording(PermissionState::granted);
            return;
        }
        defaults.set(HostPermissions::screenRecordingAskedKey, true);
        // A refusal means "revoked" if the permission had been granted before and "denied" if not;
        // a missing flag counts as not granted.
        bool wasGranted = defaults.boolean(HostPermissions::screenRecordingWasGrantedKey).value_or(false);
        permissions->setScreenRecording(wasGranted ? PermissionState::revoked : PermissionState::denied);
    });
}

// Assigns the same three callbacks as start, without restoring choices or starting anything. start
// has its own copy of them, so a change here must be made there too.
void EngineLauncher::installCallbacks() {
    std::shared_ptr<HostEngine> target = engine();
    UserDefaults* defaults = &defaults_;
    target->onSizeChosen = [defaults](DisplaySize size) { saveSize(*defaults, size, sizeKey); };
    target->onSideChosen = [defaults](DisplaySide side) { saveSide(*defaults, side, sideKey); };
    MainExecutor* main = environment_.main;
    target->onCaptureAuthorization = [permissions = permissions_, defaults, main](bool allowed) {
        if (main) noteCaptureAuthorization(allowed, permissions, *defaults, *main);
    };
}

void EngineLauncher::followPermissions() {
    std::weak_ptr<EngineLauncher> weak = weak_from_this();
    MainExecutor* main = environment_.main;
    // Delivered before the new value is stored: the push reads it in a later task.
    auto later = [weak, main](const PermissionState&) {
        if (!main) return;
        // Reading the states directly here would hand the engine the old value. The task holds the
        // launcher weakly and does nothing once it has gone.
        main->post([weak] {
            if (auto self = weak.lock()) self->pushPermissions();
        });
    };
    std::vector<Subscription> observers;
    observers.push_back(permissions_->screenRecording().subscribe(later));
    observers.push_back(permissions_->input().subscribe(later));
    // The list is replaced, not extended, so a second call does not pile up subscriptions.
    observers_ = std::move(observers);
}

void EngineLauncher::pushPermissions() {
    // Both states are read afresh, so several queued pushes simply repeat the latest values. The
    // engine is created here if nothing has used it yet.
    engine()->update(HostStatus(permissions_->screenRecording().value(), permissions_->input().value(),
                                UpdateState::none, std::nullopt, std::nullopt));
}

namespace {

bool runOnThreadWithLimit(std::function<void()> work, std::chrono::milliseconds limit) {
    struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        bool finished = false;
    };
    // Shared between the waiter and the detached thread, because that thread may finish after this
    // function has returned and its locals are gone.
    auto done = std::make_shared<Done>();
    std::thread([work = std::move(work), done] {
        work();
        // The flag is set under the mutex, so the waiter cannot miss it between testing the flag
        // and going to sleep.
        std::lock_guard lock(done->mutex);
        done->finished = true;
        done->changed.notify_all();
    }).detach();
    std::unique_lock lock(done->mutex);
    // The predicate also covers work that ended before the wait began. With a limit of 2 seconds,
    // work lasting 3 returns false after 2 while its thread runs on.
    return done->changed.wait_for(lock, limit, [&] { return done->finished; });
}

} // namespace

bool EngineLauncher::willTerminate() {
    std::shared_ptr<HostEngine> target = engine();
    auto work = [target] {
        bool running = false;
        if (!target->engineQueue()->sync([&] { running = target->isRunning(); })) running = target->isRunning();
        if (running) target->stopForQuit();
    };
    // Apart and with a limit: a queue stuck behind a blocked task would otherwise
    // hold the application's end for good.
    const bool finished = environment_.runWithLimit ? environment_.runWithLimit(work, environment_.quitLimit)
                                                    : runOnThreadWithLimit(work, environment_.quitLimit);
    if (!finished) journal_.write("moteur : la file du moteur ne répond pas, fermeture sans attendre le bye");
    return finished;
}

} // namespace kestrion
