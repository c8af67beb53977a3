#include "kit/DisplaySize.h"
#include "kit/HostStatus.h"
#include "kit/SessionEnd.h"
#include "kit/SessionRequest.h"
#include "kit/support/ByteText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrion {
namespace {

using Bytes = std::vector<std::uint8_t>;

using testing::bytesOf;
using testing::textOf;

TEST(SessionEnumerations, ConvertOnlyFromExactRawValues) {
    // Each loop runs over the full list of values, so a value whose name cannot be read back is
    // caught here. The lines after the loops show that case and trailing spaces count.
    for (DisplaySize size : allDisplaySizes) EXPECT_EQ(displaySizeFromRaw(rawValue(size)), size);
    for (PermissionState state : allPermissionStates) EXPECT_EQ(permissionStateFromRaw(rawValue(state)), state);
    for (UpdateState state : allUpdateStates) EXPECT_EQ(updateStateFromRaw(rawValue(state)), state);
    for (DisplaySide side : allDisplaySides) EXPECT_EQ(displaySideFromRaw(rawValue(side)), side);
    for (DisplayModeRequest mode : allDisplayModeRequests) EXPECT_EQ(displayModeRequestFromRaw(rawValue(mode)), mode);
    for (SessionEndReason reason : allSessionEndReasons) EXPECT_EQ(sessionEndReasonFromRaw(rawValue(reason)), reason);
    EXPECT_EQ(rawValue(DisplaySize::moreSpace), "moreSpace");
    EXPECT_EQ(displaySizeFromRaw("morespace"), std::nullopt);
    EXPECT_EQ(displaySizeFromRaw("standard "), std::nullopt);
    EXPECT_EQ(permissionStateFromRaw("Granted"), std::nullopt);
    EXPECT_EQ(updateStateFromRaw(""), std::nullopt);
    EXPECT_EQ(allDisplaySizes, (std::array{DisplaySize::moreSpace, DisplaySize::standard, DisplaySize::larger}));
}

TEST(DisplaySize, PointScale) {
    // Four thirds has no exact binary form, so this comparison allows a small rounding difference.
    // 1.0 and 0.75 are exact and compared as such.
    EXPECT_DOUBLE_EQ(pointScale(DisplaySize::moreSpace), 1.3333333333333333);
    EXPECT_EQ(pointScale(DisplaySize::standard), 1.0);
    EXPECT_EQ(pointScale(DisplaySize::larger), 0.75);
}

TEST(SessionRequest, ExactBytes) {
    const SessionRequest mirror{DisplayModeRequest::mirror, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    // Fields without a value are left out of the object, not written as null.
    EXPECT_EQ(textOf(mirror.wireMessage().payload), R"({"mode":"mirror"})");
    EXPECT_EQ(mirror.wireMessage().type(), MessageType::sessionRequest);
    // The negative height is written and read back unchanged; neither direction checks the range
    // of a size.
    const SessionRequest full{DisplayModeRequest::extend, DisplaySize::larger, 2732, -5, DisplaySide::left};
    EXPECT_EQ(textOf(full.wireMessage().payload),
              R"({"mode":"extend","size":"larger","width":2732,"height":-5,"side":"left"})");
    EXPECT_EQ(SessionRequest::decode(full.wireMessage().payload), full);
}

TEST(SessionRequest, Decoding) {
    struct Case {
        const char* payload;
        std::optional<SessionRequest> expected;
    };
    // Only mode can fail the message. The other fields are judged one by one: with size "huge",
    // width 1.5 and side "top", just the height of 1024 survives. A width one above the 64-bit
    // signed maximum is dropped alone, whereas RemoteConfig refuses a whole document for such a
    // version. Key order and unknown keys do not matter.
    const Case cases[] = {
        {R"({"mode":"mirror"})", SessionRequest{DisplayModeRequest::mirror, {}, {}, {}, {}}},
        {R"({"mode":"Extend"})", std::nullopt},
        {R"({"mode":1})", std::nullopt},
        {R"({"mode":null})", std::nullopt},
        {R"({"size":"standard"})", std::nullopt},
        {R"({"mode":"extend","size":"huge","width":1.5,"height":1024,"side":"top"})",
         SessionRequest{DisplayModeRequest::extend, {}, {}, 1024, {}}},
        {R"({"mode":"extend","size":3,"width":"1","height":true,"side":null})",
         SessionRequest{DisplayModeRequest::extend, {}, {}, {}, {}}},
        {R"({"side":"right","height":9223372036854775807,"mode":"extend","extra":[]})",
         SessionRequest{DisplayModeRequest::extend, {}, {}, 9223372036854775807, DisplaySide::right}},
        {R"({"mode":"extend","width":9223372036854775808})",
         SessionRequest{DisplayModeRequest::extend, {}, {}, {}, {}}},
        {"[]", std::nullopt},
        {"mode", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(SessionRequest::decode(bytesOf(c.payload)), c.expected) << c.payload;
}

TEST(SessionEnd, BytesAndDecoding) {
    EXPECT_EQ(textOf(SessionEnd{SessionEndReason::user}.wireMessage().payload), R"({"reason":"user"})");
    EXPECT_EQ(textOf(SessionEnd{SessionEndReason::failed}.wireMessage().payload), R"({"reason":"failed"})");
    EXPECT_EQ(SessionEnd{}.wireMessage().type(), MessageType::sessionEnd);
    struct Case {
        const char* payload;
        std::optional<SessionEndReason> expected;
    };
    // Text that names no known reason still ends the session and is read as failed, so a peer may
    // send reasons this side does not know. A missing reason or one that is not text gives no
    // message at all.
    const Case cases[] = {
        {R"({"reason":"user"})", SessionEndReason::user},
        {R"({"reason":"failed"})", SessionEndReason::failed},
        {R"({"reason":""})", SessionEndReason::failed},
        {R"({"reason":"User"})", SessionEndReason::failed},
        {R"({"reason":"timeout","more":1})", SessionEndReason::failed},
        {R"({})", std::nullopt},
        {R"({"reason":1})", std::nullopt},
        {R"({"reason":null})", std::nullopt},
        {R"(["user"])", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto end = SessionEnd::decode(bytesOf(c.payload));
        // Reduces the decoded message to its reason, so that a failed decode and a decoded reason
        // can be compared with the same optional.
        EXPECT_EQ(end ? std::optional(end->reason) : std::nullopt, c.expected) << c.payload;
    }
}

TEST(HostStatus, ExactBytes) {
    const HostStatus five(PermissionState::granted, PermissionState::denied, UpdateState::none, std::nullopt,
                          DisplaySize::standard);
    EXPECT_EQ(five.displaySide, std::nullopt);
    EXPECT_FALSE(five.pointer);
    EXPECT_EQ(
        textOf(five.wireMessage().payload),
        R"({"screenRecording":"granted","input":"denied","update":"none","displaySize":"standard","pointer":false})");
    const HostStatus all(PermissionState::revoked, PermissionState::unknown, UpdateState::required,
                         DisplayModeRequest::mirror, DisplaySize::moreSpace, DisplaySide::right, true);
    EXPECT_EQ(textOf(all.wireMessage().payload),
              R"({"screenRecording":"revoked","input":"unknown","update":"required","displayMode":"mirror",)"
              R"("displaySize":"moreSpace","displaySide":"right","pointer":true})");
    EXPECT_EQ(all.wireMessage().type(), MessageType::hostStatus);
    EXPECT_EQ(HostStatus::decode(all.wireMessage().payload), all);
}

TEST(HostStatus, LenientDecoding) {
    struct Case {
        const char* payload;
        std::optional<HostStatus> expected;
    };
    // Every field has a fallback, so an empty object decodes: permissions become unknown, update
    // becomes none, pointer becomes false and the rest stay absent. An unreadable value is treated
    // like a missing one: 1 and "true" are not booleans, so pointer stays false, and "Mirror"
    // fails on its capital letter. Only a payload that is no JSON object gives nothing.
    const Case cases[] = {
        {"{}", HostStatus(PermissionState::unknown, PermissionState::unknown, UpdateState::none, {}, {}, {}, false)},
        {R"({"screenRecording":"granted","input":"allowed","displaySize":"larger","pointer":1})",
         HostStatus(PermissionState::granted, PermissionState::unknown, UpdateState::none, {}, DisplaySize::larger, {},
                    false)},
        {R"({"input":"denied","update":"available","displayMode":"extend","displaySide":"left","pointer":true})",
         HostStatus(PermissionState::unknown, PermissionState::denied, UpdateState::available,
                    DisplayModeRequest::extend, {}, DisplaySide::left, true)},
        {R"({"screenRecording":2,"update":"later","displayMode":"Mirror","displaySide":[],"pointer":"true"})",
         HostStatus(PermissionState::unknown, PermissionState::unknown, UpdateState::none, {}, {}, {}, false)},
        {"[]", std::nullopt},
        {"null", std::nullopt},
        {"{", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(HostStatus::decode(bytesOf(c.payload)), c.expected) << c.payload;
}

} // namespace
} // namespace kestrion
