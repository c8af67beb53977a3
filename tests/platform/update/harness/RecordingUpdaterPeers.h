/*
 * Stands in for the two parties the updater reports to, its delegate and its window, and turns
 * their calls into text a test can compare. Two flags set by the test decide some of the
 * delegate's answers. The window keeps the updater's reply callback until answer() is called.
 * Nothing is locked, so calls and reads must not overlap between threads.
 */
#pragma once

#include "platform/update/UpdateUserDriver.h"
#include "platform/update/UpdaterDelegate.h"

#include <functional>
#include <string>
#include <vector>

namespace kestrion::testing {

// Writes every report of the updater as a short line, in order.
class RecordingUpdaterDelegate final : public UpdaterDelegate {
public:
    std::vector<std::string> events;
    bool gentle = false;
    bool showScheduled = true;

    void didFindValidUpdate(const UpdateItem& i) override { events.push_back("found " + i.label()); }
    void didNotFindUpdate(const UpdateError& e) override {
        // -1 stands for an error that carries no reason, so the line keeps its form.
        events.push_back("not found, reason " + std::to_string(e.reason.value_or(-1)));
    }
    void userDidMakeChoice(int choice, const UpdateItem&, const UserUpdateState&) override {
        events.push_back("choice " + std::to_string(choice));
    }
    void didDownloadUpdate(const UpdateItem&) override { events.push_back("downloaded"); }
    void failedToDownloadUpdate(const UpdateItem&, const UpdateError& e) override {
        events.push_back("download failed " + std::to_string(e.code));
    }
    void didExtractUpdate(const UpdateItem&) override { events.push_back("extracted"); }
    void willInstallUpdate(const UpdateItem&) override { events.push_back("installing"); }
    // The callback is dropped and the answer is a fixed false; the line in events is the one trace
    // of the call.
    bool willInstallUpdateOnQuit(const UpdateItem&, std::function<void()>) override {
        events.push_back("installs at quit");
        return false;
    }
    void didAbortWithError(const UpdateError& e) override { events.push_back("aborted " + std::to_string(e.code)); }
    void didFinishUpdateCycle(UpdateCheckKind k, const std::optional<UpdateError>& e) override {
        // The kind is written as its enum number: value 1 with error code 7 gives "cycle 1
        // finished, 7", and without an error "cycle 1 finished".
        events.push_back("cycle " + std::to_string(static_cast<int>(k)) + " finished" +
                         (e ? ", " + std::to_string(e->code) : std::string()));
    }
    bool supportsGentleScheduledUpdateReminders() override { return gentle; }
    bool shouldHandleShowingScheduledUpdate(const UpdateItem&, bool) override { return showScheduled; }
    void willHandleShowingUpdate(bool handle, const UpdateItem&, const UserUpdateState&) override {
        events.push_back(handle ? "window shows it" : "window stays closed");
    }
    void didReceiveUserAttention(const UpdateItem&) override { events.push_back("attention"); }
    void willFinishUpdateSession() override { events.push_back("session over"); }

    // Matches a whole line, so "aborted" does not find "aborted 7". It says nothing about order;
    // compare events for that.
    bool saw(const std::string& e) const {
        for (const auto& x : events) {
            if (x == e) return true;
        }
        return false;
    }
};

// The window, as a list of what it was asked to show; the test answers.
class RecordingUserDriver final : public UpdateUserDriver {
public:
    std::vector<std::string> shown;
    UserUpdateState lastState;
    std::function<void(UpdateChoice)> reply;

    void showUpdateFound(const UpdateItem& i, const UserUpdateState& s, std::function<void(UpdateChoice)> r) override {
        shown.push_back("found " + i.label() + (s.packageManaged ? ", package manager" : ""));
        lastState = s;
        reply = std::move(r);
    }
    void showDownloading(const UpdateItem&) override { shown.push_back("downloading"); }
    void showReadyToInstall(const UpdateItem& i) override { shown.push_back("ready " + i.label()); }
    void showUpToDate(const std::string& v) override { shown.push_back("up to date " + v); }
    void showError(const UpdateError& e) override { shown.push_back("error " + std::to_string(e.code)); }

    void answer(UpdateChoice c) {
        // Calls a copy, because the reply may bring a new showUpdateFound that overwrites the
        // member while it runs. An empty reply, as before the first offer, is skipped; calling it
        // would throw. The member stays set, so a second answer calls it again.
        auto r = reply;
        if (r) r(c);
    }
};

} // namespace kestrion::testing
