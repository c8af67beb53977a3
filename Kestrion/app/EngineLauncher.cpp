#include "Kestrion/app/EngineLauncher.h"

#include "platform/crypto/Crypto.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <random>

namespace kestrion {
namespace {

// Invalid UTF-8 becomes U+FFFD, one per byte that starts no valid sequence.
std::string repairedUtf8(const std::string& bytes) {
    static const std::string replacement = "\xEF\xBF\xBD";
    std::string out;
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    auto continuation = [&](std::size_t k) { return k < n && (at(k) & 0xC0) == 0x80; };
    while (i < n) {
        unsigned char c = at(i);
        std::size_t length = 0;
        if (c < 0x80) length = 1;
        else if (c >= 0xC2 && c <= 0xDF) length = 2;
        else if (c >= 0xE0 && c <= 0xEF) length = 3;
        else if (c >= 0xF0 && c <= 0xF4) length = 4;
        bool valid = length > 0;
        for (std::size_t k = 1; valid && k < length; ++k) valid = continuation(i + k);
        if (valid && length >= 3) {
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
            ++i;
        }
    }
    return out;
}

std::string newUuidText() {
    std::array<std::uint8_t, 16> bytes{};
    if (!Crypto::randomBytes(bytes)) {
        std::random_device device;
        for (auto& b : bytes) b = static_cast<std::uint8_t>(device());
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

} // namespace

std::shared_ptr<EngineLauncher> EngineLauncher::create(Environment environment) {
    return std::shared_ptr<EngineLauncher>(new EngineLauncher(std::move(environment)));
}

EngineLauncher::EngineLauncher(Environment environment)
    : environment_(std::move(environment)),
      defaults_(environment_.defaults ? *environment_.defaults : standardDefaults()),
      monitor_(std::make_shared<SessionMonitor>()) {
    HostPermissions::Environment permissions = environment_.permissions;
    if (!permissions.main) permissions.main = environment_.main;
    if (!permissions.defaults) permissions.defaults = &defaults_;
    permissions_ = HostPermissions::create(std::move(permissions));
}

std::shared_ptr<HostEngine> EngineLauncher::engine() {
    if (!engine_) {
        if (environment_.makeEngine) {
            engine_ = environment_.makeEngine(monitor_);
        } else {
            HostEngine::Environment env = environment_.engine;
            if (!env.main) env.main = environment_.main;
            engine_ = HostEngine::create(monitor_, std::move(env));
        }
    }
    return engine_;
}

std::string EngineLauncher::installationIdentifier() {
    if (auto stored = defaults_.string(installationKey)) return *stored;
    std::string made = newUuidText();
    defaults_.set(installationKey, made);
    return made;
}

std::optional<std::string> EngineLauncher::hardwareModel(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string bytes(productNameLimit, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    if (bytes.empty()) return std::nullopt;
    if (auto zero = bytes.find('\0'); zero != std::string::npos) bytes.resize(zero);
    // The kernel ends the attribute with a line feed; it is no part of the name.
    if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
    return repairedUtf8(bytes);
}

HostEngine::Identity EngineLauncher::identity() { return {installationIdentifier(), hardwareModel()}; }

void EngineLauncher::saveSize(UserDefaults& defaults, DisplaySize size, const std::string& key) {
    defaults.set(key, std::string(rawValue(size)));
}

void EngineLauncher::saveSide(UserDefaults& defaults, DisplaySide side, const std::string& key) {
    defaults.set(key, std::string(side == DisplaySide::right ? "right" : "left"));
}

void EngineLauncher::noteCaptureAuthorization(bool allowed, std::shared_ptr<HostPermissions> permissions,
                                              UserDefaults& defaults, MainExecutor& main) {
    main.post([allowed, permissions = std::move(permissions), &defaults] {
        if (!permissions || permissions->screenRecordingSimulated()) return;
        if (allowed) {
            permissions->setScreenRecording(PermissionState::granted);
            return;
        }
        defaults.set(HostPermissions::screenRecordingAskedKey, true);
        bool wasGranted = defaults.boolean(HostPermissions::screenRecordingWasGrantedKey).value_or(false);
        permissions->setScreenRecording(wasGranted ? PermissionState::revoked : PermissionState::denied);
    });
}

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
        main->post([weak] {
            if (auto self = weak.lock()) self->pushPermissions();
        });
    };
    std::vector<Subscription> observers;
    observers.push_back(permissions_->screenRecording().subscribe(later));
    observers.push_back(permissions_->input().subscribe(later));
    observers_ = std::move(observers);
}

void EngineLauncher::pushPermissions() {
    engine()->update(HostStatus(permissions_->screenRecording().value(), permissions_->input().value(),
                                UpdateState::none, std::nullopt, std::nullopt));
}

void EngineLauncher::willTerminate() {
    std::shared_ptr<HostEngine> target = engine();
    bool running = false;
    if (!target->engineQueue()->sync([&] { running = target->isRunning(); })) running = target->isRunning();
    if (running) target->stopForQuit();
}

} // namespace kestrion
